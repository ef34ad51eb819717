// The console's Send box: text and hexadecimal conversion, the hex-mode key filter, and Send.
//
// Input: one byte whose bit 0 picks how the rest becomes the box's text (0: Latin-1, one
// character a byte; 1: UTF-16, two bytes a character) and whose bits 1-3 pick a hexadecimal
// layout for the round trip of the rest's bytes.

#include "fuzz/FuzzSupport.h"
#include "core/link/Console.h"
#include "core/link/Protocol.h"

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Hex mode read as words: each run of digits between blanks gives a byte per pair of digits and
// one more for a lone last digit.
QByteArray hexByWords(const QString &box)
{
    QByteArray bytes;
    QString word;
    const auto endWord = [&] {
        for (qsizetype i = 0; i < word.size(); i += 2)
            bytes.append(char(word.mid(i, 2).toUInt(nullptr, 16)));
        word.clear();
    };
    for (const QChar c : box) {
        if (isBlank(c))
            endWord();
        else
            word += c;
    }
    endWord();
    return bytes;
}

// Bytes written out in one of several layouts that hex mode must read back byte for byte.
QString hexLayout(const QByteArray &bytes, int layout)
{
    QString text;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 b = quint8(bytes[i]);
        QString digits = QString::asprintf(layout & 1 ? "%02x" : "%02X", b);
        switch (layout >> 1) {
        case 0: // "0A 1B "
            text += digits + u' ';
            break;
        case 1: // "0A1B", a line break after sixteen
            text += digits + (i % 16 == 15 ? QStringLiteral("\r\n") : QString());
            break;
        case 2: // "A\t1B\n": a lone digit is a byte of its own
            text += QString::number(b, 16) + (i % 2 ? u'\n' : u'\t');
            break;
        default: // blanks before, between and after
            text += QStringLiteral("  ") + digits + QStringLiteral(" \r\n");
            break;
        }
    }
    return text;
}

void checkHex(const QString &box)
{
    const Console::Conversion converted = Console::hexBytes(box);
    qsizetype bad = -1;
    for (qsizetype i = 0; i < box.size() && bad < 0; ++i)
        if (!isHexDigit(box[i]) && !isBlank(box[i]))
            bad = i;
    FUZZ_CHECK(converted.badIndex == bad);
    if (bad >= 0) {
        FUZZ_CHECK(converted.bytes.isEmpty());
    } else {
        FUZZ_CHECK(converted.bytes == hexByWords(box));
        // What it gives, written out again, gives the same bytes.
        FUZZ_CHECK(Console::hexBytes(hexLayout(converted.bytes, 0)).bytes == converted.bytes);
    }

    // A box typed with the keys that hex mode lets through (Backspace edits, it is not typed)
    // never refuses the send.
    QString typed;
    for (const QChar c : box) {
        FUZZ_CHECK(Console::acceptsHexKey(c) == (c == u'\b' || c == u' ' || isHexDigit(c)));
        if (Console::acceptsHexKey(c) && c != u'\b')
            typed += c;
    }
    FUZZ_CHECK(Console::hexBytes(typed).badIndex == -1);
}

void checkText(const QString &box)
{
    const Console::Conversion converted = Console::textBytes(box);
    qsizetype bad = -1;
    for (qsizetype i = 0; i < box.size() && bad < 0; ++i)
        if (box[i].unicode() >= 128)
            bad = i;
    FUZZ_CHECK(converted.badIndex == bad);
    if (bad >= 0) {
        FUZZ_CHECK(converted.bytes.isEmpty());
        return;
    }
    // Every line break goes out as CR LF, everything else as it is.
    QString expected = box;
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(u'\n', QStringLiteral("\r\n"));
    FUZZ_CHECK(converted.bytes == expected.toLatin1());
    FUZZ_CHECK(bytes2BSTR(converted.bytes) == expected);
}

// Send writes exactly the converted bytes, or nothing and says why.
void checkSend(const QString &box, bool hex)
{
    fuzz::Port port;
    fuzz::Prompts prompts;
    Console console(port, prompts);
    if (hex)
        console.toggleMode();
    FUZZ_CHECK(console.mode() == (hex ? Console::Mode::Hex : Console::Mode::Text));
    console.send(box);
    const Console::Conversion converted = hex ? Console::hexBytes(box) : Console::textBytes(box);
    const bool sendable = converted.badIndex < 0 && !(hex && converted.bytes.isEmpty());
    FUZZ_CHECK(port.written == (sendable ? converted.bytes : QByteArray()));
    FUZZ_CHECK(prompts.shown.size() == (sendable ? 0 : 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::coreApplication();
    fuzz::Input in(data, size);
    const std::uint8_t how = in.byte();
    const QByteArray rest = in.rest();
    const QString box = how & 1 ? fuzz::utf16(rest) : QString::fromLatin1(rest);

    checkHex(box);
    checkText(box);
    checkSend(box, true);
    checkSend(box, false);

    // Any bytes, laid out in hex, come back as they were.
    const QString layout = hexLayout(rest, how >> 1 & 7);
    const Console::Conversion back = Console::hexBytes(layout);
    FUZZ_CHECK(back.badIndex == -1);
    FUZZ_CHECK_MSG(back.bytes == rest, layout.left(200));
    for (int b = 0; b < 256 && size > 0; b += 1 + data[0] % 16)
        FUZZ_CHECK(Console::hexBytes(HTS(quint8(b))).bytes == QByteArray(1, char(b)));
    return 0;
}
