/*
 * Installs an application-wide event filter that acts on the first paint event anywhere. Once the
 * event loop has finished that round, it prints "painted". A second later, it prints the peak
 * resident memory read from /proc and quits the application.
 */
#include "bench/StartReport.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <cstdio>

namespace {

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // m_seen makes only the first paint count; later paint events pass through untouched.
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // After the whole first frame, not before its first widget.
            QTimer::singleShot(0, [] {
                std::puts("painted");
                std::fflush(stdout);
                QTimer::singleShot(1000, [] {
                    std::printf("peak %lld\n", peakKb());
                    std::fflush(stdout);
                    QCoreApplication::quit();
                });
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static long long peakKb()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

    bool m_seen = false;
};

} // namespace

void reportStartUp()
{
    qApp->installEventFilter(new FirstPaint);
}
