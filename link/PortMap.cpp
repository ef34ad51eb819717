/*
 * Reads the PORTMAP text, maps COM numbers to device paths or to the simulator, and turns a COM
 * number into a PortTarget. load reads at most readLimit bytes and hands them to parse, which
 * fills the entry map and the list of problem lines. resolve looks in that map first, then falls
 * back on the platform's own port naming. It appends any problems to the description, so the
 * operator sees them wherever a port is opened.
 */
#include "link/PortMap.h"

#include <QFile>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>

namespace {
// A PORTMAP is a handful of lines; anything beyond this is not read.
constexpr qint64 readLimit = 64 * 1024;
constexpr auto simWord = "sim";
// Lines not understood that are named one by one; a file full of junk would otherwise make a
// reason too long to show.
constexpr qsizetype problemsNamed = 3;
} // namespace

PortMap PortMap::parse(const QByteArray &content)
{
    // One to three digits, then the rest of the line: "com12 = /dev/ttyUSB0" gives port 12 and
    // "/dev/ttyUSB0", while "COM1234=x" does not match at all.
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
        // A line that does not match and a "COM0" line both give 0, so both count as not
        // understood.
        const int portNo = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (portNo < 1) {
            // Only the first problemsNamed bad lines are named, each cut to 80 characters; the
            // count goes on. Line numbers start at 1 and include blank and comment lines.
            if (++notUnderstood <= problemsNamed)
                map.m_problems << QStringLiteral(
                                      "PORTMAP line %1 is not COMn=<device> or COMn=sim: %2")
                                      .arg(i + 1)
                                      .arg(line.left(80));
            continue;
        }
        // A later line for the same port replaces the earlier one.
        map.m_entries.insert(portNo, match.captured(2).trimmed());
    }
    // With five bad lines, three are named and this adds "PORTMAP has 2 more lines like that".
    if (notUnderstood > problemsNamed)
        map.m_problems << QStringLiteral("PORTMAP has %1 more lines like that")
                              .arg(notUnderstood - problemsNamed);
    return map;
}

PortMap PortMap::load(const QDir &dir)
{
    QFile file(dir.filePath(QString::fromLatin1(fileName)));
    // No file means no entries and no problems, so every port falls through to the system's
    // naming.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        PortMap map;
        map.m_problems << QStringLiteral("PORTMAP cannot be read: %1").arg(file.errorString());
        return map;
    }
    // A line cut off at the read limit is parsed as it stands.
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
        // "sim" in any case selects the simulator, which needs no path.
        if (it->compare(QLatin1String(simWord), Qt::CaseInsensitive) == 0)
            return {PortTarget::Kind::Simulator, {}, QStringLiteral("the simulated switcher")};
        return {PortTarget::Kind::Device, *it, *it};
    }
#ifdef Q_OS_WIN
    Q_UNUSED(systemPorts);
    // On Windows an unmapped COMn opens the port of that name, and the system list is not
    // consulted.
    return {PortTarget::Kind::Device, name, name};
#else
    // Elsewhere COMn is the nth system port: COM2 with ["/dev/ttyS0", "/dev/ttyUSB0"] opens
    // /dev/ttyUSB0, and COM3 opens nothing.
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

QStringList PortMap::systemPorts()
{
    QStringList paths;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        paths << info.systemLocation();
    // Natural order, so that ttyUSB2 comes before ttyUSB10.
    const auto key = [](const QString &path) {
        qsizetype digits = path.size();
        while (digits > 0 && path[digits - 1].isDigit())
            --digits;
        return std::pair(path.left(digits), path.mid(digits).toLongLong());
    };
    std::sort(paths.begin(), paths.end(),
              [&](const QString &a, const QString &b) { return key(a) < key(b); });
    return paths;
}
