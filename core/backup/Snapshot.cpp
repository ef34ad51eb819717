/*
 * Writes a Snapshot as indented JSON and reads one back with strict checks on every field. Parsing
 * happens in parseObject, whose helpers throw a Refusal naming the field and what is wrong with
 * it. fromJson catches that Refusal and turns it into the reason, so the first bad field ends the
 * read. read caps the file at Snapshot::largest before parsing, and write goes through QSaveFile.
 * Missing and null fields both leave their part of the snapshot empty, and toJson writes an empty
 * part as null.
 */
#include "core/backup/Snapshot.h"

#include "core/ir/IrCodes.h"
#include "core/network/IpSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace {

// This note is written only beside a null "ip". parseObject accepts "ipNote" as a known field but
// reads nothing from it.
const QString ipNote = QStringLiteral(
    "The switcher cannot report its IP setting, so a backup holds none. To set one on restore, "
    "give \"ip\" as {\"dhcp\": true} or {\"address\": \"192.168.1.100\"}.");

// Every top-level key must be one of these names; parseObject refuses any other key, so a
// misspelled "route" fails.
const QSet<QString> knownFields{
    QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("taken"),
    QStringLiteral("port"),   QStringLiteral("routes"),  QStringLiteral("mode"),
    QStringLiteral("debug"),  QStringLiteral("wiring"),  QStringLiteral("ir"),
    QStringLiteral("edid"),   QStringLiteral("ip"),      QStringLiteral("ipNote"),
    QStringLiteral("names"),
};

// Text from the file as a message quotes it: at most 40 characters, anything unprintable as an
// escape, so that no file can put line breaks or controls into a message.
QString quoted(const QString &text)
{
    QString shown;
    for (const QChar c : QStringView(text).left(40)) {
        if (c.isPrint())
            shown += c;
        else
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return u'"' + shown + (text.size() > 40 ? QStringLiteral("...\"") : QStringLiteral("\""));
}

// A refusal: the field at fault and what is wrong with it.
struct Refusal {
    QString text;
};

[[noreturn]] void refuse(const QString &field, const QString &what)
{
    // The refusal is thrown rather than returned, so any helper, however deep, ends the whole
    // parse. Every caller here runs under parseObject, which fromJson calls inside its try.
    throw Refusal{QStringLiteral("%1 %2").arg(quoted(field), what)};
}

QString describe(const QJsonValue &value)
{
    // This gives the "not ..." part of the messages. Texts are quoted, lists and objects are named
    // only by kind, and an undefined value reads "nothing".
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(value.toDouble());
    case QJsonValue::String:
        return quoted(value.toString());
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

int wholeNumber(const QJsonValue &value, const QString &field, const QString &meaning, int low,
                int high)
{
    const double number = value.toDouble();
    if (!value.isDouble() || number != std::floor(number) || number < low || number > high)
        refuse(field, QStringLiteral("%1 must be a whole number from %2 to %3, not %4")
                          .arg(meaning)
                          .arg(low)
                          .arg(high)
                          .arg(describe(value)));
    return int(number);
}

QJsonArray list(const QJsonValue &value, const QString &field, qsizetype size)
{
    // Both the type and the exact count are checked, so a list of 7 routes is refused as holding 7
    // entries rather than 8.
    if (!value.isArray())
        refuse(field,
               QStringLiteral("must be a list of %1, not %2").arg(size).arg(describe(value)));
    const QJsonArray array = value.toArray();
    if (array.size() != size)
        refuse(field, QStringLiteral("must hold %1 entries, not %2").arg(size).arg(array.size()));
    return array;
}

bool flag(const QJsonValue &value, const QString &field)
{
    if (!value.isBool())
        refuse(field, QStringLiteral("must be true or false, not %1").arg(describe(value)));
    return value.toBool();
}

std::optional<EdidData::Image> edidOf(const QJsonValue &value, const QString &field)
{
    // Null stands for an input whose EDID was not read. The pattern also accepts an empty or
    // odd-length text, so the length check that follows demands exactly 2 * EdidData::size digits.
    // fromHex then gives exactly EdidData::size bytes to copy into the image.
    if (value.isNull())
        return std::nullopt;
    const QString text = value.toString();
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    if (!value.isString() || !hex.match(text).hasMatch())
        refuse(field, QStringLiteral("must be the EDID's bytes in hexadecimal, or null, not %1")
                          .arg(describe(value)));
    if (text.size() != 2 * EdidData::size)
        refuse(field, QStringLiteral("holds %1 hexadecimal digits; an EDID of 256 bytes takes 512")
                          .arg(text.size()));
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    EdidData::Image image{};
    std::copy(bytes.cbegin(), bytes.cend(), image.begin());
    return image;
}

// The names of one side: eight texts, each one a name could be ("" for none).
void readSideNames(const QJsonObject &object, Names::Side side, Names &names)
{
    // section(u'.', 1) keeps the part after the dot as the key into the names object. Entries are
    // reported counted from 0 in the field path and from 1 in the parenthesis.
    const QString field = QStringLiteral("names.%1s").arg(Names::word(side));
    const QJsonArray array = list(object.value(field.section(u'.', 1)), field, 8);
    for (int i = 0; i < 8; ++i) {
        const QString entry = QStringLiteral("%1[%2]").arg(field).arg(i);
        if (!array[i].isString())
            refuse(entry, QStringLiteral("(%1 %2) must be a text, not %3")
                              .arg(Names::word(side))
                              .arg(i + 1)
                              .arg(describe(array[i])));
        QString why;
        // Names::set numbers from 1 and may refuse a text with its own reason, which becomes part
        // of the refusal.
        if (!names.set(side, i + 1, array[i].toString(), &why))
            refuse(entry, QStringLiteral("(%1 %2) cannot be a name: %3")
                              .arg(Names::word(side))
                              .arg(i + 1)
                              .arg(why));
    }
}

Names namesOf(const QJsonValue &value)
{
    // toObject of a non-object is empty, which passes the key check trivially, so isObject has to
    // decide. Any key other than inputs or outputs is refused. Both sides are required, since a
    // missing one fails in list as "not nothing".
    const QJsonObject object = value.toObject();
    const QStringList keys = object.keys();
    const auto isSide = [](const QString &key) { return key == u"inputs" || key == u"outputs"; };
    if (!value.isObject() || !std::all_of(keys.cbegin(), keys.cend(), isSide))
        refuse(QStringLiteral("names"),
               QStringLiteral("must be {\"inputs\": [...], \"outputs\": [...]} or null, not %1")
                   .arg(describe(value)));
    Names names;
    readSideNames(object, Names::Side::Input, names);
    readSideNames(object, Names::Side::Output, names);
    return names;
}

Snapshot parseObject(const QJsonObject &root)
{
    // Unknown keys are checked first, so a file with a stray key is refused on that key even when
    // its format and version are right.
    for (auto it = root.begin(); it != root.end(); ++it)
        if (!knownFields.contains(it.key()))
            refuse(it.key(), QStringLiteral("is no field of a snapshot"));
    if (root.value(QStringLiteral("format")) != Snapshot::format)
        refuse(QStringLiteral("format"), QStringLiteral("must be \"%1\", not %2")
                                             .arg(Snapshot::format)
                                             .arg(describe(root.value(QStringLiteral("format")))));
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isDouble())
        refuse(QStringLiteral("version"),
               QStringLiteral("must be a number, not %1").arg(describe(version)));
    // The version must be whole and lie within oldestVersion to version, so 1.5 or 3 is refused.
    // Names are then refused in a version 1 file.
    const double number = version.toDouble();
    if (number != std::floor(number) || number < Snapshot::oldestVersion ||
        number > Snapshot::version)
        refuse(QStringLiteral("version"),
               QStringLiteral("is %1; this Tavrel reads versions %2 and %3 only")
                   .arg(number)
                   .arg(Snapshot::oldestVersion)
                   .arg(Snapshot::version));
    // The names came with version 2.
    if (number < 2 && root.contains(QStringLiteral("names")))
        refuse(QStringLiteral("names"),
               QStringLiteral("is no field of a version %1 snapshot").arg(number));

    Snapshot snapshot;
    // given returns nothing for a field that is missing or null, so each part below is read only
    // when present. Missing and null mean the same here.
    const auto given = [&](const char *name) {
        const QJsonValue value = root.value(QLatin1String(name));
        return value.isUndefined() || value.isNull() ? std::optional<QJsonValue>()
                                                     : std::optional(value);
    };
    if (const auto taken = given("taken")) {
        // The text is parsed before its type is checked. toString of a non-string is empty and
        // gives an invalid time, so both faults get the same message.
        snapshot.taken = QDateTime::fromString(taken->toString(), Qt::ISODate);
        if (!taken->isString() || !snapshot.taken.isValid())
            refuse(QStringLiteral("taken"), QStringLiteral("must be a time such as "
                                                           "\"2026-12-13T07:00:00+01:00\", not %1")
                                                .arg(describe(*taken)));
    }
    if (const auto port = given("port")) {
        if (!port->isString())
            refuse(QStringLiteral("port"),
                   QStringLiteral("must be a text, not %1").arg(describe(*port)));
        snapshot.port = port->toString();
    }
    if (const auto routes = given("routes")) {
        const QJsonArray array = list(*routes, QStringLiteral("routes"), 8);
        std::array<int, 8> inputs{};
        for (int i = 0; i < 8; ++i)
            inputs[i] = wholeNumber(array[i], QStringLiteral("routes[%1]").arg(i),
                                    QStringLiteral("(output %1)").arg(i + 1), 0, 8);
        snapshot.routes = inputs;
    }
    if (const auto mode = given("mode")) {
        // A value that is not a text equals neither string, so it is refused along with any other
        // text.
        if (*mode != QStringLiteral("normal") && *mode != QStringLiteral("quick"))
            refuse(QStringLiteral("mode"),
                   QStringLiteral("must be \"normal\" or \"quick\", not %1").arg(describe(*mode)));
        snapshot.quick = *mode == QStringLiteral("quick");
    }
    if (const auto debug = given("debug"))
        snapshot.debugOn = flag(*debug, QStringLiteral("debug"));
    if (const auto wiring = given("wiring")) {
        const QJsonArray array = list(*wiring, QStringLiteral("wiring"), 8);
        ModeValues::Wiring outputs{};
        for (int i = 0; i < 8; ++i) {
            const QString field = QStringLiteral("wiring[%1]").arg(i);
            // Only values equal to 1 or 2 pass. The stored flag is true for one wire, so 1 becomes
            // true and 2 becomes false, as toJson writes them back.
            if (array[i] != 1 && array[i] != 2)
                refuse(field, QStringLiteral("(output %1) must be 1 or 2 wires, not %2")
                                  .arg(i + 1)
                                  .arg(describe(array[i])));
            outputs[i] = array[i] == 1;
        }
        snapshot.wiring = outputs;
    }
    if (const auto ir = given("ir")) {
        const QJsonArray array = list(*ir, QStringLiteral("ir"), IrCodes::count);
        IrTableFile::Table codes;
        for (int i = 0; i < IrCodes::count; ++i) {
            const QString field = QStringLiteral("ir[%1]").arg(i);
            // Each entry must be a text that IrCodes::panduanHex accepts, and the message names
            // the cell through IrCodes::cellName.
            if (!array[i].isString() || !IrCodes::panduanHex(array[i].toString()))
                refuse(field, QStringLiteral("(%1) must be a code of one or two hexadecimal "
                                             "digits, not %2")
                                  .arg(IrCodes::cellName(i), describe(array[i])));
            codes[i] = array[i].toString();
        }
        snapshot.ir = codes;
    }
    if (const auto edid = given("edid")) {
        const QJsonArray array = list(*edid, QStringLiteral("edid"), 8);
        for (int i = 0; i < 8; ++i)
            snapshot.edid[i] = edidOf(array[i], QStringLiteral("edid[%1]").arg(i));
    }
    if (const auto ip = given("ip")) {
        // The object must hold exactly one key, either "dhcp" with true or "address" with a text.
        // Both {"dhcp": false} and an object holding dhcp and address together are refused. An
        // address is then checked by IpSettings::parseAddress before it is kept.
        const QJsonObject object = ip->toObject();
        const QJsonValue dhcp = object.value(QStringLiteral("dhcp"));
        const QJsonValue address = object.value(QStringLiteral("address"));
        if (!ip->isObject() || object.size() != 1 || (dhcp != true && !address.isString()))
            refuse(QStringLiteral("ip"), QStringLiteral("must be {\"dhcp\": true}, {\"address\": "
                                                        "\"A.B.C.D\"} or null, not %1")
                                             .arg(describe(*ip)));
        if (dhcp == true) {
            snapshot.ip = Snapshot::Ip{true, {}};
        } else {
            if (!IpSettings::parseAddress(address.toString()))
                refuse(QStringLiteral("ip"), QStringLiteral("holds the address %1; an address is "
                                                            "four numbers from 0 to 255, A.B.C.D")
                                                 .arg(describe(address)));
            snapshot.ip = Snapshot::Ip{false, address.toString()};
        }
    }
    // names is only ever present here in a version 2 file, since version 1 files with names were
    // refused above.
    if (const auto names = given("names"))
        snapshot.names = namesOf(*names);
    return snapshot;
}

} // namespace

bool Snapshot::sameContent(const Snapshot &other) const
{
    // taken and port are left out of the comparison. An empty names part compares as a default
    // Names, so a snapshot without names equals one whose names equal Names().
    return routes == other.routes && quick == other.quick && debugOn == other.debugOn &&
           wiring == other.wiring && ir == other.ir && edid == other.edid && ip == other.ip &&
           names.value_or(Names()) == other.names.value_or(Names());
}

QByteArray Snapshot::toJson() const
{
    // Every field is written, empty ones as null, and always under the current version. A version
    // 1 file that is read and written again therefore becomes version 2.
    QJsonObject root{{QStringLiteral("format"), format}, {QStringLiteral("version"), version}};
    root.insert(QStringLiteral("taken"),
                taken.isValid() ? QJsonValue(taken.toString(Qt::ISODateWithMs)) : QJsonValue());
    root.insert(QStringLiteral("port"), port);
    if (routes) {
        QJsonArray array;
        for (const int input : *routes)
            array.append(input);
        root.insert(QStringLiteral("routes"), array);
    } else {
        root.insert(QStringLiteral("routes"), QJsonValue());
    }
    root.insert(QStringLiteral("mode"),
                quick ? QJsonValue(*quick ? QStringLiteral("quick") : QStringLiteral("normal"))
                      : QJsonValue());
    root.insert(QStringLiteral("debug"), debugOn ? QJsonValue(*debugOn) : QJsonValue());
    if (wiring) {
        QJsonArray array;
        for (const bool oneWire : *wiring)
            array.append(oneWire ? 1 : 2);
        root.insert(QStringLiteral("wiring"), array);
    } else {
        root.insert(QStringLiteral("wiring"), QJsonValue());
    }
    if (ir)
        root.insert(QStringLiteral("ir"), QJsonArray::fromStringList({ir->begin(), ir->end()}));
    else
        root.insert(QStringLiteral("ir"), QJsonValue());
    QJsonArray edids;
    // Each image goes through EdidData::toFile and is written as upper-case hex. The edid list
    // always holds 8 entries, with null where an input was not read.
    for (const auto &image : edid)
        edids.append(
            image ? QJsonValue(QString::fromLatin1(EdidData::toFile(*image).toHex().toUpper()))
                  : QJsonValue());
    root.insert(QStringLiteral("edid"), edids);
    // ipNote is written only when ip is empty, to explain the null.
    if (!ip) {
        root.insert(QStringLiteral("ip"), QJsonValue());
        root.insert(QStringLiteral("ipNote"), ipNote);
    } else if (ip->dhcp) {
        root.insert(QStringLiteral("ip"), QJsonObject{{QStringLiteral("dhcp"), true}});
    } else {
        root.insert(QStringLiteral("ip"), QJsonObject{{QStringLiteral("address"), ip->address}});
    }
    if (names) {
        QJsonObject sides;
        for (const Names::Side side : {Names::Side::Input, Names::Side::Output}) {
            QJsonArray array;
            for (int number = 1; number <= 8; ++number)
                array.append(names->name(side, number));
            // Each side's key is Names::word plus "s", the same key that readSideNames reads back.
            sides.insert(Names::word(side) + u's', array);
        }
        root.insert(QStringLiteral("names"), sides);
    } else {
        root.insert(QStringLiteral("names"), QJsonValue());
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<Snapshot> Snapshot::fromJson(const QByteArray &content, QString *why)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    // why is written on every failure without a null check, so callers must pass one. The message
    // gives Qt's error text and the byte offset where parsing stopped.
    if (error.error != QJsonParseError::NoError) {
        *why = QStringLiteral("This is not a snapshot: it is not JSON (%1 at byte %2).")
                   .arg(error.errorString())
                   .arg(error.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        *why = QStringLiteral("This is not a snapshot: it is not a JSON object.");
        return std::nullopt;
    }
    try {
        // The first Refusal ends the parse and a full stop is added to its text. An example is:
        // "mode" must be "normal" or "quick", not 3.
        return parseObject(document.object());
    } catch (const Refusal &refusal) {
        *why = refusal.text + u'.';
        return std::nullopt;
    }
}

bool Snapshot::write(const QString &path, QString *why) const
{
    // QSaveFile writes the whole content, and commit replaces the file only when everything went
    // well. A short write counts as a failure too.
    QSaveFile file(path);
    const QByteArray content = toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

std::optional<Snapshot> Snapshot::read(const QString &path, QString *why)
{
    const QString name = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("%1: %2").arg(name, file.errorString());
        return std::nullopt;
    }
    // At most largest + 1 bytes are read, so a file over the limit is recognised without being
    // read whole. A file of exactly largest bytes still passes.
    const QByteArray content = file.read(largest + 1);
    if (file.error() != QFileDevice::NoError) {
        *why = QStringLiteral("%1: %2").arg(name, file.errorString());
        return std::nullopt;
    }
    if (content.size() > largest) {
        *why = QStringLiteral("%1 is larger than any snapshot.").arg(name);
        return std::nullopt;
    }
    auto snapshot = fromJson(content, why);
    // The native path is put before fromJson's reason, so the message names the file being read.
    if (!snapshot)
        *why = QStringLiteral("%1: %2").arg(name, *why);
    return snapshot;
}
