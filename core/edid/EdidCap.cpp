/*
 * Lowers an EDID image to a cap of width, height and rate: every timing above the cap is taken out
 * of the base block, the CTA-861 extensions and the DisplayID extensions, and each removal or
 * adjustment is written down as a sentence. Capper::run parses the extensions, then base, capCta
 * and displayId each strip their part and add what stays to m_remaining. choosePreferred replaces
 * a removed preferred timing from that list, and the references, TMDS clocks and range limits are
 * then lowered to match. The blocks are written back last, and apply returns either the new bytes
 * with the change list or a refusal with no bytes.
 */
#include "core/edid/EdidCap.h"

#include "core/edid/EdidCodec.h"
#include "core/edid/VideoFormats.h"

#include <algorithm>
#include <cmath>

namespace EdidCap {

namespace {

using namespace EdidCodec;
using EdidEdit::Cap;
using EdidEdit::capText;
using VideoFormats::Format;

// ----- the words of the changes -----------------------------------------------------------------

QString rateText(double hz)
{
    // Three decimals, then trailing zeros and a bare point go: 59.940 gives "59.94 Hz", 60.000
    // gives "60 Hz".
    QString text = QString::number(hz, 'f', 3);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text + QStringLiteral(" Hz");
}

QString modeText(int width, int height, bool interlaced, double hz)
{
    // Width, height, p or i, then the rate: 1920, 1080, progressive and 60 give "1920x1080p 60
    // Hz".
    return QStringLiteral("%1x%2%3 %4")
        .arg(width)
        .arg(height)
        .arg(QChar(interlaced ? u'i' : u'p'))
        .arg(rateText(hz));
}

QString formatText(const Format &format)
{
    return modeText(format.width, format.height, format.interlaced, format.hz);
}

QString vicText(int vic)
{
    // A VIC the table does not know is named only by its number; a known one is written at its
    // nominal rate, not its exact one.
    const Format *format = VideoFormats::byVic(vic);
    if (!format)
        return QStringLiteral("VIC %1").arg(vic);
    return QStringLiteral("%1 (VIC %2)")
        .arg(modeText(format->width, format->height, format->interlaced, format->nominalHz))
        .arg(vic);
}

// ----- timings ----------------------------------------------------------------------------------

bool exceeds(const Cap &cap, int width, int height, bool interlaced, double hz)
{
    // 640x480 at 60 Hz is the format every source and sink falls back to, so no cap takes it.
    if (width == 640 && height == 480 && !interlaced && std::abs(hz - 60) < 0.5)
        return false;
    // Width and height may not pass the cap at all, but the rate may pass it by up to half a
    // hertz: a 60.317 Hz timing stays under a 60 Hz cap (60.317 ≤ 60.5), while a 75 Hz one goes.
    return width > cap.width || height > cap.height || hz > cap.hz + 0.5;
}

bool exceeds(const Cap &cap, const Format &format)
{
    // This form judges a format at its exact rate, whereas vicExceeds judges a VIC at its nominal
    // one.
    return exceeds(cap, format.width, format.height, format.interlaced, format.hz);
}

// A mode of an established or a standard timing, at the rate of its VESA timing where that is
// known (72.809 Hz for 640x480 at 72 Hz), as a sink's report lists it.
bool exceeds(const Cap &cap, const VideoFormats::Mode &mode)
{
    // The larger of the two rates is judged, so a mode whose matched timing runs faster than its
    // nominal rate is tested at the faster one. Without a match, the mode's own rate is used.
    const Format *format = VideoFormats::dmtOfMode(mode);
    return exceeds(cap, mode.width, mode.height, mode.interlaced,
                   format ? std::max(format->hz, mode.hz) : mode.hz);
}

bool vicExceeds(const Cap &cap, int vic)
{
    // A VIC with no known format is never reported as over the cap, so it stays.
    const Format *format = VideoFormats::byVic(vic);
    return format &&
           exceeds(cap, format->width, format->height, format->interlaced, format->nominalHz);
}

int vicOfSvd(int svd)
{
    // Codes 129 to 192 carry the native flag in the high bit over VICs 1 to 64, so 144 gives VIC
    // 16. Every other code, including 193 and up, is taken as the VIC itself.
    return svd >= 129 && svd <= 192 ? svd & 0x7F : svd;
}

// The 44 timings of an established timings III descriptor, bytes 6 to 11, high bit first.
struct EstablishedIii {
    int width, height, hz;
};
// Entry k belongs to bit k of the descriptor, counted from the high bit of byte 6; base looks it
// up by that bit number.
constexpr EstablishedIii establishedIii[44] = {
    {640, 350, 85},   {640, 400, 85},   {720, 400, 85},   {640, 480, 85},   {848, 480, 60},
    {800, 600, 85},   {1024, 768, 85},  {1152, 864, 75},  {1280, 768, 60},  {1280, 768, 60},
    {1280, 768, 75},  {1280, 768, 85},  {1280, 960, 60},  {1280, 960, 85},  {1280, 1024, 60},
    {1280, 1024, 85}, {1360, 768, 60},  {1440, 900, 60},  {1440, 900, 60},  {1440, 900, 75},
    {1440, 900, 85},  {1400, 1050, 60}, {1400, 1050, 60}, {1400, 1050, 75}, {1400, 1050, 85},
    {1680, 1050, 60}, {1680, 1050, 60}, {1680, 1050, 75}, {1680, 1050, 85}, {1600, 1200, 60},
    {1600, 1200, 65}, {1600, 1200, 70}, {1600, 1200, 75}, {1600, 1200, 85}, {1792, 1344, 60},
    {1792, 1344, 75}, {1856, 1392, 60}, {1856, 1392, 75}, {1920, 1200, 60}, {1920, 1200, 60},
    {1920, 1200, 75}, {1920, 1200, 85}, {1920, 1440, 60}, {1920, 1440, 75},
};

// A timing that stays, for the clocks and rates the image must still claim and for the choice
// of a new preferred timing.
struct Remaining {
    int width = 0, height = 0;
    bool interlaced = false;
    double hz = 0;
    int pixelClockKhz = 0; // 0: not known
    // 0 when the total is not known, in which case rangeLimits takes no horizontal rate from the
    // timing.
    int hTotal = 0;
    bool halfClock = false;           // a 4:2:0-only format: its TMDS clock is half its pixel clock
    QByteArray dtd;                   // its detailed timing, where the image holds one
    // choosePreferred builds a detailed timing from this when the image holds none for the timing.
    const Format *standard = nullptr; // its standard timing, where one is known
    bool candidate = true;            // may become the preferred timing
};

Remaining remainingOf(const Format &format, const QByteArray &dtd = {})
{
    // No standard is set here, so a timing made by this overload can become preferred only when
    // its detailed timing bytes are given.
    Remaining r;
    r.width = format.width;
    r.height = format.height;
    r.interlaced = format.interlaced;
    r.hz = format.hz;
    r.pixelClockKhz = format.pixelClockKhz;
    r.hTotal = format.hTotal();
    r.dtd = dtd;
    return r;
}

Remaining remainingOf(const VideoFormats::Mode &mode)
{
    // Only a mode matched by dmtOfMode gets a clock, a total and a standard. An unmatched one
    // keeps clock 0, so clocks and rangeLimits skip it and choosePreferred never picks it.
    Remaining r;
    r.width = mode.width;
    r.height = mode.height;
    r.interlaced = mode.interlaced;
    r.hz = mode.hz;
    if (const Format *format = VideoFormats::dmtOfMode(mode)) {
        r.pixelClockKhz = format->pixelClockKhz;
        r.hTotal = format->hTotal();
        r.standard = format;
    }
    return r;
}

Remaining remainingOfVic(int vic)
{
    // An unknown VIC leaves every field at its default, width 0 included, which the 4:2:0 path
    // checks before keeping the entry.
    Remaining r;
    if (const Format *format = VideoFormats::byVic(vic)) {
        r = remainingOf(*format);
        r.standard = format;
    }
    return r;
}

// The timing of a DisplayID type I or type VII descriptor: 20 bytes, every field one less than
// its value; the clock in 10 kHz units for type I, 1 kHz for type VII.
std::optional<Format> displayIdTiming(const QByteArray &d, bool typeVii)
{
    // Fewer than 20 bytes gives nothing. The clock is three little-endian bytes plus one, and the
    // sizes and blankings are two-byte words plus one. Worked: a stored clock of 14849 is 14850
    // units, or 148500 kHz for type I; width 1920 with blank 280 and height 1080 with blank 45
    // give 148500000 / (2200 × 1125) = 60 Hz. The 0x10 bit of byte 3 marks the timing interlaced,
    // and its rate is then doubled.
    if (d.size() < 20)
        return std::nullopt;
    const auto word = [&](int i) { return at(d, i) | at(d, i + 1) << 8; };
    Format f;
    const int clock = (at(d, 0) | at(d, 1) << 8 | at(d, 2) << 16) + 1;
    f.pixelClockKhz = typeVii ? clock : clock * 10;
    f.interlaced = at(d, 3) & 0x10;
    f.width = word(4) + 1;
    const int hBlank = word(6) + 1;
    f.height = word(12) + 1;
    const int vBlank = word(14) + 1;
    f.hFront = hBlank; // the total is what the rate needs
    const double total = double(f.width + hBlank) * double(f.height + vBlank);
    f.hz = f.pixelClockKhz * 1000.0 / total;
    if (f.interlaced)
        f.hz *= 2;
    return f;
}

// A DisplayID type I descriptor of a timing, marked preferred.
QByteArray displayIdTiming(const Format &f)
{
    // The clock is rounded to 10 kHz units and stored less one: 148500 kHz gives 14850, stored as
    // 14849. Every ratio is tried and the last exact match wins, so 1920x1080 (1920 × 9 = 1080 ×
    // 16) gets index 4; a size matching none keeps 8.
    const int clock = std::max(1, (f.pixelClockKhz + 5) / 10) - 1;
    int aspect = 8; // none of those named
    static const int aspects[8][2] = {{1, 1},  {5, 4},   {4, 3},   {15, 9},
                                      {16, 9}, {16, 10}, {64, 27}, {256, 135}};
    for (int i = 0; i < 8; ++i)
        if (qint64(f.width) * aspects[i][1] == qint64(f.height) * aspects[i][0])
            aspect = i;
    const auto word = [](int value) { return bytesOf({value & 0xFF, (value >> 8) & 0xFF}); };
    // Byte 3 holds 0x80 for preferred, 0x10 for interlaced and the aspect index. Each axis then
    // gets words less one for active size, total blank, front porch with the sync polarity in bit
    // 15, and sync width; the active sizes and blanks sit at the offsets the decoder above reads.
    const int vActive = f.vActiveField();
    return bytesOf({clock & 0xFF, (clock >> 8) & 0xFF, clock >> 16,
                    0x80 | (f.interlaced ? 0x10 : 0) | aspect}) +
           word(f.width - 1) + word(f.hFront + f.hSync + f.hBack - 1) +
           word((f.hFront - 1) | (f.hsyncPositive ? 0x8000 : 0)) + word(f.hSync - 1) +
           word(vActive - 1) + word(f.vFront + f.vSync + f.vBack - 1) +
           word((f.vFront - 1) | (f.vsyncPositive ? 0x8000 : 0)) + word(f.vSync - 1);
}

// ----- the HDMI vendor data blocks --------------------------------------------------------------

constexpr int hdmiOui = 0x000C03;
constexpr int forumOui = 0xC45DD8;

// The HF-VSDB and the HF-SCDB: both put their version at byte 4, the TMDS rate at byte 5.
bool isForumBlock(const QByteArray &block)
{
    return isVendor(block, forumOui) || extendedTagOf(block) == 0x79;
}

// The parts of an HDMI vendor data block that name formats.
struct HdmiVsdb {
    int videoAt = -1; // index in the block of the byte with 3D_present, -1 without one
    QByteArray hdmiVics;
    QByteArray threeD;
    QByteArray tail;
};

std::optional<HdmiVsdb> parseHdmiVsdb(const QByteArray &block)
{
    HdmiVsdb v;
    // A block too short for byte 8, without the 0x20 flag there, or whose length byte lies past
    // its end comes back with videoAt -1, and the caller leaves it alone. Only declared lengths
    // that overrun the block give nullopt.
    const int length = int(block.size());
    if (length < 9)
        return v;
    const int flags = at(block, 8);
    int p = 9;
    // Flags 0x80 and 0x40 each put two latency bytes before the video byte: flags 0xE0 put it at
    // 13, 0x20 alone at 9.
    if (flags & 0x80)
        p += 2;
    if (flags & 0x40)
        p += 2;
    if (!(flags & 0x20) || p + 2 > length)
        return v;
    // The next byte holds the HDMI VIC count in its top three bits and the 3D length in its low
    // five: 0x45 means two HDMI VICs and five 3D bytes.
    const int vicLength = at(block, p + 1) >> 5;
    const int threeDLength = at(block, p + 1) & 0x1F;
    if (p + 2 + vicLength + threeDLength > length)
        return std::nullopt; // runs past its end: left as it is
    v.videoAt = p;
    v.hdmiVics = block.mid(p + 2, vicLength);
    v.threeD = block.mid(p + 2 + vicLength, threeDLength);
    v.tail = block.mid(p + 2 + vicLength + threeDLength);
    return v;
}

QByteArray buildHdmiVsdb(const QByteArray &block, const HdmiVsdb &v)
{
    // Needs videoAt ≥ 0. Everything up to the length byte stays, the length byte is recomputed
    // from the new parts, and byte 0 gets tag 3 with the size after the header, so a 14-byte
    // result gets length 13.
    QByteArray out = block.left(v.videoAt + 2);
    out[v.videoAt + 1] = char(v.hdmiVics.size() << 5 | v.threeD.size());
    out += v.hdmiVics + v.threeD + v.tail;
    out[0] = char(3 << 5 | (out.size() - 1));
    return out;
}

// The 3D part with every reference to a video data block position mapped; positions past 15
// cannot be named.
QByteArray remapThreeD(const QByteArray &threeD, int multi, const QList<int> &position)
{
    // Positions past the end of the map stay as they are; removed ones map to -1.
    const auto moved = [&](int old) { return old < position.size() ? position[old] : old; };
    QByteArray out;
    int q = 0;
    // With a multi value of 1 or 2, the part starts with two structure bytes that are copied as
    // they are. With 2, a 16-bit mask of positions follows, where bit n stands for position n and
    // the low bit sits in byte 3.
    if (multi == 1 || multi == 2) {
        out += threeD.mid(0, 2);
        q = 2;
    }
    if (multi == 2) {
        const int mask = at(threeD, 2) << 8 | at(threeD, 3);
        int remapped = 0;
        for (int bit = 0; bit < 16; ++bit) {
            const int to = moved(bit);
            if ((mask & (1 << bit)) && to >= 0 && to < 16)
                remapped |= 1 << to;
        }
        out += char(remapped >> 8);
        out += char(remapped & 0xFF);
        q = 4;
    }
    // Each remaining entry names a position in its high nibble and a structure in its low one; a
    // structure of 8 or more brings a second byte. Worked: entry 0x28 at old position 2, now 1,
    // becomes 0x18 followed by its extra byte. An entry whose position went is dropped whole.
    while (q < threeD.size()) {
        const int entry = at(threeD, q);
        const int size = (entry & 0x0F) >= 8 ? 2 : 1;
        const int to = moved(entry >> 4);
        if (to >= 0 && to < 16) {
            out += char(to << 4 | (entry & 0x0F));
            out += threeD.mid(q + 1, size - 1);
        }
        q += size;
    }
    return out;
}

// ----- DisplayID --------------------------------------------------------------------------------

struct DisplayId {
    int index = 0;
    QList<QByteArray> blocks; // each whole: tag, revision, length and payload
};

std::optional<DisplayId> parseDisplayId(const QByteArray &bytes, int index, QString *fault)
{
    // o is the extension's start, and byte o+2 is the section's payload size. The payload starts
    // at byte 5 and, with the section checksum after it, must end before the block's last byte.
    // Each data block inside is three header bytes, with its size at the third, followed by its
    // payload, and must end inside the section.
    const int o = index * blockSize;
    const int length = at(bytes, o + 2);
    if (5 + length + 1 > blockSize - 1) {
        *fault = QStringLiteral("Block %1 (DisplayID) says its section holds %2 bytes, more than "
                                "the block.")
                     .arg(index)
                     .arg(length);
        return std::nullopt;
    }
    DisplayId id;
    id.index = index;
    int p = 5;
    while (p < 5 + length) {
        const int size = at(bytes, o + p + 2);
        if (p + 3 + size > 5 + length) {
            *fault = QStringLiteral("Block %1 (DisplayID): the data block at byte %2 runs past its "
                                    "section.")
                         .arg(index)
                         .arg(p);
            return std::nullopt;
        }
        id.blocks << bytes.mid(o + p, 3 + size);
        p += 3 + size;
    }
    return id;
}

void storeDisplayId(QByteArray &bytes, const DisplayId &id)
{
    // The section is rebuilt from its four header bytes at o+1 and the kept blocks, and its size
    // byte (o+2) is recounted. A checksum is then appended that brings the section's byte sum to a
    // multiple of 256: a sum of 499 leaves 243, so 13 is added. Zeros pad it to the block, and the
    // extension's first and last bytes are not touched here.
    const int o = id.index * blockSize;
    QByteArray section = bytes.mid(o + 1, 4);
    for (const QByteArray &block : id.blocks)
        section += block;
    section[1] = char(section.size() - 4);
    int sum = 0;
    for (const char c : section)
        sum += quint8(c);
    section += char((256 - sum % 256) % 256);
    bytes.replace(o + 1, blockSize - 2, section.leftJustified(blockSize - 2, '\0', true));
}

// Whether a timing ranks above another as the preferred one: the larger area, then progressive
// before interlaced, then the higher rate.
template<class A, class B>
bool higherMode(const A &a, const B &b)
{
    // Area decides first, so 1920x1080 outranks 1680x1050. At equal area a progressive timing
    // comes first, and then the rate decides with 0.01 Hz slack: 60 beats 59.94, but 60.004 does
    // not beat 60. This works for Remaining and Format alike, since both carry these four fields.
    const qint64 areaA = qint64(a.width) * a.height, areaB = qint64(b.width) * b.height;
    if (areaA != areaB)
        return areaA > areaB;
    if (a.interlaced != b.interlaced)
        return !a.interlaced;
    return a.hz > b.hz + 0.01;
}

// ----- the cap ----------------------------------------------------------------------------------

// One cap of one image: what it removes, what remains, and the blocks as they become.
class Capper {
public:
    // A Capper is used once, because run edits m_bytes and the lists in place.
    Capper(const QByteArray &image, const Cap &cap)
        : m_bytes(countedBlocks(image))
        , m_cap(cap)
    {
    }

    Capped run();

private:
    void removed(const QString &what, const QString &where)
    {
        m_changes << QStringLiteral("Removed %1 from %2.").arg(what, where);
    }
    void base();
    void capCta(Cta &cta);
    void displayId(DisplayId &id);
    bool choosePreferred(QString *refusal);
    void clocks(QList<Cta> &ctas);
    void rangeLimits();

    QByteArray m_bytes;
    Cap m_cap;
    QStringList m_changes;
    // Every timing that survives the cap in any block; choosePreferred, clocks and rangeLimits
    // read only this list.
    QList<Remaining> m_remaining;
    // The four base descriptors as they will be stored. base sets them, choosePreferred reorders
    // them and rangeLimits edits them.
    QList<QByteArray> m_baseDescriptors;
    // Set when the base block's first detailed timing, the preferred one, went. The two sizes
    // below keep its image size in millimetres for its replacement.
    bool m_preferredGone = false;
    int m_preferredHmm = 0, m_preferredVmm = 0;
    // Whether any YCbCr 4:2:0 format remains; clocks reads it.
    bool m_any420 = false;
    QList<qsizetype> m_idsWithoutTiming; // DisplayIDs whose every timing went, the preferred too
};

void Capper::base()
{
    // Established timings.
    for (const VideoFormats::Established &e : VideoFormats::establishedTimings()) {
        // Each set bit of the established timings is kept or cleared on its own.
        if (!(at(m_bytes, e.byte) & e.mask))
            continue;
        if (exceeds(m_cap, e.mode)) {
            m_bytes[e.byte] = char(at(m_bytes, e.byte) & ~e.mask);
            removed(modeText(e.mode.width, e.mode.height, e.mode.interlaced, e.mode.hz),
                    QStringLiteral("the established timings"));
        } else {
            m_remaining << remainingOf(e.mode);
        }
    }
    // Standard timings, in the base block and in descriptors of more of them.
    const int minor = at(m_bytes, 19);
    // minor, byte 19, is the EDID revision, which standardTiming takes to decode each pair.
    const auto standard = [&](int offset, const QString &where) {
        const auto mode = VideoFormats::standardTiming(quint8(at(m_bytes, offset)),
                                                       quint8(at(m_bytes, offset + 1)), minor);
        if (!mode)
            return;
        if (exceeds(m_cap, *mode)) {
            // A removed pair becomes 0x01 0x01, the unused value.
            m_bytes[offset] = 0x01;
            m_bytes[offset + 1] = 0x01;
            removed(modeText(mode->width, mode->height, mode->interlaced, mode->hz), where);
        } else {
            m_remaining << remainingOf(*mode);
        }
    };
    // Eight pairs, starting at byte 38.
    for (int i = 0; i < 8; ++i)
        standard(38 + 2 * i, QStringLiteral("the standard timings"));

    QList<QByteArray> kept;
    bool timingRemoved = false;
    const QList<QByteArray> descriptors = baseDescriptors(m_bytes);
    for (int slot = 0; slot < 4; ++slot) {
        QByteArray d = descriptors[slot];
        // o is the descriptor's offset in the image, with slot 0 at 54.
        const int o = 54 + descriptorSize * slot;
        if (isTimingDescriptor(d)) {
            int hmm = 0, vmm = 0;
            const auto format = VideoFormats::fromDetailedTiming(d, &hmm, &vmm);
            // A timing descriptor that fromDetailedTiming cannot read is kept but adds nothing to
            // m_remaining. A removed one is left out of kept, and if it is slot 0 its image size
            // is also recorded for choosePreferred.
            if (format && exceeds(m_cap, *format)) {
                removed(QStringLiteral("the detailed timing %1").arg(formatText(*format)),
                        QStringLiteral("the base block"));
                timingRemoved = true;
                if (slot == 0) {
                    m_preferredGone = true;
                    m_preferredHmm = hmm;
                    m_preferredVmm = vmm;
                }
                continue;
            }
            if (format)
                m_remaining << remainingOf(*format, d);
            kept << d;
            continue;
        }
        switch (descriptorTag(d)) {
        case 0xFA: // six more standard timings
            for (int i = 0; i < 6; ++i)
                standard(o + 5 + 2 * i,
                         QStringLiteral("the standard timings of descriptor %1").arg(slot + 1));
            break;
        case 0xF7: // established timings III
            // 44 flag bits from byte 6, high bit first, each checked against its table entry.
            for (int bit = 0; bit < 44; ++bit) {
                const int byte = o + 6 + bit / 8;
                const int mask = 0x80 >> (bit % 8);
                if (!(at(m_bytes, byte) & mask))
                    continue;
                const EstablishedIii &e = establishedIii[bit];
                if (exceeds(m_cap, e.width, e.height, false, e.hz)) {
                    m_bytes[byte] = char(at(m_bytes, byte) & ~mask);
                    removed(modeText(e.width, e.height, false, e.hz),
                            QStringLiteral("the established timings III"));
                } else {
                    m_remaining << remainingOf(
                        VideoFormats::Mode{e.width, e.height, double(e.hz), false});
                }
            }
            break;
        case 0xF8: // CVT codes: the rates each names go one by one
            for (int i = 0; i < 4; ++i) {
                const int c = o + 6 + 3 * i;
                if (!at(m_bytes, c) && !at(m_bytes, c + 1) && !at(m_bytes, c + 2))
                    continue;
                // Twelve bits of lines come from byte 0 and the top nibble of byte 1, and the
                // height is (lines + 1) × 2, so 539 gives 1080. Bits 2–3 of byte 1 choose the
                // ratio, and the width is rounded down to a multiple of 8: 16:9 gives 1920, 4:3
                // gives 1440.
                const int height = ((at(m_bytes, c) | (at(m_bytes, c + 1) & 0xF0) << 4) + 1) * 2;
                static const int ratios[4][2] = {{4, 3}, {16, 9}, {16, 10}, {15, 9}};
                const int *ratio = ratios[(at(m_bytes, c + 1) >> 2) & 3];
                const int width = 8 * (height * ratio[0] / ratio[1] / 8);
                static const int rates[5] = {60, 85, 75, 60, 50}; // bits 0 to 4
                // The low five bits of byte 2 are the supported rates; each one over the cap is
                // cleared and reported by itself.
                const int named = at(m_bytes, c + 2) & 0x1F;
                int supported = named;
                for (int bit = 0; bit < 5; ++bit) {
                    if (!(supported & (1 << bit)))
                        continue;
                    if (exceeds(m_cap, width, height, false, rates[bit])) {
                        supported &= ~(1 << bit);
                        removed(modeText(width, height, false, rates[bit]),
                                QStringLiteral("the CVT codes of descriptor %1").arg(slot + 1));
                    }
                }
                if (supported == named)
                    continue;
                // With no rate left, the code becomes all zeros, which the check above then treats
                // as an empty slot.
                if (supported == 0) {
                    m_bytes.replace(c, 3, QByteArray(3, '\0'));
                    continue;
                }
                // The preferred rate (50, 60, 75, 85 Hz) moves to one that stays.
                static const int preferredBits[4] = {0x10, 0x09, 0x04, 0x02};
                // Bits 5–6 of byte 2 index the preferred rate, and 60 Hz counts as still supported
                // through either of its two bits (0x09). When none of its bits remain, the last
                // index still supported is taken, which is the highest rate left. Bit 7 is kept as
                // it was.
                int preferred = (at(m_bytes, c + 2) >> 5) & 3;
                if (!(supported & preferredBits[preferred]))
                    for (int p = 0; p < 4; ++p)
                        if (supported & preferredBits[p])
                            preferred = p;
                m_bytes[c + 2] = char((at(m_bytes, c + 2) & 0x80) | preferred << 5 | supported);
            }
            break;
        default:
            break;
        }
        // Read back so that kept holds the edits just made to this descriptor.
        d = m_bytes.mid(o, descriptorSize);
        kept << d;
    }
    // With no detailed timing gone, every descriptor stays in its slot, edits included.
    if (!timingRemoved) {
        m_baseDescriptors = baseDescriptors(m_bytes);
        return;
    }
    // The remaining timings first, then the other descriptors in their order, then dummies.
    QList<QByteArray> ordered;
    for (const QByteArray &d : kept)
        if (isTimingDescriptor(d))
            ordered << d;
    // Tag 0x10 descriptors are dropped here, and dummies are added back below, so there are four
    // again, with the timings first.
    for (const QByteArray &d : kept)
        if (!isTimingDescriptor(d) && descriptorTag(d) != 0x10)
            ordered << d;
    while (ordered.size() < 4)
        ordered << dummyDescriptor();
    m_baseDescriptors = ordered;
}

void Capper::capCta(Cta &cta)
{
    const QString where = QStringLiteral("the video data block");
    // The video data blocks' positions, for what names a format by its position.
    QList<int> position;
    // position gets one entry per SVD across every video data block in turn: its new index among
    // the kept SVDs, or -1. Worked: SVDs 16, 97, 4 with 97 over the cap give position 0, -1, 1 and
    // kept 2.
    int kept = 0;
    for (QByteArray &block : cta.blocks) {
        if (tagOf(block) != 2)
            continue;
        QByteArray out = block.left(1);
        for (int i = 1; i < block.size(); ++i) {
            const int vic = vicOfSvd(at(block, i));
            if (vicExceeds(m_cap, vic)) {
                removed(vicText(vic), where);
                position << -1;
                continue;
            }
            position << kept++;
            out += block[i];
            if (VideoFormats::byVic(vic))
                m_remaining << remainingOfVic(vic);
        }
        out[0] = char(2 << 5 | (out.size() - 1));
        // A block the cap emptied is marked empty and dropped at the end; one that held no SVDs to
        // begin with stays.
        block = out.size() == 1 && block.size() > 1 ? QByteArray() : out; // emptied: it goes
    }
    // References by position are rewritten only when some SVD went.
    const bool moved = position.contains(-1);

    for (QByteArray &block : cta.blocks) {
        if (isVendor(block, hdmiOui)) {
            auto v = parseHdmiVsdb(block);
            // A block without a video part, or with one that overruns the block, is left
            // untouched.
            if (!v || v->videoAt < 0)
                continue;
            QByteArray vics;
            for (const char c : std::as_const(v->hdmiVics)) {
                const int vic = VideoFormats::vicOfHdmiVic(quint8(c));
                // An HDMI VIC that maps to no VIC (0) is kept, but it is not counted as remaining.
                if (vic && vicExceeds(m_cap, vic)) {
                    removed(QStringLiteral("HDMI VIC %1, %2,").arg(quint8(c)).arg(vicText(vic)),
                            QStringLiteral("the HDMI vendor data block"));
                    continue;
                }
                if (vic)
                    m_remaining << remainingOfVic(vic);
                vics += c;
            }
            const bool dropped = vics.size() != v->hdmiVics.size();
            v->hdmiVics = vics;
            if (moved)
                v->threeD = remapThreeD(v->threeD, (at(block, v->videoAt) >> 5) & 3, position);
            block = buildHdmiVsdb(block, *v);
            // Video details that name nothing any more go, with their flag.
            if (dropped && v->hdmiVics.isEmpty() && v->threeD.isEmpty() && v->tail.isEmpty() &&
                at(block, v->videoAt) == 0) {
                // Only a block this cap emptied of HDMI VICs reaches this point. It is cut at
                // videoAt, the 0x20 flag in byte 8 is cleared and the length is rewritten.
                block.truncate(v->videoAt);
                block[8] = char(at(block, 8) & ~0x20);
                block[0] = char(3 << 5 | (block.size() - 1));
            }
            continue;
        }
        switch (extendedTagOf(block)) {
        // Blocks with an extended tag have two header bytes. Each kept 4:2:0-only format is listed
        // at half its TMDS clock and never becomes preferred; a VIC with no known format stays in
        // the block but is not listed.
        case 14: { // YCbCr 4:2:0 video
            QByteArray out = block.left(2);
            for (int i = 2; i < block.size(); ++i) {
                const int vic = vicOfSvd(at(block, i));
                if (vicExceeds(m_cap, vic)) {
                    removed(vicText(vic), QStringLiteral("the YCbCr 4:2:0 video data block"));
                    continue;
                }
                out += block[i];
                Remaining r = remainingOfVic(vic);
                r.halfClock = true;
                r.candidate = false;
                if (r.width)
                    m_remaining << r;
                m_any420 = true;
            }
            out[0] = char(7 << 5 | (out.size() - 1));
            block = out.size() == 2 && block.size() > 2 ? QByteArray() : out;
            break;
        }
        case 15: { // YCbCr 4:2:0 capability map: bits by position
            // A map with no bytes covers every SVD, so 4:2:0 remains while any SVD stays. If the
            // cap took them all, the block goes.
            if (block.size() == 2) {
                m_any420 = m_any420 || kept > 0;
                if (moved && kept == 0)
                    block = QByteArray();
                break;
            }
            QByteArray map;
            // Bit n of the map is the n-th SVD across the video data blocks, low bit first, and
            // each set bit moves to its new position. Worked: bits 0 and 2 with position 0, -1, 1
            // become bits 0 and 1, giving map 0x03. The block is rewritten only when positions
            // moved, and dropped when no bit is left.
            for (int bit = 0; bit < (block.size() - 2) * 8; ++bit) {
                if (!(at(block, 2 + bit / 8) & (1 << (bit % 8))))
                    continue;
                const int to = bit < position.size() ? position[bit] : -1;
                if (to < 0)
                    continue;
                if (map.size() <= to / 8)
                    map.resize(to / 8 + 1, '\0');
                map[to / 8] = char(at(map, to / 8) | 1 << (to % 8));
            }
            if (moved)
                block = map.isEmpty() ? QByteArray() : block.left(2) + map;
            m_any420 = m_any420 || !map.isEmpty();
            break;
        }
        default:
            break;
        }
    }

    // Detailed timings.
    QList<QByteArray> dtds;
    for (const QByteArray &dtd : std::as_const(cta.dtds)) {
        const auto format = VideoFormats::fromDetailedTiming(dtd);
        // The same rule as for the base block's detailed timings; unreadable ones stay, without a
        // Remaining entry.
        if (format && exceeds(m_cap, *format)) {
            removed(QStringLiteral("the detailed timing %1").arg(formatText(*format)),
                    QStringLiteral("CTA-861 block %1").arg(cta.index));
            continue;
        }
        if (format)
            m_remaining << remainingOf(*format, dtd);
        dtds << dtd;
    }
    cta.dtds = dtds;

    // Blocks left naming nothing go.
    QList<QByteArray> blocks;
    // The blocks emptied above are dropped here, once all the work by position is done.
    for (const QByteArray &block : std::as_const(cta.blocks)) {
        if (block.isEmpty())
            continue;
        blocks << block;
    }
    cta.blocks = blocks;
}

void Capper::displayId(DisplayId &id)
{
    // For each surviving timing, Kept records its data block and its offset in the rebuilt block,
    // so the preferred flag can be set after the loop.
    struct Kept {
        qsizetype block, at;
        Format format;
    };
    QList<Kept> kept;
    bool preferredGone = false, preferredKept = false;
    for (qsizetype b = 0; b < id.blocks.size(); ++b) {
        QByteArray &block = id.blocks[b];
        const int tag = at(block, 0);
        // Only tags 0x03 (type I) and 0x22 (type VII) are read, as 20-byte timings after a
        // three-byte header.
        if (tag != 0x03 && tag != 0x22)
            continue;
        QByteArray out = block.left(3);
        int p = 3;
        for (; p + 20 <= block.size(); p += 20) {
            const QByteArray d = block.mid(p, 20);
            const auto format = displayIdTiming(d, tag == 0x22);
            // Bit 7 of byte 3 marks a timing preferred.
            const bool preferred = at(d, 3) & 0x80;
            if (format && exceeds(m_cap, *format)) {
                removed(QStringLiteral("the detailed timing %1").arg(formatText(*format)),
                        QStringLiteral("DisplayID block %1").arg(id.index));
                preferredGone = preferredGone || preferred;
                continue;
            }
            if (format) {
                Remaining r = remainingOf(*format);
                // Its total is cleared, so rangeLimits takes no horizontal rate from it, and it
                // cannot become the base block's preferred timing.
                r.hTotal = 0;
                r.candidate = false;
                m_remaining << r;
                kept << Kept{b, out.size(), *format};
            }
            preferredKept = preferredKept || preferred;
            out += d;
        }
        // Trailing bytes too few for a timing are carried over as they are, and then the size byte
        // is recounted.
        out += block.mid(p);
        out[2] = char(out.size() - 3);
        block = out.size() == 3 && block.size() > 3 ? QByteArray() : out;
    }
    // A DisplayID section names a preferred timing: where it went, the highest remaining one.
    if (preferredGone && kept.isEmpty())
        m_idsWithoutTiming << id.index;
    // When the preferred timing went and some timings were kept but none of them is flagged, the
    // highest by higherMode gets the flag. A section with nothing kept was noted just above, and
    // run fills it later.
    if (preferredGone && !preferredKept && !kept.isEmpty()) {
        const Kept *best = &kept.first();
        for (const Kept &k : std::as_const(kept))
            if (higherMode(k.format, best->format))
                best = &k;
        QByteArray &block = id.blocks[best->block];
        // best->at indexes the rebuilt block, so this sets bit 7 of the chosen timing's byte 3.
        block[best->at + 3] = char(at(block, best->at + 3) | 0x80);
        m_changes << QStringLiteral("Made %1 the preferred timing of DisplayID block %2.")
                         .arg(formatText(best->format))
                         .arg(id.index);
    }
    QList<QByteArray> blocks;
    for (const QByteArray &block : std::as_const(id.blocks))
        if (!block.isEmpty())
            blocks << block;
    id.blocks = blocks;
}

bool Capper::choosePreferred(QString *refusal)
{
    // Nothing to do when the base block's preferred timing stayed.
    if (!m_preferredGone)
        return true;
    // Sorts highest first by higherMode. Between equals, a timing the image already holds as a
    // detailed timing comes first, and stable_sort keeps the m_remaining order for the rest.
    const auto higher = [](const Remaining *a, const Remaining *b) {
        if (higherMode(*a, *b) || higherMode(*b, *a))
            return higherMode(*a, *b);
        return !a->dtd.isEmpty() && b->dtd.isEmpty(); // a detailed timing the image has first
    };
    QList<const Remaining *> candidates;
    // Only timings with detailed timing bytes or a known standard can be written as a descriptor.
    for (const Remaining &r : std::as_const(m_remaining))
        if (r.candidate && (!r.dtd.isEmpty() || r.standard))
            candidates << &r;
    std::stable_sort(candidates.begin(), candidates.end(), higher);
    int hmm = m_preferredHmm, vmm = m_preferredVmm;
    // Without a recorded size, the screen size in bytes 21 and 22, in centimetres, is used in
    // millimetres.
    if (!hmm || !vmm) {
        hmm = at(m_bytes, 21) * 10;
        vmm = at(m_bytes, 22) * 10;
    }
    // The highest that a detailed timing can give: some formats' porches do not fit one.
    const Remaining *best = nullptr;
    QByteArray dtd;
    // For a format that does not fit, detailedTiming gives something other than one descriptor's
    // size, and the next lower candidate is tried.
    for (const Remaining *r : std::as_const(candidates)) {
        dtd = r->dtd.isEmpty() ? VideoFormats::detailedTiming(*r->standard, hmm, vmm) : r->dtd;
        if (dtd.size() == descriptorSize) {
            best = r;
            break;
        }
    }
    if (!best) {
        *refusal = QStringLiteral("No timing of the image is at or below %1, so none would be "
                                  "left to be the preferred one.")
                       .arg(capText(m_cap));
        return false;
    }
    m_changes << QStringLiteral("Made %1 the preferred timing.")
                     .arg(modeText(best->width, best->height, best->interlaced, best->hz));
    QList<QByteArray> list = m_baseDescriptors;
    // A timing that is already a base descriptor moves to the front. Otherwise it is put in front,
    // and the last dummy, or failing one the last descriptor, is removed to make room, so four
    // stay.
    const qsizetype existing = list.indexOf(dtd);
    if (existing >= 0) {
        list.move(existing, 0);
    } else {
        list.insert(0, dtd);
        const qsizetype dummy = list.lastIndexOf(dummyDescriptor());
        list.removeAt(dummy >= 0 ? dummy : list.size() - 1);
    }
    m_baseDescriptors = list;
    return true;
}

QList<QByteArray> globalDtds(const QList<QByteArray> &base, const QList<Cta> &ctas)
{
    // Base timing descriptors come first, then each CTA block's in order; the index in this list
    // is what rewriteReferences takes SVRs 129 to 144 to name.
    QList<QByteArray> list;
    for (const QByteArray &d : base)
        if (isTimingDescriptor(d))
            list << d;
    for (const Cta &cta : ctas)
        list << cta.dtds;
    return list;
}

void Capper::clocks(QList<Cta> &ctas)
{
    // The highest clock any remaining timing needs, halved and rounded up for 4:2:0-only formats.
    int needKhz = 0;
    for (const Remaining &r : std::as_const(m_remaining))
        needKhz = std::max(needKhz, r.halfClock ? (r.pixelClockKhz + 1) / 2 : r.pixelClockKhz);
    if (needKhz == 0)
        return;
    // Rounded up to 5 MHz units: 148500 kHz gives 30 (150 MHz), and 594000 gives 119 (595 MHz).
    const int needUnits = (needKhz + 4999) / 5000; // 5 MHz units
    for (Cta &cta : ctas) {
        for (QByteArray &block : cta.blocks) {
            // Byte 7 of the HDMI vendor block is its maximum TMDS clock in 5 MHz units; a 0 there
            // is left alone.
            if (isVendor(block, hdmiOui) && block.size() >= 8 && at(block, 7)) {
                // 340 MHz at most here, and never below the 165 MHz every HDMI sink takes.
                const int units = std::clamp(needUnits, 33, 68);
                if (units < at(block, 7)) {
                    m_changes << QStringLiteral("Lowered the maximum TMDS clock of the HDMI vendor "
                                                "data block from %1 to %2 MHz.")
                                     .arg(at(block, 7) * 5)
                                     .arg(units * 5);
                    block[7] = char(units);
                }
            }
            if (isForumBlock(block) && block.size() >= 8) {
                // Byte 5 is set to 0 when everything remaining fits in 340 MHz, and to the need
                // otherwise; it too is only lowered, and only from a nonzero value.
                const int units = needUnits <= 68 ? 0 : needUnits;
                if (at(block, 5) && units < at(block, 5)) {
                    m_changes << (units ? QStringLiteral("Lowered the maximum TMDS character rate "
                                                         "of the HDMI Forum data block from %1 to "
                                                         "%2 MHz.")
                                              .arg(at(block, 5) * 5)
                                              .arg(units * 5)
                                        : QStringLiteral("Set the maximum TMDS character rate of "
                                                         "the HDMI Forum data block from %1 MHz "
                                                         "to 0: nothing above 340 MHz remains.")
                                              .arg(at(block, 5) * 5));
                    block[5] = char(units);
                }
                // The fixed rate link field is the high nibble of byte 7. It is cleared, and bytes
                // 11 to 13 zeroed, when the need is at most 120 units.
                if ((at(block, 7) >> 4) && needUnits <= 120) {
                    m_changes << QStringLiteral("Removed the fixed rate link from the HDMI Forum "
                                                "data block: what remains runs at 600 MHz and "
                                                "below.");
                    block[7] = char(at(block, 7) & 0x0F);
                    for (int i = 11; i < std::min<int>(14, block.size()); ++i)
                        block[i] = 0;
                }
                // The low three bits of byte 7 are the 4:2:0 deep colour bits.
                if ((at(block, 7) & 0x07) && !m_any420) {
                    m_changes << QStringLiteral("Removed the YCbCr 4:2:0 deep colour from the HDMI "
                                                "Forum data block: no 4:2:0 format remains.");
                    block[7] = char(at(block, 7) & ~0x07);
                }
            }
        }
    }
}

void Capper::rangeLimits()
{
    // Only timings with a known clock count. The horizontal rate is clock over total, so 148500
    // kHz over 2200 gives 67.5 kHz.
    int clockKhz = 0;
    double vHz = 0, hKhz = 0;
    for (const Remaining &r : std::as_const(m_remaining)) {
        if (!r.pixelClockKhz)
            continue;
        clockKhz = std::max(clockKhz, r.pixelClockKhz);
        vHz = std::max(vHz, r.hz);
        if (r.hTotal)
            hKhz = std::max(hKhz, double(r.pixelClockKhz) / r.hTotal);
    }
    if (!clockKhz)
        return;
    for (QByteArray &d : m_baseDescriptors) {
        // Only the range limits descriptor, tag 0xFD, is touched.
        if (descriptorTag(d) != 0xFD)
            continue;
        // Each flag in byte 4 adds 255 to one limit: 0x02 to the maximum vertical rate, 0x01 to
        // its minimum, 0x08 to the maximum horizontal rate and 0x04 to its minimum.
        const int offsets = at(d, 4);
        const auto lower = [&](int index, int minIndex, int bit, int minBit, double need,
                               const char *what, const char *unit) {
            const int current = at(d, index) + (offsets & bit ? 255 : 0);
            const int minimum = at(d, minIndex) + (offsets & minBit ? 255 : 0);
            // Rounded up with a hair of slack, so a value a rounding error above a whole number
            // stays on it, while 67.5 becomes 68. The result is never below the stated minimum,
            // and a limit is only lowered.
            const int wanted = std::max(minimum, int(std::ceil(need - 1e-9)));
            if (wanted >= current)
                return;
            m_changes << QStringLiteral("Lowered the range limits' maximum %1 from %2 to %3 %4.")
                             .arg(QLatin1String(what))
                             .arg(current)
                             .arg(wanted)
                             .arg(QLatin1String(unit));
            // A value over 255 can only arise when the current one was over it, so its flag is
            // already set and the remainder is stored; at 255 or below, the flag is cleared.
            d[index] = char(wanted > 255 ? wanted - 255 : wanted);
            if (wanted <= 255)
                d[4] = char(at(d, 4) & ~bit);
        };
        lower(6, 5, 0x02, 0x01, vHz, "vertical rate", "Hz");
        lower(8, 7, 0x08, 0x04, hKhz, "horizontal rate", "kHz");
        // The pixel clock is in 10 MHz units, rounded up: 148500 kHz gives 15, which is 150 MHz.
        const int units = (clockKhz + 9999) / 10000;
        if (at(d, 9) && units < at(d, 9)) {
            m_changes << QStringLiteral("Lowered the range limits' maximum pixel clock from %1 to "
                                        "%2 MHz.")
                             .arg(at(d, 9) * 10)
                             .arg(units * 10);
            d[9] = char(units);
            // In the CVT form (byte 10 is 0x04), byte 12 keeps only its low two bits once the
            // clock is lowered.
            if (at(d, 10) == 0x04)
                d[12] = char(at(d, 12) & 0x03);
        }
    }
}

// The preferred-format references, and the native count, after the detailed timings moved.
void rewriteReferences(QList<Cta> &ctas, const QList<QByteArray> &oldDtds,
                       const QList<QByteArray> &newDtds, bool newPreferred, int oldNative,
                       const Cap &cap, QStringList &changes)
{
    for (Cta &cta : ctas) {
        for (QByteArray &block : cta.blocks) {
            // Extended tag 13 is the video format preference data block, in which each byte is an
            // SVR.
            if (extendedTagOf(block) != 13)
                continue;
            QByteArray out = block.left(2);
            for (int i = 2; i < block.size(); ++i) {
                const int svr = at(block, i);
                // SVRs 129 to 144 name detailed timings 1 to 16 by their index in the old global
                // list and are moved to the new index: 131 names the third timing, and if that is
                // now first it becomes 129. A reference whose timing went, or now sits past the
                // sixteenth, is dropped.
                if (svr >= 129 && svr <= 144) {
                    const QByteArray dtd = oldDtds.value(svr - 129);
                    const qsizetype to = dtd.isEmpty() ? -1 : newDtds.indexOf(dtd);
                    if (to < 0 || to >= 16) {
                        changes << QStringLiteral("Removed the reference to detailed timing %1 "
                                                  "from the video format preference data block.")
                                       .arg(svr - 128);
                        continue;
                    }
                    out += char(129 + to);
                    continue;
                }
                // SVRs up to 127 and from 193 to 253 are VICs and are dropped when over the cap;
                // any other code is kept.
                const int vic = svr <= 127 ? svr : (svr >= 193 && svr <= 253 ? svr : 0);
                if (vic && vicExceeds(cap, vic)) {
                    changes << QStringLiteral("Removed %1 from the video format preference data "
                                              "block.")
                                   .arg(vicText(vic));
                    continue;
                }
                out += block[i];
            }
            out[0] = char(7 << 5 | (out.size() - 1));
            block = out.size() == 2 && block.size() > 2 ? QByteArray() : out;
        }
        QList<QByteArray> blocks;
        for (const QByteArray &block : std::as_const(cta.blocks))
            if (!block.isEmpty())
                blocks << block;
        cta.blocks = blocks;
    }
    if (oldDtds == newDtds)
        return;
    // The native count becomes the leading run of new detailed timings that were native before,
    // and a newly chosen first one counts too when the old count was not zero. Worked: with an old
    // count of 2, a new preferred in front and then the two old natives, the count is 3. It is
    // stored only in revision 2 and later headers, at most 15.
    const QList<QByteArray> natives = oldDtds.mid(0, oldNative);
    int native = 0;
    for (const QByteArray &dtd : newDtds) {
        const bool first = native == 0 && newPreferred;
        if (!(first && oldNative > 0) && !natives.contains(dtd))
            break;
        ++native;
    }
    native = std::min(native, 15);
    for (Cta &cta : ctas)
        if (cta.revision >= 2 && (cta.flags & 0x0F) != native)
            cta.flags = (cta.flags & 0xF0) | native;
}

Capped Capper::run()
{
    // A refusal carries no bytes and no changes.
    const auto refused = [](const QString &why) { return Capped{{}, {}, why}; };
    if (m_cap.width <= 0 || m_cap.height <= 0 || m_cap.hz <= 0)
        return refused(QStringLiteral("A cap needs a width, a height and a rate above zero."));
    QList<Cta> ctas = parseCtas(m_bytes);
    if (const QString why = fault(ctas); !why.isEmpty())
        return refused(why);
    QList<DisplayId> ids;
    // The base block plus its extensions. Each DisplayID among them must parse, or the whole cap
    // is refused.
    const int blocks = 1 + extensionCount(m_bytes);
    for (int index = 1; index < blocks; ++index) {
        if (extensionTag(m_bytes, index) != displayIdTag)
            continue;
        QString why;
        const auto id = parseDisplayId(m_bytes, index, &why);
        if (!id)
            return refused(why);
        ids << *id;
    }
    // Copies taken before any edit. storeCtas and the DisplayID store compare against them, and
    // the old global detailed timings and native count (from the first CTA block of revision 2 or
    // later) feed rewriteReferences.
    const QList<Cta> before = ctas;
    const QList<DisplayId> idsBefore = ids;
    const QList<QByteArray> oldBase = baseDescriptors(m_bytes);
    const QList<QByteArray> oldDtds = globalDtds(oldBase, before);
    int oldNative = 0;
    for (const Cta &cta : before)
        if (cta.revision >= 2) {
            oldNative = cta.flags & 0x0F;
            break;
        }

    // base runs before the rest, because choosePreferred needs m_baseDescriptors and every part's
    // entries in m_remaining.
    base();
    for (Cta &cta : ctas)
        capCta(cta);
    for (DisplayId &id : ids)
        displayId(id);
    QString refusal;
    if (!choosePreferred(&refusal))
        return refused(refusal);
    // A DisplayID left without a timing gets the image's preferred one.
    const auto preferred = VideoFormats::fromDetailedTiming(m_baseDescriptors.value(0));
    for (DisplayId &id : ids) {
        if (!preferred || !m_idsWithoutTiming.contains(id.index))
            continue;
        id.blocks.prepend(bytesOf({0x03, 0x00, 20}) + displayIdTiming(*preferred));
        m_changes << QStringLiteral("Made %1 the preferred timing of DisplayID block %2.")
                         .arg(formatText(*preferred))
                         .arg(id.index);
    }
    // With nothing changed, the image comes back without a change list.
    if (m_changes.isEmpty())
        return Capped{m_bytes, {}, {}};

    // References are rewritten against the detailed timings as they now stand. clocks and
    // rangeLimits follow, and rangeLimits has to edit m_baseDescriptors before they are stored.
    rewriteReferences(ctas, oldDtds, globalDtds(m_baseDescriptors, ctas), m_preferredGone,
                      oldNative, m_cap, m_changes);
    clocks(ctas);
    rangeLimits();
    storeBaseDescriptors(m_bytes, m_baseDescriptors);
    storeCtas(m_bytes, before, ctas);
    // A DisplayID is rewritten only when its blocks differ from before.
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (ids[i].blocks != idsBefore[i].blocks)
            storeDisplayId(m_bytes, ids[i]);
    return Capped{m_bytes, m_changes, {}};
}

} // namespace

Capped apply(const QByteArray &image, const Cap &cap)
{
    // Each call builds its own Capper, so nothing carries over between images.
    return Capper(image, cap).run();
}

} // namespace EdidCap
