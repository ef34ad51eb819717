/*
 * Turns a Switcher's routes, names, mode and preset files into the JSON shapes the header
 * describes, and reads inputs and outputs given by number or name back out of JSON. state() reads
 * the inputs once through inputsOf and hands that one copy to routes and presets, so both parts of
 * one answer agree. presets and activePreset read each preset file afresh through PresetFile on
 * every call. savePreset and recallPreset hand back a Refusal instead of acting when the request
 * cannot be met.
 */
#include "core/model/Model.h"

#include "core/routing/PresetFile.h"
#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"

#include <QDir>

namespace Model {

namespace {

// 0, the mark of a route not known, fails here, so such a route shows a null input and no name.
bool isInput(int input)
{
    return input >= 1 && input <= inputCount;
}

QJsonValue inputOrNull(int input)
{
    return isInput(input) ? QJsonValue(input) : QJsonValue(QJsonValue::Null);
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// A key already in into takes from's value; the keys mode() and queue() add are not among those
// state() puts in first, so nothing is overwritten there.
void merge(QJsonObject &into, const QJsonObject &from)
{
    for (auto it = from.begin(); it != from.end(); ++it)
        into.insert(it.key(), it.value());
}

} // namespace

Inputs inputsOf(const Switcher &switcher)
{
    Inputs inputs{};
    // Output i+1's input sits at index i of the switcher's routes.
    for (int i = 0; i < outputCount; ++i)
        inputs[i] = switcher.routes()[i].input;
    return inputs;
}

QJsonObject route(const Names &names, int output, int input)
{
    return {{QStringLiteral("output"), output},
            {QStringLiteral("input"), inputOrNull(input)},
            {QStringLiteral("name"),
             isInput(input) ? names.name(Names::Side::Input, input) : QString()}};
}

QJsonArray routes(const Names &names, const Inputs &inputs)
{
    QJsonArray all;
    for (int i = 0; i < outputCount; ++i)
        all.append(route(names, i + 1, inputs[i]));
    return all;
}

QJsonObject names(const Names &names)
{
    QJsonObject all;
    for (const auto &[key, side] : {std::pair{QStringLiteral("inputs"), Names::Side::Input},
                                    std::pair{QStringLiteral("outputs"), Names::Side::Output}}) {
        QJsonObject part;
        // Every number 1..8 gets a key, its name empty where none is set, so a client always finds
        // all sixteen.
        for (int number = 1; number <= 8; ++number)
            part.insert(QString::number(number), names.name(side, number));
        all.insert(key, part);
    }
    return all;
}

QJsonObject mode(const std::optional<ModeValues::Choice> &mode,
                 const std::optional<ModeValues::Wiring> &wiring)
{
    // Stays null until the wiring has been read; each wire's flag maps true to 1 and false to 2.
    QJsonValue wires(QJsonValue::Null);
    if (wiring) {
        QJsonArray each;
        for (const bool one : *wiring)
            each.append(one ? 1 : 2);
        wires = each;
    }
    return {
        {QStringLiteral("mode"),
         mode ? QJsonValue(mode->quick ? QStringLiteral("quick") : QStringLiteral("normal"))
              : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("debug"), mode ? QJsonValue(mode->debugOn) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("wiring"), wires}};
}

PresetRoutes presetRoutes(const QString &text)
{
    PresetRoutes routes{};
    // A text shorter than eight leaves the later outputs 0 and characters past the eighth are
    // ignored; "3x1" gives 3, 0, 1, 0, 0, 0, 0, 0.
    for (int i = 0; i < outputCount && i < text.size(); ++i)
        if (text[i] >= u'1' && text[i] <= u'8')
            routes[i] = text[i].unicode() - u'0';
    return routes;
}

std::optional<PresetRoutes> readPreset(const QDir &dir, int preset)
{
    const auto text = PresetFile::read(dir, preset);
    if (!text)
        return std::nullopt;
    return presetRoutes(*text);
}

// A preset that sets no output is never active. Preset 3, 0, 0, ... against inputs 3, 5, ... is
// active; against 4, 5, ... it fails at output 1.
bool isActive(const PresetRoutes &preset, const Inputs &inputs)
{
    bool setsAny = false;
    for (int i = 0; i < outputCount; ++i) {
        if (!preset[i])
            continue;
        if (preset[i] != inputs[i])
            return false;
        setsAny = true;
    }
    return setsAny;
}

QJsonObject preset(int number, const std::optional<PresetRoutes> &kept, const Inputs &inputs)
{
    QJsonValue routes(QJsonValue::Null);
    if (kept) {
        QJsonArray each;
        for (const int input : *kept)
            each.append(inputOrNull(input));
        routes = each;
    }
    return {{QStringLiteral("preset"), number},
            {QStringLiteral("saved"), kept.has_value()},
            {QStringLiteral("routes"), routes},
            {QStringLiteral("active"), kept && isActive(*kept, inputs)}};
}

QJsonArray presets(const QDir &dir, const Inputs &inputs)
{
    QJsonArray all;
    for (int number = 1; number <= presetCount; ++number)
        all.append(preset(number, readPreset(dir, number), inputs));
    return all;
}

int activePreset(const QDir &dir, const Inputs &inputs)
{
    // Presets are tried from 1 up and the first match returns, so where two match the routes the
    // lower number wins.
    for (int number = 1; number <= presetCount; ++number)
        if (const auto kept = readPreset(dir, number); kept && isActive(*kept, inputs))
            return number;
    return 0;
}

QJsonObject summary(const Identity &identity)
{
    return {{QStringLiteral("id"), identity.id},
            {QStringLiteral("name"), identity.name},
            {QStringLiteral("port"), identity.port},
            {QStringLiteral("connected"), identity.connected}};
}

QJsonObject state(const Identity &identity, const Switcher &switcher, Queue queue)
{
    const Inputs inputs = inputsOf(switcher);
    QJsonObject all = summary(identity);
    all.insert(QStringLiteral("heldBy"), textOrNull(identity.heldBy));
    all.insert(QStringLiteral("routes"), routes(switcher.names(), inputs));
    all.insert(QStringLiteral("names"), names(switcher.names()));
    all.insert(QStringLiteral("presets"), presets(switcher.workDir(), inputs));
    merge(all, mode(switcher.mode(), switcher.wiring()));
    // With Queue::Left the operation and queue keys are absent altogether, not null.
    if (queue == Queue::Told)
        merge(all, Model::queue(switcher));
    return all;
}

QJsonObject queue(const Switcher &switcher)
{
    const auto running = switcher.current();
    QJsonArray waiting;
    for (const auto &operation : switcher.waiting())
        waiting.append(operation->what());
    return {{QStringLiteral("operation"),
             running ? QJsonValue(running->summary()) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("queue"), waiting}};
}

// A JSON number passes only when whole, so 2.5 gives 0. A string is trimmed and parsed as an
// integer: " 3 " gives 3, "3.0" gives 0. Anything out of range gives 0 as well, which callers read
// as none.
int numberIn(const QJsonValue &value, int least, int most)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toInt(&ok);
        if (!ok)
            return 0;
    } else {
        return 0;
    }
    return number == int(number) && number >= least && number <= most ? int(number) : 0;
}

QStringList inputOptions(const Names &names)
{
    QStringList options;
    for (int input = 1; input <= inputCount; ++input) {
        const QString name = names.name(Names::Side::Input, input);
        options << (name.isEmpty() ? QStringLiteral("Input %1").arg(input) : name);
    }
    // Two that read alike (letter case aside) both carry their number.
    QStringList unique = options;
    for (int i = 0; i < inputCount; ++i)
        for (int j = 0; j < inputCount; ++j)
            if (i != j && options[i].compare(options[j], Qt::CaseInsensitive) == 0)
                unique[i] = QStringLiteral("%1 (%2)").arg(options[i]).arg(i + 1);
    return unique;
}

int inputFrom(const Names &names, const QJsonValue &value)
{
    // Only a JSON number is read as a number; the string "3" is looked up as an option or a name,
    // never as input 3.
    if (value.isDouble())
        return numberIn(value, 1, inputCount);
    if (!value.isString())
        return 0;
    const QString text = value.toString().trimmed();
    const QStringList options = inputOptions(names);
    // An exact match wins over one that differs only in letter case, and within a pass the lowest
    // input wins. A bare name whose option got a number appended is left to Names::find.
    for (const auto sensitivity : {Qt::CaseSensitive, Qt::CaseInsensitive})
        for (int i = 0; i < options.size(); ++i)
            if (options[i].compare(text, sensitivity) == 0)
                return i + 1;
    return names.find(Names::Side::Input, text);
}

int outputFrom(const Names &names, const QJsonValue &value)
{
    if (value.isDouble())
        return numberIn(value, 1, outputCount);
    if (!value.isString())
        return 0;
    // Unlike inputFrom, the string is passed to Names::find without trimming and is not compared
    // against the options.
    return names.find(Names::Side::Output, value.toString());
}

QJsonObject refusal(const QString &error, const QString &reason)
{
    return {{QStringLiteral("error"), error}, {QStringLiteral("reason"), reason}};
}

std::optional<Refusal> savePreset(const Switcher &switcher, int preset)
{
    // Refuses before anything is written when any output's input is unknown, so a preset file is
    // never written with only some outputs known.
    std::array<quint8, outputCount> routes{};
    for (int i = 0; i < outputCount; ++i) {
        const int input = switcher.routes()[i].input;
        if (!isInput(input))
            return Refusal{Refusal::Kind::Conflict, QStringLiteral("routes not known"),
                           QStringLiteral("the switcher has not reported every route yet")};
        routes[i] = quint8(input);
    }
    QString why;
    if (!PresetFile::save(switcher.workDir(), preset, routes, &why))
        return Refusal{Refusal::Kind::Failed, QStringLiteral("not saved"), why};
    return std::nullopt;
}

std::variant<Refusal, std::shared_ptr<RoutesOperation>> recallPreset(const Switcher &switcher,
                                                                     int preset)
{
    // The file's text goes to RoutesOperation as read, not through presetRoutes; the operation is
    // only built here, and the caller submits it.
    const auto text = PresetFile::read(switcher.workDir(), preset);
    if (!text)
        return Refusal{Refusal::Kind::Conflict, QStringLiteral("preset never saved"),
                       QStringLiteral("preset %1 has never been saved").arg(preset)};
    return std::make_shared<RoutesOperation>(*text, QStringLiteral("preset %1 recall").arg(preset));
}

} // namespace Model
