#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

// The routing exchanges: switch codes and their command line, route replies and status frames.
namespace RouteProtocol {

inline constexpr int outputs = 8;
inline constexpr int inputs = 8;
inline constexpr int firstIndex = 11; // grid buttons are numbered 11 to 90
inline constexpr int lastIndex = 90;

// The switch code of grid button index: high four bits output - 1, low four bits the position
// (0..7 input button, 8 left arrow, 9 right arrow). Index 11 gives 0x00, 21 gives 0x10, 90 0x79.
quint8 switchCode(int index);
// The code that puts input (1..8) on output (1..8).
quint8 routeCode(int output, int input);
// "cir " and the code as two hexadecimal digits, without the line end.
QString switchCommand(quint8 code);
// The status request, without the line end: the device answers with a status frame.
QString statusCommand();

struct Route {
    int output;
    int input;
    bool operator==(const Route &) const = default;
};
// A route reply: "s", output digit, input digit; only outputs and inputs 1..8 count.
std::optional<Route> parseRouteReply(QStringView reply);
// A status frame: the input digit of each output, 0 where the frame holds no digit 1..8.
std::array<int, outputs> parseStatusFrame(QStringView frame);

// "HDMI Out3 -> HDMI In 5"
QString logLine(int output, int input);

} // namespace RouteProtocol
