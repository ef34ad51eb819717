/*
 * Tests the protocol helpers. classify sorts a converted reply into a ReplyKind using the IR and
 * EDID mode flags, and isSilentConsoleReply tells which console replies are dropped instead of
 * logged. bytes2BSTR turns received bytes into text, and the rest format numbers and bytes as
 * hexadecimal or build a command line. The rows show the order of the checks: routes, status
 * frames, mode and wiring replies are recognised even with a mode flag set, IR mode comes before
 * EDID mode, and whatever is left is a console reply.
 */
#include "core/link/Protocol.h"

#include <QTest>

// Registers ReplyKind with the meta-type system so that it can be a QTest data column.
Q_DECLARE_METATYPE(ReplyKind)

class tst_protocol : public QObject {
    Q_OBJECT
private slots:
    void classifies_data();
    void classifies();
    void convertsBytes_data();
    void convertsBytes();
    void formatsNumbers();
};

void tst_protocol::classifies_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("irMode");
    QTest::addColumn<int>("edidMode");
    QTest::addColumn<ReplyKind>("kind");
    QTest::addColumn<bool>("silent"); // a console reply that is dropped, not logged

    using K = ReplyKind;
    QTest::newRow("route") << "s12" << 0 << 0 << K::Route << false;
    // Only the form counts: "s" and two digits make a route, whatever the digits are.
    QTest::newRow("route, digits out of range") << "s90" << 0 << 0 << K::Route << false;
    QTest::newRow("two routes read together") << "s12s23" << 0 << 0 << K::Route << false;
    QTest::newRow("route while IR holds the device") << "s35" << 1 << 0 << K::Route << false;
    QTest::newRow("route while EDID holds the device") << "s35" << 0 << 1 << K::Route << false;
    QTest::newRow("capital S") << "S12" << 0 << 0 << K::Console << false;
    QTest::newRow("letter for input") << "s1x" << 0 << 0 << K::Console << false;
    QTest::newRow("route cut short") << "s1" << 0 << 0 << K::Console << false;
    QTest::newRow("status frame") << "\r\ns12s34s56s78\r\n" << 0 << 0 << K::StatusFrame << false;
    // A status frame needs the leading CR LF and at least 12 characters in steps of "s" and two
    // digits. "\r\ns12s34s56s" has 2 + 9 + 1 = 12 and passes; one character fewer fails.
    QTest::newRow("status frame of 12 characters")
        << "\r\ns12s34s56s" << 0 << 0 << K::StatusFrame << false;
    QTest::newRow("status frame of 11 characters")
        << "\r\ns12s34s56" << 0 << 0 << K::Console << false;
    QTest::newRow("status frame, group out of step")
        << "\r\ns12s34ss56s78" << 0 << 0 << K::Console << false;
    QTest::newRow("status frame in IR mode")
        << "\r\ns00s00s00s00" << 1 << 1 << K::StatusFrame << false;
    QTest::newRow("ack") << "Ack\r\n" << 0 << 0 << K::Ack << false;
    QTest::newRow("ack not at the start") << "xAck" << 0 << 0 << K::Console << false;
    QTest::newRow("ack in lower case") << "ack" << 0 << 0 << K::Console << false;
    QTest::newRow("mode reply") << "mde3" << 0 << 0 << K::Mode << false;
    QTest::newRow("mode reply in IR mode") << "mde" << 1 << 0 << K::Mode << false;
    QTest::newRow("wiring reply") << "ust80\r\n" << 0 << 1 << K::Wiring << false;
    QTest::newRow("EDID mode") << "rdy" << 0 << 1 << K::Edid << false;
    QTest::newRow("EDID mode, empty reply") << "" << 0 << 1 << K::Edid << false;
    // With both flags set, IR mode wins.
    QTest::newRow("IR mode wins over EDID") << "rdy" << 1 << 1 << K::Ir << false;
    QTest::newRow("IR mode") << "rok 0A" << 1 << 0 << K::Ir << false;
    // A flag counts only when it equals 1, so 2 leaves the reply to the console.
    QTest::newRow("flags other than 1 count as off") << "rdy" << 2 << 2 << K::Console << false;
    QTest::newRow("irm is logged") << "irm\r\n" << 0 << 0 << K::Console << false;
    // Console replies starting with iro, edm, edo or upt are dropped, while irm and a bare "ed"
    // are logged.
    QTest::newRow("iro is dropped") << "iro\r\n" << 0 << 0 << K::Console << true;
    QTest::newRow("edm is dropped") << "edm" << 0 << 0 << K::Console << true;
    QTest::newRow("edo is dropped") << "edo" << 0 << 0 << K::Console << true;
    QTest::newRow("upt is dropped") << "upt1" << 0 << 0 << K::Console << true;
    QTest::newRow("ed alone is logged") << "ed" << 0 << 0 << K::Console << false;
    QTest::newRow("empty reply") << "" << 0 << 0 << K::Console << false;
}

void tst_protocol::classifies()
{
    QFETCH(QString, reply);
    QFETCH(int, irMode);
    QFETCH(int, edidMode);
    QFETCH(ReplyKind, kind);
    QFETCH(bool, silent);
    QCOMPARE(classify(reply, irMode, edidMode), kind);
    // isSilentConsoleReply is checked only for Console replies, the only kind that goes to the
    // log.
    if (kind == ReplyKind::Console)
        QCOMPARE(isSilentConsoleReply(reply), silent);
}

void tst_protocol::convertsBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing") << QByteArray() << QString();
    QTest::newRow("ASCII") << QByteArray("ok 3C") << QStringLiteral("ok 3C");
    QTest::newRow("zero byte kept")
        << QByteArray("a\0b", 3) << QString(QStringLiteral("a") + QChar(0) + u'b');
    QTest::newRow("127 kept") << QByteArray("\x7f") << QStringLiteral("\x7f");
    // Any byte from 0x80 up empties the whole result, wherever it stands, while 0 and 127 pass
    // unchanged.
    QTest::newRow("128 rejects the read") << QByteArray("\x80") << QString();
    QTest::newRow("0xB0 in the middle") << QByteArray("s1\xb0"
                                                      "2")
                                        << QString();
    QTest::newRow("0xFF at the end") << QByteArray("rok 0A\xff") << QString();
}

void tst_protocol::convertsBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(bytes2BSTR(bytes), text);
}

void tst_protocol::formatsNumbers()
{
    const QList<std::pair<int, QString>> twoDigits{{0, "00"},   {9, "09"},   {10, "0A"}, {16, "10"},
                                                   {121, "79"}, {175, "AF"}, {255, "FF"}};
    // HTS always gives two upper-case digits, zero-padded, while hexNumber below gives only as
    // many digits as needed.
    for (const auto &[value, text] : twoDigits)
        QCOMPARE(HTS(quint8(value)), text);

    const QList<std::pair<unsigned, QString>> plain{
        {0, "0"}, {10, "A"}, {79, "4F"}, {128, "80"}, {255, "FF"}};
    for (const auto &[value, text] : plain)
        QCOMPARE(hexNumber(value), text);

    const QList<std::pair<QByteArray, QString>> spaced{{{}, ""},
                                                       {"\r", "0D"},
                                                       {"bc \r\n", "62 63 20 0D 0A"},
                                                       {QByteArray("\x00\xaf\xff", 3), "00 AF FF"}};
    // hexBytes separates the bytes with one blank and adds none at the ends; no bytes give an
    // empty string.
    for (const auto &[bytes, text] : spaced)
        QCOMPARE(hexBytes(bytes), text);

    // commandLine appends CR LF to the text as given; combined with HTS it builds a command with a
    // two-digit argument.
    QCOMPARE(commandLine(QStringLiteral("bc ")), QByteArray("bc \r\n"));
    QCOMPARE(commandLine(QStringLiteral("cir ") + HTS(0x12)), QByteArray("cir 12\r\n"));
}

QTEST_APPLESS_MAIN(tst_protocol)
#include "tst_protocol.moc"
