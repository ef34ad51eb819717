/*
 * Helpers for fuzz targets. fail() reports a broken invariant and aborts. Input hands out the
 * fuzzer's bytes, and utf16() and hexIndex() turn bytes into text and indices. Port records every
 * write and returns fed input when it is read. Each process makes at most one Qt application, on
 * demand.
 */
#include "fuzz/FuzzSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fuzz {

namespace {
// These live in static storage because Qt's application keeps referring to argc and argv for as
// long as it exists.
int argc = 1;
char name[] = "fuzz";
char *argv[] = {name, nullptr};
} // namespace

void fail(const char *condition, const char *file, int line, const QString &what)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s%s%s\n", file, line, condition,
                 what.isEmpty() ? "" : " -- ", qPrintable(what));
    std::abort();
}

QByteArray Input::bytes(std::size_t n)
{
    // A request past the end is cut short: asking for 8 bytes with 3 left returns 3, and every
    // later call returns an empty array.
    n = std::min(n, remaining());
    const QByteArray taken(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(n));
    m_pos += n;
    return taken;
}

QString utf16(const QByteArray &bytes)
{
    QString text;
    // Bytes are taken in little-endian pairs, and an odd last byte is dropped, so 3 bytes give one
    // character.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t(quint8(bytes[i]) | quint8(bytes[i + 1]) << 8)));
    return text;
}

int hexIndex(QStringView text)
{
    // Each value has one spelling: "A" gives 10, "1F" gives 31, while "0A", lowercase digits and
    // three digits all give -1.
    if (text.isEmpty() || text.size() > 2 || (text.size() == 2 && text[0] == u'0'))
        return -1;
    int value = 0;
    for (const QChar c : text) {
        const int digit = c >= u'0' && c <= u'9'   ? c.unicode() - u'0'
                          : c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                                   : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool Port::output(const QByteArray &bytes)
{
    if (!m_open)
        return false;
    // An empty write succeeds but is not recorded, so writes holds only non-empty chunks.
    if (!bytes.isEmpty()) {
        written += bytes;
        writes << bytes;
    }
    return true;
}

QByteArray Port::input()
{
    ++reads;
    // Each read takes everything fed so far and leaves the buffer empty.
    return std::exchange(m_waiting, {});
}

void Port::feed(const QByteArray &bytes)
{
    m_waiting += bytes;
    emit received();
}

QString Port::line(qsizetype i) const
{
    const QByteArray &write = writes[i];
    // One trailing CR LF is dropped, so a command reads as it was typed.
    return QString::fromLatin1(write.endsWith("\r\n") ? write.chopped(2) : write);
}

QStringList Port::lines() const
{
    QStringList texts;
    for (qsizetype i = 0; i < writes.size(); ++i)
        texts << line(i);
    return texts;
}

void trace(const QString &what)
{
    // The environment is checked once, on the first call.
    static const bool on = qEnvironmentVariableIsSet("TAVREL_FUZZ_TRACE");
    if (on)
        std::fprintf(stderr, "%s\n", qPrintable(what));
}

// The application lives until the process ends; it is never deleted, so that nothing of Qt is torn
// down while the fuzzer still runs.
void coreApplication()
{
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

void widgetApplication()
{
    if (QCoreApplication::instance())
        return;
    // The offscreen platform is chosen before the application is made, so widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

void processEventsOnce()
{
    QCoreApplication::processEvents();
}

} // namespace fuzz
