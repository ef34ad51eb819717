#pragma once

#include <QByteArray>
#include <QList>
#include <array>

// A piece of what the device sends: a pause on the line, then bytes.
struct SimChunk {
    int pauseMs = 0;
    QByteArray bytes;
    bool operator==(const SimChunk &) const = default;
};

// The switcher's side of the protocol, without any timing: command lines in, replies out.
// It keeps the device's state and answers as the device would, bent by the fault knobs.
class Switcher {
public:
    struct Faults {
        bool silent = false;      // answers nothing
        bool highBytes = false;   // every reply carries a byte of 0x80 or above
        bool splitReply = false;  // every reply is cut in two by a pause longer than a frame
        bool doubleReply = false; // every reply goes out twice, back to back
    };
    static constexpr int splitPauseMs = 200;
    // A line the host never ends is dropped once it passes this length.
    static constexpr qsizetype maxLine = 1024;

    Faults faults;
    std::array<int, 8> routes{1, 2, 3, 4, 5, 6, 7, 8}; // input of each output

    // Bytes from the host; what the device sends back, in order.
    QList<SimChunk> receive(const QByteArray &bytes);

    // The status frame of the current routes.
    QByteArray statusFrame() const;
    // Bends a reply by the fault knobs.
    QList<SimChunk> shape(QByteArray reply) const;

private:
    QByteArray answer(const QByteArray &line);

    QByteArray m_line;
};
