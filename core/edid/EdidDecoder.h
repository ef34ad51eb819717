#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What the bytes of an EDID say: the base block, CTA-861 extensions and the kinds of the other
// blocks, as values and as a report to read, with every problem found. A pure function of the
// bytes: any input is decoded as far as it goes, never read out of range.
namespace EdidDecoder {

// A detailed timing.
struct Timing {
    int pixelClockKhz = 0;
    int hActive = 0, hBlank = 0, hFrontPorch = 0, hSync = 0, hBorder = 0;
    int vActive = 0, vBlank = 0, vFrontPorch = 0, vSync = 0, vBorder = 0; // per field if interlaced
    int hImageMm = 0, vImageMm = 0;
    bool interlaced = false;
    QString sync; // "+hsync -vsync", "analog composite", ...
    // The frame's height: twice the field's when interlaced.
    int height() const { return interlaced ? 2 * vActive : vActive; }
    // Frames (fields when interlaced) a second; 0 for a timing that cannot run. A field of an
    // interlaced timing is half a line longer than vActive + vBlank: 1920x1080i at 74.25 MHz is
    // 60.000 Hz.
    double refreshHz() const;
};

// A short audio descriptor.
struct Audio {
    QString format;
    int channels = 0;
    QList<double> ratesKhz;
    QList<int> bits; // linear PCM
    int maxKbps = 0; // compressed formats that give one
};

struct Cta {
    int revision = 0;
    bool underscan = false, basicAudio = false, ycbcr444 = false, ycbcr422 = false;
    int nativeTimings = 0;
    QList<int> vics;       // in the order of the video data blocks
    QList<int> nativeVics; // those marked native
    QList<Audio> audio;
    QString physicalAddress; // "a.b.c.d", empty without an HDMI vendor block
    int maxTmdsMhz = 0;      // 0: not given
    QStringList hdrEotfs;
    QList<int> ycbcr420Vics;
};

struct Block {
    QString kind; // "base", "cta", "block map", "displayid", "unknown", "filler"
    int tag = 0;  // the extension tag (byte 0); 0 for the base block
    bool checksumOk = false;
};

struct Info {
    bool headerOk = false;
    QString manufacturer; // three letters
    int productCode = 0;
    quint32 serial = 0;
    std::optional<QString> name;
    QString version; // "1.3"
    int year = 0;    // of manufacture, or the model year
    bool modelYear = false;
    int week = 0;
    int extensions = 0; // byte 126
    // The count of an HDMI Forum EDID extension override (first in block 1), which stands for
    // byte 126 where a sink has more than two blocks; 0 without one.
    int extensionOverride = 0;
    QList<Block> blocks;
    bool checksumsOk = false; // of every block but filler
    std::optional<Timing> preferred;
    std::optional<Cta> cta; // the first CTA-861 extension
    // Every finding, in the order of the report; each is a failure or a warning. Failures are
    // what makes an image no usable EDID: a wrong header or checksum, a block that runs past its
    // end, a truncated image, a timing that cannot be. The rest are warnings: what a conformity
    // check names but sources and sinks get past.
    QStringList problems;
    QStringList failures;
    QStringList warnings;
    QStringList report; // the readable report, a line each
};

// Every whole 128-byte block of the bytes; a shorter tail is named as a failure. Blocks past those
// that byte 126 counts are filler (a base block alone in the switcher's 256 bytes): kind
// "filler", never a finding.
Info decode(const QByteArray &bytes);

// The report's lines as one text.
QString reportText(const Info &info);
// The fields a script wants, as tavrelctl prints them.
QJsonObject toJson(const Info &info);

// The format of a short audio descriptor by its code (0 to 15): "Linear PCM", "AC-3", ...
QString audioFormatName(int code);

// The standard video format of a VIC, "3840x2160p 60 Hz 16:9"; empty for a VIC that has none.
QString vicName(int vic);

} // namespace EdidDecoder
