#pragma once

#include "sim/SimEdid.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <map>

// A piece of what the device sends: a pause on the line, then bytes.
struct SimChunk {
    int pauseMs = 0;
    QByteArray bytes;
    bool operator==(const SimChunk &) const = default;
};

// The switcher's side of the protocol, without any timing: command lines in, replies out.
// It keeps the device's state and answers as the device would, bent by the fault knobs.
class SimSwitcher {
public:
    struct Faults {
        bool silent = false;      // answers nothing
        bool highBytes = false;   // every reply carries a byte of 0x80 or above
        bool splitReply = false;  // every reply is cut in two by a pause longer than a frame
        bool doubleReply = false; // every reply goes out twice, back to back
        int lagMs = 0;            // every reply's first byte goes out alone, the rest this late
        // EDID mode
        bool noReady = false;       // a port selection is never answered
        int readyDelayMs = 0;       // "rdy" comes this late
        int badAt = -1;             // the answer for this byte index is bad ...
        int badTimes = 0;           // ... this many times in a row, then good again
        bool lowerCase = false;     // read replies carry lower-case hexadecimal digits
        bool okLineEnd = false;     // a write is answered "ok" and CR LF
        std::map<int, int> corrupt; // byte index -> amount added to what a write stores there
        int corruptPort = -1;       // ... on this HDMI port (0..7) only; -1: on every port
        // IR code set mode
        int irWrongAt = -1; // reading this code index back gives another code
    };
    static constexpr int splitPauseMs = 200;
    // A line the host never ends is dropped once it passes this length.
    static constexpr qsizetype maxLine = 1024;

    Faults faults;
    std::array<int, 8> routes{1, 2, 3, 4, 5, 6, 7, 8}; // input of each output
    int mode = 1;                                      // bit 0 quick switching, bit 1 debug on
    int wiring = 0x0F;                                 // bit i: output i + 1 wired as "1 wire"
    bool dhcp = true;
    std::array<int, 4> address{192, 168, 1, 100};
    bool edidMode = false;
    int edidPort = 0; // the port selected by the last "swe"
    std::array<SimEdid::Block, 8> edid = filled(SimEdid::sample());
    bool irMode = false;
    std::array<int, 81> irCodes = sampleIrCodes(); // the table the device works with
    std::array<int, 81> savedIrCodes = irCodes;    // what "sav" made permanent

    // Bytes from the host; what the device sends back, in order.
    QList<SimChunk> receive(const QByteArray &bytes);

    // The status frame of the current routes.
    QByteArray statusFrame() const;
    // Bends a reply by the fault knobs.
    QList<SimChunk> shape(QByteArray reply) const;
    // The device leaves EDID mode of its own accord; what it says.
    QList<SimChunk> leaveEdidMode();
    // The device leaves IR code set mode of its own accord; what it says.
    QList<SimChunk> leaveIrMode();
    // A remote-control key press while in IR code set mode: the learn reply.
    QList<SimChunk> learn(int custom, int data) const;

private:
    struct Answer {
        int pauseMs = 0;
        QByteArray bytes;
    };
    static std::array<SimEdid::Block, 8> filled(const SimEdid::Block &block)
    {
        std::array<SimEdid::Block, 8> ports;
        ports.fill(block);
        return ports;
    }
    Answer answer(const QByteArray &line);
    Answer answerSettings(const QByteArray &command);
    Answer answerEdid(const QByteArray &command);
    Answer answerIr(const QByteArray &command);
    static std::array<int, 81> sampleIrCodes()
    {
        std::array<int, 81> codes{};
        codes[0] = 0x80; // custom code; data codes 01 to 50, all different
        for (int i = 1; i < 81; ++i)
            codes[i] = i;
        return codes;
    }
    bool takeBadAnswer(int index);

    QByteArray m_line;
};
