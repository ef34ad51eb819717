#pragma once

#include <QByteArray>
#include <array>

// The state that the main window shares with the dialogs and the receive dispatcher.
struct SharedState {
    int portNo = 1;                  // COM port to open, 1..10 in normal use
    std::array<quint8, 8> routeIn{}; // input last reported or recalled per output, 0 until known
    QByteArray cmdBytes = QByteArray(2, '\0'); // element 1: switch code of the latest "cir "
    int irMode = 0;                            // 1 while the IR code dialog holds the device
    int edidMode = 0;                          // 1 while the EDID dialog holds the device
    int codeInt = 0;                           // running index of the IR code transfer
};
