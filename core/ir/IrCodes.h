#pragma once

#include <QString>
#include <optional>

// The IR code table: which cell holds which key's code, and what a valid code is.
namespace IrCodes {

inline constexpr int count = 81; // the custom code and 80 data codes
inline constexpr int lastIndex = 80;

// Cell index of input key n (1..8) of output o (1..8).
constexpr int inputKey(int output, int input)
{
    return (output - 1) * 8 + input;
}
// Cell index of the "<" (left) or ">" (right) key of output o.
constexpr int arrowKey(int output, bool right)
{
    return 65 + 2 * (output - 1) + (right ? 1 : 0);
}
// What the cell is, for screen readers ("Custom code", "Output 3 input 5 code", ...).
QString cellName(int index);

// Whether a typed character may enter a code cell (hexadecimal digits and Backspace).
bool acceptsKey(QChar typed);
// One or two hexadecimal digits, of either case.
bool panduanHex(const QString &text);
// The value of a valid code; nothing for an invalid one.
std::optional<int> value(const QString &code);
// Two codes are the same when both are valid and have the same value: A, 0A and 0a are one code.
bool sameCode(const QString &a, const QString &b);

// What the write check found of a cell; a window shows it as the cell's background.
enum class Mark {
    None,      // normal
    Format,    // the cell failed the format test
    Duplicate, // the cell's code also stands in another data-code cell
};

} // namespace IrCodes
