#!/usr/bin/env python3
"""tavreld's page in headless Chromium, against tavreld itself on tavrel-sim's pseudo-terminal.

A route tapped on the page reaches the switcher as its command line; a route set by a Videohub
client shows on the page; the preset the switcher shows is marked on its Recall, and the mark
follows a route that breaks it and a recall that brings it back; the page tells while a
passthrough client holds the switcher; it shows
the service lost when tavreld stops and comes back by itself when it starts again, also when the
service then asks for its token; axe-core finds nothing serious at a phone's and a desktop's size.
The screenshots of both sizes are left in the output folder.

Exits 77, for CTest to count it skipped, only when Chromium cannot be started at all.
"""

import argparse
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

SKIPPED = 77
# Generous: a loaded machine running the sanitizer build is slow to start things.
PATIENCE = 20
LOST = 'Connection to the service lost — reconnecting…'
CONNECTED = 'Connected to the service.'
INPUT_NAMES = {'1': 'Laptop', '3': 'Apple TV', '5': 'Camera 1', '8': 'Lectern PC'}
OUTPUT_NAMES = {'1': 'Stage left', '2': 'Projector', '7': 'Stream', '8': 'Recorder'}
PHONE = (390, 844)
DESKTOP = (1280, 800)


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def wait_until(condition, what, timeout=PATIENCE):
    """condition's first true value; what says what was waited for, or tells it when called."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'not within {timeout} s: {what() if callable(what) else what}')
        time.sleep(0.05)


class Sim:
    """tavrel-sim in a process of its own, asked through its control commands."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.pty = self.lines.get(timeout=PATIENCE).strip()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)

    def ask(self, command):
        word = command.split()[0]
        self.process.stdin.write(command + '\n')
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            answer = self.lines.get(timeout=PATIENCE).strip()
            if answer.startswith(word):
                return answer
        raise AssertionError(f'tavrel-sim did not answer {command!r}')

    def heard(self):
        """Every command line the host has sent, in order."""
        data = bytes.fromhex(self.ask('heard').partition(' ')[2])
        return [line for line in data.decode('latin-1').replace('\r', '\n').split('\n') if line]

    def quit(self):
        if self.process.poll() is None:
            self.process.stdin.write('quit\n')
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()


class Daemon:
    """tavreld with one switcher, "main", on the simulator, started and stopped on fixed ports."""

    def __init__(self, program, pty, folder):
        self.program = program
        self.pty = pty
        self.state = os.path.join(folder, 'state')
        self.log_path = os.path.join(folder, 'tavreld.log')
        self.videohub = free_port()
        self.passthrough = free_port()
        self.http = free_port()
        self.process = None
        self.token = None

    @property
    def url(self):
        return f'http://127.0.0.1:{self.http}'

    def start(self, http_address='127.0.0.1'):
        self.token = None
        if http_address != '127.0.0.1':
            # Made before the service starts, which then reads the same one.
            self.token = subprocess.run([self.program, '--print-token', '--state-dir', self.state],
                                        check=True, capture_output=True, text=True).stdout.strip()
        log = open(self.log_path, 'a')
        self.process = subprocess.Popen(
            [self.program, '--port', self.pty, '--name', 'Hall A',
             '--videohub', f'127.0.0.1:{self.videohub}',
             '--passthrough', f'127.0.0.1:{self.passthrough}',
             '--http', f'{http_address}:{self.http}', '--state-dir', self.state],
            stdout=log, stderr=log)
        log.close()
        # Ready once the service knows every route: it has had the switcher's status.
        wait_until(lambda: self._every_route_known(), 'tavreld knows every route')

    def _every_route_known(self):
        if self.process.poll() is not None:
            raise AssertionError(f'tavreld ended with {self.process.returncode}: {self.log()}')
        try:
            state = self.call('GET', '/api/v1/switchers/main')
        except (OSError, urllib.error.URLError):
            return False
        return all(route['input'] for route in state['routes'])

    def call(self, method, path, body=None):
        request = urllib.request.Request(self.url + path, method=method,
                                         data=None if body is None else json.dumps(body).encode())
        request.add_header('Content-Type', 'application/json')
        if self.token:
            request.add_header('Authorization', f'Bearer {self.token}')
        with urllib.request.urlopen(request, timeout=PATIENCE) as response:
            return json.load(response)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(PATIENCE)
        assert code == 0, f'tavreld ended with {code} on SIGTERM: {self.log()}'

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def log(self):
        with open(self.log_path) as log:
            return log.read()[-4000:]


class Videohub:
    """A Videohub client, written from the published protocol."""

    def __init__(self, port):
        self.connection = socket.create_connection(('127.0.0.1', port), timeout=PATIENCE)
        self.received = b''
        self.read_until(b'END PRELUDE:\n\n')

    def read_until(self, text):
        while text not in self.received:
            chunk = self.connection.recv(65536)
            if not chunk:
                raise AssertionError('the Videohub port closed')
            self.received += chunk
        before, _, self.received = self.received.partition(text)
        return before

    def send(self, block):
        self.connection.sendall(block.encode())

    def close(self):
        self.connection.close()


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    options.add_argument('--headless=new')
    options.add_argument('--disable-dev-shm-usage')
    options.add_argument('--hide-scrollbars')
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    service = ChromeService(executable_path='/usr/bin/chromedriver')
    return webdriver.Chrome(service=service, options=options)


class Page:
    """The page as a person and a screen reader meet it: buttons found by what they are called."""

    def __init__(self, driver):
        self.driver = driver
        self.driver.set_script_timeout(60)

    def size(self, size, phone):
        width, height = size
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': phone})

    def button(self, label):
        found = self.driver.find_elements(By.XPATH, f'//button[@aria-label="{label}"]')
        return found[0] if found and found[0].is_displayed() else None

    def wait_button(self, label):
        return wait_until(lambda: self.button(label), f'a button called "{label}"')

    def status(self):
        return self.driver.find_element(By.ID, 'service').text

    def wait_status(self, text):
        wait_until(lambda: self.status() == text,
                   lambda: f'the page says "{text}" (it says "{self.status()}")')

    def recall_buttons(self):
        """Each preset's Recall button by its number, found by what it says."""
        found = self.driver.find_elements(By.XPATH, '//button[starts-with(normalize-space(.), "Recall ")]')
        return {int(button.text.split()[1]): button for button in found if button.is_displayed()}

    def active_presets(self):
        """The presets marked active: for a screen reader (aria-current) and in words on screen."""
        active = []
        for number, button in sorted(self.recall_buttons().items()):
            current = button.get_attribute('aria-current') == 'true'
            shown = 'active' in button.text
            assert current == shown, f'Recall {number}: aria-current {current}, shown {shown}'
            if current:
                active.append(number)
        return active

    def wait_active_presets(self, expected):
        wait_until(lambda: self.active_presets() == expected,
                   lambda: f'presets {expected} marked active (marked: {self.active_presets()})')

    def pressed(self, label):
        button = self.wait_button(label)
        return button.get_attribute('aria-pressed') == 'true'

    def axe(self, source, where):
        self.driver.execute_script(source)
        violations = self.driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']})
                .then((result) => done(result.violations.map((v) => ({
                    id: v.id, impact: v.impact, help: v.help,
                    nodes: v.nodes.slice(0, 5).map((n) => n.target.join(' '))}))))
                .catch((error) => done({error: String(error)}));''')
        assert isinstance(violations, list), f'axe-core failed: {violations}'
        for v in violations:
            nodes = ', '.join(v['nodes'])
            print(f'axe at {where}: {v["impact"]}: {v["id"]}: {v["help"]} ({nodes})')
        grave = [v for v in violations if v['impact'] in ('serious', 'critical')]
        assert not grave, f'axe-core finds serious or critical violations at {where}'
        print(f'axe at {where}: nothing serious or critical')

    def screenshot(self, path):
        self.driver.save_screenshot(path)
        print(f'screenshot: {path}')


def run(arguments, folder, driver):
    with open(arguments.axe) as file:
        axe_source = file.read()
    os.makedirs(arguments.out, exist_ok=True)
    sim = Sim(arguments.sim)
    daemon = Daemon(arguments.tavreld, sim.pty, folder)
    try:
        scenario(sim, daemon, Page(driver), axe_source, arguments.out)
    finally:
        daemon.kill()
        sim.quit()


def scenario(sim, daemon, page, axe_source, out):
    sim.ask('front 2 3')
    daemon.start()
    daemon.call('PUT', '/api/v1/switchers/main/names',
                {'inputs': INPUT_NAMES, 'outputs': OUTPUT_NAMES})

    # A phone held upright: output 2 opens its input choices, and input 5 is tapped.
    page.size(PHONE, phone=True)
    page.driver.get(daemon.url + '/')
    page.wait_status(CONNECTED)
    output2 = page.wait_button('Output 2 Projector: input 3 Apple TV')
    assert output2.get_attribute('aria-expanded') == 'false'
    assert page.button('Input 5 Camera 1 to output 2 Projector') is None, 'choices shown closed'
    output2.click()
    page.wait_button('Input 5 Camera 1 to output 2 Projector').click()
    wait_until(lambda: 'cir 14' in sim.heard(), 'tavrel-sim hears "cir 14"')
    page.wait_button('Output 2 Projector: input 5 Camera 1')
    assert page.pressed('Input 5 Camera 1 to output 2 Projector')
    assert not page.pressed('Input 3 Apple TV to output 2 Projector')
    assert sim.ask('routes').split()[2] == '5'
    print('ok: a route tapped on a phone reaches the switcher as "cir 14" and shows')
    # Saved now, preset 1 is what the switcher shows, and its Recall says so.
    page.wait_active_presets([])
    daemon.call('POST', '/api/v1/switchers/main/presets/1/save')
    page.wait_active_presets([1])
    print('ok: the preset saved is marked active on its Recall')
    page.screenshot(os.path.join(out, 'tavreld-page-phone.png'))
    page.axe(axe_source, '390x844')

    # A desktop: the grid. A route set by a Videohub client shows without anything asked.
    page.size(DESKTOP, phone=False)
    page.wait_button('Input 3 Apple TV to output 7 Stream')
    videohub = Videohub(daemon.videohub)
    started = page.driver.execute_script('''
        window.stillTheSamePage = true;
        window.shownAt = null;
        const shown = () => document.querySelector(
            'button[aria-label="Output 7 Stream: input 3 Apple TV"]');
        new MutationObserver((changes, observer) => {
            if (shown()) {
                window.shownAt = performance.now();
                observer.disconnect();
            }
        }).observe(document.body, {subtree: true, childList: true, attributes: true});
        return performance.now();''')
    videohub.send('VIDEO OUTPUT ROUTING:\n6 2\n\n')
    assert videohub.read_until(b'\n\n').strip() == b'ACK'
    videohub.read_until(b'VIDEO OUTPUT ROUTING:\n6 2\n\n')
    videohub.close()
    shown_at = wait_until(lambda: page.driver.execute_script('return window.shownAt'),
                          'the Videohub route shows on the page')
    latency = shown_at - started
    print(f'the Videohub route shows on the page {latency:.0f} ms after it was sent')
    assert latency <= 1000, f'the Videohub route took {latency:.0f} ms to show'
    assert page.pressed('Input 3 Apple TV to output 7 Stream')
    print('ok: a route set by a Videohub client shows on the page within 1 s')
    page.wait_active_presets([])
    print('ok: that route ends preset 1, and its Recall is no longer marked')

    # Recall 1 tapped: the switcher is given the preset's routes, and it is marked again.
    before = len(sim.heard())
    page.recall_buttons()[1].click()
    wait_until(lambda: 'cir 66' in sim.heard()[before:], 'tavrel-sim hears "cir 66"')
    page.wait_active_presets([1])
    said = lambda: page.driver.find_element(By.CSS_SELECTOR, '.switcher .message').text
    wait_until(lambda: said() == 'Preset 1 recalled.',
               lambda: f'the page says "Preset 1 recalled." (it says "{said()}")')
    print('ok: preset 1 recalled on the page is marked active again')
    page.screenshot(os.path.join(out, 'tavreld-page-desktop.png'))
    page.axe(axe_source, '1280x800')

    # A passthrough client has the line to itself while it stays, and the page says who.
    held = '//p[starts-with(., "Held by 127.0.0.1 through the passthrough port")]'
    shown = lambda: any(p.is_displayed() for p in page.driver.find_elements(By.XPATH, held))
    holder = socket.create_connection(('127.0.0.1', daemon.passthrough), timeout=PATIENCE)
    wait_until(shown, 'the page says the passthrough client holds the switcher')
    holder.close()
    wait_until(lambda: not shown(), 'the page says nothing of a holder once it has gone')
    print('ok: the page tells while a passthrough client holds the switcher')

    # The service stops: the page says so. Meanwhile the route of output 4 changes at the front
    # panel, which nobody is told; the page shows it once it is back, by itself.
    daemon.stop()
    page.wait_status(LOST)
    sim.ask('front 4 8')
    daemon.start()
    page.wait_status(CONNECTED)
    page.wait_button('Output 4: input 8 Lectern PC')
    assert page.driver.execute_script('return window.stillTheSamePage === true'), 'page reloaded'
    print('ok: the page shows the service lost, and recovers by itself when it is back')

    # By keyboard: Enter on an input, then Tab shows where the focus is.
    before = len(sim.heard())
    page.wait_button('Input 6 to output 2 Projector').send_keys(Keys.ENTER)
    wait_until(lambda: 'cir 15' in sim.heard()[before:], 'tavrel-sim hears "cir 15"')
    page.wait_button('Output 2 Projector: input 6')
    webdriver.ActionChains(page.driver).send_keys(Keys.TAB).perform()
    outline = page.driver.execute_script('''
        const style = getComputedStyle(document.activeElement);
        return [document.activeElement.tagName, style.outlineStyle, style.outlineWidth];''')
    assert outline[0] == 'BUTTON' and outline[1] != 'none' and outline[2] != '0px', outline
    print('ok: an input chosen by keyboard is routed, and the focus is shown')

    # The service comes back listening beyond loopback, where every call carries its token: the
    # page asks for it, and with it recovers; the tab keeps it across a reload.
    daemon.stop()
    page.wait_status(LOST)
    daemon.start('0.0.0.0')
    page.wait_status('The service asks for an access token.')
    field = wait_until(lambda: page.driver.find_element(By.ID, 'token').is_displayed() and
                       page.driver.find_element(By.ID, 'token'), 'the token field')
    assert page.driver.switch_to.active_element == field
    field.send_keys(daemon.token + Keys.ENTER)
    page.wait_status(CONNECTED)
    before = len(sim.heard())
    page.wait_button('Input 1 Laptop to output 8 Recorder').click()
    wait_until(lambda: 'cir 70' in sim.heard()[before:], 'tavrel-sim hears "cir 70"')
    page.driver.refresh()
    page.wait_status(CONNECTED)
    page.wait_button('Output 8 Recorder: input 1 Laptop')
    assert not page.driver.find_element(By.ID, 'token').is_displayed()
    print('ok: with the token asked once, the page routes and the tab keeps the token')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--tavreld', required=True)
    parser.add_argument('--sim', required=True)
    parser.add_argument('--axe', required=True, help='axe.min.js of axe-core 4')
    parser.add_argument('--out', required=True, help='where the screenshots go')
    arguments = parser.parse_args()

    try:
        driver = start_browser()
    except WebDriverException as error:
        print(f'SKIPPED: headless Chromium cannot start here: {error.msg}')
        return SKIPPED
    try:
        with tempfile.TemporaryDirectory() as folder:
            try:
                run(arguments, folder, driver)
            except BaseException:
                driver.save_screenshot(os.path.join(arguments.out, 'failure.png'))
                print(f'the page when it failed: {os.path.join(arguments.out, "failure.png")}')
                log = os.path.join(folder, 'tavreld.log')
                if os.path.exists(log):
                    with open(log) as file:
                        print('tavreld said:\n' + file.read()[-4000:])
                raise
    finally:
        driver.quit()
    print('the page passed every check')
    return 0


if __name__ == '__main__':
    sys.exit(main())
