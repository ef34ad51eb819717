#pragma once

#include <QString>
#include <QStringView>

// The device's special modes, in which it takes EDID or IR code commands. The words that enter
// and leave them are written here alone: the link sends them, and the transfers, the dispatcher
// and the pace know the device's echoes of them from here.
enum class DeviceMode {
    Edid,
    Ir,
};

namespace DeviceModes {

// The command that puts the device into the mode, without its line end.
QString enterCommand(DeviceMode mode);
// The command that takes it out again.
QString leaveCommand(DeviceMode mode);
// Whether a reply is the device saying that it is in the mode (it begins with the entry word).
bool isEntered(QStringView reply, DeviceMode mode);
// Whether a reply is the device saying that it has left the mode, by itself or when told.
bool isLeft(QStringView reply, DeviceMode mode);
// Whether it says so of either mode.
bool isLeftEither(QStringView reply);
// The mode in words: "EDID mode", "IR code set mode".
QString phrase(DeviceMode mode);

} // namespace DeviceModes
