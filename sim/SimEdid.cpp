#include "sim/SimEdid.h"

#include <algorithm>
#include <numeric>

namespace SimEdid {

namespace {

// Sets the last byte of a 128-byte block so that the block sums to a multiple of 256.
void seal(quint8 *block)
{
    const int sum = std::accumulate(block, block + 127, 0);
    block[127] = quint8((256 - sum % 256) % 256);
}

} // namespace

Block sample()
{
    Block edid{};
    quint8 *base = edid.data();
    const quint8 header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), base);
    // Manufacturer "TVR", product 0x2412, serial 1, week 12 of 2024, EDID 1.3.
    const quint8 identity[] = {0x52, 0xD2, 0x12, 0x24, 0x01, 0x00,
                               0x00, 0x00, 0x0C, 0x22, 0x01, 0x03};
    std::copy(std::begin(identity), std::end(identity), base + 8);
    // Digital input, 53 x 30 cm, gamma 2.2, RGB, preferred timing in the first descriptor.
    const quint8 basics[] = {0x80, 0x35, 0x1E, 0x78, 0x0A};
    std::copy(std::begin(basics), std::end(basics), base + 20);
    const quint8 chroma[] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
    std::copy(std::begin(chroma), std::end(chroma), base + 25);
    base[35] = 0x21; // established timings: 640 x 480 and 800 x 600 at 60 Hz
    base[36] = 0x08;
    std::fill(base + 38, base + 54, 0x01); // no standard timings
    base[38] = 0xD1;                       // 1920 x 1080 at 60 Hz
    base[39] = 0xC0;
    // Detailed timing: 1920 x 1080 at 60 Hz, 148.5 MHz.
    const quint8 timing[] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                             0x2C, 0x45, 0x00, 0x13, 0x2B, 0x21, 0x00, 0x00, 0x1E};
    std::copy(std::begin(timing), std::end(timing), base + 54);
    // Range limits and the monitor's name.
    const quint8 range[] = {0x00, 0x00, 0x00, 0xFD, 0x00, 0x38, 0x4B, 0x1E, 0x53,
                            0x11, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    std::copy(std::begin(range), std::end(range), base + 72);
    const quint8 name[] = {0x00, 0x00, 0x00, 0xFC, 0x00, 'T', 'a',  'v',  'r',
                           'e',  'l',  ' ',  'S',  'i',  'm', 0x0A, 0x20, 0x20};
    std::copy(std::begin(name), std::end(name), base + 90);
    const quint8 dummy[] = {0x00, 0x00, 0x00, 0x10, 0x00};
    std::copy(std::begin(dummy), std::end(dummy), base + 108);
    base[126] = 1; // one extension block
    seal(base);

    // CTA-861 extension: a video data block with 1080p60 (native) and 720p60, basic audio, no
    // detailed timings.
    quint8 *cta = base + 128;
    const quint8 extension[] = {0x02, 0x03, 0x07, 0x40, 0x42, 0x90, 0x04};
    std::copy(std::begin(extension), std::end(extension), cta);
    seal(cta);
    return edid;
}

} // namespace SimEdid
