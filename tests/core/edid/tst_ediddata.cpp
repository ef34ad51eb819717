/*
 * Tests the EdidData helpers that turn hexadecimal text views and binary files into EDID images
 * and back. The rows pin down how single units are read, how a whole view is split into bytes, and
 * whether the two text layouts parse to the same bytes. They also check the order in which test()
 * reports header and checksum errors, and how fromFile treats files that are too short or too
 * long. SimEdid::sample() is the reference image throughout.
 */
#include "core/edid/EdidData.h"
#include "sim/SimEdid.h"

#include <QTest>

using namespace EdidData;

// Registering Outcome as a metatype lets it serve as a QTest data column in
// testsHeaderThenOneSum_data.
Q_DECLARE_METATYPE(EdidData::Outcome)

class tst_ediddata : public QObject {
    Q_OBJECT
private slots:
    void readsUnits_data();
    void readsUnits();
    void parsesViews_data();
    void parsesViews();
    void bothLayoutsParseToTheSameBytes();
    void testsHeaderThenOneSum_data();
    void testsHeaderThenOneSum();
    void takesAtMost256BytesOfAFile();
};

void tst_ediddata::readsUnits_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("value");

    QTest::newRow("upper case") << "3C" << 0x3C;
    QTest::newRow("lower case") << "3c" << 0x3C;
    QTest::newRow("one digit") << "7" << 7;
    // Per these rows, a leading blank or tab is passed over, but a carriage return ends the unit
    // at once, so "\rF" reads as 0 rather than 0x0F.
    QTest::newRow("blank first") << " A" << 0x0A;
    QTest::newRow("tab inside") << "\tF" << 0x0F;
    QTest::newRow("stops at a non-digit") << "5x" << 5;
    QTest::newRow("no digits") << "zz" << 0;
    QTest::newRow("carriage return stops") << "\rF" << 0;
    QTest::newRow("empty") << "" << 0;
}

void tst_ediddata::readsUnits()
{
    QFETCH(QString, unit);
    QFETCH(int, value);
    QCOMPARE(int(unitValue(unit)), value);
}

void tst_ediddata::parsesViews_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("first"); // the first bytes, in hexadecimal
    QTest::addColumn<int>("units");

    // Only the first three bytes of the parsed image are compared; bytes the view does not fill
    // stay zero, so an empty view yields 000000.
    QTest::newRow("empty view") << ""
                                << "000000" << 0;
    QTest::newRow("separated by blanks") << "00  FF  7e  "
                                         << "00FF7E" << 3;
    QTest::newRow("run together") << "00FF7E"
                                  << "00FF7E" << 3;
    QTest::newRow("line ends skipped") << "01  \r\n02\r\n03"
                                       << "010203" << 3;
    QTest::newRow("odd length: half a unit at the end") << "01  2"
                                                        << "010200" << 2;
    QTest::newRow("not hexadecimal") << "zz  1g"
                                     << "000100" << 2;
    // Shifting the view by one character still yields two units, 00 and 01, rather than a single
    // byte 01.
    QTest::newRow("out of step") << " 01 "
                                 << "000100" << 2;
}

void tst_ediddata::parsesViews()
{
    QFETCH(QString, view);
    QFETCH(QString, first);
    QFETCH(int, units);
    const Image image = parse(view);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(image.data()), 3).toHex().toUpper(),
             first.toLatin1());
    QCOMPARE(byteUnits(view), units);
}

void tst_ediddata::bothLayoutsParseToTheSameBytes()
{
    const Image sample = SimEdid::sample();
    const QString opened = openLayout(sample);
    // Sixteen lines of sixteen four-character units ("00  ") plus a CRLF each: 16 × (64 + 2)
    // characters, holding 256 bytes.
    QCOMPARE(opened.size(), 16 * (64 + 2));
    QVERIFY(opened.startsWith(QStringLiteral("00  FF  FF  FF  FF  FF  FF  00  ")));
    QCOMPARE(opened.mid(64, 2), QStringLiteral("\r\n"));

    QString read;
    // Each byte goes in as two lowercase hex digits, with its 1-based position deciding what
    // follows it.
    for (int i = 0; i < size; ++i)
        read += readLayoutUnit(QString::number(sample[i], 16).rightJustified(2, u'0'), i + 1);
    QVERIFY(read.endsWith(QStringLiteral("  "))); // no line end after the last byte
    QCOMPARE(read.count(QStringLiteral("\r\n")), 15);

    QCOMPARE(parse(opened), sample);
    QCOMPARE(parse(read), sample);
    QCOMPARE(toFile(parse(read)), toFile(sample));
    QCOMPARE(byteUnits(opened), size);
    QCOMPARE(byteUnits(read), size);
}

void tst_ediddata::testsHeaderThenOneSum_data()
{
    QTest::addColumn<QList<int>>("changes"); // index, amount added, index, amount added, ...
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("sample") << QList<int>{} << Outcome::Pass;
    // Adding 1 at 0x7F and −1 at 0xFF breaks both block checksums but leaves the sum over all
    // bytes unchanged, so Pass shows that test() checks one sum over the whole image.
    QTest::newRow("both checksums wrong, sum still right")
        << QList<int>{0x7F, 1, 0xFF, -1} << Outcome::Pass;
    QTest::newRow("one byte off") << QList<int>{0x28, 1} << Outcome::ChecksumError;
    QTest::newRow("header byte 0") << QList<int>{0, 1} << Outcome::FormatError;
    QTest::newRow("header byte 7") << QList<int>{7, 1} << Outcome::FormatError;
    // A header change gives FormatError even when the sum is also wrong, so the header is tested
    // before the sum.
    QTest::newRow("header byte 3, sum also wrong") << QList<int>{3, -2} << Outcome::FormatError;
}

void tst_ediddata::testsHeaderThenOneSum()
{
    QFETCH(QList<int>, changes);
    QFETCH(Outcome, outcome);
    Image image = SimEdid::sample();
    for (qsizetype i = 0; i + 1 < changes.size(); i += 2)
        image[changes[i]] = quint8(image[changes[i]] + changes[i + 1]);
    QCOMPARE(test(image), outcome);
}

void tst_ediddata::takesAtMost256BytesOfAFile()
{
    const QByteArray full = toFile(SimEdid::sample());
    QCOMPARE(fromFile({}), Image{});
    QCOMPARE(test(fromFile({})), Outcome::FormatError);
    const Image half = fromFile(full.left(128));
    // A 128-byte file fills only the first half; toFile writes the rest of the image back as
    // zeros.
    QCOMPARE(toFile(half), full.left(128) + QByteArray(128, '\0'));
    // Any bytes past 256 are dropped, so the 44 extra bytes leave the sample unchanged.
    QCOMPARE(fromFile(full + QByteArray(44, '\x55')), SimEdid::sample());
}

QTEST_APPLESS_MAIN(tst_ediddata)
#include "tst_ediddata.moc"
