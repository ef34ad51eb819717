/*
 * Watches standard input with a socket notifier owned by the context object and cuts what each
 * read brings into lines at LF, keeping a partial line for the next read; a CR before the LF stays
 * in the line handed on.
 */
#include "sim/StdinLines.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

void readStdinLines(QObject *context, std::function<bool(const QByteArray &line)> onLine,
                    std::function<void()> onEnd)
{
#ifdef Q_OS_UNIX
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    QObject::connect(input, &QSocketNotifier::activated, context,
                     [input, typed = QByteArray(), onLine, onEnd]() mutable {
                         char buffer[1024];
                         const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                         // End of input or a read error disables the notifier so it stops firing,
                         // and onEnd runs this once.
                         if (n <= 0) {
                             input->setEnabled(false);
                             onEnd();
                             return;
                         }
                         typed.append(buffer, n);
                         qsizetype end;
                         while ((end = typed.indexOf('\n')) >= 0) {
                             const QByteArray line = typed.left(end);
                             typed.remove(0, end + 1);
                             // Returning false stops reading; lines still left in the buffer are
                             // never delivered.
                             if (!onLine(line)) {
                                 input->setEnabled(false);
                                 return;
                             }
                         }
                     });
#else
    Q_UNUSED(context);
    Q_UNUSED(onLine);
    Q_UNUSED(onEnd);
#endif
}
