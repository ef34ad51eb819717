// Reply recognition and framing: bytes2BSTR, classify and the receive dispatcher.
//
// Input: one byte naming which kinds of reply have an owner (bit n for the n-th kind from Route
// to Ir, Console excepted), then chunks as the port delivers them. Each chunk is a header byte,
// bits 0-4 the chunk's length, bit 5 "the line falls silent after it" (the frame ends), bits 6
// and 7 the IR and EDID mode flags in force when that frame ends; then the chunk's bytes. The
// input always ends with a silence.

#include "core/link/Dispatcher.h"
#include "core/link/Protocol.h"
#include "core/link/ReceiveLog.h"
#include "core/link/SharedState.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::array ownable{ReplyKind::Route, ReplyKind::StatusFrame, ReplyKind::Ack,
                             ReplyKind::Mode,  ReplyKind::Wiring,      ReplyKind::Edid,
                             ReplyKind::Ir};

bool isSpecialModeKind(ReplyKind kind)
{
    return kind == ReplyKind::Edid || kind == ReplyKind::Console || kind == ReplyKind::Ir;
}

// The conversion keeps a read of bytes below 128 character for character and empties any read
// that holds a byte of 128 or more.
void checkConversion(const QByteArray &bytes)
{
    const QString text = bytes2BSTR(bytes);
    FUZZ_CHECK(text == bytes2BSTR(bytes));
    const bool high =
        std::any_of(bytes.begin(), bytes.end(), [](char b) { return quint8(b) >= 128; });
    if (high) {
        FUZZ_CHECK(text.isEmpty());
        return;
    }
    FUZZ_CHECK(text.size() == bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(text[i].unicode() == quint8(bytes[i]));
}

// classify is total and repeatable, looks at the first twelve characters only, and consults the
// mode flags only for a reply that none of the five keyword tests takes.
void checkClassification(const QString &reply)
{
    const ReplyKind plain = classify(reply, 0, 0);
    FUZZ_CHECK(plain != ReplyKind::Edid && plain != ReplyKind::Ir);
    for (const auto &[irMode, edidMode] : std::array<std::pair<int, int>, 7>{
             {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}, {-1, 1}, {0, 2}}}) {
        const ReplyKind kind = classify(reply, irMode, edidMode);
        FUZZ_CHECK(kind == classify(reply, irMode, edidMode));
        FUZZ_CHECK(kind == classify(reply.left(12), irMode, edidMode));
        if (plain != ReplyKind::Console) {
            FUZZ_CHECK(kind == plain);
            continue;
        }
        FUZZ_CHECK(isSpecialModeKind(kind));
        const ReplyKind byFlags = irMode == 1     ? ReplyKind::Ir
                                  : edidMode == 1 ? ReplyKind::Edid
                                                  : ReplyKind::Console;
        FUZZ_CHECK(kind == byFlags);
    }
    FUZZ_CHECK(isSilentConsoleReply(reply) == isSilentConsoleReply(reply.left(3)));
}

struct Call {
    ReplyKind kind;
    QString reply;
    bool operator==(const Call &) const = default;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::coreApplication();
    fuzz::Input in(data, size);

    checkConversion(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    checkClassification(
        fuzz::utf16(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))));

    fuzz::Port port;
    ReceiveLog log;
    SharedState state;
    // A frame of 0 ms ends at the next turn of the event loop: the harness decides when the line
    // falls silent.
    Dispatcher dispatcher(port, log, state, 0);
    int selections = 0;
    QObject::connect(&log, &ReceiveLog::selectAllRequested, [&selections] { ++selections; });

    QList<Call> calls;
    const std::uint8_t owners = in.byte();
    std::vector<Dispatcher::Registration> owned;
    for (std::size_t n = 0; n < ownable.size(); ++n) {
        const ReplyKind kind = ownable[n];
        if (owners & (1u << n))
            owned.push_back(dispatcher.take(kind, [&calls, kind](const QString &reply) {
                calls.append({kind, reply});
            }));
    }

    QList<Call> expectedCalls;
    QString expectedLog;
    int expectedSelections = 0;
    QByteArray frame;
    bool frameOpen = false;
    while (true) {
        const bool last = in.atEnd();
        const std::uint8_t header = last ? 0x20 : in.byte();
        if (!last) {
            const QByteArray chunk = in.bytes(header & 0x1F);
            frame += chunk;
            frameOpen = true;
            port.feed(chunk);
        }
        if (!(header & 0x20))
            continue;
        if (!last) {
            state.irMode = header >> 6 & 1;
            state.edidMode = header >> 7 & 1;
        }
        if (frameOpen) {
            // The frame timer fires once and reads everything that waits.
            const int reads = port.reads;
            fuzz::runUntil([&] { return port.reads > reads; });
            FUZZ_CHECK(port.reads == reads + 1 && !port.hasWaiting());
            if (!frame.isEmpty()) {
                checkConversion(frame);
                const QString reply = bytes2BSTR(frame);
                checkClassification(reply);
                const ReplyKind kind = classify(reply, state.irMode, state.edidMode);
                if (kind == ReplyKind::Console) {
                    if (!isSilentConsoleReply(reply))
                        expectedLog += reply;
                } else if (const auto n =
                               std::find(ownable.begin(), ownable.end(), kind) - ownable.begin();
                           owners & (1u << n)) {
                    expectedCalls.append({kind, reply});
                }
                ++expectedSelections;
            }
            frame.clear();
            frameOpen = false;
        }
        FUZZ_CHECK(calls == expectedCalls);
        FUZZ_CHECK(log.text() == expectedLog);
        FUZZ_CHECK(selections == expectedSelections);
        if (last)
            break;
    }
    return 0;
}
