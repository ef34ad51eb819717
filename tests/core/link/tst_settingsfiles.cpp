/*
 * Checks the two settings files the link reads. ComPortFile stores a port number with a sign
 * column, a trailing blank and CR LF, and reads it back by taking the first number it finds,
 * giving 0 when that number is missing, negative or above 255. A missing or unreadable file gives
 * no value at all. PortMap turns lines of PORTMAP into a target per port, falls back to the
 * system's port list where it has no line, and counts each line it cannot understand. CommControl
 * is checked to call its port lister only when the map does not settle a port, and once for a
 * whole list.
 */
#include "core/link/ComPortFile.h"
#include "core/link/CommControl.h"
#include "core/link/PortMap.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Needed so the enum can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(PortTarget::Kind)

class tst_settingsfiles : public QObject {
    Q_OBJECT
private slots:
    void writesComPortLikeAPrintStatement();
    void readsComPortLikeANumberInput_data();
    void readsComPortLikeANumberInput();
    void comPortThatCannotBeRead();
    void comPortThatCannotBeWritten();
    void resolvesPorts_data();
    void resolvesPorts();
    void asksTheSystemForPortsOnlyWhenTheMapDoesNotSay();
};

void tst_settingsfiles::writesComPortLikeAPrintStatement()
{
    QCOMPARE(ComPortFile::format(2), QByteArray("\x20\x32\x20\x0D\x0A"));
    // A non-negative number gets a blank where the sign would stand, and -1 below shows the minus
    // taking that place; every result then ends in one blank, CR and LF.
    QCOMPARE(ComPortFile::format(0), QByteArray(" 0 \r\n"));
    QCOMPARE(ComPortFile::format(9), QByteArray(" 9 \r\n"));
    QCOMPARE(ComPortFile::format(12), QByteArray(" 12 \r\n"));
    QCOMPARE(ComPortFile::format(-1), QByteArray("-1 \r\n"));

    // A round trip: write must produce exactly the bytes format gives, and read must parse them
    // back to the same number.
    QTemporaryDir dir;
    QVERIFY(ComPortFile::write(QDir(dir.path()), 3));
    QFile file(dir.filePath(ComPortFile::fileName));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray(" 3 \r\n"));
    QCOMPARE(ComPortFile::read(QDir(dir.path())), std::optional<int>(3));
}

void tst_settingsfiles::readsComPortLikeANumberInput_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("index");

    QTest::newRow("as written") << QByteArray(" 2 \r\n") << 2;
    QTest::newRow("bare digit") << QByteArray("7") << 7;
    // Blanks, tabs and line breaks before the number are skipped.
    QTest::newRow("leading line breaks") << QByteArray("\r\n\t 4") << 4;
    // Reading stops at the first character that cannot continue the number, so a comma or letters
    // after it are ignored.
    QTest::newRow("first of two numbers") << QByteArray("5,6") << 5;
    QTest::newRow("digits then letters") << QByteArray("12abc") << 12;
    QTest::newRow("255") << QByteArray("255") << 255;
    // Out-of-range values are not clamped: 256 gives 0, not 255.
    QTest::newRow("above 255") << QByteArray("256") << 0;
    QTest::newRow("negative") << QByteArray("-1") << 0;
    // Fractions round to the nearest whole number, ties to the even one: 2.5 gives 2 and 3.5 gives
    // 4.
    QTest::newRow("half rounds to even") << QByteArray("2.5") << 2;
    QTest::newRow("other half rounds up") << QByteArray("3.5") << 4;
    // Text that does not start with a number gives 0, so the 3 in COM3 is never picked up.
    QTest::newRow("no number") << QByteArray("COM3") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("binary") << QByteArray("\xff\xfe\0\x01", 4) << 0;
    // A hundred thousand nines are far past any integer type and must come out as 0, not as a
    // wrapped value.
    QTest::newRow("endless digits") << QByteArray(100000, '9') << 0;
}

// Each content is checked through parse directly and again through a file holding exactly those
// bytes, so any readable file gives a value, never nullopt.
void tst_settingsfiles::readsComPortLikeANumberInput()
{
    QFETCH(QByteArray, content);
    QFETCH(int, index);
    QCOMPARE(ComPortFile::parse(content), index);

    QTemporaryDir dir;
    QFile file(dir.filePath(ComPortFile::fileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(ComPortFile::read(QDir(dir.path())), std::optional<int>(index));
}

void tst_settingsfiles::comPortThatCannotBeRead()
{
    QTemporaryDir dir;
    // Both a missing file and a directory in its place give nullopt rather than 0, so a caller can
    // tell no setting from a stored 0.
    QCOMPARE(ComPortFile::read(QDir(dir.path())), std::nullopt); // missing
    QVERIFY(QDir(dir.path()).mkdir(ComPortFile::fileName));
    QCOMPARE(ComPortFile::read(QDir(dir.path())), std::nullopt); // a directory in its place
}

void tst_settingsfiles::comPortThatCannotBeWritten()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(ComPortFile::fileName));
    // write reports failure by returning false when a directory blocks the file or the folder does
    // not exist.
    QVERIFY(!ComPortFile::write(QDir(dir.path()), 1));
    QVERIFY(!ComPortFile::write(QDir(dir.filePath("missing")), 1));
}

void tst_settingsfiles::resolvesPorts_data()
{
    QTest::addColumn<QByteArray>("portmap");
    QTest::addColumn<int>("portNo");
    QTest::addColumn<PortTarget::Kind>("kind");
    QTest::addColumn<QString>("path");
    // How many lines PortMap could not understand; each of them must also show up in the target's
    // description.
    QTest::addColumn<int>("problems");

    using K = PortTarget::Kind;
    const QByteArray none;
    QTest::newRow("device line") << QByteArray("COM1=/dev/pts/3\n") << 1 << K::Device
                                 << "/dev/pts/3" << 0;
    // The COM key is matched without regard to case, and blanks around the equals sign and a
    // trailing CR are dropped.
    QTest::newRow("sim line, blanks and CR LF")
        << QByteArray("com2 = sim\r\n") << 2 << K::Simulator << "" << 0;
    QTest::newRow("SIM in capitals") << QByteArray("COM1=SIM") << 1 << K::Simulator << "" << 0;
    QTest::newRow("comments and blank lines") << QByteArray("# lab bench\n\nCOM3=/dev/ttyUSB7\n")
                                              << 3 << K::Device << "/dev/ttyUSB7" << 0;
    QTest::newRow("map wins over the system")
        << QByteArray("COM1=/dev/x") << 1 << K::Device << "/dev/x" << 0;
    // With no map line, port n is the nth entry of the system list passed to resolve, so port 3 of
    // a two-entry list resolves to Nothing.
    QTest::newRow("no line: first system port") << none << 1 << K::Device << "/dev/ttyS0" << 0;
    QTest::newRow("no line: second system port") << none << 2 << K::Device << "/dev/ttyUSB0" << 0;
    QTest::newRow("no line, no such system port") << none << 3 << K::Nothing << "" << 0;
    QTest::newRow("unmapped COM10") << QByteArray("COM1=sim") << 10 << K::Nothing << "" << 0;
    // A line not understood is counted as a problem but does not stop later lines from being used.
    QTest::newRow("line not understood")
        << QByteArray("COM1 /dev/x\nCOM3=sim") << 3 << K::Simulator << "" << 1;
    // COM0 counts as a problem, so port 1 falls back to the first system port.
    QTest::newRow("COM0 is no port")
        << QByteArray("COM0=/dev/x") << 1 << K::Device << "/dev/ttyS0" << 1;
    QTest::newRow("binary junk") << QByteArray("\xff\0\x01=\n", 5) << 1 << K::Device << "/dev/ttyS0"
                                 << 1;
}

void tst_settingsfiles::resolvesPorts()
{
    QFETCH(QByteArray, portmap);
    QFETCH(int, portNo);
    QFETCH(PortTarget::Kind, kind);
    QFETCH(QString, path);
    QFETCH(int, problems);

    const PortMap map = PortMap::parse(portmap);
    const PortTarget target = map.resolve(portNo, {"/dev/ttyS0", "/dev/ttyUSB0"});
    QCOMPARE(target.kind, kind);
    QCOMPARE(target.path, path);
    // Every target carries a description, even one of kind Nothing.
    QVERIFY(!target.description.isEmpty());
    QCOMPARE(map.problems().size(), problems);
    // What the operator sees for the port names every line that was not understood.
    for (const QString &problem : map.problems())
        QVERIFY2(target.description.contains(problem), qPrintable(target.description));
}

void tst_settingsfiles::asksTheSystemForPortsOnlyWhenTheMapDoesNotSay()
{
    QTemporaryDir dir;
    QFile map(dir.filePath(QString::fromLatin1(PortMap::fileName)));
    QVERIFY(map.open(QIODevice::WriteOnly));
    map.write("COM1=sim\nCOM2=/dev/ttyUSB3\n");
    map.close();
    CommControl comm(QDir(dir.path()), nullptr);
    // Counts the calls to the port lister.
    int asked = 0;
    comm.setPortLister([&] {
        ++asked;
        return QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS1"),
                           QStringLiteral("/dev/ttyS2")};
    });

    // Port 2 has a map line, so the lister is not asked.
    QCOMPARE(comm.target(2).path, QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(asked, 0);
    // Ports 1 and 2 are both mapped, so describing them still asks nothing.
    QCOMPARE(comm.describe(2), (QStringList{QStringLiteral("the simulated switcher"),
                                            QStringLiteral("/dev/ttyUSB3")}));
    QCOMPARE(asked, 0);
    // Port 3 has no line, so the lister is asked once and its third entry is used.
    QCOMPARE(comm.target(3).path, QStringLiteral("/dev/ttyS2"));
    QCOMPARE(asked, 1);
    // Once for the whole list.
    const QStringList described = comm.describe(10);
    QCOMPARE(asked, 2);
    // Ten entries come back, one per port; port 3, at index 2, comes from the system list.
    QCOMPARE(described.size(), 10);
    QCOMPARE(described[2], QStringLiteral("/dev/ttyS2"));
}

QTEST_GUILESS_MAIN(tst_settingsfiles)
#include "tst_settingsfiles.moc"
