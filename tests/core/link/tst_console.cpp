/*
 * Tests the Send box logic of the console. hexBytes and textBytes turn the box text into the bytes
 * to write, or give the 0-based index of the first character they refuse, and acceptsHexKey
 * filters the keys typed in hex mode. send puts the result on the serial port or shows one message
 * through the prompts. A Console starts in text mode, toggleMode switches it to hex, and the
 * caption follows the mode. FakeSerialControl records the written bytes and RecordingPrompts
 * records the messages, so each send case compares both.
 */
#include "core/link/Console.h"
#include "core/link/Texts.h"
#include "tests/support/FakeSerialControl.h"
#include "tests/support/RecordingPrompts.h"

#include <QTest>

class tst_console : public QObject {
    Q_OBJECT
private slots:
    void convertsHex_data();
    void convertsHex();
    void convertsText_data();
    void convertsText();
    void filtersHexKeys();
    void sends_data();
    void sends();
    void showsSentLineInTextMode();
};

void tst_console::convertsHex_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("badIndex");

    QTest::newRow("pairs with blanks") << "01 02 0a" << QByteArray::fromHex("01020A") << -1;
    QTest::newRow("pairs run together") << "0102" << QByteArray::fromHex("0102") << -1;
    QTest::newRow("lone digits") << "1 2 3" << QByteArray::fromHex("010203") << -1;
    // A run of digits is cut into pairs from its left, so "123" gives 0x12 and then the lone 3 as
    // 0x03.
    QTest::newRow("odd run") << "123" << QByteArray::fromHex("1203") << -1;
    QTest::newRow("lone digit at the end") << "F" << QByteArray::fromHex("0F") << -1;
    QTest::newRow("upper and lower case") << "aB Cd" << QByteArray::fromHex("ABCD") << -1;
    QTest::newRow("line breaks and tabs are blanks") << "1\r\n2\t3\n"
                                                     << QByteArray::fromHex("010203") << -1;
    // Text with nothing but blanks converts to no bytes and no bad index; send, not the
    // conversion, decides whether empty is an error.
    QTest::newRow("only blanks") << "  \n " << QByteArray() << -1;
    QTest::newRow("empty") << "" << QByteArray() << -1;
    QTest::newRow("no length limit")
        << QString("7f ").repeated(400) << QByteArray(400, '\x7f') << -1;
    // badIndex is the 0-based index of the first refused character: in "01 0g" the g is at 4. The
    // bytes then come back empty, not the part before it.
    QTest::newRow("letter beyond F") << "01 0g" << QByteArray() << 4;
    QTest::newRow("punctuation") << "01,02" << QByteArray() << 2;
    // Only ASCII 0-9 and a-f count as digits; the full-width digit at index 0 is refused even
    // though Unicode counts it as a decimal digit.
    QTest::newRow("full-width digit") << QString::fromUtf8("０1") << QByteArray() << 0;
}

void tst_console::convertsHex()
{
    QFETCH(QString, box);
    QFETCH(QByteArray, bytes);
    QFETCH(int, badIndex);
    const Console::Conversion converted = Console::hexBytes(box);
    QCOMPARE(converted.badIndex, badIndex);
    QCOMPARE(converted.bytes, bytes);
}

void tst_console::convertsText_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("badIndex");

    // Each lone LF becomes CR LF, an existing CR LF stays as it is, and nothing is appended when
    // the text has no line break.
    QTest::newRow("typed line") << "ab\n" << QByteArray("ab\r\n") << -1;
    QTest::newRow("no line break, none added") << "bc " << QByteArray("bc ") << -1;
    QTest::newRow("CR LF kept") << "x\r\ny\n" << QByteArray("x\r\ny\r\n") << -1;
    QTest::newRow("empty") << "" << QByteArray() << -1;
    // The é is at index 5 of "cir 1é"; one non-ASCII character refuses the whole line.
    QTest::newRow("non-ASCII refused") << QString::fromUtf8("cir 1é") << QByteArray() << 5;
}

void tst_console::convertsText()
{
    QFETCH(QString, box);
    QFETCH(QByteArray, bytes);
    QFETCH(int, badIndex);
    const Console::Conversion converted = Console::textBytes(box);
    QCOMPARE(converted.badIndex, badIndex);
    QCOMPARE(converted.bytes, bytes);
}

void tst_console::filtersHexKeys()
{
    // Space and backspace are accepted besides the hex digits, while CR, LF, tab and the control
    // character 0x16 are refused.
    for (const QChar c : QStringLiteral("0123456789abcdefABCDEF \b"))
        QVERIFY2(Console::acceptsHexKey(c), qPrintable(QString(c)));
    for (const QChar c : QStringLiteral("gGzZ-,.\r\n\t\x16"))
        QVERIFY2(!Console::acceptsHexKey(c), qPrintable(QString::number(c.unicode())));
}

void tst_console::sends_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("shown"); // "text|title" of the one message, or empty

    // A closed port gives this message in either mode, even for an empty text box, so in text mode
    // the port is checked before an empty box is passed quietly.
    const QString portFail = texts::portFail + u'|' + texts::portFailTitle;
    QTest::newRow("text line") << false << "ab\n" << true << QByteArray("ab\r\n") << "";
    QTest::newRow("text, empty box, port open") << false << "" << true << QByteArray() << "";
    QTest::newRow("text, empty box, port closed")
        << false << "" << false << QByteArray() << portFail;
    QTest::newRow("text, port closed") << false << "bc \n" << false << QByteArray() << portFail;
    QTest::newRow("text, non-ASCII")
        << false << QString::fromUtf8("£") << true << QByteArray()
        << "Nothing was sent: the Send box holds \"£\" at position 1.|WARNING";
    QTest::newRow("hex bytes") << true << "01 02 0a" << true << QByteArray::fromHex("01020A") << "";
    // In hex mode an empty result gets its own message, while an empty text box on an open port is
    // sent quietly as nothing.
    QTest::newRow("hex, nothing to send")
        << true << " " << true << QByteArray() << texts::noCommand + u'|' + texts::noCommandTitle;
    QTest::newRow("hex, bad character")
        << true << "4x" << true << QByteArray()
        << "Nothing was sent: the Send box holds \"x\" at position 2.|WARNING";
    QTest::newRow("hex, port closed") << true << "41" << false << QByteArray() << portFail;
}

void tst_console::sends()
{
    QFETCH(bool, hex);
    QFETCH(QString, box);
    QFETCH(bool, portOpen);
    QFETCH(QByteArray, written);
    QFETCH(QString, shown);

    FakeSerialControl port;
    RecordingPrompts prompts;
    Console console(port, prompts);
    // Rows with portOpen false leave the fake port closed, and send reports that with the
    // port-failure message.
    if (portOpen)
        port.open(1);
    if (hex)
        console.toggleMode();
    QCOMPARE(console.caption(), hex ? texts::sendHex : texts::sendAscii);

    console.send(box);
    QCOMPARE(port.written, written);
    // summary lists one "text|title" entry per message shown, so the comparison also requires at
    // most one message per send.
    QCOMPARE(prompts.summary(), shown.isEmpty() ? QStringList() : QStringList{shown});
}

void tst_console::showsSentLineInTextMode()
{
    FakeSerialControl port;
    RecordingPrompts prompts;
    Console console(port, prompts);
    // The console is switched to hex first, so the check below shows that showSent switches it
    // back to text.
    console.toggleMode();
    QStringList filled;
    connect(&console, &Console::sendBoxFilled, this, [&](const QString &line) { filled << line; });

    // The sent line, CR LF included, is emitted unchanged for the Send box.
    console.showSent(QStringLiteral("cir 12\r\n"));
    QCOMPARE(console.mode(), Console::Mode::Text);
    QCOMPARE(filled, QStringList{QStringLiteral("cir 12\r\n")});
}

QTEST_APPLESS_MAIN(tst_console)
#include "tst_console.moc"
