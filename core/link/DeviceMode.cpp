/*
 * Maps each device mode to its three-letter entry and exit words and recognizes replies by prefix
 * alone, so any reply beginning with "edo" or "iro" counts as leaving.
 */
#include "core/link/DeviceMode.h"

namespace DeviceModes {

QString enterCommand(DeviceMode mode)
{
    // Every value other than Edid gets the IR words.
    return mode == DeviceMode::Edid ? QStringLiteral("edm") : QStringLiteral("irm");
}

QString leaveCommand(DeviceMode mode)
{
    return mode == DeviceMode::Edid ? QStringLiteral("edo") : QStringLiteral("iro");
}

bool isEntered(QStringView reply, DeviceMode mode)
{
    return reply.startsWith(enterCommand(mode));
}

bool isLeft(QStringView reply, DeviceMode mode)
{
    return reply.startsWith(leaveCommand(mode));
}

bool isLeftEither(QStringView reply)
{
    return isLeft(reply, DeviceMode::Edid) || isLeft(reply, DeviceMode::Ir);
}

QString phrase(DeviceMode mode)
{
    return mode == DeviceMode::Edid ? QStringLiteral("EDID mode")
                                    : QStringLiteral("IR code set mode");
}

} // namespace DeviceModes
