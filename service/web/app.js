'use strict';
// tavreld's page: every switcher the service runs, routed by tap and kept live from the events
// socket. Whatever state the page shows comes from the service: a route changes on screen once
// the switcher has confirmed it, whoever asked for it.

const apiRoot = '/api/v1';
const tokenKey = 'tavrel.token';
const outputs = [1, 2, 3, 4, 5, 6, 7, 8];
const inputs = outputs;
const presetNumbers = [1, 2, 3, 4];
// Waits between attempts to reach the service again, the last repeated for as long as it takes.
const retryDelays = [250, 500, 1000, 2000, 4000];
// Wide enough for the eight inputs side by side; narrower, each output opens its own choices.
const wide = window.matchMedia('(min-width: 48rem)');

const serviceStatus = document.getElementById('service');
const switchersView = document.getElementById('switchers');
const tokenForm = document.getElementById('token-form');
const tokenField = document.getElementById('token');
const tokenWhy = document.getElementById('token-why');

const views = new Map(); // switcher id → SwitcherView

// A call that the service answered with an error: its HTTP status and its reason.
class ApiError extends Error {
    constructor(status, body) {
        super((body && (body.reason || body.error)) || `the service answered ${status}`);
        this.status = status;
    }
}

// A call that never reached the service, or whose answer never came back.
class ServiceLost extends Error {}

async function call(method, path, body) {
    const headers = {Accept: 'application/json'};
    const token = sessionStorage.getItem(tokenKey);
    if (token)
        headers.Authorization = `Bearer ${token}`;
    if (body !== undefined)
        headers['Content-Type'] = 'application/json';
    let response;
    try {
        response = await fetch(apiRoot + path, {
            method,
            headers,
            body: body === undefined ? undefined : JSON.stringify(body),
            cache: 'no-store',
        });
    } catch (error) {
        link.lost();
        throw new ServiceLost('the service cannot be reached');
    }
    let answer = null;
    try {
        answer = await response.json();
    } catch (error) {
        // An answer without JSON: its status says enough.
    }
    if (response.status === 401) {
        askForToken(Boolean(token));
        throw new ApiError(401, answer);
    }
    if (!response.ok)
        throw new ApiError(response.status, answer);
    return answer;
}

function askForToken(refused) {
    tokenWhy.textContent = refused ? 'The service refused that token. Enter the access token again.'
                                   : 'This service asks for an access token.';
    if (tokenForm.hidden) {
        tokenForm.hidden = false;
        tokenField.focus();
    }
    link.setStatus('The service asks for an access token.', 'waiting');
}

tokenForm.addEventListener('submit', (event) => {
    event.preventDefault();
    sessionStorage.setItem(tokenKey, tokenField.value.trim());
    tokenField.value = '';
    tokenForm.hidden = true;
    link.restart();
});

// "input 3 Apple TV", or "Input 3 Apple TV" to begin a sentence; "input 3" while it has no name.
function inputLabel(names, input, start = false) {
    const word = start ? 'Input' : 'input';
    if (!input)
        return `${word} unknown`;
    const name = names.inputs[String(input)];
    return name ? `${word} ${input} ${name}` : `${word} ${input}`;
}

function outputLabel(names, output, start = true) {
    const word = start ? 'Output' : 'output';
    const name = names.outputs[String(output)];
    return name ? `${word} ${output} ${name}` : `${word} ${output}`;
}

function element(tag, properties = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(properties)) {
        if (key === 'class')
            node.className = value;
        else if (key === 'text')
            node.textContent = value;
        else
            node.setAttribute(key, value);
    }
    for (const child of children)
        node.append(child);
    return node;
}

// One switcher's part of the page: its state, its outputs with their input choices, its presets.
// Built once; every change of state updates the elements in place, so focus stays where it is.
class SwitcherView {
    constructor(id) {
        this.id = id;
        this.state = null;
        // While the service cannot be reached, what is shown is only what was last known.
        this.stale = false;
        const prefix = `switcher-${id}`;
        this.title = element('h2', {id: `${prefix}-title`});
        this.connection = element('p', {class: 'connection'});
        this.held = element('p', {class: 'held'});
        this.operation = element('p', {class: 'operation'});
        this.message = element('p', {class: 'message', role: 'status', 'aria-live': 'polite'});

        // The inputs' names over their columns, for the eye: each button says the same itself.
        this.inputHeads = inputs.map((input) => element('span', {class: 'input-head'}, [
            element('span', {class: 'num', text: String(input)}),
            element('span', {class: 'name'}),
        ]));
        this.header = element('div', {class: 'grid-head', 'aria-hidden': 'true'}, [
            element('span', {class: 'corner', text: 'Outputs ↓ Inputs →'}),
            element('div', {class: 'heads'}, this.inputHeads),
        ]);
        this.rows = outputs.map((output) => this.buildRow(prefix, output));
        const list = element('ol', {class: 'outputs', 'aria-labelledby': `${prefix}-outputs`},
                             this.rows.map((row) => row.item));

        // The preset the switcher shows is marked on its Recall, in words as well as in colour.
        this.presetButtons = presetNumbers.map((preset) => {
            const what = element('span', {class: 'what'});
            const now = element('span', {class: 'now', text: 'active'});
            const recall = element('button', {type: 'button', class: 'recall'}, [what, ' ', now]);
            const save = element('button', {type: 'button', class: 'save'});
            recall.addEventListener('click', () => this.recall(preset));
            save.addEventListener('click', () => this.save(preset));
            return {recall, what, now, save};
        });
        const presets = element('ul', {class: 'presets'}, this.presetButtons.map(
            ({recall, save}) => element('li', {}, [recall, save])));

        const refresh = element('button', {type: 'button', class: 'refresh',
                                           text: 'Read the routes from the switcher'});
        refresh.addEventListener('click', () => this.refresh());

        this.section = element('section', {class: 'switcher', 'aria-labelledby': this.title.id}, [
            element('div', {class: 'switcher-head'}, [this.title, this.connection]),
            this.held, this.operation,
            element('h3', {id: `${prefix}-outputs`, text: 'Outputs'}),
            this.header, list, this.message,
            element('div', {class: 'lower'}, [
                element('div', {}, [element('h3', {text: 'Presets'}), presets]),
                refresh,
            ]),
        ]);
    }

    buildRow(prefix, output) {
        const choicesId = `${prefix}-output-${output}-inputs`;
        const head = element('button', {type: 'button', class: 'output-head',
                                        'aria-controls': choicesId});
        const number = element('span', {class: 'num', text: String(output)});
        const name = element('span', {class: 'name'});
        const current = element('span', {class: 'current'});
        // Spaces between the parts keep the caption words apart, as the label reads it.
        head.append(number, ' ', name, ' ', current);
        const buttons = inputs.map((input) => {
            const button = element('button', {type: 'button', class: 'input'},
                                   [element('span', {class: 'num', text: String(input)}), ' ',
                                    element('span', {class: 'name'})]);
            button.addEventListener('click', () => this.route(output, input));
            return button;
        });
        const choices = element('div', {class: 'choices', id: choicesId, role: 'group'}, buttons);
        const item = element('li', {class: 'output'}, [head, choices]);
        head.addEventListener('click', () => {
            if (wide.matches) {
                // Every output's inputs are on screen: go to the ones of this output.
                const pressed = buttons.find((b) => b.getAttribute('aria-pressed') === 'true');
                (pressed || buttons[0]).focus();
                return;
            }
            const open = !item.classList.contains('open');
            for (const row of this.rows)
                this.setOpen(row, false);
            this.setOpen(this.rows[output - 1], open);
        });
        return {item, head, name, current, buttons, choices};
    }

    setOpen(row, open) {
        row.item.classList.toggle('open', open);
        if (!wide.matches)
            row.head.setAttribute('aria-expanded', String(open));
    }

    // On a wide screen every output shows its inputs, so there is nothing to open or close.
    layoutChanged() {
        for (const row of this.rows) {
            if (wide.matches)
                row.head.removeAttribute('aria-expanded');
            else
                row.head.setAttribute('aria-expanded', String(row.item.classList.contains('open')));
        }
    }

    show(state) {
        this.state = state;
        this.stale = false;
        this.render();
    }

    setStale(stale) {
        if (this.stale === stale || !this.state)
            return;
        this.stale = stale;
        this.render();
    }

    render() {
        const s = this.state;
        const names = s.names;
        this.title.textContent = s.name || s.id;
        if (this.stale)
            this.connection.textContent = 'Last known state, until the service is back';
        else if (s.connected)
            this.connection.textContent = `Connected on ${s.port}`;
        else
            this.connection.textContent = `Not connected on ${s.port}: the service keeps trying`;
        this.connection.classList.toggle('bad', this.stale || !s.connected);
        this.held.hidden = !s.heldBy;
        this.held.textContent = s.heldBy
            ? `Held by ${s.heldBy} through the passthrough port: other changes are refused until ` +
                  'it lets go.'
            : '';
        const waiting = s.queue ? s.queue.length : 0;
        const parts = [];
        if (s.operation)
            parts.push(`Running: ${s.operation}`);
        if (waiting) {
            const next = s.queue.slice(0, 3).join('; ');
            parts.push(`${waiting} waiting: ${next}${waiting > 3 ? '; …' : ''}`);
        }
        this.operation.hidden = parts.length === 0;
        this.operation.textContent = parts.join('. ');

        inputs.forEach((input, index) => {
            this.inputHeads[index].lastChild.textContent = names.inputs[String(input)] || '';
        });
        const routes = new Map(s.routes.map((route) => [route.output, route.input]));
        for (const output of outputs) {
            const row = this.rows[output - 1];
            const input = routes.get(output) || null;
            const outputText = outputLabel(names, output);
            row.name.textContent = names.outputs[String(output)] || '';
            row.current.textContent = inputLabel(names, input, true);
            row.head.setAttribute('aria-label', `${outputText}: ${inputLabel(names, input)}`);
            const outputInText = outputLabel(names, output, false);
            row.choices.setAttribute('aria-label', `Inputs for ${outputInText}`);
            row.buttons.forEach((button, index) => {
                const choice = inputs[index];
                button.lastChild.textContent = names.inputs[String(choice)] || '';
                button.setAttribute('aria-label',
                                    `${inputLabel(names, choice, true)} to ${outputInText}`);
                button.setAttribute('aria-pressed', String(choice === input));
            });
        }
        for (const {preset, saved, active} of s.presets) {
            const buttons = this.presetButtons[preset - 1];
            if (!buttons)
                continue;
            buttons.what.textContent = `Recall ${preset}`;
            buttons.now.hidden = !active;
            buttons.recall.classList.toggle('active', Boolean(active));
            if (active)
                buttons.recall.setAttribute('aria-current', 'true');
            else
                buttons.recall.removeAttribute('aria-current');
            buttons.recall.classList.toggle('empty', !saved);
            if (saved)
                buttons.recall.removeAttribute('aria-label');
            else
                buttons.recall.setAttribute('aria-label', `Recall ${preset} (empty)`);
            buttons.save.textContent = `Save ${preset}`;
        }
    }

    // A change the service told every client.
    apply(event) {
        const s = this.state;
        switch (event.type) {
        case 'route':
            this.setRoute(event.output, event.input >= 1 ? event.input : null);
            return;
        case 'names':
            s.names = event.names;
            break;
        case 'connection':
            s.connected = event.connected;
            break;
        case 'held':
            s.heldBy = event.heldBy;
            break;
        case 'queue':
            s.operation = event.operation;
            s.queue = event.queue || [];
            break;
        case 'presets':
            s.presets = event.presets;
            break;
        default:
            return;
        }
        this.render();
    }

    setRoute(output, input) {
        const route = this.state.routes.find((r) => r.output === output);
        if (route)
            route.input = input;
        else
            this.state.routes.push({output, input});
        this.render();
    }

    // A preset as the service answered it, saved or recalled.
    setPreset(preset) {
        const index = this.state.presets.findIndex((p) => p.preset === preset.preset);
        if (index >= 0)
            this.state.presets[index] = preset;
        this.render();
    }

    setRoutes(routes) {
        for (const {output, input} of routes) {
            const route = this.state.routes.find((r) => r.output === output);
            if (route)
                route.input = input;
        }
        this.render();
    }

    say(text) {
        this.message.textContent = text;
    }

    path(rest) {
        return `/switchers/${encodeURIComponent(this.id)}${rest}`;
    }

    async route(output, input) {
        const names = this.state.names;
        const outputText = outputLabel(names, output);
        const button = this.rows[output - 1].buttons[input - 1];
        button.classList.add('pending');
        this.say(`Routing ${inputLabel(names, input)} to ${outputLabel(names, output, false)}…`);
        try {
            const answer = await call('PUT', this.path(`/outputs/${output}`), {input});
            this.setRoute(answer.output, answer.input);
            this.say(`${outputText} shows ${inputLabel(this.state.names, answer.input)}.`);
        } catch (error) {
            this.say(`${outputText} was not routed: ${error.message}.`);
        } finally {
            button.classList.remove('pending');
        }
    }

    async recall(preset) {
        this.say(`Recalling preset ${preset}…`);
        try {
            const answer = await call('POST', this.path(`/presets/${preset}/recall`));
            // The preset's routes: the input of each output it sets, null where it sets none.
            this.setRoutes((answer.routes || [])
                .map((input, index) => ({output: index + 1, input}))
                .filter((route) => route.input));
            this.setPreset(answer);
            this.say(`Preset ${preset} recalled.`);
        } catch (error) {
            this.say(`Preset ${preset} was not recalled: ${error.message}.`);
        }
    }

    async save(preset) {
        this.say(`Saving preset ${preset}…`);
        try {
            this.setPreset(await call('POST', this.path(`/presets/${preset}/save`)));
            this.say(`The routes are saved as preset ${preset}.`);
        } catch (error) {
            this.say(`Preset ${preset} was not saved: ${error.message}.`);
        }
    }

    async refresh() {
        this.say('Reading the routes from the switcher…');
        try {
            const answer = await call('POST', this.path('/status'));
            this.setRoutes(answer.routes || []);
            this.say('The routes are read from the switcher.');
        } catch (error) {
            this.say(`The routes were not read: ${error.message}.`);
        }
    }
}

// Reads every switcher whole, adding and removing their parts of the page to match the service.
async function readAll() {
    const {switchers} = await call('GET', '/switchers');
    const states = await Promise.all(
        switchers.map(({id}) => call('GET', `/switchers/${encodeURIComponent(id)}`)));
    const seen = new Set();
    for (const state of states) {
        seen.add(state.id);
        let view = views.get(state.id);
        if (!view) {
            view = new SwitcherView(state.id);
            views.set(state.id, view);
            view.layoutChanged();
        }
        switchersView.append(view.section); // in the service's order
        view.show(state);
    }
    for (const [id, view] of views) {
        if (!seen.has(id)) {
            view.section.remove();
            views.delete(id);
        }
    }
}

// The events socket and the state of the page's link to the service. A socket that closes, or a
// call that cannot reach the service, shows the link as lost; it is tried again, waiting longer
// each time up to a few seconds, and once the socket is open again every switcher is read anew so
// that nothing said meanwhile is missed.
const link = {
    socket: null,
    attempt: 0,
    timer: 0,
    lastSeq: null,
    // Events that come while the switchers are being read, applied on top of what was read.
    held: null,

    start() {
        clearTimeout(this.timer);
        const url = new URL(`${apiRoot}/events`, window.location.href);
        url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
        let socket;
        try {
            socket = new WebSocket(url);
        } catch (error) {
            this.retry();
            return;
        }
        this.socket = socket;
        socket.addEventListener('open', () => this.opened(socket));
        socket.addEventListener('message', (message) => {
            if (socket === this.socket)
                this.received(message.data);
        });
        socket.addEventListener('close', () => {
            if (socket !== this.socket)
                return;
            this.socket = null;
            this.lost();
        });
    },

    async opened(socket) {
        const token = sessionStorage.getItem(tokenKey);
        if (token)
            socket.send(JSON.stringify({token}));
        this.lastSeq = null;
        this.held = [];
        try {
            await readAll();
        } catch (error) {
            this.held = null;
            if (error instanceof ApiError && error.status === 401)
                return; // waits for the token; the form starts again
            if (socket === this.socket)
                socket.close();
            return;
        }
        const held = this.held;
        this.held = null;
        for (const event of held)
            this.dispatch(event);
        this.attempt = 0;
        tokenForm.hidden = true;
        this.setStatus('Connected to the service.', 'online');
    },

    received(data) {
        let event;
        try {
            event = JSON.parse(data);
        } catch (error) {
            return;
        }
        if (this.held) {
            this.held.push(event);
            return;
        }
        this.dispatch(event);
    },

    dispatch(event) {
        // Numbers run on across the whole service: a gap means something was missed.
        const seq = typeof event.seq === 'number' ? event.seq : null;
        const gap = seq !== null && this.lastSeq !== null && seq > this.lastSeq + 1;
        if (seq !== null)
            this.lastSeq = Math.max(this.lastSeq ?? seq, seq);
        const view = views.get(event.switcher);
        if (gap || (typeof event.switcher === 'string' && !view)) {
            this.reread();
            return;
        }
        if (view)
            view.apply(event);
    },

    async reread() {
        if (this.held)
            return;
        this.held = [];
        try {
            await readAll();
        } catch (error) {
            // Told already: a lost link or a token to ask for.
        }
        const held = this.held;
        this.held = null;
        for (const event of held)
            this.dispatch(event);
    },

    lost() {
        if (this.socket) {
            // A call failed while the socket looked open: start over from the socket.
            const socket = this.socket;
            this.socket = null;
            socket.close();
        }
        if (!this.timer)
            this.retry();
        if (tokenForm.hidden)
            this.setStatus('Connection to the service lost — reconnecting…', 'lost');
    },

    retry() {
        const delay = retryDelays[Math.min(this.attempt, retryDelays.length - 1)];
        this.attempt += 1;
        this.timer = setTimeout(() => {
            this.timer = 0;
            this.start();
        }, delay);
    },

    restart() {
        clearTimeout(this.timer);
        this.timer = 0;
        this.attempt = 0;
        if (this.socket) {
            const socket = this.socket;
            this.socket = null;
            socket.close();
        }
        this.start();
    },

    setStatus(text, kind) {
        if (serviceStatus.textContent !== text)
            serviceStatus.textContent = text;
        document.body.dataset.link = kind;
        for (const view of views.values())
            view.setStale(kind !== 'online');
    },
};

wide.addEventListener('change', () => {
    for (const view of views.values())
        view.layoutChanged();
});

link.start();
