/*
 * Decodes an EDID image into an Info record and a line-by-line report, marking each problem as a
 * failure or a warning. decode builds a Decoder, whose run cuts the bytes into whole 128-byte
 * blocks and classifies them. It then decodes the base block, each counted extension, and finally
 * the checks across the whole image. Along the way the Decoder gathers shared state: the timings
 * offered, the first range limits, the video data blocks' VICs, and per-CTA-block notes in
 * m_block. ctaConformity and acrossBlocks read that state, so they must run only after the blocks
 * they judge. reportText and toJson only format a finished Info.
 */
#include "core/edid/EdidDecoder.h"

#include "core/edid/EdidCodec.h"
#include "core/edid/VideoFormats.h"
#include "core/link/Protocol.h"

#include <QJsonArray>
#include <QMap>
#include <algorithm>
#include <array>
#include <cmath>

namespace EdidDecoder {

namespace {

using EdidCodec::blockSize;

// The formats of short audio descriptors, by their code.
const char *const audioFormats[16] = {
    "reserved",
    "Linear PCM",
    "AC-3",
    "MPEG-1 (layers 1 and 2)",
    "MP3",
    "MPEG-2 multichannel",
    "AAC LC",
    "DTS",
    "ATRAC",
    "One Bit Audio",
    "Enhanced AC-3",
    "DTS-HD",
    "MAT (Dolby TrueHD)",
    "DST",
    "WMA Pro",
    "extended",
};

QString hex2(int value)
{
    // The value is masked to its low byte first, so -1 gives "FF" and 0x1A5 gives "A5".
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

// The deep colour depths of three flag bits, the 48-bit one highest ("36/30"); empty for none.
QString deepColour(int flags, int bit48)
{
    QStringList depths;
    // bit48 is the mask for the 48-bit flag and is shifted right each step: with 0x40, the masks
    // 0x40, 0x20 and 0x10 test 48, 36 and 30 bits. Flags 0x60 give "48/36".
    for (const int depth : {48, 36, 30}) {
        if (flags & bit48)
            depths << QString::number(depth);
        bit48 >>= 1;
    }
    return depths.join(u'/');
}

// The decoder's state: the bytes, where it is, and what it has said so far.
class Decoder {
public:
    // The Decoder works on its own copy, which run truncates to whole blocks.
    explicit Decoder(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    Info run();

private:
    int at(int offset) const
    {
        // As with EdidCodec::at, any offset outside the bytes gives 0, so the fields of a short
        // image decode as zeros.
        return offset >= 0 && offset < m_bytes.size() ? static_cast<quint8>(m_bytes[offset]) : 0;
    }
    QByteArray slice(int offset, int length) const
    {
        // A negative length becomes 0. Otherwise mid() would return the rest of the image for a
        // block too short for its fixed header.
        return m_bytes.mid(offset, std::max(0, length));
    }
    void say(const QString &line) { m_info.report << line; }
    // A finding that makes the image unusable: it is no EDID, or no sink could read it as one.
    void failure(const QString &line)
    {
        // Each failure goes into three lists: problems for the total, failures for its own tally,
        // and report in the order found.
        m_info.problems << line;
        m_info.failures << line;
        m_info.report << QStringLiteral("  Failure: ") + line;
    }
    // Anything else found: what a conformity check names but a source and a sink get past.
    void warning(const QString &line)
    {
        m_info.problems << line;
        m_info.warnings << line;
        m_info.report << QStringLiteral("  Warning: ") + line;
    }

    void base();
    void descriptor(int number);
    std::optional<Timing> detailedTiming(int offset, const QString &where);
    QString text(int offset, const QString &what);
    void extension(int index);
    void cta(int index);
    void ctaBlock(int offset, int tag, int length, Cta &cta);
    void vendorBlock(int offset, int length, Cta &cta, bool extended);
    void forumBlock(int payload, int length, Cta &cta);
    void extendedBlock(int offset, int length, Cta &cta);
    void offer(const QString &what, const VideoFormats::Format &format, bool ycbcr420Only = false);
    void offerVic(int vic, bool ycbcr420Only = false);
    void ctaConformity(const Cta &cta);
    void acrossBlocks();

    QByteArray m_bytes;
    Info m_info;
    QList<int> m_svds; // the video data blocks' VICs in order, for the 4:2:0 capability map
    // Set by the first display name descriptor. A later one only warns and never replaces
    // m_info.name.
    bool m_sawName = false;

    // A timing the image offers, wherever it names it: what the range limits must cover and the
    // maximum TMDS clock must carry.
    struct Offered {
        QString what; // "VIC 97", "Descriptor 1", "Established timing 640x480 60 Hz"
        // Checked against the range limits' maximum pixel clock and against the maximum TMDS
        // clock.
        int pixelClockKhz = 0;
        double hz = 0;
        // The line rate in kHz: the pixel clock divided by the horizontal total.
        double lineKhz = 0;
        bool ycbcr420Only = false; // sent only in YCbCr 4:2:0, at half the TMDS clock
    };
    QList<Offered> m_offered;
    struct Range {
        QString where;
        // The rates in Hz and kHz after the range descriptor's +255 offsets are applied, and the
        // clock in MHz.
        int vMin = 0, vMax = 0, hMin = 0, hMax = 0, maxClockMhz = 0;
    };
    // Only the first range limits descriptor whose ranges are not inverted is kept.
    std::optional<Range> m_range;
    int m_detailedTimings = 0; // of the base block and the CTA blocks so far
    // Set by any HDMI vendor data block, for the version check in acrossBlocks.
    bool m_hdmiVendorBlock = false;
    // What the data blocks of the CTA block being decoded say, for the checks at its end.
    struct CtaBlocks {
        // Reset at the start of each CTA block by cta(), so these lists never mix blocks.
        QList<int> videoVics;    // of the video data blocks, repeats kept
        QList<int> ycbcr420Only; // of the YCbCr 4:2:0 video data blocks
        QList<int> hdmiVics;
        QStringList order; // "hdmi", "forum" or "other", a word per data block
        bool videoCapability = false;
        bool audio = false;
    } m_block;
};

QString timingLine(const Timing &t)
{
    // Only front porch, sync and blanking are stored, so each back porch is derived. Blanking 280,
    // front porch 88 and sync 44 give a back porch of 148.
    return QStringLiteral("%1x%2%3 %4 Hz, pixel clock %5 MHz; horizontal %6 front porch, %7 sync, "
                          "%8 back porch; vertical %9 front porch, %10 sync, %11 back porch; "
                          "%12; image %13 x %14 mm")
        .arg(t.hActive)
        .arg(t.height())
        .arg(t.interlaced ? u"i" : u"")
        .arg(t.refreshHz(), 0, 'f', 3)
        .arg(t.pixelClockKhz / 1000.0, 0, 'f', 2)
        .arg(t.hFrontPorch)
        .arg(t.hSync)
        .arg(t.hBlank - t.hFrontPorch - t.hSync)
        .arg(t.vFrontPorch)
        .arg(t.vSync)
        .arg(t.vBlank - t.vFrontPorch - t.vSync)
        .arg(t.sync)
        .arg(t.hImageMm)
        .arg(t.vImageMm);
}

Info Decoder::run()
{
    // Integer division drops a trailing partial block. Its size is reported, and the truncate
    // below removes it, so every later offset lies within whole blocks.
    const int whole = int(m_bytes.size() / blockSize);
    if (m_bytes.size() % blockSize != 0)
        failure(QStringLiteral("%1 bytes are no whole number of 128-byte blocks; the last %2 are "
                               "not decoded.")
                    .arg(m_bytes.size())
                    .arg(m_bytes.size() % blockSize));
    // Without 128 bytes there is nothing to decode, so Info is returned with this one failure.
    if (whole == 0) {
        failure(QStringLiteral("There is no 128-byte base block."));
        return m_info;
    }
    m_bytes.truncate(qsizetype(whole) * blockSize);
    // Any size other than exactly two blocks gets a note, which is not counted as a problem.
    if (m_bytes.size() != 2 * blockSize)
        say(QStringLiteral(
                "Note: %1 block%2 (%3 bytes); an input of the switcher takes 256 bytes%4.")
                .arg(whole)
                .arg(whole == 1 ? "" : "s")
                .arg(m_bytes.size())
                .arg(whole > 2 ? QStringLiteral(": the edit Fit (tavrelctl edid edit --fit) keeps "
                                                "the first two blocks")
                               : QString()));

    // Byte 126 says how many blocks the image has, unless the first extension begins with an
    // HDMI Forum EDID extension override, which says it for sinks of more than two blocks; what
    // follows them is filler, as after a base block alone in the switcher's 256 bytes.
    m_info.extensionOverride = EdidCodec::overrideCount(m_bytes);
    // A nonzero override count replaces byte 126 as the count of extensions.
    const int claimed =
        m_info.extensionOverride ? m_info.extensionOverride : EdidCodec::extensionCount(m_bytes);
    // The count is capped at the blocks present. Byte 126 = 3 in a 256-byte image gives counted 2,
    // and the shortfall is reported as a failure at the end.
    const int counted = std::min(whole, claimed + 1);
    m_info.checksumsOk = true;
    for (int index = 0; index < whole; ++index) {
        Block block;
        block.checksumOk = EdidCodec::checksumOk(m_bytes, index);
        // Only counted blocks affect checksumsOk. Filler blocks still record their own checksum
        // state.
        if (index < counted)
            m_info.checksumsOk = m_info.checksumsOk && block.checksumOk;
        if (index == 0) {
            block.kind = QStringLiteral("base");
        } else if (index >= counted) {
            block.kind = QStringLiteral("filler");
        } else {
            block.tag = EdidCodec::extensionTag(m_bytes, index);
            switch (block.tag) {
            case EdidCodec::ctaTag:
                block.kind = QStringLiteral("cta");
                break;
            case EdidCodec::blockMapTag:
                block.kind = QStringLiteral("block map");
                break;
            case EdidCodec::displayIdTag:
                block.kind = QStringLiteral("displayid");
                break;
            default:
                block.kind = QStringLiteral("unknown");
            }
        }
        m_info.blocks << block;
    }

    // The base block runs first because it fills m_detailedTimings, m_range and preferred, which
    // ctaConformity and acrossBlocks then read.
    base();
    // Only counted blocks are decoded, so filler never reaches extension().
    for (int index = 1; index < counted; ++index)
        extension(index);
    if (counted < whole)
        say(QStringLiteral("Block%1 %2%3: filler after the %4 block%5 that byte 126 counts")
                .arg(whole - counted == 1 ? "" : "s")
                .arg(counted)
                .arg(whole - counted == 1 ? QString() : QStringLiteral(" to %1").arg(whole - 1))
                .arg(counted)
                .arg(counted == 1 ? "" : "s"));
    // This runs after every block, when all offered timings, the first range limits and the first
    // CTA summary are known.
    acrossBlocks();

    // Checksum failures come after the content, and only for counted blocks.
    for (int index = 0; index < counted; ++index) {
        if (m_info.blocks[index].checksumOk)
            continue;
        failure(QStringLiteral("Block %1 (%2): its checksum byte is %3; it should be %4.")
                    .arg(index)
                    .arg(m_info.blocks[index].kind)
                    .arg(hex2(at(index * blockSize + 127)))
                    .arg(hex2(EdidCodec::checksum(m_bytes, index))));
    }
    // m_info.extensions is byte 126, set in base(). It is checked against the blocks present even
    // when the override decided the count.
    if (m_info.extensions > whole - 1)
        failure(QStringLiteral("Byte 126 counts %1 extension block%2; the image holds %3.")
                    .arg(m_info.extensions)
                    .arg(m_info.extensions == 1 ? "" : "s")
                    .arg(whole - 1));
    // An override count above the blocks present would make a source read past the image.
    if (m_info.extensionOverride > whole - 1)
        failure(QStringLiteral("The HDMI Forum EDID extension override counts %1 extension "
                               "block%2; the image holds %3, so a source that reads them reads "
                               "past its end. The edit Fit removes the override.")
                    .arg(m_info.extensionOverride)
                    .arg(m_info.extensionOverride == 1 ? "" : "s")
                    .arg(whole - 1));
    return m_info;
}

void Decoder::base()
{
    // A wrong header is a failure, but decoding goes on, so the report still shows what the bytes
    // would mean.
    m_info.headerOk = m_bytes.startsWith(EdidCodec::header());
    say(QStringLiteral("Block 0, base EDID:"));
    if (!m_info.headerOk)
        failure(QStringLiteral("The base block does not begin with the EDID header 00 FF FF FF FF "
                               "FF FF 00 (it begins %1).")
                    .arg(hexBytes(slice(0, 8))));

    // Bytes 8 and 9, high byte first, hold three 5-bit letters where 1 is A. 0x0443 gives 1, 2 and
    // 3, so "ABC".
    const int id = at(8) << 8 | at(9);
    for (const int shift : {10, 5, 0}) {
        const int letter = (id >> shift) & 0x1F;
        m_info.manufacturer += letter >= 1 && letter <= 26 ? QChar(u'A' + letter - 1) : QChar(u'?');
    }
    // Bit 15 must be 0 and each letter must lie in 1 to 26. Anything else shows as ? and warns.
    if (m_info.manufacturer.contains(u'?') || (id & 0x8000))
        warning(QStringLiteral("The manufacturer ID %1 %2 is not three letters.")
                    .arg(hex2(at(8)), hex2(at(9))));
    // The product code and the serial number are both stored low byte first.
    m_info.productCode = at(10) | at(11) << 8;
    m_info.serial =
        quint32(at(12)) | quint32(at(13)) << 8 | quint32(at(14)) << 16 | quint32(at(15)) << 24;
    say(QStringLiteral("  Manufacturer: %1, product code %2 (0x%3), serial number %4")
            .arg(m_info.manufacturer)
            .arg(m_info.productCode)
            .arg(QStringLiteral("%1").arg(m_info.productCode, 4, 16, QLatin1Char('0')).toUpper())
            .arg(m_info.serial));
    m_info.week = at(16);
    // Byte 17 counts years from 1990.
    m_info.year = at(17) + 1990;
    // Week 0xFF marks byte 17 as a model year. The week is then stored as 0, so the JSON shows no
    // week.
    m_info.modelYear = m_info.week == 0xFF;
    if (m_info.modelYear) {
        m_info.week = 0;
        say(QStringLiteral("  Model year: %1").arg(m_info.year));
    } else if (m_info.week == 0) {
        say(QStringLiteral("  Made in %1").arg(m_info.year));
    } else {
        say(QStringLiteral("  Made in week %1 of %2").arg(m_info.week).arg(m_info.year));
        // Weeks 1 to 54 are accepted. Week 0 means no week was given and is handled above.
        if (m_info.week > 54)
            warning(QStringLiteral("Week %1 of manufacture is a reserved value.").arg(m_info.week));
    }
    m_info.version = QStringLiteral("%1.%2").arg(at(18)).arg(at(19));
    say(QStringLiteral("  EDID version %1").arg(m_info.version));
    if (at(18) != 1)
        warning(
            QStringLiteral("EDID version %1 is not one this decoder knows.").arg(m_info.version));

    const int input = at(20);
    if (input & 0x80) {
        static const char *const depths[8] = {"undefined", "6", "8", "10", "12", "14", "16", ""};
        static const char *const interfaces[6] = {"undefined", "DVI",  "HDMI-a",
                                                  "HDMI-b",    "MDDI", "DisplayPort"};
        // Bits 4 to 6 index the depths and bits 0 to 3 the interfaces. Depth code 7 prints as an
        // empty text and warns.
        const int depth = (input >> 4) & 7;
        const int kind = input & 0x0F;
        say(QStringLiteral("  Digital input, %1 bits per colour, interface %2")
                .arg(QLatin1String(depths[depth]))
                .arg(kind < 6 ? QLatin1String(interfaces[kind]) : QLatin1String("reserved")));
        if (depth == 7)
            warning(QStringLiteral("The colour bit depth code 7 is reserved."));
        if (kind >= 6)
            warning(QStringLiteral("The digital interface code %1 is reserved.").arg(kind));
    } else {
        say(QStringLiteral("  Analog input"));
        warning(QStringLiteral("The input is analog; a sink on HDMI or DVI has a digital one."));
    }
    // When both bytes are set they give the size in cm. One byte alone is an aspect ratio stored
    // as ratio × 100 − 99: a width byte of 79 gives (79 + 99) / 100 = 1.78, landscape.
    if (at(21) && at(22))
        say(QStringLiteral("  Screen size: %1 x %2 cm").arg(at(21)).arg(at(22)));
    else if (at(21))
        say(QStringLiteral("  Aspect ratio: %1 (landscape)").arg((at(21) + 99) / 100.0, 0, 'f', 2));
    else if (at(22))
        say(QStringLiteral("  Aspect ratio: %1 (portrait)").arg(100.0 / (at(22) + 99), 0, 'f', 2));
    else
        say(QStringLiteral("  Screen size: variable or unknown"));
    // 0xFF means the gamma is given elsewhere. Otherwise gamma is (byte + 100) / 100, so 120 gives
    // 2.20.
    if (at(23) == 0xFF)
        say(QStringLiteral("  Gamma: given in an extension"));
    else
        say(QStringLiteral("  Gamma: %1").arg((at(23) + 100) / 100.0, 0, 'f', 2));
    const int features = at(24);
    QStringList supported;
    if (features & 0x80)
        supported << QStringLiteral("standby");
    if (features & 0x40)
        supported << QStringLiteral("suspend");
    if (features & 0x20)
        supported << QStringLiteral("active off");
    if (features & 0x04)
        supported << QStringLiteral("sRGB is the default colour space");
    if (features & 0x02)
        supported << QStringLiteral("the first detailed timing is preferred");
    if (features & 0x01)
        supported << QStringLiteral("continuous frequency");
    say(QStringLiteral("  Features: %1")
            .arg(supported.isEmpty() ? QStringLiteral("none")
                                     : supported.join(QStringLiteral(", "))));
    // Each coordinate has 10 bits: 8 high bits from its own byte and 2 low bits from byte 25 or 26
    // at the given shift, over 1024. High byte 0xA0 with low bits 2 gives 642 / 1024 = 0.6270.
    const auto chroma = [&](int high, int low, int shift) {
        return ((at(high) << 2) | ((at(low) >> shift) & 3)) / 1024.0;
    };
    say(QStringLiteral("  Chromaticity: red %1, %2; green %3, %4; blue %5, %6; white %7, %8")
            .arg(chroma(27, 25, 6), 0, 'f', 4)
            .arg(chroma(28, 25, 4), 0, 'f', 4)
            .arg(chroma(29, 25, 2), 0, 'f', 4)
            .arg(chroma(30, 25, 0), 0, 'f', 4)
            .arg(chroma(31, 26, 6), 0, 'f', 4)
            .arg(chroma(32, 26, 4), 0, 'f', 4)
            .arg(chroma(33, 26, 2), 0, 'f', 4)
            .arg(chroma(34, 26, 0), 0, 'f', 4));

    const auto modeName = [](const VideoFormats::Mode &mode) {
        return QStringLiteral("%1x%2%3 %4 Hz")
            .arg(mode.width)
            .arg(mode.height)
            .arg(mode.interlaced ? u"i" : u"")
            .arg(mode.hz);
    };
    // Only modes that have a DMT format are offered for the range and TMDS checks. Other modes are
    // only listed.
    const auto offerMode = [&](const QString &what, const VideoFormats::Mode &mode) {
        if (const VideoFormats::Format *format = VideoFormats::dmtOfMode(mode))
            offer(QStringLiteral("%1 %2").arg(what, modeName(mode)), *format);
    };
    QStringList modes;
    for (const VideoFormats::Mode &mode : VideoFormats::established(at(35), at(36), at(37))) {
        modes << modeName(mode);
        offerMode(QStringLiteral("Established timing"), mode);
    }
    say(QStringLiteral("  Established timings: %1")
            .arg(modes.isEmpty() ? QStringLiteral("none") : modes.join(QStringLiteral(", "))));
    // Bit 5 of byte 35 is 640x480 at 60 Hz.
    if (!(at(35) & 0x20))
        warning(QStringLiteral("The established timing 640x480 at 60 Hz, which every digital sink "
                               "takes, is not set."));

    QStringList standard;
    for (int i = 0; i < 8; ++i) {
        // Each standard timing is a byte pair from byte 38 onward. Pairs for which standardTiming
        // returns nothing are skipped.
        const auto mode = VideoFormats::standardTiming(
            quint8(at(38 + 2 * i)), quint8(at(39 + 2 * i)), at(18) == 1 ? at(19) : 3);
        if (!mode)
            continue;
        standard << modeName(*mode);
        offerMode(QStringLiteral("Standard timing"), *mode);
    }
    say(QStringLiteral("  Standard timings: %1")
            .arg(standard.isEmpty() ? QStringLiteral("none")
                                    : standard.join(QStringLiteral(", "))));

    for (int i = 0; i < EdidCodec::descriptorCount; ++i)
        descriptor(i + 1);
    // preferred is set only from a valid timing in descriptor 1, so this warns only when
    // descriptor 1 is a display descriptor. An invalid timing there has already failed.
    if (!m_info.preferred && !EdidCodec::isTimingDescriptor(EdidCodec::baseDescriptors(m_bytes)[0]))
        warning(QStringLiteral("Descriptor 1 is no detailed timing: the first detailed timing is "
                               "the preferred one."));
    // These three requirements are checked for version 1.3 only.
    if (at(18) == 1 && at(19) == 3) {
        if (!(at(24) & 0x02))
            warning(QStringLiteral("Byte 24 does not mark the first detailed timing as the "
                                   "preferred one, as EDID 1.3 requires."));
        if (!m_sawName)
            warning(QStringLiteral("There is no display name descriptor, which EDID 1.3 "
                                   "requires."));
        if (!m_range)
            warning(QStringLiteral("There is no range limits descriptor, which EDID 1.3 "
                                   "requires."));
    }

    // Byte 126 is stored as read, whatever the override or the blocks present say.
    m_info.extensions = at(126);
    say(QStringLiteral("  Extension blocks: %1").arg(m_info.extensions));
    say(QStringLiteral("  Checksum: %1 (%2)")
            .arg(hex2(at(127)))
            .arg(m_info.blocks.value(0).checksumOk ? QStringLiteral("right")
                                                   : QStringLiteral("wrong")));
}

std::optional<Timing> Decoder::detailedTiming(int o, const QString &where)
{
    Timing t;
    // Bytes 0 and 1, low byte first, hold the pixel clock in 10 kHz units. 02 3A gives 0x3A02 =
    // 14850, so 148500 kHz.
    t.pixelClockKhz = (at(o) | at(o + 1) << 8) * 10;
    // Each 12-bit size takes its low 8 bits from its own byte and its high 4 from a nibble of byte
    // 4 or byte 7. 0x80 with high nibble 7 gives 0x780 = 1920.
    t.hActive = at(o + 2) | (at(o + 4) & 0xF0) << 4;
    t.hBlank = at(o + 3) | (at(o + 4) & 0x0F) << 8;
    t.vActive = at(o + 5) | (at(o + 7) & 0xF0) << 4;
    t.vBlank = at(o + 6) | (at(o + 7) & 0x0F) << 8;
    // Byte 11 holds two high bits for each porch and sync. The vertical fields are 6 bits, with
    // their low 4 bits in the nibbles of byte 10.
    t.hFrontPorch = at(o + 8) | (at(o + 11) & 0xC0) << 2;
    t.hSync = at(o + 9) | (at(o + 11) & 0x30) << 4;
    t.vFrontPorch = (at(o + 10) >> 4) | (at(o + 11) & 0x0C) << 2;
    t.vSync = (at(o + 10) & 0x0F) | (at(o + 11) & 0x03) << 4;
    t.hImageMm = at(o + 12) | (at(o + 14) & 0xF0) << 4;
    t.vImageMm = at(o + 13) | (at(o + 14) & 0x0F) << 8;
    t.hBorder = at(o + 15);
    t.vBorder = at(o + 16);
    const int flags = at(o + 17);
    t.interlaced = flags & 0x80;
    // When bits 3 and 4 are both set, sync is digital separate, and bits 1 and 2 give the
    // horizontal and vertical polarity.
    if ((flags & 0x18) == 0x18)
        t.sync = QStringLiteral("%1hsync %2vsync")
                     .arg(QChar(flags & 0x02 ? u'+' : u'-'))
                     .arg(QChar(flags & 0x04 ? u'+' : u'-'));
    else if ((flags & 0x18) == 0x10)
        t.sync = QStringLiteral("digital composite sync");
    else
        t.sync = QStringLiteral("analog composite sync");
    say(QStringLiteral("  %1: %2").arg(where, timingLine(t)));
    // A timing without active or blanking pixels is no format. Returning nullopt keeps it out of
    // m_info.preferred, and nothing is counted or offered.
    if (t.hActive == 0 || t.vActive == 0 || t.hBlank == 0 || t.vBlank == 0) {
        failure(
            QStringLiteral("%1 has no active or no blanking pixels: it is no timing.").arg(where));
        return std::nullopt;
    }
    // Overlapping porch and sync is also a failure. The timing is still returned, so descriptor 1
    // stays preferred, but it is neither counted nor offered.
    if (t.hFrontPorch + t.hSync > t.hBlank || t.vFrontPorch + t.vSync > t.vBlank) {
        failure(QStringLiteral("%1: front porch and sync run past the blanking.").arg(where));
        return t;
    }
    // Counted for the native-timings check in ctaConformity, across the base block and the CTA
    // blocks decoded so far.
    ++m_detailedTimings;
    if (const auto format = VideoFormats::fromDetailedTiming(QByteArrayView(slice(o, 18))))
        offer(where, *format);
    // The image size in millimetres against the screen size in centimetres of bytes 21 and 22.
    const int widthCm = at(21);
    const int heightCm = at(22);
    // Compared only when both sizes are known, with up to 10 mm either way allowed. 530 x 300 mm
    // against 52 x 29 cm passes at exactly 10 mm each.
    if (widthCm && heightCm && t.hImageMm && t.vImageMm &&
        (std::abs(t.hImageMm - 10 * widthCm) > 10 || std::abs(t.vImageMm - 10 * heightCm) > 10))
        warning(QStringLiteral("%1: the image size of %2 x %3 mm does not agree with the screen "
                               "size of %4 x %5 cm.")
                    .arg(where)
                    .arg(t.hImageMm)
                    .arg(t.vImageMm)
                    .arg(widthCm)
                    .arg(heightCm));
    return t;
}

QString Decoder::text(int offset, const QString &what)
{
    // Up to 13 characters, ended by a line feed and padded with blanks when shorter.
    QString value;
    int end = 13;
    for (int i = 0; i < 13; ++i) {
        // The text begins at byte 5, after the descriptor's 5-byte header.
        const int c = at(offset + 5 + i);
        if (c == 0x0A) {
            end = i;
            break;
        }
        if (c < 0x20 || c > 0x7E)
            warning(QStringLiteral("The %1 holds the byte %2, which is no printable character.")
                        .arg(what, hex2(c)));
        // A non-printable byte shows as ? and warns each time it occurs.
        value += QChar(c >= 0x20 && c <= 0x7E ? c : u'?');
    }
    // After a line feed at position end, every later position must be a blank, and only the first
    // bad one warns. Without a line feed, end stays 13 and nothing is checked.
    for (int i = end + 1; i < 13; ++i)
        if (at(offset + 5 + i) != 0x20) {
            warning(QStringLiteral("The %1 is not padded with blanks after its end.").arg(what));
            break;
        }
    // trimmed() removes the blank padding and any surrounding spaces from the value.
    return value.trimmed();
}

void Decoder::descriptor(int number)
{
    const int o = EdidCodec::descriptorOffset(number - 1);
    const QByteArray bytes = slice(o, EdidCodec::descriptorSize);
    const QString where = QStringLiteral("Descriptor %1").arg(number);
    if (EdidCodec::isTimingDescriptor(bytes)) {
        const auto timing = detailedTiming(o, where + QStringLiteral(", detailed timing"));
        // Only a valid timing in descriptor 1 becomes the preferred timing.
        if (number == 1 && timing)
            m_info.preferred = timing;
        return;
    }
    const int tag = EdidCodec::descriptorTag(bytes);
    switch (tag) {
    case 0xFC: {
        const QString name = text(o, QStringLiteral("display name"));
        say(QStringLiteral("  %1, display name: %2").arg(where, name));
        if (name.isEmpty())
            warning(QStringLiteral("%1: the display name is empty.").arg(where));
        if (m_sawName)
            warning(QStringLiteral("The display name is given twice; a name has 13 characters at "
                                   "most."));
        // The first name is the one kept; a second name only warns.
        if (!m_sawName)
            m_info.name = name;
        m_sawName = true;
        break;
    }
    case 0xFF:
        say(QStringLiteral("  %1, serial number: %2")
                .arg(where, text(o, QStringLiteral("serial number text"))));
        break;
    case 0xFE:
        say(QStringLiteral("  %1, text: %2").arg(where, text(o, QStringLiteral("text"))));
        break;
    case 0xFD: {
        const int offsets = at(o + 4);
        // Bits 0 to 3 of byte 4 add 255 to the vertical minimum, vertical maximum, horizontal
        // minimum and horizontal maximum. A byte of 200 with its flag set gives 455.
        const int vMin = at(o + 5) + (offsets & 0x01 ? 255 : 0);
        const int vMax = at(o + 6) + (offsets & 0x02 ? 255 : 0);
        const int hMin = at(o + 7) + (offsets & 0x04 ? 255 : 0);
        const int hMax = at(o + 8) + (offsets & 0x08 ? 255 : 0);
        static const QMap<int, QString> forms{{0x00, QStringLiteral("default GTF")},
                                              {0x01, QStringLiteral("range limits only")},
                                              {0x02, QStringLiteral("secondary GTF")},
                                              {0x04, QStringLiteral("CVT")}};
        // Byte 10 selects the timing form; a code missing from forms prints as reserved and warns.
        const int form = at(o + 10);
        say(QStringLiteral("  %1, range limits: %2-%3 Hz vertical, %4-%5 kHz horizontal, pixel "
                           "clock up to %6 MHz, %7")
                .arg(where)
                .arg(vMin)
                .arg(vMax)
                .arg(hMin)
                .arg(hMax)
                .arg(at(o + 9) * 10)
                .arg(forms.value(form, QStringLiteral("reserved timing form %1").arg(hex2(form)))));
        if (!forms.contains(form))
            warning(QStringLiteral("%1: the timing form %2 of the range limits is reserved.")
                        .arg(where, hex2(form)));
        // An inverted range warns and is not kept. Otherwise only the first range limits
        // descriptor is kept, with byte 9 in 10 MHz units, and later ones are only listed.
        if (vMin > vMax || hMin > hMax)
            warning(QStringLiteral("%1: a range limit's lowest value is above its highest.")
                        .arg(where));
        else if (!m_range)
            m_range = Range{where, vMin, vMax, hMin, hMax, at(o + 9) * 10};
        break;
    }
    case 0x10:
        say(QStringLiteral("  %1: dummy").arg(where));
        break;
    case 0xFB:
        say(QStringLiteral("  %1: colour point data").arg(where));
        break;
    case 0xFA:
        say(QStringLiteral("  %1: more standard timings").arg(where));
        break;
    case 0xF9:
        say(QStringLiteral("  %1: colour management data").arg(where));
        break;
    case 0xF8:
        say(QStringLiteral("  %1: CVT timing codes").arg(where));
        break;
    case 0xF7:
        say(QStringLiteral("  %1: established timings III").arg(where));
        break;
    default:
        // Tags 0 to 0x0F are manufacturer descriptors, and an all-zero payload warns in favour of
        // a dummy. Tags 0x11 to 0xF6 reach the reserved branch.
        if (tag <= 0x0F) {
            say(QStringLiteral("  %1: manufacturer data %2")
                    .arg(where, hexBytes(slice(o + 4, 14))));
            if (slice(o + 4, 14).count('\0') == 14)
                warning(QStringLiteral("%1 is empty: a spare descriptor is a dummy one (tag 10).")
                            .arg(where));
        } else
            warning(QStringLiteral("%1 has the reserved tag %2.").arg(where, hex2(tag)));
    }
}

void Decoder::extension(int index)
{
    const int o = index * blockSize;
    const Block &block = m_info.blocks[index];
    // run() already read the tag, and only counted blocks arrive here.
    switch (block.tag) {
    case EdidCodec::ctaTag:
        say(QStringLiteral("Block %1, CTA-861 extension:").arg(index));
        cta(index);
        return;
    case EdidCodec::blockMapTag:
        // Bytes 1 to 126 are dumped, leaving out the tag byte and the checksum.
        say(QStringLiteral("Block %1, block map: %2").arg(index).arg(hexBytes(slice(o + 1, 126))));
        return;
    case EdidCodec::displayIdTag:
        say(QStringLiteral("Block %1, DisplayID: %2").arg(index).arg(hexBytes(slice(o + 1, 126))));
        return;
    default: {
        // Known tags get a name in the report. Any other tag prints as an unknown extension, with
        // no warning.
        static const QMap<int, QString> names{{0x10, QStringLiteral("video timing block")},
                                              {0x40, QStringLiteral("display information")},
                                              {0x50, QStringLiteral("localized strings")},
                                              {0x60, QStringLiteral("digital packet video link")},
                                              {0xFF, QStringLiteral("manufacturer's block")}};
        say(QStringLiteral("Block %1, %2 (tag %3): %4")
                .arg(index)
                .arg(names.value(block.tag, QStringLiteral("unknown extension")))
                .arg(hex2(block.tag))
                .arg(hexBytes(slice(o + 1, 126))));
    }
    }
}

void Decoder::cta(int index)
{
    const int o = index * blockSize;
    // Splitting comes from EdidCodec, so decoding and editing agree on where each data block and
    // timing begins.
    const EdidCodec::Cta parts = EdidCodec::parseCta(m_bytes, index);
    Cta cta;
    cta.revision = parts.revision;
    const int flags = parts.flags;
    say(QStringLiteral("  Revision %1").arg(cta.revision));
    // m_block is reset for each CTA block, while m_svds keeps VICs across blocks for the 4:2:0
    // capability map.
    m_block = {};
    if (cta.revision < 1 || cta.revision > 3)
        warning(
            QStringLiteral("CTA-861 revision %1 is not one this decoder knows.").arg(cta.revision));
    else if (cta.revision < 3)
        warning(QStringLiteral("CTA-861 revision %1 has no data blocks; a sink gives revision 3.")
                    .arg(cta.revision));
    // The byte 3 flags are decoded from revision 2 onward, with the low four bits counting native
    // timings.
    if (cta.revision >= 2) {
        cta.underscan = flags & 0x80;
        cta.basicAudio = flags & 0x40;
        cta.ycbcr444 = flags & 0x20;
        cta.ycbcr422 = flags & 0x10;
        cta.nativeTimings = flags & 0x0F;
        say(QStringLiteral("  Underscan %1, basic audio %2, YCbCr 4:4:4 %3, YCbCr 4:2:2 %4, %5 "
                           "native detailed timing%6")
                .arg(cta.underscan ? u"yes" : u"no", cta.basicAudio ? u"yes" : u"no",
                     cta.ycbcr444 ? u"yes" : u"no", cta.ycbcr422 ? u"yes" : u"no")
                .arg(cta.nativeTimings)
                .arg(cta.nativeTimings == 1 ? "" : "s"));
    }
    if (parts.offsetOutside())
        failure(QStringLiteral("The CTA-861 extension says its timings begin at byte %1, outside "
                               "its block.")
                    .arg(parts.offset));
    // The data blocks stand one after another from byte 4, the timings from the offset.
    int p = 4;
    for (const QByteArray &block : parts.blocks) {
        ctaBlock(o + p + 1, EdidCodec::tagOf(block), int(block.size()) - 1, cta);
        p += int(block.size());
    }
    // The blocks before the overrun are already decoded; the overrunning one is only named, with
    // the tag and length of its header.
    if (parts.overrun >= 0) {
        const int header = at(o + parts.overrun);
        failure(QStringLiteral("A CTA data block at byte %1 (tag %2, %3 bytes) runs past the data "
                               "block collection, which ends at byte %4.")
                    .arg(parts.overrun)
                    .arg(header >> 5)
                    .arg(header & 0x1F)
                    .arg(parts.collectionEnd()));
    }
    // Timings are decoded from the offset and numbered from 1 within this block. They also count
    // toward m_detailedTimings.
    for (int i = 0; i < int(parts.dtds.size()); ++i)
        detailedTiming(o + parts.offset + EdidCodec::descriptorSize * i,
                       QStringLiteral("Detailed timing %1").arg(i + 1));
    // The conformity rules concern data blocks, which only revision 3 has.
    if (cta.revision >= 3)
        ctaConformity(cta);
    // Only the first CTA block's summary goes into Info, and with it the maximum TMDS clock that
    // acrossBlocks uses. Later blocks are reported but not kept.
    if (!m_info.cta)
        m_info.cta = cta;
}

void Decoder::ctaBlock(int o, int tag, int length, Cta &cta)
{
    switch (tag) {
    case 1: { // audio
        say(QStringLiteral("  Audio data block:"));
        m_block.audio = true;
        m_block.order << QStringLiteral("other");
        // Short audio descriptors are 3 bytes each. Leftover bytes warn, and the loop bound skips
        // them.
        if (length % 3)
            warning(QStringLiteral("An audio data block of %1 bytes holds no whole number of "
                                   "3-byte descriptors.")
                        .arg(length));
        static const double rates[7] = {32, 44.1, 48, 88.2, 96, 176.4, 192};
        for (int p = 0; p + 3 <= length; p += 3) {
            Audio audio;
            // Byte 0 holds the format code in bits 3 to 6 and the channel count minus one in bits
            // 0 to 2. Byte 1 holds one bit per sample rate, from 32 kHz upward.
            const int code = (at(o + p) >> 3) & 0x0F;
            audio.format = QLatin1String(audioFormats[code]);
            audio.channels = (at(o + p) & 7) + 1;
            for (int bit = 0; bit < 7; ++bit)
                if (at(o + p + 1) & (1 << bit))
                    audio.ratesKhz << rates[bit];
            QString detail;
            // The third byte gives bit depths for Linear PCM, and a maximum bit rate in 8 kbit/s
            // steps for codes 2 to 8: 0x30 gives 384 kbit/s. Other codes leave it undecoded.
            if (code == 1) {
                for (int bit = 0; bit < 3; ++bit)
                    if (at(o + p + 2) & (1 << bit))
                        audio.bits << std::array{16, 20, 24}[size_t(bit)];
                QStringList bits;
                for (const int b : audio.bits)
                    bits << QString::number(b);
                detail = QStringLiteral(", %1 bits").arg(bits.join(u'/'));
            } else if (code >= 2 && code <= 8) {
                audio.maxKbps = at(o + p + 2) * 8;
                detail = QStringLiteral(", up to %1 kbit/s").arg(audio.maxKbps);
            }
            if (code == 0)
                warning(QStringLiteral("An audio descriptor has the reserved format code 0."));
            QStringList rateTexts;
            for (const double rate : audio.ratesKhz)
                rateTexts << QString::number(rate);
            say(QStringLiteral("    %1, %2 channels, %3 kHz%4")
                    .arg(audio.format)
                    .arg(audio.channels)
                    .arg(rateTexts.join(u'/'), detail));
            cta.audio << audio;
        }
        return;
    }
    case 2: { // video
        say(QStringLiteral("  Video data block:"));
        m_block.order << QStringLiteral("other");
        for (int p = 0; p < length; ++p) {
            const int svd = at(o + p);
            int vic = svd;
            bool native = false;
            // Values 129 to 192 mark a native format with bit 7, and the VIC is the low seven
            // bits, so 144 gives native VIC 16.
            if (svd >= 129 && svd <= 192) {
                vic = svd & 0x7F;
                native = true;
            }
            // The values 0, 128, 254 and 255 are reserved and skipped entirely. They are not
            // offered, listed or mapped.
            if (svd == 0 || svd == 128 || svd >= 254) {
                warning(QStringLiteral("A short video descriptor holds the reserved value %1.")
                            .arg(svd));
                continue;
            }
            // VICs are kept in order across all video data blocks, so bit i of a capability map
            // refers to the i-th one.
            m_svds << vic;
            m_block.videoVics << vic;
            offerVic(vic);
            cta.vics << vic;
            if (native)
                cta.nativeVics << vic;
            const QString name = vicName(vic);
            say(QStringLiteral("    VIC %1: %2%3")
                    .arg(vic, 3)
                    .arg(name.isEmpty() ? QStringLiteral("(no standard format)") : name)
                    .arg(native ? QStringLiteral(" (native)") : QString()));
        }
        return;
    }
    case 3:
        vendorBlock(o, length, cta, false);
        return;
    case 4: { // speaker allocation
        m_block.order << QStringLiteral("other");
        static const char *const speakers[16] = {
            "FL/FR",   "LFE", "FC",  "RL/RR", "RC",    "FLC/FRC", "RLC/RRC", "FLW/FRW",
            "FLH/FRH", "TC",  "FCH", nullptr, nullptr, nullptr,   nullptr,   nullptr};
        QStringList present;
        // Only bits 0 to 10 of the first two payload bytes are read, so the null entries of the
        // table are never used.
        for (int bit = 0; bit < 11; ++bit)
            if (at(o + bit / 8) & (1 << (bit % 8)))
                present << QLatin1String(speakers[bit]);
        say(QStringLiteral("  Speaker allocation: %1")
                .arg(present.isEmpty() ? QStringLiteral("none") : present.join(u' ')));
        return;
    }
    case 7:
        // Every extended block goes into the order as "other", whatever it holds.
        m_block.order << QStringLiteral("other");
        extendedBlock(o, length, cta);
        return;
    default:
        m_block.order << QStringLiteral("other");
        say(QStringLiteral("  Data block, tag %1, %2 bytes: %3")
                .arg(tag)
                .arg(length)
                .arg(hexBytes(slice(o, length))));
        if (tag == 0)
            warning(QStringLiteral("A CTA data block has the reserved tag 0."));
    }
}

void Decoder::vendorBlock(int o, int length, Cta &cta, bool extended)
{
    // The OUI sits in the first three payload bytes, low byte first. It is -1 when the block is
    // too short, which matches no known OUI.
    const int oui = length < 3 ? -1 : at(o) | at(o + 1) << 8 | at(o + 2) << 16;
    // The order entry is pushed before the length check, so even a short vendor block keeps its
    // place for the Forum-after-HDMI rule.
    if (!extended)
        m_block.order << (oui == 0x000C03   ? QStringLiteral("hdmi")
                          : oui == 0xC45DD8 ? QStringLiteral("forum")
                                            : QStringLiteral("other"));
    if (length < 3) {
        warning(QStringLiteral("A vendor data block of %1 bytes is too short for its OUI.")
                    .arg(length));
        return;
    }
    const QString ouiText =
        QStringLiteral("%1-%2-%3").arg(hex2(oui >> 16), hex2(oui >> 8), hex2(oui));
    if (!extended && oui == 0x000C03) {
        say(QStringLiteral("  HDMI vendor data block:"));
        m_hdmiVendorBlock = true;
        if (length < 5) {
            warning(QStringLiteral("The HDMI vendor data block is too short for its physical "
                                   "address."));
            return;
        }
        // Bytes 3 and 4 are read as four nibbles a.b.c.d, so 10 00 gives 1.0.0.0.
        cta.physicalAddress = QStringLiteral("%1.%2.%3.%4")
                                  .arg(at(o + 3) >> 4)
                                  .arg(at(o + 3) & 0x0F)
                                  .arg(at(o + 4) >> 4)
                                  .arg(at(o + 4) & 0x0F);
        say(QStringLiteral("    Physical address: %1").arg(cta.physicalAddress));
        // Byte 5 holds the deep colour bits 4 to 6, the 4:4:4 flag in bit 3 and the packet flag in
        // bit 7.
        if (length >= 6) {
            const int f = at(o + 5);
            const QString deep = deepColour(f, 0x40);
            say(QStringLiteral("    Deep colour: %1%2%3")
                    .arg(deep.isEmpty() ? QStringLiteral("none") : deep + QStringLiteral(" bits"))
                    .arg(f & 0x08 ? QStringLiteral(", also in YCbCr 4:4:4") : QString())
                    .arg(f & 0x80 ? QStringLiteral("; ACP, ISRC1 and ISRC2 packets") : QString()));
        }
        if (length >= 7 && at(o + 6)) {
            // Byte 6 is in 5 MHz units, so 60 gives 300 MHz. The larger of this and the Forum
            // block's rate is kept.
            cta.maxTmdsMhz = std::max(cta.maxTmdsMhz, at(o + 6) * 5);
            say(QStringLiteral("    Maximum TMDS clock: %1 MHz").arg(at(o + 6) * 5));
        }
        if (length >= 8) {
            const int f = at(o + 7);
            // Optional fields follow byte 7 in a fixed order, and p moves past each one present,
            // so the 3D byte sits at 8, 10 or 12.
            int p = 8;
            if (f & 0x80) {
                // Latency bytes hold (ms / 2) + 1, with 0 meaning not given, so 21 gives 40 ms.
                say(QStringLiteral("    Latency: video %1 ms, audio %2 ms")
                        .arg(at(o + p) ? (at(o + p) - 1) * 2 : 0)
                        .arg(at(o + p + 1) ? (at(o + p + 1) - 1) * 2 : 0));
                p += 2;
            }
            if (f & 0x40) {
                say(QStringLiteral("    Interlaced latency: video %1 ms, audio %2 ms")
                        .arg(at(o + p) ? (at(o + p) - 1) * 2 : 0)
                        .arg(at(o + p + 1) ? (at(o + p + 1) - 1) * 2 : 0));
                p += 2;
            }
            // Byte p holds the 3D flag and byte p + 1 the HDMI VIC count in bits 5 to 7. The list
            // follows and is cut at the block's end.
            if ((f & 0x20) && p + 2 <= length) {
                const bool threeD = at(o + p) & 0x80;
                const int vicCount = at(o + p + 1) >> 5;
                say(QStringLiteral("    3D: %1").arg(threeD ? u"yes" : u"no"));
                static const char *const hdmiVics[5] = {"", "3840x2160 30 Hz", "3840x2160 25 Hz",
                                                        "3840x2160 24 Hz", "4096x2160 24 Hz"};
                for (int i = 0; i < vicCount && p + 2 + i < length; ++i) {
                    const int vic = at(o + p + 2 + i);
                    // An HDMI VIC that has a standard VIC is offered under that VIC and kept for
                    // the conformity check. Others are only listed.
                    if (const int equivalent = VideoFormats::vicOfHdmiVic(vic)) {
                        m_block.hdmiVics << vic;
                        offerVic(equivalent);
                    }
                    say(QStringLiteral("    HDMI VIC %1: %2")
                            .arg(vic)
                            .arg(vic >= 1 && vic <= 4 ? QLatin1String(hdmiVics[vic])
                                                      : QLatin1String("reserved")));
                }
            }
        }
        return;
    }
    if (!extended && oui == 0xC45DD8) {
        say(QStringLiteral("  HDMI Forum vendor data block:"));
        forumBlock(o + 3, length - 3, cta);
        return;
    }
    // Any other OUI, or a block reached as extended, is dumped after its OUI.
    say(QStringLiteral("  Vendor data block, OUI %1: %2")
            .arg(ouiText, hexBytes(slice(o + 3, length - 3))));
}

void Decoder::forumBlock(int o, int length, Cta &cta)
{
    // The block needs at least its version, rate and flags bytes.
    if (length < 3) {
        warning(QStringLiteral("The HDMI Forum data block is too short."));
        return;
    }
    say(QStringLiteral("    Version %1").arg(at(o)));
    // A rate of 0 means none is given, and it does not lower what the HDMI block set.
    if (at(o + 1)) {
        cta.maxTmdsMhz = std::max(cta.maxTmdsMhz, at(o + 1) * 5);
        say(QStringLiteral("    Maximum TMDS character rate: %1 MHz").arg(at(o + 1) * 5));
    }
    const int f = at(o + 2);
    say(QStringLiteral("    SCDC %1, read request %2")
            .arg(f & 0x80 ? u"yes" : u"no", f & 0x40 ? u"yes" : u"no"));
    if (length >= 4) {
        static const char *const frl[7] = {"none",
                                           "3 Gbit/s on 3 lanes",
                                           "6 Gbit/s on 3 lanes",
                                           "6 Gbit/s on 4 lanes",
                                           "8 Gbit/s on 4 lanes",
                                           "10 Gbit/s on 4 lanes",
                                           "12 Gbit/s on 4 lanes"};
        // The FRL rate is the top nibble of byte 3. Codes 7 to 15 are reserved.
        const int rate = at(o + 3) >> 4;
        say(QStringLiteral("    Maximum FRL rate: %1")
                .arg(rate < 7 ? QLatin1String(frl[rate]) : QLatin1String("reserved")));
        if (rate >= 7)
            warning(
                QStringLiteral("The HDMI Forum data block's FRL rate %1 is reserved.").arg(rate));
        // The low three bits of byte 3 give the 4:2:0 deep colour depths, with 0x04 for 48 bits.
        if (const QString deep = deepColour(at(o + 3), 0x04); !deep.isEmpty())
            say(QStringLiteral("    Deep colour in YCbCr 4:2:0: %1 bits").arg(deep));
    }
}

void Decoder::extendedBlock(int o, int length, Cta &cta)
{
    if (length < 1) {
        warning(QStringLiteral("An extended CTA data block has no extended tag."));
        return;
    }
    // Byte 0 is the extended tag. p and n describe the rest of the payload.
    const int tag = at(o);
    const int p = o + 1;
    const int n = length - 1;
    switch (tag) {
    case 0: { // video capability
        m_block.videoCapability = true;
        // Bit 6 is RGB quantization and bit 7 is YCC quantization.
        const int f = at(p);
        say(QStringLiteral("  Video capability: RGB quantization %1, YCC quantization %2")
                .arg(f & 0x40 ? u"selectable" : u"fixed", f & 0x80 ? u"selectable" : u"fixed"));
        return;
    }
    case 1:
        say(QStringLiteral("  Vendor video data block: %1").arg(hexBytes(slice(p, n))));
        return;
    case 5: { // colorimetry
        static const char *const names[9] = {"xvYCC601",  "xvYCC709",  "sYCC601",
                                             "opYCC601",  "opRGB",     "BT2020cYCC",
                                             "BT2020YCC", "BT2020RGB", "DCI-P3"};
        QStringList present;
        for (int bit = 0; bit < 8; ++bit)
            if (at(p) & (1 << bit))
                present << QLatin1String(names[bit]);
        // The ninth flag, DCI-P3, is bit 7 of the second byte.
        if (n >= 2 && (at(p + 1) & 0x80))
            present << QLatin1String(names[8]);
        say(QStringLiteral("  Colorimetry: %1")
                .arg(present.isEmpty() ? QStringLiteral("none") : present.join(u' ')));
        return;
    }
    case 6: { // HDR static metadata
        static const char *const eotfs[4] = {"SDR", "traditional HDR", "SMPTE ST 2084", "HLG"};
        // The EOTF flags are bits 0 to 3 of byte 0. Several HDR blocks in one CTA block add to the
        // same list.
        for (int bit = 0; bit < 4; ++bit)
            if (at(p) & (1 << bit))
                cta.hdrEotfs << QLatin1String(eotfs[bit]);
        say(QStringLiteral("  HDR static metadata: EOTFs %1")
                .arg(cta.hdrEotfs.isEmpty() ? QStringLiteral("none")
                                            : cta.hdrEotfs.join(QStringLiteral(", "))));
        // A luminance code means 50 × 2^(code / 32) cd/m², so 96 gives 400.
        if (n >= 3 && at(p + 2))
            say(QStringLiteral("    Desired content maximum luminance: %1 cd/m²")
                    .arg(50 * std::pow(2.0, at(p + 2) / 32.0), 0, 'f', 3));
        if (n >= 4 && at(p + 3))
            say(QStringLiteral("    Desired content maximum frame-average luminance: %1 cd/m²")
                    .arg(50 * std::pow(2.0, at(p + 3) / 32.0), 0, 'f', 3));
        if (n >= 5 && n >= 3) {
            // The minimum is the maximum times (code / 255)² / 100, with the maximum taken from
            // its code as above.
            const double maximum = 50 * std::pow(2.0, at(p + 2) / 32.0);
            say(QStringLiteral("    Desired content minimum luminance: %1 cd/m²")
                    .arg(maximum * std::pow(at(p + 4) / 255.0, 2) / 100, 0, 'f', 3));
        }
        return;
    }
    case 14: { // YCbCr 4:2:0 video
        say(QStringLiteral("  YCbCr 4:2:0 video data block:"));
        for (int i = 0; i < n; ++i) {
            const int svd = at(p + i);
            // Native bits are stripped as for video SVDs. These VICs are offered as 4:2:0-only, so
            // the TMDS check halves their clock.
            const int vic = svd >= 129 && svd <= 192 ? svd & 0x7F : svd;
            cta.ycbcr420Vics << vic;
            m_block.ycbcr420Only << vic;
            offerVic(vic, true);
            say(QStringLiteral("    VIC %1: %2").arg(vic, 3).arg(vicName(vic)));
        }
        return;
    }
    case 15: { // YCbCr 4:2:0 capability map
        QList<int> mapped;
        // An empty map covers every SVD seen so far. Otherwise bit i selects the i-th VIC of
        // m_svds, counted across the CTA blocks decoded so far.
        if (n == 0) {
            mapped = m_svds;
        } else {
            // Bits past the SVDs read so far are ignored, so a map that comes before its video
            // data block maps nothing.
            for (int i = 0; i < n * 8 && i < m_svds.size(); ++i)
                if (at(p + i / 8) & (1 << (i % 8)))
                    mapped << m_svds[i];
        }
        QStringList vics;
        for (const int vic : mapped) {
            vics << QString::number(vic);
            // Repeats already listed as 4:2:0 are not added again, and mapped VICs are not offered
            // a second time.
            if (!cta.ycbcr420Vics.contains(vic))
                cta.ycbcr420Vics << vic;
        }
        say(QStringLiteral("  YCbCr 4:2:0 capability map: VICs %1")
                .arg(vics.isEmpty() ? QStringLiteral("none") : vics.join(QStringLiteral(", "))));
        return;
    }
    case 0x11: { // vendor-specific audio
        const int oui = n < 3 ? -1 : at(p) | at(p + 1) << 8 | at(p + 2) << 16;
        say(oui < 0 ? QStringLiteral("  Vendor-specific audio data block: %1")
                          .arg(hexBytes(slice(p, n)))
                    : QStringLiteral("  Vendor-specific audio data block, OUI %1-%2-%3%4: %5")
                          .arg(hex2(oui >> 16), hex2(oui >> 8), hex2(oui),
                               oui == 0x00D046 ? QStringLiteral(" (Dolby)") : QString(),
                               hexBytes(slice(p + 3, n - 3))));
        return;
    }
    case 0x12:
        say(QStringLiteral("  HDMI audio data block: %1").arg(hexBytes(slice(p, n))));
        return;
    case 0x13:
        say(QStringLiteral("  Room configuration data block: %1").arg(hexBytes(slice(p, n))));
        return;
    case 0x14:
        say(QStringLiteral("  Speaker location data block: %1").arg(hexBytes(slice(p, n))));
        return;
    case 0x78: { // HDMI Forum EDID extension override
        const int count = n >= 1 ? at(p) : 0;
        say(QStringLiteral("  HDMI Forum EDID extension override: %1 extension block%2")
                .arg(count)
                .arg(count == 1 ? "" : "s"));
        // Counted only where a source looks for it: first in block 1.
        if (o != blockSize + 5)
            warning(QStringLiteral("An HDMI Forum EDID extension override stands elsewhere than "
                                   "first in block 1, where a source looks for it."));
        return;
    }
    case 0x79: // HDMI Forum sink capability: the Forum block, after two reserved bytes
        say(QStringLiteral("  HDMI Forum sink capability data block:"));
        // Two reserved bytes come first, then the same fields the Forum vendor block has after its
        // OUI.
        forumBlock(p + 2, n - 2, cta);
        return;
    default:
        say(QStringLiteral("  Extended data block, tag %1, %2 bytes: %3")
                .arg(tag)
                .arg(n)
                .arg(hexBytes(slice(p, n))));
    }
}

void Decoder::offer(const QString &what, const VideoFormats::Format &format, bool ycbcr420Only)
{
    const int hTotal = format.hTotal();
    // Formats without a clock or a horizontal total are left out, so the line rate never divides
    // by zero.
    if (format.pixelClockKhz <= 0 || hTotal <= 0)
        return;
    // The line rate in kHz: 148500 kHz over a total of 2200 gives 67.5.
    m_offered << Offered{what, format.pixelClockKhz, format.hz,
                         double(format.pixelClockKhz) / hTotal, ycbcr420Only};
}

void Decoder::offerVic(int vic, bool ycbcr420Only)
{
    // A VIC without a known format is not offered, and no warning is given.
    if (const VideoFormats::Format *format = VideoFormats::byVic(vic))
        offer(QStringLiteral("VIC %1").arg(vic), *format, ycbcr420Only);
}

// What a CTA block's data blocks must say of each other.
void Decoder::ctaConformity(const Cta &cta)
{
    const CtaBlocks &b = m_block;
    if (b.audio && !cta.basicAudio)
        warning(QStringLiteral("The CTA-861 extension has an audio data block but does not claim "
                               "basic audio."));
    // Compared with every detailed timing decoded so far in the base and CTA blocks, not with this
    // block's own.
    if (cta.nativeTimings > m_detailedTimings)
        warning(QStringLiteral("The CTA-861 extension counts %1 native detailed timings; the image "
                               "has %2.")
                    .arg(cta.nativeTimings)
                    .arg(m_detailedTimings));
    // Its quantization bits answer the AVI InfoFrames that a source sends only to an HDMI sink.
    if (!b.videoCapability && b.order.contains(QStringLiteral("hdmi")))
        warning(QStringLiteral("The CTA-861 extension has an HDMI vendor data block but no video "
                               "capability data block."));
    QList<int> seen;
    for (const int vic : b.videoVics) {
        // Warns once per VIC, on its second appearance; a third adds nothing.
        if (seen.contains(vic) && seen.count(vic) == 1)
            warning(QStringLiteral("VIC %1 is given twice in the video data blocks.").arg(vic));
        seen << vic;
    }
    for (const int hdmiVic : b.hdmiVics) {
        const int vic = VideoFormats::vicOfHdmiVic(hdmiVic);
        // Every HDMI VIC kept here has an equivalent VIC, which must also be in this block's video
        // data blocks.
        if (!b.videoVics.contains(vic))
            warning(QStringLiteral("HDMI VIC %1 is given without its VIC %2 in the video data "
                                   "block.")
                        .arg(hdmiVic)
                        .arg(vic));
    }
    // A VIC in the 4:2:0-only list must not also stand among the full-rate VICs.
    for (const int vic : b.ycbcr420Only)
        if (b.videoVics.contains(vic))
            warning(QStringLiteral("VIC %1 is both in the video data block and in the YCbCr 4:2:0 "
                                   "video data block, which lists formats offered only in 4:2:0.")
                        .arg(vic));
    const qsizetype forum = b.order.indexOf(QStringLiteral("forum"));
    // Only the first Forum block is checked. It warns when it comes first, or after any block that
    // is not the HDMI vendor block.
    if (forum >= 0 && (forum == 0 || b.order[forum - 1] != u"hdmi"))
        warning(QStringLiteral("The HDMI Forum vendor data block does not follow right after the "
                               "HDMI vendor data block."));
}

// The rules that look at the whole image: its version, its range limits and its TMDS clock.
void Decoder::acrossBlocks()
{
    // The version is the text built in base(), so only "1.3" passes.
    if (m_hdmiVendorBlock && m_info.version != u"1.3")
        warning(QStringLiteral("The base block is EDID %1; an image with an HDMI vendor data block "
                               "is EDID 1.3.")
                    .arg(m_info.version));
    if (m_range) {
        const Range &r = *m_range;
        for (const Offered &t : std::as_const(m_offered)) {
            QStringList outside;
            // A maximum clock of 0 means none is given, and the clock check is skipped.
            if (r.maxClockMhz && t.pixelClockKhz > r.maxClockMhz * 1000)
                outside << QStringLiteral("pixel clock %1 MHz").arg(t.pixelClockKhz / 1000.0);
            // The value is rounded toward the limit before comparing, because the limits are whole
            // numbers. 67.5 kHz passes a maximum of 67 by its floor, and 29.97 Hz passes a minimum
            // of 30 by its ceiling.
            if (std::ceil(t.lineKhz) < r.hMin || std::floor(t.lineKhz) > r.hMax)
                outside << QStringLiteral("line rate %1 kHz").arg(t.lineKhz, 0, 'f', 3);
            if (std::ceil(t.hz) < r.vMin || std::floor(t.hz) > r.vMax)
                outside << QStringLiteral("rate %1 Hz").arg(t.hz, 0, 'f', 3);
            if (!outside.isEmpty())
                warning(QStringLiteral("%1 lies outside the range limits of %2: %3.")
                            .arg(t.what, r.where, outside.join(QStringLiteral(", "))));
        }
    }
    // Our own rule: no timing a source may send at 8 bits per component needs a TMDS clock above
    // the one the image claims; a 4:2:0-only timing runs at half its pixel clock.
    if (const int maxTmdsMhz = m_info.cta ? m_info.cta->maxTmdsMhz : 0) {
        for (const Offered &t : std::as_const(m_offered)) {
            // A 4:2:0-only timing is carried at half its pixel clock: 594000 kHz needs 297 MHz.
            const int tmdsKhz = t.ycbcr420Only ? t.pixelClockKhz / 2 : t.pixelClockKhz;
            if (tmdsKhz > maxTmdsMhz * 1000)
                warning(QStringLiteral("%1 needs a TMDS clock of %2 MHz at 8 bits per component%3, "
                                       "above the image's maximum of %4 MHz.")
                            .arg(t.what)
                            .arg(tmdsKhz / 1000.0)
                            .arg(t.ycbcr420Only ? QStringLiteral(" in YCbCr 4:2:0") : QString())
                            .arg(maxTmdsMhz));
        }
    }
}

} // namespace

double Timing::refreshHz() const
{
    // Two fields make a frame of 2 (vActive + vBlank) + 1 lines; only 1080i at 72 MHz (VIC 39)
    // has fields of whole lines.
    const VideoFormats::Format *vic39 = VideoFormats::byVic(39);
    // VIC 39's own geometry is compared field by field. A match makes the frame exactly 2 ×
    // (vActive + vBlank) lines; any other interlaced timing adds one line.
    const bool wholeLines = interlaced && hActive == vic39->width &&
                            vActive == vic39->vActiveField() &&
                            hBlank == vic39->hTotal() - vic39->width &&
                            vBlank == vic39->vTotalField() - vic39->vActiveField();
    const double lines =
        interlaced ? 2.0 * (vActive + vBlank) + (wholeLines ? 0 : 1) : double(vActive + vBlank);
    const double total = double(hActive + hBlank) * lines;
    // Interlaced timings double the rate, since the field rate is the one reported. Progressive
    // 148500 kHz over 2200 × 1125 gives 60 Hz. A zero total gives 0.
    return total > 0 ? pixelClockKhz * 1000.0 * (interlaced ? 2 : 1) / total : 0;
}

Info decode(const QByteArray &bytes)
{
    return Decoder(bytes).run();
}

QString reportText(const Info &info)
{
    // A count of 0 prints "no" with a plural, so count(0, "failure") gives "no failures".
    const auto count = [](qsizetype n, const char *what) {
        return QStringLiteral("%1 %2%3")
            .arg(n ? QString::number(n) : QStringLiteral("no"), QLatin1String(what))
            .arg(n == 1 ? "" : "s");
    };
    QStringList lines = info.report;
    // The summary line is appended after all report lines and counts problems, failures and
    // warnings separately.
    lines << (info.problems.isEmpty() ? QStringLiteral("No problems found.")
                                      : QStringLiteral("%1 found: %2, %3.")
                                            .arg(count(info.problems.size(), "problem"),
                                                 count(info.failures.size(), "failure"),
                                                 count(info.warnings.size(), "warning")));
    return lines.join(u'\n');
}

QJsonObject toJson(const Info &info)
{
    // This helper is generic, so int and double lists both become JSON number arrays.
    const auto numbers = [](const auto &list) {
        QJsonArray array;
        for (const auto value : list)
            array.append(value);
        return array;
    };
    QJsonArray blocks;
    for (const Block &block : info.blocks)
        blocks.append(QJsonObject{{QStringLiteral("kind"), block.kind},
                                  {QStringLiteral("checksum_ok"), block.checksumOk}});
    QJsonValue preferred;
    if (info.preferred) {
        const Timing &t = *info.preferred;
        preferred =
            QJsonObject{{QStringLiteral("width"), t.hActive},
                        {QStringLiteral("height"), t.height()},
                        {QStringLiteral("refresh_hz"), std::round(t.refreshHz() * 1000) / 1000},
                        {QStringLiteral("interlaced"), t.interlaced},
                        {QStringLiteral("pixel_clock_khz"), t.pixelClockKhz}};
    }
    QJsonValue cta;
    // Only the first CTA block's summary is written; without one, "cta" is null.
    if (info.cta) {
        const Cta &c = *info.cta;
        QJsonArray audio;
        for (const Audio &a : c.audio) {
            QJsonObject entry{{QStringLiteral("format"), a.format},
                              {QStringLiteral("channels"), a.channels},
                              {QStringLiteral("rates_khz"), numbers(a.ratesKhz)},
                              {QStringLiteral("bits"), numbers(a.bits)}};
            // max_kbps is present only for codes whose third byte gives a bit rate.
            if (a.maxKbps)
                entry.insert(QStringLiteral("max_kbps"), a.maxKbps);
            audio.append(entry);
        }
        // An empty physical address and a zero TMDS clock become JSON null rather than an empty
        // string or 0.
        cta = QJsonObject{{QStringLiteral("revision"), c.revision},
                          {QStringLiteral("vics"), numbers(c.vics)},
                          {QStringLiteral("native_vics"), numbers(c.nativeVics)},
                          {QStringLiteral("audio"), audio},
                          {QStringLiteral("physical_address"), c.physicalAddress.isEmpty()
                                                                   ? QJsonValue()
                                                                   : QJsonValue(c.physicalAddress)},
                          {QStringLiteral("max_tmds_mhz"),
                           c.maxTmdsMhz ? QJsonValue(c.maxTmdsMhz) : QJsonValue()},
                          {QStringLiteral("hdr_eotfs"), QJsonArray::fromStringList(c.hdrEotfs)},
                          {QStringLiteral("ycbcr420_vics"), numbers(c.ycbcr420Vics)}};
    }
    return QJsonObject{{QStringLiteral("manufacturer"), info.manufacturer},
                       {QStringLiteral("product_code"), info.productCode},
                       {QStringLiteral("serial"), qint64(info.serial)},
                       {QStringLiteral("name"), info.name ? QJsonValue(*info.name) : QJsonValue()},
                       {QStringLiteral("version"), info.version},
                       {QStringLiteral("year"), info.year},
                       {QStringLiteral("model_year"), info.modelYear},
                       {QStringLiteral("week"), info.week},
                       {QStringLiteral("extensions"), info.extensions},
                       {QStringLiteral("extension_override"),
                        info.extensionOverride ? QJsonValue(info.extensionOverride) : QJsonValue()},
                       {QStringLiteral("blocks"), blocks},
                       {QStringLiteral("checksums_ok"), info.checksumsOk},
                       {QStringLiteral("preferred"), preferred},
                       {QStringLiteral("cta"), cta},
                       {QStringLiteral("problems"), QJsonArray::fromStringList(info.problems)},
                       {QStringLiteral("failures"), QJsonArray::fromStringList(info.failures)},
                       {QStringLiteral("warnings"), QJsonArray::fromStringList(info.warnings)}};
}

QString audioFormatName(int code)
{
    // Masking keeps any code inside the 16-entry table.
    return QLatin1String(audioFormats[code & 0x0F]);
}

QString vicName(int vic)
{
    return VideoFormats::vicName(vic);
}

} // namespace EdidDecoder
