#pragma once

#include <QString>
#include <array>
#include <optional>

class Link;

// How the device gets its IP address: by DHCP ("dhc") or a fixed address ("sip " and the four
// numbers in hexadecimal). The device cannot be asked for its setting; it is only told.
namespace IpSettings {

// The operands of "sip ": the runs of digits of the dotted address, each in hexadecimal,
// separated by single blanks (192.168.1.100 gives "C0 A8 1 64").
QString sipOperands(const QString &address);
// The command that applies the choice, without its line end.
QString command(bool automatic, const QString &address = {});
// A dotted address as typed by hand: exactly four decimal numbers 0 to 255, nothing else.
std::optional<std::array<int, 4>> parseAddress(const QString &text);

// Sends the command; a failure is shown as the panel shows every failed send. False when it could
// not be sent.
bool apply(Link &link, bool automatic, const QString &address = {});

} // namespace IpSettings
