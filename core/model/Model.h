#pragma once

#include "core/modes/ModeValues.h"
#include "core/routing/Names.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <variant>

class QDir;
class RoutesOperation;
class Switcher;

// What a switcher tells and takes, in the one shape every face of it uses: tavreld's HTTP API,
// its events socket and its MQTT bridge, and tavrelctl --json. A route, the names, a preset and a
// switcher's state are built here, an input or output given by number or name is read here, and
// a preset is saved or recalled here, so that no two protocols can say one thing two ways.
namespace Model {

inline constexpr int outputCount = 8;
inline constexpr int inputCount = 8;
inline constexpr int presetCount = 4;

// Each output's input (1..8), 0 where none is known.
using Inputs = std::array<int, outputCount>;
Inputs inputsOf(const Switcher &switcher);

// ---- Shapes ----

// {"output": 2, "input": 4, "name": "Apple TV"}: the input null while it is not known, the name
// the input's, empty where it has none.
QJsonObject route(const Names &names, int output, int input);
// The eight routes, output 1 first.
QJsonArray routes(const Names &names, const Inputs &inputs);
// {"inputs": {"1": "Laptop", ...}, "outputs": {"1": "", ...}}: all sixteen, empty where unnamed.
QJsonObject names(const Names &names);
// {"mode": "quick", "debug": false, "wiring": [1, 1, 2, ...]}, each null while not read.
QJsonObject mode(const std::optional<ModeValues::Choice> &mode,
                 const std::optional<ModeValues::Wiring> &wiring);

// A preset as its file keeps it: the input each output is set to, 0 for an output it leaves as
// it is.
using PresetRoutes = Inputs;
// A preset file's first item ("31415265"): a digit 1..8 sets its output, anything else leaves it.
PresetRoutes presetRoutes(const QString &text);
// What the preset file of the slot holds; nothing when it was never saved.
std::optional<PresetRoutes> readPreset(const QDir &dir, int preset);
// Whether the switcher shows what the preset sets: every output it sets on its input, and at
// least one set.
bool isActive(const PresetRoutes &preset, const Inputs &inputs);
// {"preset": 3, "saved": true, "routes": [3, 1, 4, 1, 5, 2, 6, 5], "active": false}; routes is
// null for a preset never saved, and holds null for an output the preset leaves as it is.
QJsonObject preset(int number, const std::optional<PresetRoutes> &kept, const Inputs &inputs);
// The four presets of the folder against the routes.
QJsonArray presets(const QDir &dir, const Inputs &inputs);
// The first preset the routes show, 1..4, or 0 for none.
int activePreset(const QDir &dir, const Inputs &inputs);

// Who a switcher is to its clients, beyond what the Switcher itself knows.
struct Identity {
    QString id;
    QString name;
    QString port;
    bool connected = false;
    QString heldBy; // empty: nobody
};
// {"id", "name", "port", "connected"}: a switcher in a list of them.
QJsonObject summary(const Identity &identity);
// {"operation": "preset 2 recall", "queue": ["route input 5 to output 2"]}: what runs on the
// switcher, null for nothing, and what waits, in order.
QJsonObject queue(const Switcher &switcher);
// The whole state: the summary, heldBy, routes, names, presets, mode, debug and wiring, and with
// the queue told, what runs and waits. The queue is left out where the state is kept (retained
// on a broker): it changes with every request.
enum class Queue { Left, Told };
QJsonObject state(const Identity &identity, const Switcher &switcher, Queue queue);

// ---- What is taken ----

// A whole number within least..most, from a JSON number or a text of digits; 0 otherwise.
int numberIn(const QJsonValue &value, int least, int most);
// The options a choice of input offers: each input's name, "Input N" where it has none, and
// "Name (N)" where two inputs would read alike.
QStringList inputOptions(const Names &names);
// An input given by its number, by its name (letter case aside) or by its option; 0 for none.
int inputFrom(const Names &names, const QJsonValue &value);
// An output given by its number or its name; 0 for none.
int outputFrom(const Names &names, const QJsonValue &value);

// ---- Shared actions ----

// A request that cannot be taken: how it fails, a short word for it and why in words.
struct Refusal {
    enum class Kind {
        Conflict,  // not now: held, not present, never saved, routes not known
        QueueFull, // the switcher's queue is full
        Failed,    // it could not be done: a file not written
    };
    Kind kind;
    QString error;
    QString reason;
};
// {"error": "not now", "reason": "..."}: a request refused, as HTTP answers it.
QJsonObject refusal(const QString &error, const QString &reason);

// Keeps the routes the switcher reports as the preset, in the panel's preset file; refused while
// any output's route is not known.
std::optional<Refusal> savePreset(const Switcher &switcher, int preset);
// The recall of a saved preset, to be submitted; refused for one never saved.
std::variant<Refusal, std::shared_ptr<RoutesOperation>> recallPreset(const Switcher &switcher,
                                                                     int preset);

} // namespace Model
