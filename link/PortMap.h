#pragma once

#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>

// What COMn opens on this machine.
struct PortTarget {
    enum class Kind { Nothing, Device, Simulator };
    Kind kind = Kind::Nothing;
    QString path;        // the device to open, for Kind::Device
    QString description; // for the operator: what the entry opens, or why it opens nothing
};

// The text file PORTMAP in the working directory: lines COMn=<device path> or COMn=sim.
// Blank lines and lines starting with # are ignored; anything else is reported as a problem.
class PortMap {
public:
    static constexpr auto fileName = "PORTMAP";

    static PortMap parse(const QByteArray &content);
    // Reads PORTMAP from the directory; a missing file is an empty map.
    static PortMap load(const QDir &dir);

    // COMn resolves, in this order: its PORTMAP line; on Windows the port named COMn; otherwise
    // the nth of the system's serial ports (device paths in a stable order).
    PortTarget resolve(int portNo, const QStringList &systemPorts) const;
    // Whether COMn has a line of its own, so that resolving it needs no system ports.
    bool maps(int portNo) const { return m_entries.contains(portNo); }

    // Device paths of the serial ports that the system reports, sorted.
    static QStringList systemPorts();

    // Lines that could not be understood, ready to show ("PORTMAP line 3: ..."): the first few,
    // then how many more there are.
    QStringList problems() const { return m_problems; }

private:
    PortTarget resolveEntry(int portNo, const QStringList &systemPorts) const;

    QMap<int, QString> m_entries; // port number -> path, or "sim"
    QStringList m_problems;
};
