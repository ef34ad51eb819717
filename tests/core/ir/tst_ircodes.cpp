/*
 * Tests the IR code table's layout and its code rules: where each cell sits in the IR set window
 * and what it is called, how codes typed as text are checked, valued and compared, and which keys
 * a code field lets through. Index 0 is the custom code, and inputKey and arrowKey map output and
 * input numbers to the indices after it.
 */
#include "core/ir/IrCodes.h"
#include "ui/ir/IrSet.h"

#include <QTest>

using namespace IrCodes;

class tst_ircodes : public QObject {
    Q_OBJECT
private slots:
    void cellsStandWhereTheirKeysAre_data();
    void cellsStandWhereTheirKeysAre();
    void checksCodes_data();
    void checksCodes();
    void filtersKeys();
};

void tst_ircodes::cellsStandWhereTheirKeysAre_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("name");

    QTest::newRow("custom code") << 0 << QRect(80, 20, 33, 18) << "Custom code";
    // Every cell is 33×18. Input columns are 40 px apart from x 64, so input 8 sits at 64 + 7 × 40
    // = 344. Output rows are 24 px apart from y 72, so output 8 sits at 72 + 7 × 24 = 240.
    QTest::newRow("output 1 input 1")
        << inputKey(1, 1) << QRect(64, 72, 33, 18) << "Output 1 input 1 code";
    QTest::newRow("output 1 input 8")
        << inputKey(1, 8) << QRect(344, 72, 33, 18) << "Output 1 input 8 code";
    QTest::newRow("output 2 input 1")
        << inputKey(2, 1) << QRect(64, 96, 33, 18) << "Output 2 input 1 code";
    QTest::newRow("output 8 input 8")
        << inputKey(8, 8) << QRect(344, 240, 33, 18) << "Output 8 input 8 code";
    QTest::newRow("output 1 <") << arrowKey(1, false) << QRect(400, 72, 33, 18)
                                << "Output 1 left arrow code";
    QTest::newRow("output 1 >") << arrowKey(1, true) << QRect(440, 72, 33, 18)
                                << "Output 1 right arrow code";
    QTest::newRow("output 8 >") << arrowKey(8, true) << QRect(440, 240, 33, 18)
                                << "Output 8 right arrow code";
}

void tst_ircodes::cellsStandWhereTheirKeysAre()
{
    QFETCH(int, index);
    QFETCH(QRect, geometry);
    QFETCH(QString, name);
    QCOMPARE(IrSet::cellGeometry(index), geometry);
    QCOMPARE(cellName(index), name);
    // Input keys run row by row, so (o − 1) × 8 + i gives 9 for output 2, input 1 and 64 for
    // output 8, input 8. Arrow keys follow at 65, two per output in left-then-right order, up to
    // 80.
    QCOMPARE(inputKey(2, 1), 9);
    QCOMPARE(inputKey(8, 8), 64);
    QCOMPARE(arrowKey(1, false), 65);
    QCOMPARE(arrowKey(8, true), 80);
}

void tst_ircodes::checksCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    // A valid code is one or two hex digits of either case; an invalid code has no value, which
    // value_or shows as -1 here.
    QTest::newRow("two digits") << "A5" << true << 0xA5;
    QTest::newRow("lower case") << "0a" << true << 0x0A;
    QTest::newRow("one digit") << "5" << true << 5;
    QTest::newRow("empty") << "" << false << -1;
    QTest::newRow("three digits") << "123" << false << -1;
    QTest::newRow("not hexadecimal") << "0g" << false << -1;
    // A leading blank or a sign makes the code invalid even when the digits are fine.
    QTest::newRow("blank") << " 5" << false << -1;
    QTest::newRow("sign") << "-1" << false << -1;
}

void tst_ircodes::checksCodes()
{
    QFETCH(QString, code);
    QFETCH(bool, valid);
    QFETCH(int, value);
    QCOMPARE(panduanHex(code), valid);
    QCOMPARE(IrCodes::value(code).value_or(-1), value);

    // Codes compare by value, so "A" and "0A" match and case does not matter.
    QVERIFY(sameCode(QStringLiteral("A"), QStringLiteral("0A")));
    QVERIFY(sameCode(QStringLiteral("3f"), QStringLiteral("3F")));
    QVERIFY(!sameCode(QStringLiteral("3F"), QStringLiteral("3E")));
    QVERIFY(!sameCode(QString(), QString())); // invalid codes are never the same code
}

void tst_ircodes::filtersKeys()
{
    for (const QChar c : QStringLiteral("0123456789abcdefABCDEF\b"))
        QVERIFY2(acceptsKey(c), qPrintable(QString(c)));
    // The message prints each refused character's code point, since some of them are invisible.
    for (const QChar c : QStringLiteral("gG -+.\r\x16"))
        QVERIFY2(!acceptsKey(c), qPrintable(QString::number(c.unicode())));
}

QTEST_APPLESS_MAIN(tst_ircodes)
#include "tst_ircodes.moc"
