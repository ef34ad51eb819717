#pragma once

#include "core/edid/EdidData.h"
#include "core/ir/IrTableFile.h"
#include "core/modes/ModeValues.h"
#include "core/routing/Names.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <optional>

// Everything a switcher holds that the panel can read or set, in one file: the routes, the
// switching mode, debug setting and UTP wiring, the IR code table and the EDID of each HDMI input,
// and the operator's names of the inputs and outputs. The IP setting cannot be read from the
// device; a file may carry one to set.
//
// The file is UTF-8 JSON:
//   "format": "tavrel-snapshot", "version": 2 (version 1, without "names", is read too)
//   "taken": ISO 8601 time, "port": the port it came from
//   "routes": the input of each output 1 to 8, 0 where unknown
//   "mode": "normal" | "quick", "debug": true | false, "wiring": 1 or 2 wires for each output
//   "ir": the 81 codes as the IR editor shows them
//   "edid": for each HDMI input, the 256 bytes in hexadecimal, or null where it was not read
//   "ip": {"dhcp": true} | {"address": "A.B.C.D"} | null, with "ipNote" saying why it is null
//   "names": {"inputs": [8 texts], "outputs": [8 texts]}, "" where one has no name
// A part that was not read is null (or missing).
struct Snapshot {
    // The version written, and the oldest one read.
    static constexpr int version = 2;
    static constexpr int oldestVersion = 1;
    static inline const QString format = QStringLiteral("tavrel-snapshot");
    static inline const QString fileFilter = QStringLiteral("Tavrel snapshot(*.json)");
    // No snapshot comes near this; a larger file is not one.
    static constexpr qint64 largest = 1024 * 1024;

    struct Ip {
        bool dhcp = true;
        QString address; // dotted, when not dhcp
        bool operator==(const Ip &) const = default;
    };

    QDateTime taken;
    QString port;
    std::optional<std::array<int, 8>> routes;
    std::optional<bool> quick;
    std::optional<bool> debugOn;
    std::optional<ModeValues::Wiring> wiring;
    std::optional<IrTableFile::Table> ir;
    std::array<std::optional<EdidData::Image>, 8> edid;
    std::optional<Ip> ip;
    std::optional<Names> names;

    // What the switcher holds, without when and where it was taken: two switchers set up alike
    // give equal contents.
    bool sameContent(const Snapshot &other) const;

    QByteArray toJson() const;
    // The snapshot a file's content holds; nothing, with the reason naming the field at fault,
    // when anything in it is malformed, out of range or of another version.
    static std::optional<Snapshot> fromJson(const QByteArray &content, QString *why);

    // Replaces the file as a whole, or leaves it untouched and says why not.
    bool write(const QString &path, QString *why) const;
    static std::optional<Snapshot> read(const QString &path, QString *why);
};
