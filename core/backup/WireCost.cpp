#include "core/backup/WireCost.h"

#include "core/link/Link.h"

namespace {

constexpr int lineBytesPerSecond = 960; // 9600 baud, ten bits a byte

qint64 exchange(int commandBytes, int replyBytes, int frameMs)
{
    return qint64(commandBytes + replyBytes) * 1000 / lineBytesPerSecond + frameMs;
}

} // namespace

WireCost::Cost WireCost::of(const Link &link, int exchanges, int commandBytes, int replyBytes,
                            int waitMs, bool steps)
{
    // A transfer's steps framed by their form take the guard and a little time to turn round in
    // place of the frame.
    const int frameMs = steps && link.pace.framing() == Framing::Fast ? Dispatcher::guardMs + 2
                                                                      : link.dispatcher.frameMs();
    return {exchanges * exchange(commandBytes, replyBytes, frameMs) + waitMs,
            exchanges * exchange(commandBytes, replyBytes, Dispatcher::defaultFrameMs) + waitMs};
}
