#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>

// The commands a program takes on its standard input, on the event loop: each line (without its
// line end) goes to onLine, which returns false to read no further; onEnd is called once when the
// input closes, as when the program that started this one goes away. A system without POSIX
// input gives no lines.
void readStdinLines(QObject *context, std::function<bool(const QByteArray &line)> onLine,
                    std::function<void()> onEnd);
