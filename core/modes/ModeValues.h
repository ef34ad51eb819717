#pragma once

#include <QString>
#include <array>
#include <optional>

// The values the Mode dialog exchanges with the device: the mode value (bit 0 quick switching,
// bit 1 debug on) and the wiring byte (bit i: output i + 1 wired as "1 wire").
namespace ModeValues {

struct Choice {
    bool quick = false;
    bool debugOn = false;
    bool operator==(const Choice &) const = default;
};
using Wiring = std::array<bool, 8>; // per output: true for "1 wire"

// A character as one hexadecimal digit; anything else (or nothing) counts as 0.
int hexDigit(QStringView text, qsizetype position);
// The options a "mde" reply selects: a mode value 0..3; nothing for 4..15.
std::optional<Choice> modeOf(QStringView reply);
// The wiring a "ust" reply reports: characters 4 and 5, high digit first.
Wiring wiringOf(QStringView reply);

int modeValue(const Choice &mode);
int wiringByte(const Wiring &wiring);

// Command lines, without the line end.
QString modeCommand(const Choice &mode);     // "cme 0" .. "cme 3"
QString wiringCommand(const Wiring &wiring); // "utp 81"
QString wiringRequest(int codeInt);          // "rup 50"

} // namespace ModeValues
