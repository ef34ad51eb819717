#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <initializer_list>

// EDIDs of kinds of display an integrator meets behind a matrix, built here byte by byte from
// what the VESA E-EDID, CTA-861 and HDMI publications say such a display carries.
namespace TestDisplays {

struct Display {
    QString id; // "television"
    QByteArray image;
};

// A 4K television with HDMI 2.0: 3840x2160 at 60 Hz preferred, 4:2:0 at 4K60 and 4K50 by the
// capability map, HDR static metadata, BT.2020, an HDMI and an HDMI Forum vendor block, 5.1 and
// 7.1 compressed audio.
QByteArray television();
// An AV receiver: 1080p60 preferred, 4K30 by VIC, HDMI VIC and detailed timing, 7.1 audio with
// seven audio descriptors and Dolby's vendor-specific audio block.
QByteArray receiver();
// An 8K television with HDMI 2.1: four blocks, byte 126 counting one and an HDMI Forum EDID
// extension override first in block 1 counting three; 4K at 120 Hz and 8K in block 2.
QByteArray hdmi21Television();
// A 24-inch 1080p monitor with HDMI and stereo speakers, its four descriptors all in use.
QByteArray monitor();
// A DVI monitor of 1920x1200 with reduced blanking, base block only.
QByteArray dviMonitor();

QList<Display> all();

// An image with a DisplayID extension added: two type I detailed timings, 3840x2160 at 60 Hz
// (preferred) and 1920x1080 at 60 Hz.
QByteArray withDisplayId(const QByteArray &image);

// Helpers for building images.
QByteArray bytes(std::initializer_list<int> values);
// An 18-byte detailed timing; flags 0x1E: separate digital sync, both polarities positive.
QByteArray dtd(int pixelKhz, int ha, int hb, int hfp, int hs, int va, int vb, int vfp, int vs,
               int hmm, int vmm, int flags = 0x1E);
// A display descriptor holding a text (0xFC name, 0xFF serial, 0xFE text): 13 characters at most,
// ended by a line feed and padded with blanks.
QByteArray text(int tag, const QByteArray &value);
// A CTA-861 data block, and one with an extended tag.
QByteArray dataBlock(int tag, const QByteArray &payload);
QByteArray extended(int tag, const QByteArray &payload);
// A CTA-861 extension of revision 3: header flags, data blocks, then detailed timings.
QByteArray cta(int flags, const QByteArray &blocks, const QByteArray &timings);
// Every block's checksum made right.
void seal(QByteArray &image);

} // namespace TestDisplays
