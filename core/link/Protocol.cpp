/*
 * Holds the text rules of the switcher protocol. classify sorts a framed reply into its kind from
 * its first characters and the IR and EDID mode flags. fitsShape decides whether bytes are exactly
 * a reply form that a step expects. The rest convert between bytes and text: ASCII decoding, hex
 * and decimal numbers, command lines ending in CR LF, and an escaped view of raw bytes.
 */
#include "core/link/Protocol.h"

#include "core/link/DeviceMode.h"

namespace {

bool isDecimalDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

ReplyKind classify(QStringView reply, int irMode, int edidMode)
{
    // at is 1-based and gives a null QChar past the end, so short or empty replies fail every
    // character test instead of reading out of range.
    const auto at = [reply](qsizetype position) {
        return position <= reply.size() ? reply[position - 1] : QChar();
    };
    // The tests run in order and the first match wins, so "s12..." is a Route even in IR mode.
    // Only a reply matching none depends on the flags: IR mode gives Ir whatever the EDID flag;
    // otherwise EDID mode gives Edid, and neither gives Console.
    if (at(1) == u's' && isDecimalDigit(at(2)) && isDecimalDigit(at(3)))
        return ReplyKind::Route;
    if (reply.startsWith(u"\r\n") && at(3) == u's' && at(6) == u's' && at(9) == u's' &&
        at(12) == u's')
        return ReplyKind::StatusFrame;
    if (reply.startsWith(u"Ack"))
        return ReplyKind::Ack;
    if (reply.startsWith(u"mde"))
        return ReplyKind::Mode;
    if (reply.startsWith(u"ust"))
        return ReplyKind::Wiring;
    if (irMode != 1 && edidMode == 1)
        return ReplyKind::Edid;
    if (irMode != 1)
        return ReplyKind::Console;
    return ReplyKind::Ir;
}

bool isSilentConsoleReply(QStringView reply)
{
    return reply.startsWith(u"upt") || DeviceModes::isEntered(reply, DeviceMode::Edid) ||
           DeviceModes::isLeftEither(reply);
}

QString bytes2BSTR(const QByteArray &vIn)
{
    QString text;
    text.reserve(vIn.size());
    for (const char byte : vIn) {
        // Any byte of 128 or more makes the whole result empty, rather than dropping only that
        // character.
        if (static_cast<unsigned char>(byte) >= 128)
            return {};
        text.append(QChar(static_cast<char16_t>(byte)));
    }
    return text;
}

int hexDigitValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return -1;
}

std::optional<int> decimalNumber(QStringView text, int low, int high)
{
    // Nine digits cannot overflow an int.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        // Leading zeros are accepted, so "007" within 1 to 10 gives 7; a sign or a space gives
        // nothing.
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

QString HTS(quint8 ss)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // For example, 31 gives 31/16 = 1 and 31%16 = 15, so "1F".
    const char pair[] = {digits[ss / 16], digits[ss % 16]};
    return QString::fromLatin1(pair, 2);
}

QString hexNumber(unsigned value)
{
    return QString::number(value, 16).toUpper();
}

QString hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QByteArray commandLine(const QString &text)
{
    return text.toLatin1() + "\r\n";
}

QString visible(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        switch (value) {
        case '\r':
            text += QStringLiteral("\\r");
            break;
        case '\n':
            text += QStringLiteral("\\n");
            break;
        case '\t':
            text += QStringLiteral("\\t");
            break;
        case '\\':
            text += QStringLiteral("\\\\");
            break;
        // Printable ASCII stays as it is; any other byte becomes \x and two hex digits (0x07 gives
        // \x07), so the result is always ASCII.
        default:
            if (value >= 0x20 && value < 0x7F)
                text += QChar(value);
            else
                text += QStringLiteral("\\x") + HTS(value);
        }
    }
    return text;
}

bool fitsShape(const QByteArray &bytes, ReplyShape shape)
{
    // The code characters of a read are taken as they come, as the reply rules take them; only
    // bytes the reply's text would reject keep a reply from fitting.
    const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
    // For ReadByte, "ok 3F" fits (five bytes, two printable after the head), while "ok 3F\r\n" and
    // "ok 3" do not.
    const auto fitsWithTwo = [&](QByteArrayView head) {
        return bytes.size() == head.size() + 2 && bytes.startsWith(head) &&
               printable(bytes[head.size()]) && printable(bytes[head.size() + 1]);
    };
    switch (shape) {
    case ReplyShape::Ready:
        return bytes == "rdy";
    case ReplyShape::Ok:
        return bytes == "ok";
    case ReplyShape::ReadByte:
        return fitsWithTwo("ok ");
    case ReplyShape::IrRead:
        return fitsWithTwo("rok ");
    case ReplyShape::IrWritten:
        return bytes == "wok";
    }
    return false;
}
