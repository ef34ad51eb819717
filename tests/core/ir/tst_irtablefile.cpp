/*
 * Checks the text form of the IR code table. format writes a header line, then one line per index
 * with a two-digit index, a tab and the code. parse reads such text back to the same table, or
 * returns nothing and puts a one-sentence reason in its out-parameter. read and write do the same
 * through a file and add the path or the failure to the reason. Every test starts from
 * distinctTable, so no two data codes are equal and the expected line numbers follow from the
 * index.
 */
#include "core/ir/IrTableFile.h"

#include <QTemporaryDir>
#include <QTest>

using namespace IrCodes;

// The IR code table's file: written as the dialog holds the table, read only whole and valid.
class tst_irtablefile : public QObject {
    Q_OBJECT
private slots:
    void writtenTablesReadBack();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void filesThatCannotBeRead();

private:
    static IrTableFile::Table distinctTable();
    static QByteArray lines(const IrTableFile::Table &codes, const QByteArray &end = "\n");
};

// Each index i from 1 gets the hexadecimal text of i + 0x20; for example index 40 gives 0x48,
// written "48", which the "same code" row later changes. Index 0 gets the one-digit "5", below
// every data code, so no two entries repeat.
IrTableFile::Table tst_irtablefile::distinctTable()
{
    IrTableFile::Table codes;
    codes[0] = QStringLiteral("5");
    for (int i = 1; i < count; ++i)
        codes[i] = QString::number(i + 0x20, 16); // 21 .. 70, lower case as typed
    return codes;
}

QByteArray tst_irtablefile::lines(const IrTableFile::Table &codes, const QByteArray &end)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QByteArray::number(i) + '\t' + codes[i].toUtf8() + end;
    return text;
}

void tst_irtablefile::writtenTablesReadBack()
{
    const IrTableFile::Table codes = distinctTable();
    const QByteArray content = IrTableFile::format(codes);
    QVERIFY(content.startsWith(IrTableFile::header.toUtf8() + '\n'));
    // Indexes are padded to two digits, and codes are written as the table holds them, one-digit
    // or lower case included.
    QVERIFY(content.contains("\n00\t5\n01\t21\n"));
    QVERIFY(content.endsWith("\n80\t70\n"));

    QString why;
    QCOMPARE(IrTableFile::parse(content, &why), std::optional(codes));
    QCOMPARE(why, QString());
    // Written by hand: one-digit indexes, CR LF, a byte order mark, comments and blank lines,
    // lines in any order, blanks after a code.
    QByteArray handMade = "\xEF\xBB\xBF# my table\r\n\r\n" + lines(codes, " \r\n");
    // Swaps the lines of indexes 0 and 1 so that index 1 comes first; the blank before each CR LF
    // stays on both lines.
    handMade.replace("0\t5 \r\n1\t21", "1\t21 \r\n0\t5");
    QCOMPARE(IrTableFile::parse(handMade, &why), std::optional(codes));
    // The custom code may be any data code.
    IrTableFile::Table same = codes;
    // Index 80 holds "70", and its upper-case copy becomes the custom code; neither parse nor
    // problem counts that as a repeat, unlike two equal data codes in the "same code" row.
    same[0] = codes[80].toUpper();
    QCOMPARE(IrTableFile::parse(IrTableFile::format(same), &why), std::optional(same));
    QCOMPARE(IrTableFile::problem(same), QString());
}

void tst_irtablefile::refusesBadFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    const IrTableFile::Table codes = distinctTable();
    // changed uses QByteArray::replace, which rewrites every occurrence of from, not just the
    // first.
    const QByteArray good = lines(codes);
    const auto changed = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray content = good;
        content.replace(from, to);
        return content;
    };
    QTest::newRow("empty") << QByteArray() << "No line holds index 00 (Custom code).";
    QTest::newRow("a line missing")
        << changed("37\t45\n", "") << "No line holds index 37 (Output 5 input 5 code).";
    QTest::newRow("index twice") << good + "5\t7f\n"
                                 << "Line 82: index 5 stands on line 6 already.";
    QTest::newRow("index too high")
        << changed("80\t70", "81\t70") << "Line 81: \"81\" is no index from 00 to 80.";
    QTest::newRow("index not a number")
        << changed("3\t23", "three\t23") << "Line 4: \"three\" is no index from 00 to 80.";
    QTest::newRow("no tab") << changed("3\t23", "3 23")
                            << "Line 4 is neither a comment nor an index, a tab and a code.";
    QTest::newRow("code too long") << changed("3\t23", "3\t123")
                                   << "Line 4: \"123\" for Output 1 input 3 code is not a code of "
                                      "one or two hexadecimal digits.";
    QTest::newRow("code empty") << changed("0\t5", "0\t")
                                << "Line 1: \"\" for Custom code is not a code of one or two "
                                   "hexadecimal digits.";
    QTest::newRow("not hexadecimal") << changed("66\t62", "66\tg2")
                                     << "Line 67: \"g2\" for Output 1 right arrow code is not a "
                                        "code of one or two hexadecimal digits.";
    QTest::newRow("same code") << changed("40\t48", "40\t22")
                               << "Line 41: code 22 for Output 5 input 8 code is on line 3 "
                                  "already, for Output 1 input 2 code.";
    QTest::newRow("same value, other spelling")
        << changed("3\t23", "3\tA").replace("4\t24", "4\t0a")
        << "Line 5: code 0a for Output 1 input 4 code is on line 4 already, for Output 1 input 3 "
           "code.";
    // The bad byte sits in a comment before the table lines, yet the whole file is refused even
    // though every table line is valid.
    QTest::newRow("not UTF-8") << "# caf\xE9\n" + good << "The file is not UTF-8 text.";
}

void tst_irtablefile::refusesBadFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QString why;
    // Any refused file yields std::nullopt rather than a partial table.
    QCOMPARE(IrTableFile::parse(content, &why), std::nullopt);
    QCOMPARE(why, reason);
}

void tst_irtablefile::filesThatCannotBeRead()
{
    QTemporaryDir dir;
    QString why;
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    QCOMPARE(IrTableFile::read(missing, &why), std::nullopt);
    // A file that cannot be opened gives a reason that starts with its path and a colon.
    QVERIFY2(why.startsWith(missing + QStringLiteral(": ")), qPrintable(why));

    const QString written = dir.filePath(QStringLiteral("table.txt"));
    // Written to disk and read back, the table is unchanged.
    QVERIFY(IrTableFile::write(written, distinctTable(), &why));
    QCOMPARE(IrTableFile::read(written, &why), std::optional(distinctTable()));
    // Writing into a folder that does not exist fails and still fills the reason.
    QVERIFY(!IrTableFile::write(dir.filePath(QStringLiteral("no/such/folder.txt")), distinctTable(),
                                &why));
    QVERIFY(!why.isEmpty());
}

QTEST_GUILESS_MAIN(tst_irtablefile)
#include "tst_irtablefile.moc"
