/*
 * Checks Names, which maps numbered inputs and outputs to the operator's labels. problem gives the
 * reason a text is refused and is empty when it is accepted; set reports the same reason and, on
 * refusal, keeps the old name. write and read store names in the file NAMES, and fromFile parses
 * text already read, naming the bad line. find accepts a number or a name, taking the number
 * first, and returns 0 when nothing matches.
 */
#include "core/routing/Names.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The operator's names of the inputs and outputs: what can be a name, the file NAMES, and how a
// text typed where a number goes is found.
class tst_names : public QObject {
    Q_OBJECT
private slots:
    void problemSaysWhyATextCannotBeAName_data();
    void problemSaysWhyATextCannotBeAName();
    void fileReadsBackWhatWasWritten();
    void badLineIsRefusedWithItsNumber_data();
    void badLineIsRefusedWithItsNumber();
    void findTakesANumberOrAName_data();
    void findTakesANumberOrAName();
};

using Side = Names::Side;
// Needed for Side to serve as a QTest data column.
Q_DECLARE_METATYPE(Names::Side)

void tst_names::problemSaysWhyATextCannotBeAName_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("problem"); // what the reason says; empty: it can be a name

    const QByteArray clapper("\xF0\x9F\x8E\xAC"); // U+1F3AC, two UTF-16 units
    QTest::newRow("40 characters") << QByteArray(40, 'x') << QString();
    // 40 is the limit, and the message says how many characters the refused text has.
    QTest::newRow("41 characters")
        << QByteArray(41, 'x') << "A name has at most 40 characters; this one has 41.";
    // 40 emoji are 80 UTF-16 units yet are accepted, so length counts code points.
    QTest::newRow("40 emoji") << clapper.repeated(40) << QString();
    QTest::newRow("41 emoji") << clapper.repeated(41) << "this one has 41.";
    QTest::newRow("emoji and accents")
        << QByteArray("\xF0\x9F\x8E\xAC Caf\xC3\xA9 \xE2\x80\x93 Hall B") << QString();
    // An empty text is accepted; setting it clears a name.
    QTest::newRow("empty") << QByteArray() << QString();
    // Each refused character is named by its code point.
    QTest::newRow("tab") << QByteArray("Apple\tTV") << "control characters or line breaks (U+0009)";
    QTest::newRow("delete") << QByteArray("Apple\x7FTV") << "(U+007F)";
    QTest::newRow("line break") << QByteArray("Apple\nTV") << "(U+000A)";
    QTest::newRow("carriage return") << QByteArray("Apple TV\r") << "(U+000D)";
    // Unicode line breaks are refused as well as ASCII control characters.
    QTest::newRow("line separator") << QByteArray("Apple\xE2\x80\xA8TV") << "(U+2028)";
    QTest::newRow("next line") << QByteArray("Apple\xC2\x85TV") << "(U+0085)";
    // Bytes that do not decode as UTF-8 are refused: a stray byte, a cut-short sequence, an
    // encoded surrogate.
    QTest::newRow("invalid byte") << QByteArray("Apple\xFFTV") << "A name must be valid UTF-8.";
    QTest::newRow("sequence cut short") << QByteArray("Caf\xC3") << "must be valid UTF-8";
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << "must be valid UTF-8";
}

void tst_names::problemSaysWhyATextCannotBeAName()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, problem);

    const QString given = Names::problem(utf8);
    QVERIFY2(problem.isEmpty() ? given.isEmpty() : given.contains(problem), qPrintable(given));

    // The same text typed in: refused alike, and setting it changes nothing.
    if (given.contains(u"UTF-8"))
        return;
    const QString text = QString::fromUtf8(utf8);
    QCOMPARE(Names::problem(text), given);
    Names names;
    // A known name is set first so that a refused set can be seen to leave it in place.
    QVERIFY(names.set(Side::Output, 2, QStringLiteral("Projector")));
    QString why;
    // set succeeds exactly when problem found nothing, and its reason is the same text.
    QCOMPARE(names.set(Side::Output, 2, text, &why), problem.isEmpty());
    QCOMPARE(why, given);
    QCOMPARE(names.name(Side::Output, 2), problem.isEmpty() ? text : QStringLiteral("Projector"));
}

void tst_names::fileReadsBackWhatWasWritten()
{
    QTemporaryDir dir;
    QString why;
    // No file: no names, and nothing wrong.
    const auto none = Names::read(QDir(dir.path()), &why);
    QVERIFY(none && none->isEmpty());
    // Without a name, a label is just the side and number.
    QCOMPARE(Names().label(Side::Input, 4), QStringLiteral("Input 4"));

    Names names;
    QVERIFY(names.set(Side::Input, 3, QStringLiteral("Apple TV")));
    // The blanks around this name are gone in the file, and reading it back still compares equal.
    QVERIFY(names.set(Side::Input, 8, QStringLiteral(" \U0001F3AC Blu-ray  ")));
    QVERIFY(names.set(Side::Output, 2, QStringLiteral("Projector")));
    QVERIFY(names.set(Side::Output, 7, QStringLiteral("Stage left")));
    // An empty name clears output 7, so it is left out of the file and its label goes back to
    // plain.
    QVERIFY(names.set(Side::Output, 7, QString())); // cleared again
    QCOMPARE(names.label(Side::Input, 3), QStringLiteral("Input 3: Apple TV"));
    QCOMPARE(names.label(Side::Output, 7), QStringLiteral("Output 7"));
    QVERIFY2(names.write(QDir(dir.path()), &why), qPrintable(why));

    QFile file(dir.filePath(QStringLiteral("NAMES")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // One line per name, LF-ended, in the order shown: inputs, then outputs, by number.
    QCOMPARE(file.readAll(), QByteArray("input 3 Apple TV\n"
                                        "input 8 \xF0\x9F\x8E\xAC Blu-ray\n"
                                        "output 2 Projector\n"));
    const auto read = Names::read(QDir(dir.path()), &why);
    QVERIFY2(read, qPrintable(why));
    QCOMPARE(*read, names);

    // As an editor may leave it: CR LF, blank lines.
    const auto edited = Names::fromFile("\r\noutput 2 Projector\r\n\r\ninput 8 \xF0\x9F\x8E\xAC "
                                        "Blu-ray\r\ninput 3 Apple TV",
                                        &why);
    QVERIFY2(edited, qPrintable(why));
    QCOMPARE(*edited, names);
}

void tst_names::badLineIsRefusedWithItsNumber_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");

    QTest::newRow("unknown word") << QByteArray("input 1 Roku\nscreen 2 Wall\n")
                                  << "Line 2: a line reads \"input N name\" or \"output N name\".";
    QTest::newRow("no name") << QByteArray("output 2\n") << "Line 1: a line reads";
    QTest::newRow("no number") << QByteArray("\n\ninput x Roku\n")
                               << "Line 3: the input's number is missing.";
    // Numbers outside 1 to 8 are refused.
    QTest::newRow("output 9") << QByteArray("output 9 Lobby\n")
                              << "Line 1: There is no output 9; they are numbered 1 to 8.";
    // The 40-character limit also holds in the file.
    QTest::newRow("too long") << QByteArray("input 1 A\ninput 2 " + QByteArray(41, 'b'))
                              << "Line 2: A name has at most 40 characters; this one has 41.";
    QTest::newRow("control character")
        << QByteArray("output 1 A\x01") << "Line 1: A name may not hold control characters";
    // An overlong encoding counts as invalid UTF-8.
    QTest::newRow("invalid UTF-8") << QByteArray("input 1 ok\r\ninput 2 \xC0\xAF\r\n")
                                   << "Line 2: A name must be valid UTF-8.";
}

void tst_names::badLineIsRefusedWithItsNumber()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    QString reason;
    QVERIFY(!Names::fromFile(content, &reason));
    QVERIFY2(reason.startsWith(why), qPrintable(reason));

    // Read from the folder, the file is named too.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("NAMES")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();
    QVERIFY(!Names::read(QDir(dir.path()), &reason));
    // Read from a folder, the reason starts with the file's path and a colon.
    QVERIFY2(reason.startsWith(file.fileName() + QStringLiteral(": ") + why), qPrintable(reason));
}

void tst_names::findTakesANumberOrAName_data()
{
    QTest::addColumn<Side>("side");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");

    QTest::newRow("number") << Side::Input << "5" << 5;
    QTest::newRow("name") << Side::Input << "Apple TV" << 3;
    QTest::newRow("letter case aside") << Side::Input << "aPPLE tv" << 3;
    QTest::newRow("blanks around") << Side::Input << "  Apple TV " << 3;
    // Input 6 is named 2, yet the text 2 finds input 2: a number is tried before names.
    QTest::newRow("number wins over a name") << Side::Input << "2" << 2;
    // 0 means nothing matched: not a valid number and not a name.
    QTest::newRow("out of range") << Side::Input << "9" << 0;
    QTest::newRow("zero") << Side::Input << "0" << 0;
    // Only whole names match; a prefix does not.
    QTest::newRow("part of a name") << Side::Input << "Apple" << 0;
    QTest::newRow("empty") << Side::Input << "" << 0;
    // Only names on the given side are searched.
    QTest::newRow("an output's name") << Side::Input << "Projector" << 0;
    QTest::newRow("output by name") << Side::Output << "projector" << 2;
    QTest::newRow("emoji name") << Side::Output << "\U0001F3AC" << 8;
}

void tst_names::findTakesANumberOrAName()
{
    QFETCH(Side, side);
    QFETCH(QString, text);
    QFETCH(int, number);

    Names names;
    QVERIFY(names.set(Side::Input, 3, QStringLiteral("Apple TV")));
    QVERIFY(names.set(Side::Input, 6, QStringLiteral("2")));
    QVERIFY(names.set(Side::Output, 2, QStringLiteral("Projector")));
    QVERIFY(names.set(Side::Output, 8, QStringLiteral("\U0001F3AC")));
    QCOMPARE(names.find(side, text), number);
}

QTEST_GUILESS_MAIN(tst_names)
#include "tst_names.moc"
