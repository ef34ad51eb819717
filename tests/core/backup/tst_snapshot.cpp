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
};

namespace {

Snapshot full()
{
    Snapshot snapshot;
    snapshot.taken = QDateTime(QDate(2026, 12, 13), QTime(7, 30, 15, 250), QTimeZone(3600));
    snapshot.port = QStringLiteral("COM3");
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
    other[20] = 0x3D;
    snapshot.edid[6] = other;
    snapshot.ip = Snapshot::Ip{false, QStringLiteral("192.168.1.100")};
    return snapshot;
}

// The full snapshot's JSON object with one field replaced (an undefined value removes it).
QByteArray with(const QString &field, const QJsonValue &value)
{
    QJsonObject root = QJsonDocument::fromJson(full().toJson()).object();
    if (value.isUndefined())
        root.remove(field);
    else
        root.insert(field, value);
    return QJsonDocument(root).toJson();
}

QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

} // namespace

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
        snapshot = Snapshot();
        snapshot.taken = QDateTime::currentDateTime();
        snapshot.port = QStringLiteral("/dev/ttyUSB0");
    } else if (which == 2) {
        snapshot.ip = Snapshot::Ip{true, {}};
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("switcher.json"));
    QString why;
    QVERIFY2(snapshot.write(path, &why), qPrintable(why));

    const auto read = Snapshot::read(path, &why);
    QVERIFY2(read, qPrintable(why));
    QVERIFY(read->sameContent(snapshot));
    QCOMPARE(read->taken, snapshot.taken);
    QCOMPARE(read->port, snapshot.port);

    // Without an IP setting the file says why there is none.
    const QJsonObject root = QJsonDocument::fromJson(snapshot.toJson()).object();
    QCOMPARE(root.value(QStringLiteral("ipNote")).isString(), !snapshot.ip.has_value());
    QCOMPARE(root.value(QStringLiteral("format")).toString(), QStringLiteral("tavrel-snapshot"));
    QCOMPARE(root.value(QStringLiteral("version")).toInt(), 1);
}

void tst_snapshot::malformedFilesAreRefusedNamingTheField_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");

    QJsonArray routes = numbers({1, 2, 3, 4, 5, 6, 7, 8});
    const auto routesWith = [&](int index, const QJsonValue &value) {
        QJsonArray copy = routes;
        copy[index] = value;
        return with(QStringLiteral("routes"), copy);
    };
    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << "it is not JSON";
    QTest::newRow("a list") << QByteArray("[1, 2]") << "not a JSON object";
    QTest::newRow("other format") << with(QStringLiteral("format"), QStringLiteral("edid"))
                                  << "\"format\" must be \"tavrel-snapshot\", not \"edid\"";
    QTest::newRow("no version") << with(QStringLiteral("version"), QJsonValue::Undefined)
                                << "\"version\" must be a number, not nothing";
    QTest::newRow("later version") << with(QStringLiteral("version"), 2)
                                   << "\"version\" is 2; this Tavrel reads version 1 only";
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
    QTest::newRow("route 1.5") << routesWith(0, 1.5) << "\"routes[0]\" (output 1)";
    QTest::newRow("route text") << routesWith(7, QStringLiteral("8")) << "\"routes[7]\"";
    QTest::newRow("mode") << with(QStringLiteral("mode"), QStringLiteral("fast"))
                          << "\"mode\" must be \"normal\" or \"quick\", not \"fast\"";
    QTest::newRow("debug") << with(QStringLiteral("debug"), QStringLiteral("on"))
                           << "\"debug\" must be true or false, not \"on\"";
    QTest::newRow("wiring 3") << with(QStringLiteral("wiring"), numbers({1, 2, 3, 1, 1, 1, 1, 1}))
                              << "\"wiring[2]\" (output 3) must be 1 or 2 wires, not 3";
    QJsonArray codes =
        QJsonDocument::fromJson(full().toJson()).object().value(QStringLiteral("ir")).toArray();
    QJsonArray shortTable = codes;
    shortTable.removeLast();
    QTest::newRow("ir 80 codes") << with(QStringLiteral("ir"), shortTable)
                                 << "\"ir\" must hold 81 entries, not 80";
    codes[5] = QStringLiteral("1FF");
    QTest::newRow("ir code") << with(QStringLiteral("ir"), codes)
                             << "\"ir[5]\" (Output 1 input 5 code) must be a code of one or two "
                                "hexadecimal digits, not \"1FF\"";
    QJsonArray edids{QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(),
                     QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue()};
    QJsonArray shortEdid = edids;
    shortEdid[3] = QStringLiteral("00FFFFFFFFFFFF00");
    QTest::newRow("edid short") << with(QStringLiteral("edid"), shortEdid)
                                << "\"edid[3]\" holds 16 hexadecimal digits; an EDID of 256 bytes "
                                   "takes 512";
    QJsonArray wrongEdid = edids;
    wrongEdid[0] = QString(512, u'G');
    QTest::newRow("edid not hex") << with(QStringLiteral("edid"), wrongEdid)
                                  << "\"edid[0]\" must "
                                     "be the EDID's bytes";
    QTest::newRow("edid seven") << with(QStringLiteral("edid"), QJsonArray{1, 2, 3, 4, 5, 6, 7})
                                << "\"edid\" must hold 8 entries, not 7";
    QTest::newRow("ip dhcp false")
        << with(QStringLiteral("ip"), QJsonObject{{QStringLiteral("dhcp"), false}})
        << "\"ip\" must be {\"dhcp\": true}";
    QTest::newRow("ip address") << with(QStringLiteral("ip"),
                                        QJsonObject{{QStringLiteral("address"), "300.1.1.1"}})
                                << "\"ip\" holds the address \"300.1.1.1\"";
}

void tst_snapshot::malformedFilesAreRefusedNamingTheField()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    QString reason;
    QVERIFY(!Snapshot::fromJson(content, &reason));
    QVERIFY2(reason.contains(why), qPrintable(reason));
}

void tst_snapshot::filesThatAreNoSnapshotAreRefused()
{
    QTemporaryDir dir;
    QString why;
    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    QVERIFY(!Snapshot::read(missing, &why));
    QVERIFY2(why.startsWith(QDir::toNativeSeparators(missing)), qPrintable(why));

    // A large file is not read whole to find out.
    const QString large = dir.filePath(QStringLiteral("large.json"));
    QFile file(large);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(Snapshot::largest + 1));
    file.close();
    QVERIFY(!Snapshot::read(large, &why));
    QVERIFY2(why.endsWith(QStringLiteral("is larger than any snapshot.")), qPrintable(why));
}

QTEST_GUILESS_MAIN(tst_snapshot)
#include "tst_snapshot.moc"
