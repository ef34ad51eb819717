#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

// The line protocol: command lines out, replies in, and how a reply is recognised.

// What a reply is, by the first test of the receive dispatcher that it passes.
enum class ReplyKind {
    Route,       // "s" and two decimal digits
    StatusFrame, // CR LF, then "s" at positions 3, 6, 9 and 12
    Ack,         // "Ack"
    Mode,        // "mde" and the mode digit
    Wiring,      // "ust" and the wiring byte
    Edid,        // anything else while only the EDID dialog holds the device
    Console,     // anything else while no dialog holds the device
    Ir,          // anything else while the IR dialog holds the device
};

// The replies whose form the protocol fixes, which a transfer step waits for.
enum class ReplyShape {
    Ready,    // "rdy": a port selection for EDID
    Ok,       // exactly "ok": an EDID byte written
    ReadByte, // exactly five characters, "ok " and the byte: an EDID byte read
    IrRead,   // exactly six characters, "rok " and the code: an IR code read
    IrWritten // "wok": an IR code written
};

// Whether the bytes are, exactly and no more, a reply of this shape.
bool fitsShape(const QByteArray &bytes, ReplyShape shape);

// Classifies a reply by its first characters and the two mode flags. Exact and case-sensitive.
ReplyKind classify(QStringView reply, int irMode, int edidMode);

// Console replies that are never logged: leftovers of the special modes.
bool isSilentConsoleReply(QStringView reply);

// Bytes read from the port as text: one character per byte below 128; the whole read becomes
// the empty text if any byte is 128 or above.
QString bytes2BSTR(const QByteArray &vIn);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(QChar c);

// A number written in decimal digits only (no sign, no blanks) from low to high; nothing for any
// other text.
std::optional<int> decimalNumber(QStringView text, int low, int high);

// A byte as exactly two upper-case hexadecimal digits (0 -> "00", 175 -> "AF").
QString HTS(quint8 ss);

// A number in upper-case hexadecimal without leading zeros (0 -> "0", 128 -> "80").
QString hexNumber(unsigned value);

// Bytes as the panel and tavrelctl show them: two upper-case hexadecimal digits each, one blank
// between ("0D 0A"; nothing for no bytes).
QString hexBytes(const QByteArray &bytes);

// A command text with CR LF appended, as the bytes that go on the line.
QByteArray commandLine(const QString &text);

// Bytes as text for messages and listings, control characters and bytes outside ASCII made
// visible as escapes: CR as \r, LF as \n, tab as \t, a backslash doubled, others as \xNN.
QString visible(const QByteArray &bytes);
