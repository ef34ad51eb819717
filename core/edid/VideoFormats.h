#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// The video formats an EDID names: the CTA-861 formats by VIC with their full standard timing,
// the HDMI VICs, the VESA DMT timings behind the established and standard timings, and the
// 18-byte detailed timing descriptor made from any of them.
namespace VideoFormats {

// A timing in full. For an interlaced format the height is the frame's (1080 for 1080i) and the
// vertical porches and sync are those of one field, as a detailed timing gives them; each field
// is half a line longer than height / 2 + vFront + vSync + vBack, so the frame has vTotalFrame()
// lines (1125 for 1080i). VIC 39 alone has fields of whole lines (625, and 1250 to the frame).
struct Format {
    int vic = 0; // the CTA-861 VIC; 0 for a format that has none
    int dmt = 0; // the VESA DMT ID; 0 for a format that has none
    int width = 0, height = 0;
    bool interlaced = false;
    double hz = 0;         // frames a second, fields when interlaced, at pixelClockKhz: 60.000
    int nominalHz = 0;     // the rate the format is named by: 60
    int pixelClockKhz = 0; // at hz; a 59.94 Hz variant of a VIC runs at this / 1.001
    int hFront = 0, hSync = 0, hBack = 0;
    int vFront = 0, vSync = 0, vBack = 0; // per field when interlaced
    bool hsyncPositive = false, vsyncPositive = false;
    const char *aspect = ""; // the picture's aspect: "16:9", "64:27", "256:135", "4:3"

    int hTotal() const { return width + hFront + hSync + hBack; }
    // The lines of one field (of the frame when progressive), as a detailed timing counts them.
    int vActiveField() const { return interlaced ? height / 2 : height; }
    int vTotalField() const { return vActiveField() + vFront + vSync + vBack; }
    // The lines of a frame: both fields and the half line each adds when interlaced.
    int vTotalFrame() const
    {
        return interlaced ? 2 * vTotalField() + (vic == 39 ? 0 : 1) : vTotalField();
    }
};

// A format of CTA-861 by VIC (1 to 127, 193 to 219); nullptr for any other number.
const Format *byVic(int vic);
// "3840x2160p 60 Hz 16:9"; empty for a VIC that has none.
QString vicName(int vic);
// Every VIC whose timing this is, at its rate or at its rate / 1.001 (VICs 2 and 3 share a
// timing and differ only in aspect); empty for none. Compares the active size, interlace, the
// blanking and the rate within 0.1 %.
QList<int> vicsOfTiming(const Format &timing);

// The HDMI VICs 1 to 4 of an HDMI vendor data block are the VICs 95, 94, 93 and 98.
int vicOfHdmiVic(int hdmiVic); // 0 for a reserved HDMI VIC
int hdmiVicOfVic(int vic);     // 0 for a VIC that has no HDMI VIC

// A mode named by an established or a standard timing: the active size and the nominal rate.
struct Mode {
    int width = 0, height = 0;
    double hz = 0;
    bool interlaced = false;
};

// The 17 established timings of bytes 35 to 37 of the base block, in the order of their bits.
struct Established {
    int byte = 0;    // 35, 36 or 37
    quint8 mask = 0; // the bit within the byte
    Mode mode;
};
const QList<Established> &establishedTimings();
// The modes whose bits are set in bytes 35, 36 and 37.
QList<Mode> established(quint8 b35, quint8 b36, quint8 b37);

// The mode of a 2-byte standard timing; nullopt for an unused code (01 01, 00 00). The aspect
// code 0 means 1:1 before EDID 1.3 and 16:10 from it.
std::optional<Mode> standardTiming(quint8 b1, quint8 b2, int edidMinor);
// The two bytes of a standard timing for a width, height and rate; nullopt when none can name it
// (the width is no multiple of 8 in 256 to 2288, the aspect none of 16:10, 4:3, 5:4, 16:9, the
// rate outside 60 to 123).
std::optional<std::pair<quint8, quint8>> standardTimingBytes(int width, int height, int hz,
                                                             int edidMinor);

// The VESA timing of a mode that an established or a standard timing names (the DMT, or the IBM
// and Apple modes of the established timings), matched by size, interlace and nominal rate;
// nullptr when the table does not hold it.
const Format *dmtOfMode(const Mode &mode);
// 1920x1200 at 59.95 Hz with reduced blanking (DMT 0x44), the native timing of many monitors.
const Format &dmt1920x1200Rb();

// Whether a detailed timing descriptor can hold a format: its clock up to 655.35 MHz, its active
// size and blanking up to 4095, its front porch and sync up to 1023 pixels and 63 lines. Many
// formats of CTA-861 do not fit (3840x2160 at 24 Hz has a front porch of 1276 pixels).
bool fitsDetailedTiming(const Format &format);
// An 18-byte detailed timing descriptor of a format with its image size in millimetres: separate
// digital sync with the format's polarities, the pixel clock rounded to 10 kHz; empty for a
// format that does not fit.
QByteArray detailedTiming(const Format &format, int hImageMm, int vImageMm);
// The format an 18-byte detailed timing descriptor gives (vic and dmt 0, aspect ""), with its
// image size when asked; nullopt for a display descriptor or a timing that cannot be (no
// clock, no active or blanking pixels, fewer than 18 bytes).
std::optional<Format> fromDetailedTiming(QByteArrayView descriptor, int *hImageMm = nullptr,
                                         int *vImageMm = nullptr);

} // namespace VideoFormats
