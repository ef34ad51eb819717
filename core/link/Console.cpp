/*
 * Turns the Send box into bytes for the serial control in the current mode and reports any refusal
 * or write failure through the prompts. Both converters are static and stop at the first offending
 * character, clearing what they have built so that a refused box yields no bytes.
 */
#include "core/link/Console.h"

#include "core/link/Prompts.h"
#include "core/link/Protocol.h"
#include "core/link/SerialControl.h"
#include "core/link/Texts.h"

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

QString describe(QChar c)
{
    if (c.isPrint())
        return QStringLiteral("\"%1\"").arg(c);
    // Non-printing characters are named by code point, so a tab shows as U+0009.
    return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

Console::Conversion Console::textBytes(const QString &box)
{
    Conversion out;
    out.bytes.reserve(box.size());
    for (qsizetype i = 0; i < box.size(); ++i) {
        const QChar c = box[i];
        if (c.unicode() >= 128) {
            out.badIndex = i;
            out.bytes.clear();
            return out;
        }
        // A lone LF becomes CR LF, while an existing CR LF passes unchanged: "a\nb" gives a, CR,
        // LF, b.
        if (c == u'\n' && (i == 0 || box[i - 1] != u'\r'))
            out.bytes.append('\r');
        out.bytes.append(static_cast<char>(c.unicode()));
    }
    return out;
}

Console::Conversion Console::hexBytes(const QString &box)
{
    Conversion out;
    int value = 0;
    int count = 0;
    for (qsizetype i = 0; i < box.size(); ++i) {
        const QChar c = box[i];
        if (const int digit = hexDigitValue(c); digit >= 0) {
            value = value * 16 + digit;
            // Two digits close a byte: "1f 2" gives 0x1F then 0x02, and "123" gives 0x12 then 0x03
            // from the trailing digit.
            if (++count == 2) {
                out.bytes.append(static_cast<char>(value));
                value = count = 0;
            }
        } else if (isBlank(c)) {
            // Blanks in a row add nothing; only a single pending digit is flushed as a byte.
            if (count == 1)
                out.bytes.append(static_cast<char>(value));
            value = count = 0;
        } else {
            out.badIndex = i;
            out.bytes.clear();
            return out;
        }
    }
    if (count == 1)
        out.bytes.append(static_cast<char>(value));
    return out;
}

bool Console::acceptsHexKey(QChar typed)
{
    // Backspace is let through so the operator can still delete in hex mode.
    return typed == u'\b' || typed == u' ' || hexDigitValue(typed) >= 0;
}

Console::Console(SerialControl &port, Prompts &prompts, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_prompts(prompts)
{
}

QString Console::caption() const
{
    return m_mode == Mode::Text ? texts::sendAscii : texts::sendHex;
}

void Console::toggleMode()
{
    setMode(m_mode == Mode::Text ? Mode::Hex : Mode::Text);
}

void Console::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void Console::send(const QString &box)
{
    const bool hex = m_mode == Mode::Hex;
    const Conversion converted = hex ? hexBytes(box) : textBytes(box);
    if (converted.badIndex >= 0) {
        const QString rule =
            hex ? QStringLiteral("In Send(Hex) mode the Send box may hold only "
                                 "hexadecimal digits and blanks.")
                : QStringLiteral("The switcher understands only ASCII characters.");
        m_prompts.message(QStringLiteral("Nothing was sent: the Send box holds %1 at position %2.")
                              .arg(describe(box[converted.badIndex]))
                              .arg(converted.badIndex + 1),
                          texts::noCommandTitle, rule);
        return;
    }
    // An empty hex box is refused as no command, while an empty text box goes to the port as zero
    // bytes.
    if (hex && converted.bytes.isEmpty()) {
        m_prompts.message(texts::noCommand, texts::noCommandTitle);
        return;
    }
    if (!m_port.output(converted.bytes))
        m_prompts.message(texts::portFail, texts::portFailTitle);
}

void Console::showSent(const QString &line)
{
    // Text mode is set first so that Send repeats the line as typed characters rather than reading
    // it as hex digits.
    setMode(Mode::Text);
    emit sendBoxFilled(line);
}

#include "moc_Console.cpp"
