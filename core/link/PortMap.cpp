/*
 * Reads PORTMAP into a map from port number to the text after COMn=, and resolves a port number to
 * what it opens. parse keeps each understood line, with a later line for the same number replacing
 * an earlier one, and collects reasons for the rest. resolve looks in that map first, then falls
 * back to the system: on Windows the name COMn itself, elsewhere the nth path of systemPorts in
 * natural order. Every problem is appended to each resolved description.
 */
#include "core/link/PortMap.h"

#include <QFile>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QUrl>
#include <algorithm>

namespace {
// A PORTMAP is a handful of lines; anything beyond this is not read.
constexpr qint64 readLimit = 64 * 1024;
constexpr auto simWord = "sim";
constexpr auto networkScheme = "tcp://";
// Lines not understood that are named one by one; a file full of junk would otherwise make a
// reason too long to show.
constexpr qsizetype problemsNamed = 3;
} // namespace

PortMap PortMap::parse(const QByteArray &content)
{
    // Example: "com3 = /dev/ttyUSB0" matches regardless of case, giving port 3 and value
    // /dev/ttyUSB0. COM0 parses as 0 and is then rejected by the portNo < 1 test.
    static const QRegularExpression entry(QStringLiteral(R"(^COM(\d{1,3})\s*=\s*(.+)$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    PortMap map;
    qsizetype notUnderstood = 0;
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto match = entry.match(line);
        // A line that does not match gives portNo 0 and an empty value, so it falls into the
        // not-understood branch below.
        const int portNo = match.hasMatch() ? match.captured(1).toInt() : 0;
        const QString value = match.captured(2).trimmed();
        // A network port's address is checked here, so that a wrong one is told like any line.
        const bool badAddress =
            isNetworkAddress(value) && networkTarget(value).kind == PortTarget::Kind::Nothing;
        if (portNo < 1 || badAddress) {
            // Counting goes on past the named ones so the closing line can say how many more there
            // were; five bad lines name three and add "2 more". Line numbers count from 1 and
            // include blank and comment lines.
            if (++notUnderstood <= problemsNamed)
                map.m_problems << QStringLiteral("PORTMAP line %1 is not COMn=<device>, COMn=sim "
                                                 "or COMn=tcp://HOST:PORT: %2")
                                      .arg(i + 1)
                                      .arg(line.left(80));
            continue;
        }
        map.m_entries.insert(portNo, value);
    }
    if (notUnderstood > problemsNamed)
        map.m_problems << QStringLiteral("PORTMAP has %1 more lines like that")
                              .arg(notUnderstood - problemsNamed);
    return map;
}

PortMap PortMap::load(const QDir &dir)
{
    QFile file(dir.filePath(QString::fromLatin1(fileName)));
    // A missing file gives an empty map with no problems, so every port falls back to the system.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        PortMap map;
        map.m_problems << QStringLiteral("PORTMAP cannot be read: %1").arg(file.errorString());
        return map;
    }
    // Only the first readLimit bytes are parsed; a line cut there is parsed as far as it goes.
    return parse(file.read(readLimit));
}

PortTarget PortMap::resolve(int portNo, const QStringList &systemPorts) const
{
    PortTarget target = resolveEntry(portNo, systemPorts);
    // A line that was not understood may well have been meant for this port.
    if (!m_problems.isEmpty())
        target.description += QStringLiteral(" (") + m_problems.join(QStringLiteral("; ")) + u')';
    return target;
}

PortTarget PortMap::resolveEntry(int portNo, const QStringList &systemPorts) const
{
    const QString name = QStringLiteral("COM%1").arg(portNo);
    if (const auto it = m_entries.constFind(portNo); it != m_entries.constEnd()) {
        if (it->compare(QLatin1String(simWord), Qt::CaseInsensitive) == 0)
            return {PortTarget::Kind::Simulator, {}, QStringLiteral("the simulated switcher")};
        if (isNetworkAddress(*it))
            return networkTarget(*it);
        return {PortTarget::Kind::Device, *it, *it};
    }
#ifdef Q_OS_WIN
    Q_UNUSED(systemPorts);
    return {PortTarget::Kind::Device, name, name};
#else
    // Example: with systemPorts {/dev/ttyS0, /dev/ttyUSB0}, COM2 opens /dev/ttyUSB0, and COM3
    // resolves to Nothing with a reason naming 2 serial ports.
    if (portNo >= 1 && portNo <= systemPorts.size()) {
        const QString &path = systemPorts[portNo - 1];
        return {PortTarget::Kind::Device, path, path};
    }
    return {PortTarget::Kind::Nothing,
            {},
            QStringLiteral("nothing: %1 has no line in PORTMAP and the system reports %2")
                .arg(name)
                .arg(systemPorts.isEmpty() ? QStringLiteral("no serial port")
                                           : QStringLiteral("%1 serial port%2")
                                                 .arg(systemPorts.size())
                                                 .arg(systemPorts.size() == 1 ? "" : "s"))};
#endif
}

bool PortMap::isNetworkAddress(const QString &text)
{
    return text.startsWith(QLatin1String(networkScheme), Qt::CaseInsensitive);
}

PortTarget PortMap::networkTarget(const QString &address)
{
    // StrictMode makes QUrl reject malformed input rather than repair it. url.port() is -1 when no
    // port is given, which the range test below rejects.
    const QUrl url(address, QUrl::StrictMode);
    const int port = url.port();
    // Only a bare host and port pass; user info, a path other than "/", a query or a fragment each
    // give Nothing.
    if (!url.isValid() || url.scheme().compare(QStringLiteral("tcp"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty() || port < 1 || port > 65535 || !url.userInfo().isEmpty() ||
        !(url.path().isEmpty() || url.path() == u"/") || url.hasQuery() || url.hasFragment())
        return {PortTarget::Kind::Nothing,
                {},
                QStringLiteral("%1 is not a network port tcp://HOST:PORT (a port 1 to 65535)")
                    .arg(address.left(80))};
    const QString shown =
        QStringLiteral("tcp://%1:%2")
            .arg(url.host().contains(u':') ? u'[' + url.host() + u']' : url.host())
            .arg(port);
    PortTarget target{PortTarget::Kind::Network, shown,
                      QStringLiteral("%1 (a serial device server)").arg(shown)};
    target.host = url.host();
    target.port = quint16(port);
    return target;
}

QStringList PortMap::systemPorts()
{
    QStringList paths;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        paths << info.systemLocation();
    // Natural order, so that ttyUSB2 comes before ttyUSB10.
    const auto key = [](const QString &path) {
        // Splits a path into the text before its trailing digits and their value: /dev/ttyUSB10
        // gives (/dev/ttyUSB, 10), and a path without trailing digits gives its whole text and 0.
        qsizetype digits = path.size();
        while (digits > 0 && path[digits - 1].isDigit())
            --digits;
        return std::pair(path.left(digits), path.mid(digits).toLongLong());
    };
    std::sort(paths.begin(), paths.end(),
              [&](const QString &a, const QString &b) { return key(a) < key(b); });
    return paths;
}
