// The IPv4 entry control: writes of Address with any text, and keys typed into its fields.
//
// Input: a script of steps, each an opcode byte and its operands. Opcode bit 0 clear: write
// Address with a text of (opcode >> 1) bytes (bit 7 picks UTF-16 over Latin-1). Bit 0 set: a key
// pressed in field (opcode >> 1) % 4, chosen by the next byte among digits, dot, blank,
// Backspace, the arrows, Delete and a letter.

#include "fuzz/FuzzSupport.h"
#include "ui/network/ipBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <utility>

namespace {

// Four decimal numbers 0..255 without leading zeros, joined by dots.
bool isDottedQuad(const QString &address)
{
    const QStringList parts = address.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        static const QRegularExpression number(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
        if (!number.match(part).hasMatch() || part.endsWith(u'\n') || part.toInt() > 255)
            return false;
    }
    return true;
}

// A write either fails with one of the two errors and leaves the address as it was, or shows the
// numbers of the first four parts. Reading back and writing that again changes nothing.
void checkWrite(ipBox &box, const QString &address)
{
    const QString before = box.Address();
    const auto error = box.setAddress(address);
    const QString after = box.Address();
    FUZZ_CHECK(isDottedQuad(after));
    if (error) {
        FUZZ_CHECK(error->number == ipBox::formatError || error->number == ipBox::conversionError);
        FUZZ_CHECK(!error->description.isEmpty());
        FUZZ_CHECK(after == before);
        // Fewer than three dots is the format error; the text counts only its own dots if ASCII.
        if (address.count(u'.') < 3 &&
            std::all_of(address.begin(), address.end(), [](QChar c) { return c.unicode() < 128; }))
            FUZZ_CHECK(error->number == ipBox::formatError);
        return;
    }
    const QStringList parts = address.split(u'.');
    FUZZ_CHECK(parts.size() >= 4);
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int value = parts[i].toInt(&ok);
        FUZZ_CHECK_MSG(ok && value >= 0 && value <= 255, parts[i]);
        FUZZ_CHECK(after.split(u'.')[i].toInt() == value);
    }
    FUZZ_CHECK(!box.setAddress(after));
    FUZZ_CHECK(box.Address() == after);
}

void pressKey(ipBox &box, int field, std::uint8_t choice)
{
    static const std::array<std::pair<int, QChar>, 17> keys{{
        {Qt::Key_0, u'0'},
        {Qt::Key_1, u'1'},
        {Qt::Key_2, u'2'},
        {Qt::Key_5, u'5'},
        {Qt::Key_6, u'6'},
        {Qt::Key_9, u'9'},
        {Qt::Key_Period, u'.'},
        {Qt::Key_Space, u' '},
        {Qt::Key_Backspace, u'\b'},
        {Qt::Key_Left, QChar()},
        {Qt::Key_Right, QChar()},
        {Qt::Key_Delete, QChar()},
        {Qt::Key_Home, QChar()},
        {Qt::Key_End, QChar()},
        {Qt::Key_A, u'a'},
        {Qt::Key_Minus, u'-'},
        {Qt::Key_3, u'3'},
    }};
    auto *edit = box.findChild<QLineEdit *>(QStringLiteral("field%1").arg(field + 1));
    FUZZ_CHECK(edit);
    const auto &[key, text] = keys[choice % keys.size()];
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier,
                    text.isNull() ? QString() : QString(text));
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier,
                      text.isNull() ? QString() : QString(text));
    QApplication::sendEvent(edit, &release);
    // Whatever was typed, every field reads as a number 0..255.
    FUZZ_CHECK_MSG(isDottedQuad(box.Address()), box.Address());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::widgetApplication();
    ipBox box;
    FUZZ_CHECK(box.Address() == QStringLiteral("0.0.0.0"));
    fuzz::Input in(data, size);
    while (!in.atEnd()) {
        const std::uint8_t op = in.byte();
        if (op & 1) {
            pressKey(box, op >> 1 & 3, in.byte());
            continue;
        }
        const QByteArray bytes = in.bytes(op >> 1 & 0x3F);
        checkWrite(box, op & 0x80 ? fuzz::utf16(bytes) : QString::fromLatin1(bytes));
    }
    const QByteArray whole(reinterpret_cast<const char *>(data), qsizetype(size));
    checkWrite(box, QString::fromLatin1(whole));
    checkWrite(box, fuzz::utf16(whole));
    return 0;
}
