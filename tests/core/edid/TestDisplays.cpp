/*
 * Builds byte-exact EDID images of test displays from their parts. base() lays out the first
 * 128-byte block; dtd(), range() and text() make its 18-byte descriptors; dataBlock(), extended()
 * and cta() make CTA extension blocks. Each display function joins its blocks and then calls
 * seal(), which must come last because it writes each block's checksum over bytes that are already
 * in place. withDisplayId() adds one more block to a finished image and seals again, and all()
 * names four of the displays.
 */
#include "tests/core/edid/TestDisplays.h"

namespace TestDisplays {

namespace {

// The CTA-861 formats as detailed timings, image size in millimetres.
QByteArray dtd2160p60(int hmm, int vmm)
{
    // 3840 + 560 = 4400 pixels per line and 2160 + 90 = 2250 lines, so 594 MHz / (4400 × 2250) =
    // 60 Hz.
    return dtd(594000, 3840, 560, 176, 88, 2160, 90, 8, 10, hmm, vmm);
}
QByteArray dtd2160p30(int hmm, int vmm)
{
    // The same totals at half the clock give 30 Hz.
    return dtd(297000, 3840, 560, 176, 88, 2160, 90, 8, 10, hmm, vmm);
}
QByteArray dtd1080p60(int hmm, int vmm)
{
    // 2200 × 1125 × 60 = 148.5 MHz.
    return dtd(148500, 1920, 280, 88, 44, 1080, 45, 4, 5, hmm, vmm);
}
QByteArray dtd1080i60(int hmm, int vmm)
{
    // Flags 0x9E add bit 7, the interlace flag, so the vertical values count lines per field: 540
    // active and 22 blanking per field.
    return dtd(74250, 1920, 280, 88, 44, 540, 22, 2, 5, hmm, vmm, 0x9E);
}
QByteArray dtd720p60(int hmm, int vmm)
{
    // 1650 × 750 × 60 = 74.25 MHz.
    return dtd(74250, 1280, 370, 110, 40, 720, 30, 5, 5, hmm, vmm);
}
QByteArray dtd480p60(int hmm, int vmm)
{
    // 858 × 525 lines at 27 MHz is about 59.94 Hz. Flags 0x18 are 0x1E without its two polarity
    // bits.
    return dtd(27000, 720, 138, 16, 62, 480, 45, 9, 6, hmm, vmm, 0x18);
}

// Range limits: vertical Hz, horizontal kHz, pixel clock in 10 MHz; default GTF, or range limits
// only (form 1, EDID 1.4).
QByteArray range(int vMin, int vMax, int hMin, int hMax, int clock10, int form = 0)
{
    // Tag 0xFD sits at byte 3, the limits fill bytes 5 to 9 and the form byte is byte 10. A
    // newline and six spaces pad the descriptor to 18 bytes, and every value must fit in one byte.
    return bytes({0, 0, 0, 0xFD, 0, vMin, vMax, hMin, hMax, clock10, form, 0x0A, 0x20, 0x20, 0x20,
                  0x20, 0x20, 0x20});
}

struct Base {
    const char *maker;
    // The product code is stored little-endian in bytes 10 and 11.
    int product;
    quint32 serial;
    // year is the full year, and base() stores it less 1990. revision is the EDID minor version
    // that follows version 1.
    int week, year, revision, input, widthCm, heightCm;
    int established[3];
    QByteArray standard; // up to 16 bytes; the rest unused
    QByteArray descriptors;
    // The number of 128-byte blocks that follow, written to byte 126.
    int extensions;
};

QByteArray base(const Base &b)
{
    // Byte 127 stays zero here until seal() fills it in.
    QByteArray block(128, '\0');
    block.replace(0, 8, bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    // Each letter minus '@' gives 1 to 26 in five bits, packed into 15 bits and stored big-endian.
    // For example "AAA" is 1 << 10 | 1 << 5 | 1 = 0x0421.
    const int id = (b.maker[0] - '@') << 10 | (b.maker[1] - '@') << 5 | (b.maker[2] - '@');
    // The serial is stored little-endian, then come the week, the year less 1990 (2019 becomes
    // 29), version 1 and the revision.
    block.replace(8, 12,
                  bytes({id >> 8, id & 0xFF, b.product & 0xFF, b.product >> 8, int(b.serial & 0xFF),
                         int(b.serial >> 8 & 0xFF), int(b.serial >> 16 & 0xFF), int(b.serial >> 24),
                         b.week, b.year - 1990, 1, b.revision}));
    // Gamma 2.2, DPMS standby/suspend/off, RGB colour, the first timing preferred; sRGB
    // chromaticity.
    block.replace(20, 15,
                  bytes({b.input, b.widthCm, b.heightCm, 0x78, 0xEE, 0xEE, 0x91, 0xA3, 0x54, 0x4C,
                         0x99, 0x26, 0x0F, 0x50, 0x54}));
    block.replace(35, 3, bytes({b.established[0], b.established[1], b.established[2]}));
    // Standard timings fill 16 bytes from byte 38, padded with 0x01 (the unused pair) and cut at
    // 16.
    block.replace(38, 16, b.standard.leftJustified(16, '\x01', true));
    // The four descriptors take 72 bytes from byte 54. Shorter input is zero-filled and longer
    // input is cut.
    block.replace(54, 72, b.descriptors.leftJustified(72, '\0', true));
    block[126] = char(b.extensions);
    return block;
}

} // namespace

// An 18-byte detailed timing; flags 0x1E: separate digital sync, both polarities positive.
QByteArray dtd(int pixelKhz, int ha, int hb, int hfp, int hs, int va, int vb, int vfp, int vs,
               int hmm, int vmm, int flags)
{
    // The pixel clock is stored in 10 kHz units, little-endian: 148500 kHz becomes 14850 = 0x3A02,
    // written as 0x02 then 0x3A.
    const int clock = pixelKhz / 10;
    // Active and blanking counts share an upper-nibble byte: 1920 = 0x780 and 280 = 0x118 give the
    // low bytes 0x80 and 0x18 and the shared byte 0x71. The vertical porch and sync are split
    // between bytes 10 and 11, and the image size is 12 bits in millimetres.
    return bytes({clock & 0xFF, clock >> 8, ha & 0xFF, hb & 0xFF, (ha >> 8) << 4 | hb >> 8,
                  va & 0xFF, vb & 0xFF, (va >> 8) << 4 | vb >> 8, hfp & 0xFF, hs & 0xFF,
                  (vfp & 0x0F) << 4 | (vs & 0x0F),
                  (hfp >> 8) << 6 | (hs >> 8) << 4 | (vfp >> 4) << 2 | vs >> 4, hmm & 0xFF,
                  vmm & 0xFF, (hmm >> 8) << 4 | vmm >> 8, 0, 0, flags});
}

QByteArray text(int tag, const QByteArray &value)
{
    // Text is cut at 13 bytes. A shorter text ends in a newline and is padded with spaces, while
    // one of exactly 13 gets no newline. The tag is byte 3 of the descriptor.
    QByteArray field = value.left(13);
    if (field.size() < 13)
        field += '\n';
    return bytes({0, 0, 0, tag, 0}) + field.leftJustified(13, ' ');
}

QByteArray dataBlock(int tag, const QByteArray &payload)
{
    // The tag fills the top three bits and the length the low five, so a payload must stay within
    // 31 bytes or it spills into the tag.
    return char(tag << 5 | payload.size()) + payload;
}

QByteArray extended(int tag, const QByteArray &payload)
{
    // The extended tag is the first payload byte and is counted in the length: extended(0, {0xCF})
    // gives E2 00 CF.
    return dataBlock(7, char(tag) + payload);
}

QByteArray cta(int flags, const QByteArray &blocks, const QByteArray &timings)
{
    // Byte 2 is the offset where detailed timings begin, that is the four header bytes plus the
    // data blocks. The result is zero-padded to 128 bytes but never cut, so the caller keeps
    // blocks and timings within one block.
    return (bytes({0x02, 0x03, 4 + int(blocks.size()), flags}) + blocks + timings)
        .leftJustified(128, '\0');
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

void seal(QByteArray &image)
{
    // Only whole 128-byte blocks are sealed. A trailing partial block is left alone, and an empty
    // image is left unchanged.
    for (qsizetype block = 0; block + 128 <= image.size(); block += 128) {
        int sum = 0;
        for (int i = 0; i < 127; ++i)
            sum += quint8(image[block + i]);
        // This makes each block sum to 0 mod 256. A sum of 300 leaves 44, so the byte is 212; a
        // sum already at 0 mod 256 gets 0 through the outer modulo.
        image[block + 127] = char((256 - sum % 256) % 256);
    }
}

QByteArray television()
{
    // Two timings, a range and a name make exactly the 72 bytes of four descriptors.
    const QByteArray descriptors = dtd2160p60(1600, 900) + dtd1080p60(1600, 900) +
                                   range(23, 61, 15, 160, 60) + text(0xFC, "TV 4K UHD 65");
    // Tags 2, 1, 4 and 3 are the CTA video, audio, speaker and vendor-specific blocks, and tag 7
    // blocks are built with extended().
    const QByteArray blocks =
        dataBlock(2, bytes({97, 96, 16, 4, 31, 19, 1, 3, 93, 94, 95, 34, 32})) +
        extended(0, bytes({0xCF})) +
        dataBlock(1,
                  bytes({0x09, 0x07, 0x07, 0x15, 0x07, 0x50, 0x57, 0x06, 0x00, 0x3D, 0x06, 0xC0})) +
        dataBlock(4, bytes({0x0F, 0x00, 0x00})) +
        // HDMI: physical address 1.0.0.0, deep colour 36/30 bits and 4:4:4, 300 MHz, HDMI VICs
        // 1 to 3 (4K at 30, 25 and 24 Hz).
        dataBlock(3, bytes({0x03, 0x0C, 0x00, 0x10, 0x00, 0xB8, 0x3C, 0x20, 0x00, 0x60, 0x01, 0x02,
                            0x03})) +
        // HDMI Forum: version 1, 600 MHz, SCDC and scrambling at 340 MHz and below, 4:2:0 in 36
        // and 30 bits.
        dataBlock(3, bytes({0xD8, 0x5D, 0xC4, 0x01, 0x78, 0x88, 0x03})) +
        extended(5, bytes({0xC3, 0x00})) +                   // xvYCC, BT.2020 YCC and RGB
        extended(6, bytes({0x0D, 0x01, 0x70, 0x5A, 0x20})) + // SDR, PQ, HLG
        extended(13, bytes({0x81, 97, 16})) +                // prefers DTD 1, then VICs 97, 16
        extended(15, bytes({0x03}));                         // VICs 97 and 96 also in 4:2:0
    // The base block declares one extension, making a 256-byte image.
    QByteArray image = base({"GSM",
                             0x5B09,
                             0x01010101,
                             12,
                             2020,
                             3,
                             0x80,
                             160,
                             90,
                             {0x21, 0x08, 0x00},
                             bytes({0xD1, 0xC0, 0x81, 0xC0, 0x81, 0x80, 0x95, 0x00}),
                             descriptors,
                             1}) +
                       cta(0xF1, blocks, dtd720p60(1600, 900) + dtd1080i60(1600, 900));
    // Sealing after the blocks are joined lets each checksum cover its block's final bytes.
    seal(image);
    return image;
}

QByteArray receiver()
{
    // The name comes before the range here, and an empty standard list leaves all eight pairs
    // unused.
    const QByteArray descriptors = dtd1080p60(1600, 900) + dtd2160p30(1600, 900) +
                                   text(0xFC, "AV RECEIVER") + range(23, 61, 15, 68, 30);
    const QByteArray blocks =
        dataBlock(2, bytes({0x90, 4, 31, 19, 5, 20, 1, 3, 18, 93, 94, 95, 98, 32, 33, 34})) +
        dataBlock(1, bytes({
                         0x0F, 0x7F, 0x07, // LPCM 8 ch, 32 to 192 kHz
                         0x15, 0x07, 0x50, // AC-3 6 ch
                         0x3D, 0x1E, 0xC0, // DTS 6 ch
                         0x57, 0x06, 0x00, // E-AC-3 8 ch
                         0x5F, 0x7E, 0x01, // DTS-HD 8 ch
                         0x67, 0x54, 0x00, // MAT 8 ch
                         0x4D, 0x02, 0x00, // One Bit Audio 6 ch
                     })) +
        dataBlock(4, bytes({0x4F, 0x00, 0x00})) + // 7.1
        // HDMI: 1.0.0.0, deep colour, 300 MHz, HDMI VICs 1 to 4.
        dataBlock(3, bytes({0x03, 0x0C, 0x00, 0x10, 0x00, 0xB8, 0x3C, 0x20, 0x00, 0x80, 0x01, 0x02,
                            0x03, 0x04})) +
        extended(0, bytes({0xCF})) + extended(5, bytes({0xC0, 0x00})) +
        extended(6, bytes({0x05, 0x01})) +
        // Dolby's vendor-specific audio block (OUI 00-D0-46): version 1, with a height speaker
        // zone, as an Atmos receiver gives it.
        extended(17, bytes({0x46, 0xD0, 0x00, 0x40, 0x00}));
    QByteArray image = base({"DON",
                             0x0030,
                             0,
                             20,
                             2019,
                             3,
                             0x80,
                             160,
                             90,
                             {0x21, 0x08, 0x00},
                             {},
                             descriptors,
                             1}) +
                       cta(0xF1, blocks, dtd720p60(1600, 900));
    seal(image);
    return image;
}

QByteArray hdmi21Television()
{
    // The range allows up to 255 kHz horizontally and a pixel clock of 120 × 10 = 1200 MHz.
    const QByteArray descriptors = dtd2160p60(1600, 900) + dtd1080p60(1600, 900) +
                                   range(23, 121, 15, 255, 120) + text(0xFC, "TV 8K HDMI21");
    // Block 1: the override first, as HDMI 2.1 places it, then what an HDMI 2.0 source reads.
    const QByteArray first =
        extended(0x78, bytes({3})) + // three extension blocks
        dataBlock(2, bytes({97, 96, 16, 4, 31, 19, 1, 3, 93, 94, 95})) +
        extended(0, bytes({0xCF})) + dataBlock(1, bytes({0x09, 0x07, 0x07})) +
        dataBlock(4, bytes({0x01, 0x00, 0x00})) +
        // HDMI: 1.0.0.0, deep colour 36/30 bits, 340 MHz.
        dataBlock(3, bytes({0x03, 0x0C, 0x00, 0x10, 0x00, 0x38, 0x44})) +
        // HDMI Forum sink capability: version 1, 600 MHz, SCDC, FRL up to 12 Gbit/s on 4 lanes.
        extended(0x79, bytes({0x00, 0x00, 0x01, 0x78, 0x80, 0x60})) +
        extended(5, bytes({0xC0, 0x00})) + extended(6, bytes({0x0D, 0x01}));
    // Block 2: the HDMI 2.1 formats, 4K at 100 and 120 Hz and 8K at 60 Hz, 8K in 4:2:0 only.
    const QByteArray second = dataBlock(2, bytes({117, 118})) + extended(14, bytes({199}));
    // Block 3: a further timing.
    QByteArray image = base({"GSM",
                             0x8B21,
                             0x01010101,
                             10,
                             2023,
                             3,
                             0x80,
                             160,
                             90,
                             {0x21, 0x08, 0x00},
                             bytes({0xD1, 0xC0, 0x81, 0xC0, 0x81, 0x80}),
                             descriptors,
                             1}) +
                       cta(0xF1, first, dtd720p60(1600, 900)) + cta(0xF1, second, {}) +
                       cta(0xF1, {}, dtd1080i60(1600, 900));
    // The image is four blocks, and seal() fills all four checksums.
    seal(image);
    return image;
}

QByteArray monitor()
{
    // An image size of 527 × 296 mm matches the 53 × 30 cm in the base block.
    const QByteArray descriptors = dtd1080p60(527, 296) + text(0xFF, "CFV9N99T0ABL") +
                                   range(49, 76, 28, 83, 17) + text(0xFC, "DELL S2419H");
    const QByteArray blocks = dataBlock(2, bytes({0x90, 4, 3, 2, 1, 5, 31, 19, 20, 18, 17})) +
                              dataBlock(1, bytes({0x09, 0x07, 0x07})) +
                              dataBlock(4, bytes({0x01, 0x00, 0x00})) +
                              dataBlock(3, bytes({0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 0x22})) +
                              extended(0, bytes({0xCA})); // IT and CE formats underscanned
    QByteArray image =
        base({"DEL",
              0xD0EA,
              0,
              43,
              2019,
              3,
              0x80,
              53,
              30,
              {0xA5, 0x4B, 0x00},
              bytes({0x81, 0x80, 0x95, 0x00, 0xB3, 0x00, 0x81, 0xC0, 0xD1, 0xC0, 0x71, 0x4F}),
              descriptors,
              1}) +
        cta(0xF1, blocks, dtd720p60(527, 296) + dtd1080i60(527, 296) + dtd480p60(527, 296));
    seal(image);
    return image;
}

QByteArray dviMonitor()
{
    // A 1920 × 1200 timing of its own comes first, then two texts and a range-limits-only
    // descriptor (form 1) as EDID 1.4 allows, with revision 4 set below.
    const QByteArray descriptors = dtd(154000, 1920, 160, 48, 32, 1200, 35, 3, 6, 518, 324, 0x1A) +
                                   text(0xFF, "YMYH13CN0K5L") + text(0xFC, "DELL U2412M") +
                                   range(49, 61, 30, 83, 17, 0x01);
    QByteArray image = base({"DEL",
                             0xA07A,
                             0x3232334C,
                             36,
                             2013,
                             4,
                             0xA1,
                             52,
                             32,
                             {0x21, 0x08, 0x00},
                             bytes({0xD1, 0xC0, 0x81, 0x80, 0xA9, 0x40, 0xB3, 0x00}),
                             descriptors,
                             0});
    // With no extensions the image is a single block.
    seal(image);
    return image;
}

QByteArray withDisplayId(const QByteArray &image)
{
    // Each field one less than its value; the clock in 10 kHz units; offsets with the sync
    // polarity in bit 15.
    const QByteArray timings = bytes({0x07, 0xE8, 0x00, 0x84, 0xFF, 0x0E, 0x2F, 0x02, 0xAF, 0x80,
                                      0x57, 0x00, 0x6F, 0x08, 0x59, 0x00, 0x07, 0x80, 0x09, 0x00}) +
                               bytes({0x01, 0x3A, 0x00, 0x04, 0x7F, 0x07, 0x17, 0x01, 0x57, 0x80,
                                      0x2B, 0x00, 0x37, 0x04, 0x2C, 0x00, 0x03, 0x80, 0x04, 0x00});
    // A three-byte block header whose last byte is the payload length, which is 40 bytes for the
    // two 20-byte records.
    const QByteArray block = bytes({0x03, 0x00, int(timings.size())}) + timings;
    QByteArray section = bytes({0x12, int(block.size()), 0x00, 0x00}) + block;
    // The section's own checksum makes the sum of all its bytes, checksum included, 0 mod 256.
    int sum = 0;
    for (const char c : section)
        sum += quint8(c);
    section += char((256 - sum % 256) % 256);
    // Only the blocks that byte 126 declares are kept, so a count of 1 gives 256 bytes.
    QByteArray out = image.left((1 + quint8(image[126])) * 128);
    // Raising the count changes the base block, which is why the whole image is sealed again
    // below.
    out[126] = char(quint8(out[126]) + 1);
    // The 0x70 tag byte leads the new block, and zeros fill it to 128 bytes.
    out += (char(0x70) + section).leftJustified(128, '\0');
    seal(out);
    return out;
}

QList<Display> all()
{
    // Each display is paired with the short name tests refer to it by.
    return {{QStringLiteral("television"), television()},
            {QStringLiteral("receiver"), receiver()},
            {QStringLiteral("monitor"), monitor()},
            {QStringLiteral("dvi"), dviMonitor()}};
}

} // namespace TestDisplays
