/*
 * Tests the routing helpers as plain functions, with no device or event loop. They cover the grid
 * button index to "cir" command and route code mapping, single route replies, whole status frames
 * read into eight inputs, and the log line and preset file text. Each data function lists rows
 * that its paired test fetches and compares.
 */
#include "core/routing/PresetFile.h"
#include "core/routing/RouteProtocol.h"

#include <QTest>

using namespace RouteProtocol;

class tst_routeprotocol : public QObject {
    Q_OBJECT
private slots:
    void gridIndexGivesItsCommand_data();
    void gridIndexGivesItsCommand();
    void readsRouteReplies_data();
    void readsRouteReplies();
    void readsStatusFrames_data();
    void readsStatusFrames();
    void presetFileText();
};

void tst_routeprotocol::gridIndexGivesItsCommand_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("command");

    // Each row of ten indexes is one output. Index 23 is output 2, input 3, and its code 12 is the
    // output less one followed by the input less one.
    QTest::newRow("output 1 input 1") << 11 << "cir 00";
    QTest::newRow("output 1 input 8") << 18 << "cir 07";
    QTest::newRow("output 1 left arrow") << 19 << "cir 08";
    QTest::newRow("output 1 right arrow") << 20 << "cir 09";
    QTest::newRow("output 2 input 1") << 21 << "cir 10";
    QTest::newRow("output 2 input 3") << 23 << "cir 12";
    QTest::newRow("output 2 input 8") << 28 << "cir 17";
    QTest::newRow("output 8 right arrow") << 90 << "cir 79";
}

void tst_routeprotocol::gridIndexGivesItsCommand()
{
    QFETCH(int, index);
    QFETCH(QString, command);
    QCOMPARE(switchCommand(switchCode(index)), command);
    // Positions 8 and 9 of a row are arrow buttons, which have no route, so only positions 0 to 7
    // are checked against routeCode.
    const int position = (index - firstIndex) % 10;
    if (position < 8)
        QCOMPARE(routeCode((index - firstIndex) / 10 + 1, position + 1), switchCode(index));
}

void tst_routeprotocol::readsRouteReplies_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("output"); // 0: nothing to show
    QTest::addColumn<int>("input");

    // A reply counts only when both digits after "s" are 1 to 8. Only its first three characters
    // are read, so a line end or a second reply after them changes nothing.
    QTest::newRow("s35") << "s35" << 3 << 5;
    QTest::newRow("with line end") << "s81\r\n" << 8 << 1;
    QTest::newRow("second reply ignored") << "s12s23" << 1 << 2;
    QTest::newRow("output 9") << "s90" << 0 << 0;
    QTest::newRow("input 0") << "s10" << 0 << 0;
    QTest::newRow("input 9") << "s19" << 0 << 0;
    QTest::newRow("output 0") << "s09" << 0 << 0;
    QTest::newRow("too short") << "s1" << 0 << 0;
}

void tst_routeprotocol::readsRouteReplies()
{
    QFETCH(QString, reply);
    QFETCH(int, output);
    QFETCH(int, input);
    const auto route = parseRouteReply(reply);
    QCOMPARE(route.has_value(), output != 0);
    if (route)
        QCOMPARE(*route, (Route{output, input}));
}

void tst_routeprotocol::readsStatusFrames_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("inputs"); // per output, 0 where nothing is shown

    // Each "s" report carries two outputs' inputs, one digit each. Any other digit, a letter or a
    // missing digit shows as 0. Only the first 14 characters (the line end and four reports) are
    // read, so the later "s22" reports are ignored.
    QTest::newRow("diagonal") << "\r\ns12s34s56s78\r\n"
                              << "12345678";
    QTest::newRow("output 4 reports 0") << "\r\ns12s30s56s78"
                                        << "12305678";
    QTest::newRow("9 and letters") << "\r\ns92sx4s56s7A"
                                   << "02045670";
    QTest::newRow("long frame, first 14 count") << "\r\ns11s11s11s11s22s22"
                                                << "11111111";
    QTest::newRow("short frame") << "\r\ns12s34s56s"
                                 << "12345600";
}

void tst_routeprotocol::readsStatusFrames()
{
    QFETCH(QString, frame);
    QFETCH(QString, inputs);
    const auto found = parseStatusFrame(frame);
    QString digits;
    for (const int input : found)
        digits += QString::number(input);
    QCOMPARE(digits, inputs);
}

void tst_routeprotocol::presetFileText()
{
    QCOMPARE(logLine(3, 5), QStringLiteral("HDMI Out3 -> HDMI In 5"));
    // format writes eight digits and CR LF, and an empty list gives zeros. firstItem stops at the
    // first line end or comma, so a leading line end gives an empty string.
    QCOMPARE(PresetFile::format({2, 2, 3, 4, 5, 6, 7, 8}), QByteArray("22345678\r\n"));
    QCOMPARE(PresetFile::format({}), QByteArray("00000000\r\n"));
    QCOMPARE(PresetFile::firstItem("12345678\r\n87654321\r\n"), QStringLiteral("12345678"));
    QCOMPARE(PresetFile::firstItem("1234,5678"), QStringLiteral("1234"));
    QCOMPARE(PresetFile::firstItem("\r\n12345678"), QString());
    QCOMPARE(PresetFile::firstItem(" 1234"), QStringLiteral(" 1234"));
}

QTEST_APPLESS_MAIN(tst_routeprotocol)
#include "tst_routeprotocol.moc"
