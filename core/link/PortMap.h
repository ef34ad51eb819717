#pragma once

#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>

// What COMn opens on this machine.
struct PortTarget {
    enum class Kind { Nothing, Device, Simulator, Network };
    PortTarget() = default;
    PortTarget(Kind kind, QString path, QString description)
        : kind(kind)
        , path(std::move(path))
        , description(std::move(description))
    {
    }

    Kind kind = Kind::Nothing;
    QString path; // the device to open, for Kind::Device; the address as written, for Network
    QString description; // for the operator: what the entry opens, or why it opens nothing
    QString host;        // for Kind::Network: a serial device server's raw TCP port
    quint16 port = 0;
};

// The text file PORTMAP in the working directory: lines COMn=<device path>, COMn=sim, or
// COMn=tcp://HOST:PORT for a serial device server's raw TCP port.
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

    // What tcp://HOST:PORT opens (an IPv6 address in brackets); Kind::Nothing, with the reason
    // as its description, when the address is not one.
    static PortTarget networkTarget(const QString &address);
    static bool isNetworkAddress(const QString &text);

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
