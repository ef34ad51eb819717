#pragma once

#include <QByteArray>
#include <QString>

class SimDevice;

// The control commands of tavrel-sim, one line each; every answer starts with the command's word.
//   silent|high|split|double on|off   fault knobs
//   routes                            the device's routes, output 1 to 8
//   settings                          mode value, wiring byte and address setting
//   heard                             every byte the host has sent, in hexadecimal
//   send <text>                       the device sends text (escapes \r \n \t \\ \xNN)
//   flood <bytes> [raw]               that many bytes of text lines (raw: no line ends at all)
//   ir key <custom> <data>            a remote-control key press (hexadecimal codes)
//   ir wrong <index|off>              reading that code back gives another code
//   ir leave                          the device leaves IR code set mode of its own accord
//   ir dump | ir saved                the IR codes, as used and as last saved
//   edid noready|lower|okcrlf on|off  no "rdy"; lower-case read replies; "ok" and CR LF
//   edid late <ms>                    "rdy" comes this late
//   edid bad <index> [times]          the answer for that byte is bad, that many times in a row
//   edid corrupt <index> [amount] [port]
//                                     a write to that byte stores amount (1) more than was sent,
//                                     on that HDMI port (0..7) only when one is given
//   edid corrupt off
//   edid leave                        the device leaves EDID mode of its own accord
//   edid dump <port>                  the 256 bytes of an HDMI input, in hexadecimal
//   help
// "lose" and "quit" belong to the program that owns the line.
namespace SimCommands {

QString run(SimDevice &device, const QString &line);

// Text with \r, \n, \t, \\ and \xNN escapes as bytes; ok is false (and the result empty) on a
// bad escape.
QByteArray unescape(const QString &text, bool *ok);

QString help();

inline constexpr qsizetype floodLimit = 64 * 1024 * 1024;
// Device output for a flood: 64-byte text lines, or with raw one endless line.
QByteArray floodBytes(qsizetype count, bool raw);

} // namespace SimCommands
