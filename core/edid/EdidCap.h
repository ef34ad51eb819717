#pragma once

#include "core/edid/EdidEdit.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The cap of an image: every timing above it goes from every place that names one, and what
// counted, referred to or was sized for the timings that went follows them.
namespace EdidCap {

// The blocks byte 126 counts, capped, with what changed; the checksums of the blocks it changed
// are left to be made right. Or why the cap cannot apply, with no blocks.
struct Capped {
    QByteArray blocks;
    QStringList changes;
    QString refusal;
};

// The image begins with the EDID header and holds every block byte 126 counts.
Capped apply(const QByteArray &image, const EdidEdit::Cap &cap);

} // namespace EdidCap
