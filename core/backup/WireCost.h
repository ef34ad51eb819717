#pragma once

#include <QtGlobal>

class Link;

// What the device's exchanges cost in time: every byte on the wire at 9600 baud, ten bits a
// byte, and the time a reply is framed in. A backup's progress and its time left are told by it.
namespace WireCost {

// Bytes of the exchanges, command line end included, as the protocol fixes them.
namespace bytes {
constexpr int status = 5, statusFrame = 16;           // "bc ", the status frame
constexpr int gme = 5, mde = 6, rup = 7, ust = 7;     // the mode and the wiring
constexpr int cme = 7, utp = 8, ack = 5, sip = 18;    // settings and their "Ack"
constexpr int modeWord = 5, modeAnswer = 3;           // a mode's entry or exit word, and the answer
constexpr int red = 9, okValue = 5, wed = 11, ok = 2; // an EDID byte read or written
constexpr int ric = 8, rok = 6, wic = 11, wok = 3;    // an IR code read or written
constexpr int route = 8, routeReply = 16;             // a switch command and its reply
} // namespace bytes

struct Cost {
    qint64 ms = 0;      // at the link's pace: its framing as it stands
    qint64 floorMs = 0; // at the protocol's own: the standard frame, no waiting on the device
};

// So many exchanges alike, and waits of the protocol's own besides. steps: the exchanges are a
// transfer's steps, which fast framing speeds up.
Cost of(const Link &link, int exchanges, int commandBytes, int replyBytes, int waitMs = 0,
        bool steps = false);

} // namespace WireCost
