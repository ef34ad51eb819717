/*
 * Holds the operator's sixteen names and checks, looks up, labels and stores them. problem is the
 * single rule for what a name may be. set applies it along with the number check, and fromFile
 * passes each line through set, so a file can hold only what set would accept. read and write wrap
 * fromFile and toFile around the NAMES file, and a missing file reads as no names.
 */
#include "core/routing/Names.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>

QString Names::problem(const QString &text)
{
    // A lone surrogate has no UTF-8 form; toUcs4() would pass it as U+FFFD.
    if (!text.isValidUtf16())
        return QStringLiteral("A name must be valid UTF-8.");
    // The length is counted in code points, so a character outside the Basic Multilingual Plane
    // counts once, not as its two UTF-16 units.
    const QList<uint> points = text.toUcs4();
    if (points.size() > maxLength)
        return QStringLiteral("A name has at most %1 characters; this one has %2.")
            .arg(maxLength)
            .arg(points.size());
    // Other_Control covers tab, CR, LF and the other C0 and C1 codes; a tab is reported as U+0009.
    for (const uint point : points) {
        // Line and paragraph separators break a line as a control character does.
        if (QChar::category(char32_t(point)) == QChar::Other_Control || point == 0x2028 ||
            point == 0x2029)
            return QStringLiteral("A name may not hold control characters or line breaks "
                                  "(U+%1).")
                .arg(QString::number(point, 16).toUpper().rightJustified(4, u'0'));
    }
    return {};
}

QString Names::problem(const QByteArray &utf8)
{
    // Stateless decoding checks this array on its own, and an invalid sequence sets hasError
    // rather than passing unnoticed as a replacement character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(utf8);
    if (decoder.hasError())
        return QStringLiteral("A name must be valid UTF-8.");
    return problem(text);
}

QString Names::name(Side side, int number) const
{
    // An out-of-range number reads as no name instead of indexing past the array, so label can be
    // called with any number.
    if (number < 1 || number > 8)
        return {};
    return (side == Side::Input ? m_inputs : m_outputs)[number - 1];
}

bool Names::set(Side side, int number, const QString &text, QString *why)
{
    // The number is checked first, so an out-of-range number is reported even when the text is
    // also bad.
    QString problemText;
    if (number < 1 || number > 8)
        problemText = QStringLiteral("There is no %1 %2; they are numbered 1 to 8.")
                          .arg(word(side))
                          .arg(number);
    else
        problemText = problem(text);
    // On refusal the stored name is left unchanged.
    if (!problemText.isEmpty()) {
        if (why)
            *why = problemText;
        return false;
    }
    // Blanks at either end would keep find() from finding the name as it is typed.
    (side == Side::Input ? m_inputs : m_outputs)[number - 1] = text.trimmed();
    return true;
}

int Names::find(Side side, const QString &numberOrName) const
{
    const QString text = numberOrName.trimmed();
    bool isNumber = false;
    const int number = text.toInt(&isNumber);
    // Any text that parses as an integer ends here, so a name such as "12" can never be found by
    // its name, and "+3" counts as 3.
    if (isNumber)
        return number >= 1 && number <= 8 ? number : 0;
    // Without this, an empty text would match the first unnamed entry.
    if (text.isEmpty())
        return 0;
    const auto &names = side == Side::Input ? m_inputs : m_outputs;
    // When two names differ only in letter case, the lower number wins.
    for (int i = 0; i < 8; ++i)
        if (names[i].compare(text, Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

QString Names::word(Side side)
{
    return side == Side::Input ? QStringLiteral("input") : QStringLiteral("output");
}

QString Names::label(Side side, int number) const
{
    const QString base =
        QStringLiteral("%1 %2")
            .arg(side == Side::Input ? QStringLiteral("Input") : QStringLiteral("Output"))
            .arg(number);
    const QString given = name(side, number);
    // arg with both strings fills them in one pass, so a % in a name is not read as a placeholder.
    return given.isEmpty() ? base : QStringLiteral("%1: %2").arg(base, given);
}

bool Names::isEmpty() const
{
    const auto none = [](const QString &given) { return given.isEmpty(); };
    return std::all_of(m_inputs.cbegin(), m_inputs.cend(), none) &&
           std::all_of(m_outputs.cbegin(), m_outputs.cend(), none);
}

QByteArray Names::toFile() const
{
    QByteArray content;
    // Inputs come first, then outputs, each by number, and unnamed ones get no line; names are
    // stored trimmed, so the split after the second blank gets them back unchanged.
    for (const Side side : {Side::Input, Side::Output})
        for (int number = 1; number <= 8; ++number)
            if (const QString given = name(side, number); !given.isEmpty())
                content +=
                    QStringLiteral("%1 %2 %3\n").arg(word(side)).arg(number).arg(given).toUtf8();
    return content;
}

std::optional<Names> Names::fromFile(const QByteArray &content, QString *why)
{
    Names names;
    // split leaves an empty last piece after the final newline; that piece and blank lines are
    // skipped below.
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // Files with CR LF line ends read the same as those with LF.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        const auto refuse = [&](const QString &reason) -> std::optional<Names> {
            if (why)
                *why = QStringLiteral("Line %1: %2").arg(i + 1).arg(reason);
            return std::nullopt;
        };
        // Only an encoding problem is taken from this whole-line check; length and control
        // characters are checked by set on the text after the second blank.
        if (const QString bad = problem(line); !bad.isEmpty() && bad.contains(u"UTF-8"))
            return refuse(bad);
        const QString text = QString::fromUtf8(line);
        // With no blank at all, both positions are -1 and the line is refused below.
        const qsizetype firstBlank = text.indexOf(u' ');
        const qsizetype secondBlank = text.indexOf(u' ', firstBlank + 1);
        const QString sideWord = text.left(firstBlank);
        // "input 3" has no second blank and is refused, but "input 3 " ends in a blank and clears
        // the name of input 3.
        if (firstBlank < 0 || secondBlank < 0 ||
            (sideWord != QStringLiteral("input") && sideWord != QStringLiteral("output")))
            return refuse(QStringLiteral("a line reads \"input N name\" or \"output N name\"."));
        bool isNumber = false;
        // Two blanks in a row leave an empty number, so "input  3 X" fails toInt and gets the
        // missing-number reason.
        const int number = text.mid(firstBlank + 1, secondBlank - firstBlank - 1).toInt(&isNumber);
        QString reason;
        // set checks the range, so "input 9 X" is refused with set's reason; a later line for the
        // same number replaces the earlier name.
        if (!isNumber ||
            !names.set(sideWord == QStringLiteral("input") ? Side::Input : Side::Output,
                       isNumber ? number : 0, text.mid(secondBlank + 1), &reason))
            return refuse(isNumber ? reason
                                   : QStringLiteral("the %1's number is missing.").arg(sideWord));
    }
    return names;
}

std::optional<Names> Names::read(const QDir &dir, QString *why)
{
    QFile file(dir.filePath(QString::fromLatin1(fileName)));
    // A missing file is not an error: it gives empty Names.
    if (!file.exists())
        return Names();
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = QStringLiteral("%1 cannot be read: %2").arg(file.fileName(), file.errorString());
        return std::nullopt;
    }
    // Sixteen names of forty characters fit many times over.
    const QByteArray content = file.read(64 * 1024);
    QString reason;
    // fromFile's reason already names the line; the file name goes in front of it.
    auto names = fromFile(content, &reason);
    if (!names && why)
        *why = QStringLiteral("%1: %2").arg(file.fileName(), reason);
    return names;
}

bool Names::write(const QDir &dir, QString *why) const
{
    QSaveFile file(dir.filePath(QString::fromLatin1(fileName)));
    // A failed open or write skips commit, so QSaveFile never replaces NAMES with a partial file.
    if (file.open(QIODevice::WriteOnly) && file.write(toFile()) >= 0 && file.commit())
        return true;
    if (why)
        *why = QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString());
    return false;
}
