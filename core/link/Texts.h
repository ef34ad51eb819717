/*
 * Holds the fixed strings the panel shows: the window's title and caption, the messages and box
 * titles for a port that fails to open or is not open, for a silent device and for an empty
 * command, and the two captions each of the connect button and the send button.
 */
#pragma once

#include <QString>

// The panel's own texts, exactly as the operator sees them (full-width marks and blanks included).
namespace texts {

inline const QString appTitle = QStringLiteral("Tavrel");
inline const QString windowCaption = QStringLiteral("Tavrel V1.2");

inline const QString portFail = QStringLiteral("open serial port fail\uFF01 ");
inline const QString portFailTitle = QStringLiteral("ERROR");
inline const QString portNotOpen = QStringLiteral("Com port is not open! ");
inline const QString portNotOpenTitle = QStringLiteral("Warning");
inline const QString deviceSilent = QStringLiteral("Device is not connect!");

inline const QString noCommand = QStringLiteral("There is no command\uFF01 ");
inline const QString noCommandTitle = QStringLiteral("WARNING");

inline const QString connectCaption = QStringLiteral("Connect");
inline const QString disconnectCaption = QStringLiteral("Disconnect");

inline const QString sendAscii = QStringLiteral("Send(ASC)");
inline const QString sendHex = QStringLiteral("Send(Hex)");

} // namespace texts
