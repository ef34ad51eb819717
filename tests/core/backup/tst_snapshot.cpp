/*
 * Checks that a snapshot survives a write and read unchanged, and that every kind of broken file
 * is refused with a reason naming the field at fault. full() builds a snapshot with every part
 * set. with() swaps or drops one key in that snapshot's JSON, so each malformed row differs from a
 * valid file in a single field. A version 1 file written by hand checks that the older layout
 * still reads and is written back out as version 2.
 */
#include "core/backup/Snapshot.h"
#include "sim/SimEdid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

// The snapshot file: what a backup writes reads back the same, and anything malformed is refused
// with the field named.
class tst_snapshot : public QObject {
    Q_OBJECT
private slots:
    void writtenSnapshotReadsBackTheSame_data();
    void writtenSnapshotReadsBackTheSame();
    void malformedFilesAreRefusedNamingTheField_data();
    void malformedFilesAreRefusedNamingTheField();
    void filesThatAreNoSnapshotAreRefused();
    void versionOneFileStillReads();
};

namespace {

// Every part is filled so that a field lost on the way shows up in a comparison: routes use both
// ends of the 0 to 8 range, quick is off while debug is on, the wiring mixes both values, there
// are two different EDIDs, a static address, and names on both sides.
Snapshot full()
{
    Snapshot snapshot;
    // The milliseconds and the offset of 3600 seconds east of UTC (+01:00) must both survive. The
    // version 1 text below writes the same instant as ".250+01:00", and its test compares it with
    // this value.
    snapshot.taken = QDateTime(QDate(2026, 12, 13), QTime(7, 30, 15, 250), QTimeZone(3600));
    snapshot.port = QStringLiteral("COM3");
    // An 8 in slot 5 and a 0 in slot 4 are the two ends that the parser accepts, as the "route 9"
    // row shows.
    snapshot.routes = std::array<int, 8>{3, 3, 1, 0, 8, 2, 7, 5};
    snapshot.quick = false;
    snapshot.debugOn = true;
    snapshot.wiring = ModeValues::Wiring{true, false, true, false, false, true, false, true};
    IrTableFile::Table codes;
    for (int i = 0; i < IrCodes::count; ++i)
        codes[i] = QString::number(i, 16).toUpper();
    codes[7] = QStringLiteral("0a"); // as the editor shows it, case and all
    snapshot.ir = codes;
    snapshot.edid[1] = SimEdid::sample();
    EdidData::Image other = SimEdid::sample();
    // The two stored EDIDs differ in one byte, so an image read back into the wrong slot fails the
    // comparison.
    other[20] = 0x3D;
    snapshot.edid[6] = other;
    // A static setting that carries its address. Row 2 of the round trip replaces it with the DHCP
    // form, which has an empty address.
    snapshot.ip = Snapshot::Ip{false, QStringLiteral("192.168.1.100")};
    Names names;
    names.set(Names::Side::Input, 3, QStringLiteral("Apple TV"));
    // The clapper board lies outside the Basic Multilingual Plane and takes two UTF-16 units,
    // which tests that names survive JSON encoding.
    names.set(Names::Side::Input, 8, QStringLiteral("\U0001F3AC Blu-ray"));
    names.set(Names::Side::Output, 2, QStringLiteral("Projector"));
    snapshot.names = names;
    return snapshot;
}

// The full snapshot's JSON object with one field replaced (an undefined value removes it).
QByteArray with(const QString &field, const QJsonValue &value)
{
    // The JSON is parsed afresh on each call, so rows never share one object. insert() replaces a
    // key that is already there.
    QJsonObject root = QJsonDocument::fromJson(full().toJson()).object();
    if (value.isUndefined())
        root.remove(field);
    else
        root.insert(field, value);
    return QJsonDocument(root).toJson();
}

// JSON numbers are doubles, which lets rows put fractions such as 1.5 where whole numbers belong.
QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

} // namespace

// Row 0 is full(). Row 1 is an empty snapshot with only its time and port set, so every optional
// part is absent. Row 2 is full() with the IP set to DHCP.
void tst_snapshot::writtenSnapshotReadsBackTheSame_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("everything") << 0;
    QTest::newRow("nothing read") << 1;
    QTest::newRow("by DHCP") << 2;
}

void tst_snapshot::writtenSnapshotReadsBackTheSame()
{
    QFETCH(int, which);
    Snapshot snapshot = full();
    if (which == 1) {
        // Only taken and port are set, because they are compared on their own after sameContent().
        snapshot = Snapshot();
        snapshot.taken = QDateTime::currentDateTime();
        snapshot.port = QStringLiteral("/dev/ttyUSB0");
    } else if (which == 2) {
        snapshot.ip = Snapshot::Ip{true, {}};
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("switcher.json"));
    QString why;
    // On failure, why holds the reason, and qPrintable shows it in the test output.
    QVERIFY2(snapshot.write(path, &why), qPrintable(why));

    const auto read = Snapshot::read(path, &why);
    QVERIFY2(read, qPrintable(why));
    QVERIFY(read->sameContent(snapshot));
    QCOMPARE(read->taken, snapshot.taken);
    QCOMPARE(read->port, snapshot.port);

    // Without an IP setting the file says why there is none.
    const QJsonObject root = QJsonDocument::fromJson(snapshot.toJson()).object();
    // The note appears exactly when no IP setting is held. That is true only in row 1, since DHCP
    // still counts as a setting.
    QCOMPARE(root.value(QStringLiteral("ipNote")).isString(), !snapshot.ip.has_value());
    QCOMPARE(root.value(QStringLiteral("format")).toString(), QStringLiteral("tavrel-snapshot"));
    // toJson() always writes the current version, whatever was read.
    QCOMPARE(root.value(QStringLiteral("version")).toInt(), 2);
    QCOMPARE(read->names, snapshot.names);
}

void tst_snapshot::malformedFilesAreRefusedNamingTheField_data()
{
    // The expected text only has to be contained in the reason. Short fragments such as
    // "\"routes[0]\" (output 1)" therefore pin down just the field and its position.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");

    QJsonArray routes = numbers({1, 2, 3, 4, 5, 6, 7, 8});
    // Copies the valid list of eight and replaces one entry, so only that entry is at fault.
    // Indexes are zero-based and outputs one-based: index 3 is output 4.
    const auto routesWith = [&](int index, const QJsonValue &value) {
        QJsonArray copy = routes;
        copy[index] = value;
        return with(QStringLiteral("routes"), copy);
    };
    // The text is cut off after a key, so the parser rejects it before any field is checked.
    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << "it is not JSON";
    QTest::newRow("a list") << QByteArray("[1, 2]") << "not a JSON object";
    QTest::newRow("other format") << with(QStringLiteral("format"), QStringLiteral("edid"))
                                  << "\"format\" must be \"tavrel-snapshot\", not \"edid\"";
    // A removed key is reported as "nothing".
    QTest::newRow("no version") << with(QStringLiteral("version"), QJsonValue::Undefined)
                                << "\"version\" must be a number, not nothing";
    QTest::newRow("later version") << with(QStringLiteral("version"), 3)
                                   << "\"version\" is 3; this Tavrel reads versions 1 and 2 only";
    // The fraction is shown as written, not rounded to a supported version.
    QTest::newRow("version 1.5") << with(QStringLiteral("version"), 1.5)
                                 << "\"version\" is 1.5; this Tavrel reads versions 1 and 2 only";
    // Only the version changes. The names that full() writes stay, and a version 1 snapshot has no
    // such field.
    QTest::newRow("names in version 1")
        << with(QStringLiteral("version"), 1) << "\"names\" is no field of a version 1 snapshot";
    // The misspelt key sits beside a valid "routes", so it is refused for being unknown and not
    // because routes are missing.
    QTest::newRow("unknown field")
        << with(QStringLiteral("rotues"), routes) << "\"rotues\" is no field of a snapshot";
    QTest::newRow("taken") << with(QStringLiteral("taken"), QStringLiteral("yesterday"))
                           << "\"taken\" must be a time";
    QTest::newRow("routes short") << with(QStringLiteral("routes"), numbers({1, 2, 3}))
                                  << "\"routes\" must hold 8 entries, not 3";
    QTest::newRow("routes text") << with(QStringLiteral("routes"), QStringLiteral("12345678"))
                                 << "\"routes\" must be a list of 8, not \"12345678\"";
    QTest::newRow("route 9") << routesWith(3, 9)
                             << "\"routes[3]\" (output 4) must be a whole number from 0 to 8, "
                                "not 9";
    // Neither a fraction nor a string is accepted where a whole number belongs.
    QTest::newRow("route 1.5") << routesWith(0, 1.5) << "\"routes[0]\" (output 1)";
    QTest::newRow("route text") << routesWith(7, QStringLiteral("8")) << "\"routes[7]\"";
    QTest::newRow("mode") << with(QStringLiteral("mode"), QStringLiteral("fast"))
                          << "\"mode\" must be \"normal\" or \"quick\", not \"fast\"";
    QTest::newRow("debug") << with(QStringLiteral("debug"), QStringLiteral("on"))
                           << "\"debug\" must be true or false, not \"on\"";
    // The third entry is 3 wires, and only 1 or 2 is accepted.
    QTest::newRow("wiring 3") << with(QStringLiteral("wiring"), numbers({1, 2, 3, 1, 1, 1, 1, 1}))
                              << "\"wiring[2]\" (output 3) must be 1 or 2 wires, not 3";
    QJsonArray codes =
        QJsonDocument::fromJson(full().toJson()).object().value(QStringLiteral("ir")).toArray();
    QJsonArray shortTable = codes;
    shortTable.removeLast();
    // One code short of the 81 that full() writes.
    QTest::newRow("ir 80 codes") << with(QStringLiteral("ir"), shortTable)
                                 << "\"ir\" must hold 81 entries, not 80";
    // Three hex digits is one more than a code may hold.
    codes[5] = QStringLiteral("1FF");
    QTest::newRow("ir code") << with(QStringLiteral("ir"), codes)
                             << "\"ir[5]\" (Output 1 input 5 code) must be a code of one or two "
                                "hexadecimal digits, not \"1FF\"";
    // Eight nulls stand for no EDID in any slot, and each row below fills one slot.
    QJsonArray edids{QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(),
                     QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue()};
    QJsonArray shortEdid = edids;
    shortEdid[3] = QStringLiteral("00FFFFFFFFFFFF00");
    // 16 digits are 8 bytes, while a 256-byte image takes 512 digits.
    QTest::newRow("edid short") << with(QStringLiteral("edid"), shortEdid)
                                << "\"edid[3]\" holds 16 hexadecimal digits; an EDID of 256 bytes "
                                   "takes 512";
    QJsonArray wrongEdid = edids;
    // The length is right but no character is a hex digit, so the content check and not the length
    // check refuses it.
    wrongEdid[0] = QString(512, u'G');
    QTest::newRow("edid not hex") << with(QStringLiteral("edid"), wrongEdid)
                                  << "\"edid[0]\" must "
                                     "be the EDID's bytes";
    // Seven entries fail the count before their type is looked at.
    QTest::newRow("edid seven") << with(QStringLiteral("edid"), QJsonArray{1, 2, 3, 4, 5, 6, 7})
                                << "\"edid\" must hold 8 entries, not 7";
    // The dhcp key only ever appears as true. A static setting is written with its address
    // instead.
    QTest::newRow("ip dhcp false")
        << with(QStringLiteral("ip"), QJsonObject{{QStringLiteral("dhcp"), false}})
        << "\"ip\" must be {\"dhcp\": true}";
    // 300 is beyond the 255 that one part of a dotted address can hold.
    QTest::newRow("ip address") << with(QStringLiteral("ip"),
                                        QJsonObject{{QStringLiteral("address"), "300.1.1.1"}})
                                << "\"ip\" holds the address \"300.1.1.1\"";

    const QJsonObject names =
        QJsonDocument::fromJson(full().toJson()).object().value(QStringLiteral("names")).toObject();
    // A negative index drops the last name instead of replacing one, and the value passed is then
    // ignored.
    const auto namesWith = [&](const QString &side, int index, const QJsonValue &value) {
        QJsonObject copy = names;
        QJsonArray array = copy.value(side).toArray();
        if (index < 0)
            array.removeLast();
        else
            array[index] = value;
        copy.insert(side, array);
        return with(QStringLiteral("names"), copy);
    };
    QTest::newRow("names text") << with(QStringLiteral("names"), QStringLiteral("Apple TV"))
                                << "\"names\" must be {\"inputs\": [...], \"outputs\": [...]} or "
                                   "null, not \"Apple TV\"";
    QJsonObject extra = names;
    // Any key besides inputs and outputs is refused.
    extra.insert(QStringLiteral("presets"), QJsonArray());
    QTest::newRow("names other key")
        << with(QStringLiteral("names"), extra) << "\"names\" must be {\"inputs\"";
    QJsonObject inputsOnly = names;
    inputsOnly.remove(QStringLiteral("outputs"));
    QTest::newRow("names no outputs") << with(QStringLiteral("names"), inputsOnly)
                                      << "\"names.outputs\" must be a list of 8, not nothing";
    QTest::newRow("names seven") << namesWith(QStringLiteral("inputs"), -1, {})
                                 << "\"names.inputs\" must hold 8 entries, not 7";
    QTest::newRow("name number") << namesWith(QStringLiteral("outputs"), 4, 5)
                                 << "\"names.outputs[4]\" (output 5) must be a text, not 5";
    QTest::newRow("name null") << namesWith(QStringLiteral("inputs"), 0, QJsonValue())
                               << "\"names.inputs[0]\" (input 1) must be a text, not null";
    // 41 characters is one over the limit of 40.
    QTest::newRow("name too long")
        << namesWith(QStringLiteral("inputs"), 7, QString(41, u'x'))
        << "\"names.inputs[7]\" (input 8) cannot be a name: A name has at most 40 characters; "
           "this one has 41.";
    QTest::newRow("name line break")
        << namesWith(QStringLiteral("outputs"), 1, QStringLiteral("Stage\nleft"))
        << "\"names.outputs[1]\" (output 2) cannot be a name: A name may not hold control "
           "characters or line breaks (U+000A)";
}

void tst_snapshot::malformedFilesAreRefusedNamingTheField()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    QString reason;
    // fromJson() gives an empty result on any refusal and puts the reason in reason.
    QVERIFY(!Snapshot::fromJson(content, &reason));
    QVERIFY2(reason.contains(why), qPrintable(reason));
}

void tst_snapshot::filesThatAreNoSnapshotAreRefused()
{
    QTemporaryDir dir;
    QString why;
    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    QVERIFY(!Snapshot::read(missing, &why));
    // The path in the message uses native separators, which are backslashes on Windows.
    QVERIFY2(why.startsWith(QDir::toNativeSeparators(missing)), qPrintable(why));

    // A large file is not read whole to find out.
    const QString large = dir.filePath(QStringLiteral("large.json"));
    QFile file(large);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // resize() makes the file one byte over the limit without writing any content. The message
    // shows it is refused by its size alone.
    QVERIFY(file.resize(Snapshot::largest + 1));
    file.close();
    QVERIFY(!Snapshot::read(large, &why));
    QVERIFY2(why.endsWith(QStringLiteral("is larger than any snapshot.")), qPrintable(why));
}

void tst_snapshot::versionOneFileStillReads()
{
    // As the first version wrote it: no names.
    const QByteArray first = R"({
    "debug": true,
    "edid": [null, null, null, null, null, null, null, null],
    "format": "tavrel-snapshot",
    "ip": null,
    "ipNote": "The switcher cannot report its IP setting, so a backup holds none.",
    "ir": null,
    "mode": "normal",
    "port": "COM3",
    "routes": [3, 3, 1, 0, 8, 2, 7, 5],
    "taken": "2026-12-13T07:30:15.250+01:00",
    "version": 1,
    "wiring": [1, 2, 1, 2, 2, 1, 2, 1]
})";
    QString why;
    const auto read = Snapshot::fromJson(first, &why);
    QVERIFY2(read, qPrintable(why));
    // A version 1 file leaves the names empty, not as an empty list.
    QVERIFY(!read->names);
    QCOMPARE(read->routes, full().routes);
    QCOMPARE(read->wiring, full().wiring);
    QCOMPARE(read->taken, full().taken);

    // Written again, it is a version 2 file that says it holds no names.
    const QJsonObject again = QJsonDocument::fromJson(read->toJson()).object();
    QCOMPARE(again.value(QStringLiteral("version")), QJsonValue(2));
    // The rewritten file states that it has no names with an explicit null, which the next read
    // accepts.
    QCOMPARE(again.value(QStringLiteral("names")), QJsonValue(QJsonValue::Null));
    const auto twice = Snapshot::fromJson(read->toJson(), &why);
    QVERIFY2(twice, qPrintable(why));
    QVERIFY(twice->sameContent(*read) && !twice->names);
}

QTEST_GUILESS_MAIN(tst_snapshot)
#include "tst_snapshot.moc"
