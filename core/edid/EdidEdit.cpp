#include "core/edid/EdidEdit.h"

#include "core/edid/EdidDecoder.h"

#include "core/edid/VideoFormats.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace EdidEdit {

namespace {

constexpr int blockSize = 128;
constexpr int descriptorSize = 18;
constexpr int hdmiOui = 0x000C03;
constexpr int forumOui = 0xC45DD8;

using VideoFormats::Format;

int at(const QByteArray &bytes, qsizetype i)
{
    return i >= 0 && i < bytes.size() ? quint8(bytes[i]) : 0;
}

QString rateText(double hz)
{
    QString text = QString::number(hz, 'f', 3);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text + QStringLiteral(" Hz");
}

QString modeText(int width, int height, bool interlaced, double hz)
{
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
    const Format *format = VideoFormats::byVic(vic);
    if (!format)
        return QStringLiteral("VIC %1").arg(vic);
    return QStringLiteral("%1 (VIC %2)")
        .arg(modeText(format->width, format->height, format->interlaced, format->nominalHz))
        .arg(vic);
}

// Why an edit cannot apply to an image; empty when it can.
QString truncation(const QByteArray &image)
{
    static const QByteArray header("\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00", 8);
    if (image.size() < blockSize)
        return QStringLiteral("The image is truncated: it has %1 bytes, fewer than the 128 of a "
                              "base block.")
            .arg(image.size());
    if (!image.startsWith(header))
        return QStringLiteral("The image does not begin with the EDID header 00 FF FF FF FF FF FF "
                              "00, so it is no EDID that can be edited.");
    const int blocks = 1 + at(image, 126);
    if (image.size() < blocks * blockSize)
        return QStringLiteral("The image is truncated: byte 126 counts %1 extension block%2, so "
                              "it needs %3 bytes; it has %4.")
            .arg(blocks - 1)
            .arg(blocks == 2 ? "" : "s")
            .arg(blocks * blockSize)
            .arg(image.size());
    return {};
}

Result refused(const QString &why)
{
    Result result;
    result.refusal = why;
    return result;
}

// The edited image: the blocks byte 126 counts as edited, every block that differs from the
// original with its checksum made right, the filler past them as it was.
Result finish(const QByteArray &original, QByteArray edited, const QStringList &changes)
{
    const int blocks = 1 + at(original, 126);
    for (int block = 0; block < blocks; ++block) {
        const int o = block * blockSize;
        if (edited.mid(o, blockSize - 1) == original.mid(o, blockSize - 1))
            continue;
        int sum = 0;
        for (int i = 0; i < blockSize - 1; ++i)
            sum += at(edited, o + i);
        edited[o + blockSize - 1] = char((256 - sum % 256) % 256);
    }
    Result result;
    result.bytes = edited.left(blocks * blockSize) + original.mid(blocks * blockSize);
    result.changes = changes;
    return result;
}

QByteArray dummyDescriptor()
{
    QByteArray descriptor(descriptorSize, '\0');
    descriptor[3] = 0x10;
    return descriptor;
}

bool isTimingDescriptor(const QByteArray &descriptor)
{
    return at(descriptor, 0) || at(descriptor, 1);
}

int descriptorTag(const QByteArray &descriptor)
{
    return isTimingDescriptor(descriptor) ? -1 : at(descriptor, 3);
}

// ----- CTA-861 extensions -------------------------------------------------------------------

int tagOf(const QByteArray &block)
{
    return at(block, 0) >> 5;
}

int extendedTagOf(const QByteArray &block)
{
    return tagOf(block) == 7 && block.size() >= 2 ? at(block, 1) : -1;
}

bool isVendor(const QByteArray &block, int oui)
{
    return tagOf(block) == 3 && block.size() >= 4 &&
           (at(block, 1) | at(block, 2) << 8 | at(block, 3) << 16) == oui;
}

// The HF-VSDB and the HF-SCDB: both put their version at byte 4, the TMDS rate at byte 5.
bool isForumBlock(const QByteArray &block)
{
    return isVendor(block, forumOui) || extendedTagOf(block) == 0x79;
}

QByteArray dataBlock(int tag, const QByteArray &payload)
{
    return char(tag << 5 | (payload.size() & 0x1F)) + payload;
}

// A CTA-861 extension as its parts: its data blocks whole (header byte and payload) and its
// detailed timings.
struct Cta {
    int index = 0; // the block's number in the image
    int revision = 0;
    int flags = 0;
    QByteArray reserved; // bytes 4 to the timings' offset before revision 3
    QList<QByteArray> blocks;
    QList<QByteArray> dtds;

    bool operator==(const Cta &other) const
    {
        return revision == other.revision && flags == other.flags && reserved == other.reserved &&
               blocks == other.blocks && dtds == other.dtds;
    }
};

std::optional<Cta> parseCta(const QByteArray &bytes, int index, QString *fault)
{
    const int o = index * blockSize;
    Cta cta;
    cta.index = index;
    cta.revision = at(bytes, o + 1);
    cta.flags = at(bytes, o + 3);
    const int offset = at(bytes, o + 2);
    if (offset == 0)
        return cta;
    if (offset < 4 || offset > blockSize - 1) {
        *fault = QStringLiteral("Block %1 (CTA-861) says its detailed timings begin at byte %2, "
                                "outside the block.")
                     .arg(index)
                     .arg(offset);
        return std::nullopt;
    }
    if (cta.revision >= 3) {
        int p = 4;
        while (p < offset) {
            const int length = at(bytes, o + p) & 0x1F;
            if (p + 1 + length > offset) {
                *fault = QStringLiteral("Block %1 (CTA-861): the data block at byte %2 runs past "
                                        "byte %3, where the detailed timings begin.")
                             .arg(index)
                             .arg(p)
                             .arg(offset);
                return std::nullopt;
            }
            cta.blocks << bytes.mid(o + p, 1 + length);
            p += 1 + length;
        }
    } else {
        cta.reserved = bytes.mid(o + 4, offset - 4);
    }
    for (int p = offset; p + descriptorSize <= blockSize - 1; p += descriptorSize) {
        if (at(bytes, o + p) == 0 && at(bytes, o + p + 1) == 0)
            break;
        cta.dtds << bytes.mid(o + p, descriptorSize);
    }
    return cta;
}

int dataBytes(const Cta &cta)
{
    int size = int(cta.reserved.size());
    for (const QByteArray &block : cta.blocks)
        size += int(block.size());
    return size;
}

// How many bytes the block has left once its data blocks and timings are in.
int freeBytes(const Cta &cta)
{
    return blockSize - 1 - 4 - dataBytes(cta) - descriptorSize * int(cta.dtds.size());
}

// The block's 128 bytes, its checksum left for finish().
QByteArray buildCta(const Cta &cta)
{
    QByteArray block;
    block.append(char(0x02));
    block.append(char(cta.revision));
    block.append(char(4 + dataBytes(cta)));
    block.append(char(cta.flags));
    block.append(cta.reserved);
    for (const QByteArray &data : cta.blocks)
        block.append(data);
    for (const QByteArray &dtd : cta.dtds)
        block.append(dtd);
    return block.leftJustified(blockSize, '\0', true);
}

// Every CTA-861 extension of the image, or the reason one cannot be edited.
struct Ctas {
    QList<Cta> list;
    QString fault;
};

Ctas parseCtas(const QByteArray &bytes)
{
    Ctas ctas;
    const int blocks = 1 + at(bytes, 126);
    for (int index = 1; index < blocks; ++index) {
        if (at(bytes, index * blockSize) != 0x02)
            continue;
        const auto cta = parseCta(bytes, index, &ctas.fault);
        if (!cta)
            return ctas;
        ctas.list << *cta;
    }
    return ctas;
}

void storeCtas(QByteArray &bytes, const QList<Cta> &before, const QList<Cta> &after)
{
    for (qsizetype i = 0; i < after.size(); ++i)
        if (!(after[i] == before[i]))
            bytes.replace(after[i].index * blockSize, blockSize, buildCta(after[i]));
}

// ----- audio ------------------------------------------------------------------------------

QString audioText(const QByteArray &descriptor)
{
    const int code = (at(descriptor, 0) >> 3) & 0x0F;
    return QStringLiteral("%1 %2 ch")
        .arg(EdidDecoder::audioFormatName(code))
        .arg((at(descriptor, 0) & 7) + 1);
}

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

// The short audio descriptors and the speaker allocation of each choice.
QByteArray audioDescriptors(Audio audio)
{
    if (audio == Audio::Stereo)
        return bytesOf({0x09, 0x07, 0x07}); // LPCM 2 ch, 32/44.1/48 kHz, 16/20/24 bit
    return bytesOf({
        0x0F, 0x7F, 0x07, // LPCM 8 ch, 32 to 192 kHz, 16/20/24 bit
        0x15, 0x07, 0x50, // AC-3 6 ch, 32/44.1/48 kHz, 640 kbit/s
        0x3D, 0x06, 0xC0, // DTS 6 ch, 44.1/48 kHz, 1536 kbit/s
        0x57, 0x06, 0x00, // E-AC-3 8 ch, 44.1/48 kHz
        0x5F, 0x7E, 0x01, // DTS-HD 8 ch, 44.1 to 192 kHz
        0x67, 0x7E, 0x01, // MAT (Dolby TrueHD) 8 ch, 44.1 to 192 kHz
    });
}

QByteArray speakerAllocation(Audio audio)
{
    // FL/FR; for 7.1 also LFE, FC, RL/RR and RLC/RRC.
    return audio == Audio::Stereo ? bytesOf({0x01, 0x00, 0x00}) : bytesOf({0x4F, 0x00, 0x00});
}

// The audio-related data blocks besides the audio and speaker allocation blocks that a choice
// leaves no room for, named as a change says them; empty for a block that stays. A source reads
// every one of them as audio the sink takes: with stereo or none, all go. Multichannel keeps a
// vendor's audio block of Dolby's, which describes Atmos over E-AC-3 and TrueHD, formats of its
// set; another vendor's may describe a format outside the set, and a room configuration or speaker
// location describes speakers other than the 7.1 the new allocation claims.
QString otherAudioBlock(const QByteArray &block, Audio audio)
{
    constexpr int dolbyOui = 0x00D046;
    switch (extendedTagOf(block)) {
    case 0x11: {
        const int oui =
            block.size() >= 5 ? at(block, 2) | at(block, 3) << 8 | at(block, 4) << 16 : -1;
        if (audio == Audio::Multichannel && oui == dolbyOui)
            return {};
        if (oui < 0)
            return QStringLiteral("vendor-specific audio data block");
        const auto hex = [](int value) {
            return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QChar(u'0')).toUpper();
        };
        return QStringLiteral("vendor-specific audio data block (OUI %1-%2-%3)")
            .arg(hex(oui >> 16), hex(oui >> 8), hex(oui));
    }
    case 0x12:
        return QStringLiteral("HDMI audio data block");
    case 0x13:
        return QStringLiteral("room configuration data block");
    case 0x14:
        return QStringLiteral("speaker location data block");
    default:
        return {};
    }
}

QString speakerText(const QByteArray &payload)
{
    static const char *const speakers[11] = {"FL/FR",   "LFE",     "FC",      "RL/RR",
                                             "RC",      "FLC/FRC", "RLC/RRC", "FLW/FRW",
                                             "FLH/FRH", "TC",      "FCH"};
    QStringList present;
    for (int bit = 0; bit < 11; ++bit)
        if (at(payload, bit / 8) & (1 << (bit % 8)))
            present << QLatin1String(speakers[bit]);
    return present.isEmpty() ? QStringLiteral("none") : present.join(u' ');
}

// ----- timings ------------------------------------------------------------------------------

bool exceeds(const Cap &cap, int width, int height, bool interlaced, double hz)
{
    // 640x480 at 60 Hz is the format every source and sink falls back to, so no cap takes it.
    if (width == 640 && height == 480 && !interlaced && std::abs(hz - 60) < 0.5)
        return false;
    return width > cap.width || height > cap.height || hz > cap.hz + 0.5;
}

bool exceeds(const Cap &cap, const Format &format)
{
    return exceeds(cap, format.width, format.height, format.interlaced, format.hz);
}

// A mode of an established or a standard timing, at the rate of its VESA timing where that is
// known (72.809 Hz for 640x480 at 72 Hz), as a sink's report lists it.
bool exceeds(const Cap &cap, const VideoFormats::Mode &mode)
{
    const Format *format = VideoFormats::dmtOfMode(mode);
    return exceeds(cap, mode.width, mode.height, mode.interlaced,
                   format ? std::max(format->hz, mode.hz) : mode.hz);
}

bool vicExceeds(const Cap &cap, int vic)
{
    const Format *format = VideoFormats::byVic(vic);
    return format &&
           exceeds(cap, format->width, format->height, format->interlaced, format->nominalHz);
}

int vicOfSvd(int svd)
{
    return svd >= 129 && svd <= 192 ? svd & 0x7F : svd;
}

// The 44 timings of an established timings III descriptor, bytes 6 to 11, high bit first.
struct EstablishedIii {
    int width, height, hz;
};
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
    int hTotal = 0;
    bool halfClock = false;           // a 4:2:0-only format: its TMDS clock is half its pixel clock
    QByteArray dtd;                   // its detailed timing, where the image holds one
    const Format *standard = nullptr; // its standard timing, where one is known
    bool candidate = true;            // may become the preferred timing
};

Remaining remainingOf(const Format &format, const QByteArray &dtd = {})
{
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
    const int clock = std::max(1, (f.pixelClockKhz + 5) / 10) - 1;
    int aspect = 8; // none of those named
    static const int aspects[8][2] = {{1, 1},  {5, 4},   {4, 3},   {15, 9},
                                      {16, 9}, {16, 10}, {64, 27}, {256, 135}};
    for (int i = 0; i < 8; ++i)
        if (qint64(f.width) * aspects[i][1] == qint64(f.height) * aspects[i][0])
            aspect = i;
    const auto word = [](int value) { return bytesOf({value & 0xFF, (value >> 8) & 0xFF}); };
    const int vActive = f.vActiveField();
    return bytesOf({clock & 0xFF, (clock >> 8) & 0xFF, clock >> 16,
                    0x80 | (f.interlaced ? 0x10 : 0) | aspect}) +
           word(f.width - 1) + word(f.hFront + f.hSync + f.hBack - 1) +
           word((f.hFront - 1) | (f.hsyncPositive ? 0x8000 : 0)) + word(f.hSync - 1) +
           word(vActive - 1) + word(f.vFront + f.vSync + f.vBack - 1) +
           word((f.vFront - 1) | (f.vsyncPositive ? 0x8000 : 0)) + word(f.vSync - 1);
}

// ----- the HDMI vendor data block -----------------------------------------------------------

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
    const int length = int(block.size());
    if (length < 9)
        return v;
    const int flags = at(block, 8);
    int p = 9;
    if (flags & 0x80)
        p += 2;
    if (flags & 0x40)
        p += 2;
    if (!(flags & 0x20) || p + 2 > length)
        return v;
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
    const auto moved = [&](int old) { return old < position.size() ? position[old] : old; };
    QByteArray out;
    int q = 0;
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

// ----- DisplayID ---------------------------------------------------------------------------

struct DisplayId {
    int index = 0;
    QList<QByteArray> blocks; // each whole: tag, revision, length and payload
};

std::optional<DisplayId> parseDisplayId(const QByteArray &bytes, int index, QString *fault)
{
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

// ----- the base block ----------------------------------------------------------------------

QList<QByteArray> baseDescriptors(const QByteArray &bytes)
{
    QList<QByteArray> list;
    for (int i = 0; i < 4; ++i)
        list << bytes.mid(54 + descriptorSize * i, descriptorSize);
    return list;
}

void storeBaseDescriptors(QByteArray &bytes, const QList<QByteArray> &list)
{
    for (int i = 0; i < 4; ++i)
        bytes.replace(54 + descriptorSize * i, descriptorSize,
                      i < list.size() ? list[i].leftJustified(descriptorSize, '\0', true)
                                      : dummyDescriptor());
}

QString nameOf(const QByteArray &descriptor)
{
    QString name;
    for (int i = 5; i < descriptorSize; ++i) {
        const int c = at(descriptor, i);
        if (c == 0x0A)
            break;
        name += QChar(c >= 0x20 && c <= 0x7E ? c : u'?');
    }
    return name.trimmed();
}

// Whether a timing ranks above another as the preferred one: the larger area, then progressive
// before interlaced, then the higher rate.
template<class A, class B>
bool higherMode(const A &a, const B &b)
{
    const qint64 areaA = qint64(a.width) * a.height, areaB = qint64(b.width) * b.height;
    if (areaA != areaB)
        return areaA > areaB;
    if (a.interlaced != b.interlaced)
        return !a.interlaced;
    return a.hz > b.hz + 0.01;
}

// ----- the cap -----------------------------------------------------------------------------

class Capper {
public:
    Capper(const QByteArray &image, const Cap &cap)
        : m_original(image)
        , m_bytes(image.left((1 + at(image, 126)) * blockSize))
        , m_cap(cap)
    {
    }

    Result run();

private:
    void removed(const QString &what, const QString &where)
    {
        m_changes << QStringLiteral("Removed %1 from %2.").arg(what, where);
    }
    void base();
    void capCta(Cta &cta);
    void displayId(DisplayId &id);
    bool choosePreferred(QString *refusal);
    void videoReferences(Cta &cta);
    void clocks(QList<Cta> &ctas);
    void rangeLimits();

    QByteArray m_original;
    QByteArray m_bytes;
    Cap m_cap;
    QStringList m_changes;
    QList<Remaining> m_remaining;
    QList<QByteArray> m_baseDescriptors;
    bool m_preferredGone = false;
    int m_preferredHmm = 0, m_preferredVmm = 0;
    bool m_any420 = false;
    QList<qsizetype> m_idsWithoutTiming; // DisplayIDs whose every timing went, the preferred too
};

void Capper::base()
{
    // Established timings.
    for (const VideoFormats::Established &e : VideoFormats::establishedTimings()) {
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
    const auto standard = [&](int offset, const QString &where) {
        const auto mode = VideoFormats::standardTiming(quint8(at(m_bytes, offset)),
                                                       quint8(at(m_bytes, offset + 1)), minor);
        if (!mode)
            return;
        if (exceeds(m_cap, *mode)) {
            m_bytes[offset] = 0x01;
            m_bytes[offset + 1] = 0x01;
            removed(modeText(mode->width, mode->height, mode->interlaced, mode->hz), where);
        } else {
            m_remaining << remainingOf(*mode);
        }
    };
    for (int i = 0; i < 8; ++i)
        standard(38 + 2 * i, QStringLiteral("the standard timings"));

    QList<QByteArray> kept;
    bool timingRemoved = false;
    const QList<QByteArray> descriptors = baseDescriptors(m_bytes);
    for (int slot = 0; slot < 4; ++slot) {
        QByteArray d = descriptors[slot];
        const int o = 54 + descriptorSize * slot;
        if (isTimingDescriptor(d)) {
            int hmm = 0, vmm = 0;
            const auto format = VideoFormats::fromDetailedTiming(d, &hmm, &vmm);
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
                const int height = ((at(m_bytes, c) | (at(m_bytes, c + 1) & 0xF0) << 4) + 1) * 2;
                static const int ratios[4][2] = {{4, 3}, {16, 9}, {16, 10}, {15, 9}};
                const int *ratio = ratios[(at(m_bytes, c + 1) >> 2) & 3];
                const int width = 8 * (height * ratio[0] / ratio[1] / 8);
                static const int rates[5] = {60, 85, 75, 60, 50}; // bits 0 to 4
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
                if (supported == 0) {
                    m_bytes.replace(c, 3, QByteArray(3, '\0'));
                    continue;
                }
                // The preferred rate (50, 60, 75, 85 Hz) moves to one that stays.
                static const int preferredBits[4] = {0x10, 0x09, 0x04, 0x02};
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
        d = m_bytes.mid(o, descriptorSize);
        kept << d;
    }
    if (!timingRemoved) {
        m_baseDescriptors = baseDescriptors(m_bytes);
        return;
    }
    // The remaining timings first, then the other descriptors in their order, then dummies.
    QList<QByteArray> ordered;
    for (const QByteArray &d : kept)
        if (isTimingDescriptor(d))
            ordered << d;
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
        block = out.size() == 1 && block.size() > 1 ? QByteArray() : out; // emptied: it goes
    }
    const bool moved = position.contains(-1);

    for (QByteArray &block : cta.blocks) {
        if (isVendor(block, hdmiOui)) {
            auto v = parseHdmiVsdb(block);
            if (!v || v->videoAt < 0)
                continue;
            QByteArray vics;
            for (const char c : std::as_const(v->hdmiVics)) {
                const int vic = VideoFormats::vicOfHdmiVic(quint8(c));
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
                block.truncate(v->videoAt);
                block[8] = char(at(block, 8) & ~0x20);
                block[0] = char(3 << 5 | (block.size() - 1));
            }
            continue;
        }
        switch (extendedTagOf(block)) {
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
            if (block.size() == 2) {
                m_any420 = m_any420 || kept > 0;
                if (moved && kept == 0)
                    block = QByteArray();
                break;
            }
            QByteArray map;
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
    for (const QByteArray &block : std::as_const(cta.blocks)) {
        if (block.isEmpty())
            continue;
        blocks << block;
    }
    cta.blocks = blocks;
}

void Capper::displayId(DisplayId &id)
{
    struct Kept {
        qsizetype block, at;
        Format format;
    };
    QList<Kept> kept;
    bool preferredGone = false, preferredKept = false;
    for (qsizetype b = 0; b < id.blocks.size(); ++b) {
        QByteArray &block = id.blocks[b];
        const int tag = at(block, 0);
        if (tag != 0x03 && tag != 0x22)
            continue;
        QByteArray out = block.left(3);
        int p = 3;
        for (; p + 20 <= block.size(); p += 20) {
            const QByteArray d = block.mid(p, 20);
            const auto format = displayIdTiming(d, tag == 0x22);
            const bool preferred = at(d, 3) & 0x80;
            if (format && exceeds(m_cap, *format)) {
                removed(QStringLiteral("the detailed timing %1").arg(formatText(*format)),
                        QStringLiteral("DisplayID block %1").arg(id.index));
                preferredGone = preferredGone || preferred;
                continue;
            }
            if (format) {
                Remaining r = remainingOf(*format);
                r.hTotal = 0;
                r.candidate = false;
                m_remaining << r;
                kept << Kept{b, out.size(), *format};
            }
            preferredKept = preferredKept || preferred;
            out += d;
        }
        out += block.mid(p);
        out[2] = char(out.size() - 3);
        block = out.size() == 3 && block.size() > 3 ? QByteArray() : out;
    }
    // A DisplayID section names a preferred timing: where it went, the highest remaining one.
    if (preferredGone && kept.isEmpty())
        m_idsWithoutTiming << id.index;
    if (preferredGone && !preferredKept && !kept.isEmpty()) {
        const Kept *best = &kept.first();
        for (const Kept &k : std::as_const(kept))
            if (higherMode(k.format, best->format))
                best = &k;
        QByteArray &block = id.blocks[best->block];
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
    if (!m_preferredGone)
        return true;
    const auto higher = [](const Remaining *a, const Remaining *b) {
        if (higherMode(*a, *b) || higherMode(*b, *a))
            return higherMode(*a, *b);
        return !a->dtd.isEmpty() && b->dtd.isEmpty(); // a detailed timing the image has first
    };
    QList<const Remaining *> candidates;
    for (const Remaining &r : std::as_const(m_remaining))
        if (r.candidate && (!r.dtd.isEmpty() || r.standard))
            candidates << &r;
    std::stable_sort(candidates.begin(), candidates.end(), higher);
    int hmm = m_preferredHmm, vmm = m_preferredVmm;
    if (!hmm || !vmm) {
        hmm = at(m_bytes, 21) * 10;
        vmm = at(m_bytes, 22) * 10;
    }
    // The highest that a detailed timing can give: some formats' porches do not fit one.
    const Remaining *best = nullptr;
    QByteArray dtd;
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
    int needKhz = 0;
    for (const Remaining &r : std::as_const(m_remaining))
        needKhz = std::max(needKhz, r.halfClock ? (r.pixelClockKhz + 1) / 2 : r.pixelClockKhz);
    if (needKhz == 0)
        return;
    const int needUnits = (needKhz + 4999) / 5000; // 5 MHz units
    for (Cta &cta : ctas) {
        for (QByteArray &block : cta.blocks) {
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
                if ((at(block, 7) >> 4) && needUnits <= 120) {
                    m_changes << QStringLiteral("Removed the fixed rate link from the HDMI Forum "
                                                "data block: what remains runs at 600 MHz and "
                                                "below.");
                    block[7] = char(at(block, 7) & 0x0F);
                    for (int i = 11; i < std::min<int>(14, block.size()); ++i)
                        block[i] = 0;
                }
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
        if (descriptorTag(d) != 0xFD)
            continue;
        const int offsets = at(d, 4);
        const auto lower = [&](int index, int minIndex, int bit, int minBit, double need,
                               const char *what, const char *unit) {
            const int current = at(d, index) + (offsets & bit ? 255 : 0);
            const int minimum = at(d, minIndex) + (offsets & minBit ? 255 : 0);
            const int wanted = std::max(minimum, int(std::ceil(need - 1e-9)));
            if (wanted >= current)
                return;
            m_changes << QStringLiteral("Lowered the range limits' maximum %1 from %2 to %3 %4.")
                             .arg(QLatin1String(what))
                             .arg(current)
                             .arg(wanted)
                             .arg(QLatin1String(unit));
            d[index] = char(wanted > 255 ? wanted - 255 : wanted);
            if (wanted <= 255)
                d[4] = char(at(d, 4) & ~bit);
        };
        lower(6, 5, 0x02, 0x01, vHz, "vertical rate", "Hz");
        lower(8, 7, 0x08, 0x04, hKhz, "horizontal rate", "kHz");
        const int units = (clockKhz + 9999) / 10000;
        if (at(d, 9) && units < at(d, 9)) {
            m_changes << QStringLiteral("Lowered the range limits' maximum pixel clock from %1 to "
                                        "%2 MHz.")
                             .arg(at(d, 9) * 10)
                             .arg(units * 10);
            d[9] = char(units);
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
            if (extendedTagOf(block) != 13)
                continue;
            QByteArray out = block.left(2);
            for (int i = 2; i < block.size(); ++i) {
                const int svr = at(block, i);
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

Result Capper::run()
{
    if (m_cap.width <= 0 || m_cap.height <= 0 || m_cap.hz <= 0)
        return refused(QStringLiteral("A cap needs a width, a height and a rate above zero."));
    Ctas ctas = parseCtas(m_bytes);
    if (!ctas.fault.isEmpty())
        return refused(ctas.fault);
    QList<DisplayId> ids;
    const int blocks = 1 + at(m_bytes, 126);
    for (int index = 1; index < blocks; ++index) {
        if (at(m_bytes, index * blockSize) != 0x70)
            continue;
        QString fault;
        const auto id = parseDisplayId(m_bytes, index, &fault);
        if (!id)
            return refused(fault);
        ids << *id;
    }
    const QList<Cta> before = ctas.list;
    const QList<DisplayId> idsBefore = ids;
    const QList<QByteArray> oldBase = baseDescriptors(m_bytes);
    const QList<QByteArray> oldDtds = globalDtds(oldBase, before);
    int oldNative = 0;
    for (const Cta &cta : before)
        if (cta.revision >= 2) {
            oldNative = cta.flags & 0x0F;
            break;
        }

    base();
    for (Cta &cta : ctas.list)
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
    if (m_changes.isEmpty())
        return finish(m_original, m_bytes, {});

    rewriteReferences(ctas.list, oldDtds, globalDtds(m_baseDescriptors, ctas.list), m_preferredGone,
                      oldNative, m_cap, m_changes);
    clocks(ctas.list);
    rangeLimits();
    storeBaseDescriptors(m_bytes, m_baseDescriptors);
    storeCtas(m_bytes, before, ctas.list);
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (ids[i].blocks != idsBefore[i].blocks)
            storeDisplayId(m_bytes, ids[i]);
    return finish(m_original, m_bytes, m_changes);
}

} // namespace

// ----- the public functions ------------------------------------------------------------------

std::optional<Cap> parseCap(QStringView text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(\d{1,5})\s*[xX]\s*(\d{1,5})\s*@\s*(\d{1,3}(?:\.\d{1,3})?)\s*$)"));
    const auto match = pattern.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;
    Cap cap{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toDouble()};
    if (cap.width <= 0 || cap.height <= 0 || cap.hz <= 0)
        return std::nullopt;
    return cap;
}

QString capText(const Cap &cap)
{
    return QStringLiteral("%1x%2@%3").arg(cap.width).arg(cap.height).arg(cap.hz);
}

std::optional<Audio> parseAudio(QStringView text)
{
    if (text == u"stereo")
        return Audio::Stereo;
    if (text == u"multichannel")
        return Audio::Multichannel;
    if (text == u"none")
        return Audio::None;
    return std::nullopt;
}

Result fit(const QByteArray &image)
{
    static const QByteArray header("\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00", 8);
    if (image.size() < blockSize || !image.startsWith(header))
        return refused(truncation(image));
    const int counted = at(image, 126);
    if (counted > 0 && image.size() < 2 * blockSize)
        return refused(QStringLiteral("The image is truncated: byte 126 counts %1 extension "
                                      "block%2, and the image ends within the first.")
                           .arg(counted)
                           .arg(counted == 1 ? "" : "s"));
    QByteArray bytes = image.left(2 * blockSize);
    QStringList changes;
    if (counted > 0) {
        const int blockTag = at(bytes, blockSize);
        if (blockTag == 0xF0 && counted > 1)
            return refused(QStringLiteral("Block 1 is a block map, which tells what the blocks "
                                          "after it are: the first two blocks hold no extension "
                                          "to keep."));
        if (blockTag == 0x02) {
            QString fault;
            const auto cta = parseCta(bytes, 1, &fault);
            if (!cta)
                return refused(fault);
            Cta kept = *cta;
            kept.blocks.clear();
            for (const QByteArray &block : cta->blocks) {
                if (extendedTagOf(block) == 0x78) {
                    const int count = at(block, 2);
                    changes << QStringLiteral("Removed the HDMI Forum EDID extension override "
                                              "data block (%1 extension block%2).")
                                   .arg(count)
                                   .arg(count == 1 ? "" : "s");
                    continue;
                }
                kept.blocks << block;
            }
            if (!(kept == *cta))
                bytes.replace(blockSize, blockSize, buildCta(kept));
        }
        if (counted != 1) {
            bytes[126] = char(1);
            changes << QStringLiteral("Set byte 126 from %1 extension blocks to 1.").arg(counted);
        }
    }
    if (image.size() > bytes.size())
        changes << QStringLiteral("Removed the %1 bytes after the first 256: an input holds 256 "
                                  "bytes.")
                       .arg(image.size() - bytes.size());
    // Each kept block that changed gets its checksum made right; the others keep theirs.
    for (int o = 0; o + blockSize <= bytes.size(); o += blockSize) {
        if (bytes.mid(o, blockSize - 1) == image.mid(o, blockSize - 1))
            continue;
        int sum = 0;
        for (int i = 0; i < blockSize - 1; ++i)
            sum += at(bytes, o + i);
        bytes[o + blockSize - 1] = char((256 - sum % 256) % 256);
    }
    Result result;
    result.bytes = bytes;
    result.changes = changes;
    return result;
}

Result capAt(const QByteArray &image, const Cap &cap)
{
    if (const QString why = truncation(image); !why.isEmpty())
        return refused(why);
    return Capper(image, cap).run();
}

Result setAudio(const QByteArray &image, Audio audio)
{
    if (const QString why = truncation(image); !why.isEmpty())
        return refused(why);
    QByteArray bytes = image.left((1 + at(image, 126)) * blockSize);
    Ctas ctas = parseCtas(bytes);
    if (!ctas.fault.isEmpty())
        return refused(ctas.fault);
    QStringList changes;
    if (ctas.list.isEmpty()) {
        if (audio != Audio::None)
            changes << QStringLiteral("The image has no CTA-861 extension, where audio is "
                                      "claimed: it is left without audio.");
        return finish(image, bytes, changes);
    }
    const QList<Cta> before = ctas.list;
    const QByteArray newAudio =
        audio == Audio::None ? QByteArray() : dataBlock(1, audioDescriptors(audio));
    const QByteArray newSpeakers =
        audio == Audio::None ? QByteArray() : dataBlock(4, speakerAllocation(audio));

    QList<QByteArray> newSads;
    for (int p = 1; p + 3 <= newAudio.size(); p += 3)
        newSads << newAudio.mid(p, 3);
    // The first audio and speaker blocks are replaced where they stand, others go.
    bool audioPlaced = false, speakersPlaced = false;
    for (Cta &cta : ctas.list) {
        QList<QByteArray> blocks;
        for (const QByteArray &block : std::as_const(cta.blocks)) {
            if (tagOf(block) == 1) {
                for (int p = 1; p + 3 <= block.size(); p += 3) {
                    const QByteArray sad = block.mid(p, 3);
                    if (!newSads.contains(sad))
                        changes << QStringLiteral("Removed %1 from the audio data block.")
                                       .arg(audioText(sad));
                }
                if (!audioPlaced && !newAudio.isEmpty()) {
                    blocks << newAudio;
                    audioPlaced = true;
                }
                continue;
            }
            if (const QString what = otherAudioBlock(block, audio); !what.isEmpty()) {
                changes << QStringLiteral("Removed the %1.").arg(what);
                continue;
            }
            if (tagOf(block) == 4) {
                if (!speakersPlaced && !newSpeakers.isEmpty()) {
                    blocks << newSpeakers;
                    speakersPlaced = true;
                    if (block != newSpeakers)
                        changes << QStringLiteral("Changed the speaker allocation from %1 to %2.")
                                       .arg(speakerText(block.mid(1)))
                                       .arg(speakerText(newSpeakers.mid(1)));
                } else {
                    changes << QStringLiteral("Removed the speaker allocation data block (%1).")
                                   .arg(speakerText(block.mid(1)));
                }
                continue;
            }
            blocks << block;
        }
        cta.blocks = blocks;
    }
    // Where there was none, the new blocks go before the vendor and extended blocks of the
    // first extension that can hold data blocks.
    const bool placeAudio = !newAudio.isEmpty() && !audioPlaced;
    const bool placeSpeakers = !newSpeakers.isEmpty() && !speakersPlaced;
    if (placeAudio || placeSpeakers) {
        Cta *target = nullptr;
        for (Cta &cta : ctas.list)
            if (!target && cta.revision >= 3)
                target = &cta;
        if (!target)
            return refused(QStringLiteral("Block %1 is a CTA-861 extension of revision %2, which "
                                          "has no data blocks to claim audio in.")
                               .arg(ctas.list.first().index)
                               .arg(ctas.list.first().revision));
        QList<QByteArray> &blocks = target->blocks;
        qsizetype where = 0;
        while (where < blocks.size() && tagOf(blocks[where]) != 3 && tagOf(blocks[where]) != 7)
            ++where;
        if (placeAudio)
            blocks.insert(where, newAudio);
        const qsizetype audioAt = blocks.indexOf(newAudio);
        if (placeSpeakers)
            blocks.insert(audioAt >= 0 ? audioAt + 1 : where, newSpeakers);
    }
    // The new audio data block: a line for each descriptor the old ones did not have.
    QList<QByteArray> oldSads;
    for (const Cta &cta : before)
        for (const QByteArray &block : cta.blocks)
            if (tagOf(block) == 1)
                for (int p = 1; p + 3 <= block.size(); p += 3)
                    oldSads << block.mid(p, 3);
    for (const QByteArray &sad : std::as_const(newSads))
        if (!oldSads.contains(sad))
            changes << QStringLiteral("Added %1 to the audio data block.").arg(audioText(sad));
    if (!newSpeakers.isEmpty() && !speakersPlaced)
        changes << QStringLiteral("Added a speaker allocation data block (%1).")
                       .arg(speakerText(newSpeakers.mid(1)));
    for (Cta &cta : ctas.list) {
        if (cta.revision < 2)
            continue;
        const bool basic = audio != Audio::None;
        if (bool(cta.flags & 0x40) != basic) {
            cta.flags = basic ? cta.flags | 0x40 : cta.flags & ~0x40;
            changes << (basic ? QStringLiteral("Set the basic audio flag of block %1.")
                              : QStringLiteral("Cleared the basic audio flag of block %1."))
                           .arg(cta.index);
        }
    }
    for (const Cta &cta : std::as_const(ctas.list))
        if (freeBytes(cta) < 0)
            return refused(QStringLiteral("The new audio blocks do not fit in block %1 "
                                          "(CTA-861): they need %2 more bytes than it has free, "
                                          "and no timing is dropped to make room.")
                               .arg(cta.index)
                               .arg(-freeBytes(cta)));
    storeCtas(bytes, before, ctas.list);
    return finish(image, bytes, changes);
}

Result dropHdr(const QByteArray &image)
{
    if (const QString why = truncation(image); !why.isEmpty())
        return refused(why);
    QByteArray bytes = image.left((1 + at(image, 126)) * blockSize);
    Ctas ctas = parseCtas(bytes);
    if (!ctas.fault.isEmpty())
        return refused(ctas.fault);
    const QList<Cta> before = ctas.list;
    QStringList changes;
    for (Cta &cta : ctas.list) {
        QList<QByteArray> blocks;
        for (QByteArray block : std::as_const(cta.blocks)) {
            const int tag = extendedTagOf(block);
            if (tag == 6) {
                changes << QStringLiteral("Removed the HDR static metadata data block.");
                continue;
            }
            if (tag == 7) {
                changes << QStringLiteral("Removed the HDR dynamic metadata data block.");
                continue;
            }
            if (tag == 1 && block.size() >= 5) {
                const int oui = at(block, 2) | at(block, 3) << 8 | at(block, 4) << 16;
                if (oui == 0x00D046 || oui == 0x90848B) {
                    changes << QStringLiteral("Removed the %1 vendor video data block.")
                                   .arg(oui == 0x00D046 ? u"Dolby Vision" : u"HDR10+");
                    continue;
                }
            }
            if (tag == 5 && block.size() >= 3 && (at(block, 2) & 0xE0)) {
                block[2] = char(at(block, 2) & ~0xE0);
                const bool empty = at(block, 2) == 0 && !(at(block, 3) & 0x80);
                changes << (empty ? QStringLiteral("Removed the colorimetry data block, which "
                                                   "named only BT.2020.")
                                  : QStringLiteral("Removed BT.2020 from the colorimetry data "
                                                   "block."));
                if (empty)
                    continue;
            }
            blocks << block;
        }
        cta.blocks = blocks;
    }
    storeCtas(bytes, before, ctas.list);
    return finish(image, bytes, changes);
}

Result setName(const QByteArray &image, const QString &name)
{
    if (const QString why = truncation(image); !why.isEmpty())
        return refused(why);
    if (name.isEmpty() || name.size() > 13)
        return refused(QStringLiteral("A monitor name has 1 to 13 characters; \"%1\" has %2.")
                           .arg(name)
                           .arg(name.size()));
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return refused(
                QStringLiteral("A monitor name is printable ASCII; \"%1\" is not.").arg(name));
    QByteArray bytes = image.left((1 + at(image, 126)) * blockSize);
    QByteArray descriptor = bytesOf({0, 0, 0, 0xFC, 0});
    QByteArray text = name.toLatin1();
    if (text.size() < 13)
        text += '\n';
    descriptor += text.leftJustified(13, ' ');

    QList<QByteArray> list = baseDescriptors(bytes);
    QStringList changes;
    qsizetype slot = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (descriptorTag(list[i]) != 0xFC)
            continue;
        if (slot < 0) {
            slot = i;
        } else {
            changes
                << QStringLiteral("Removed the second monitor name \"%1\".").arg(nameOf(list[i]));
            list[i] = dummyDescriptor();
        }
    }
    if (slot < 0) {
        for (qsizetype i = 0; i < list.size() && slot < 0; ++i)
            if (descriptorTag(list[i]) == 0x10)
                slot = i;
        if (slot < 0)
            return refused(QStringLiteral("The base block has no name and no free descriptor to "
                                          "hold one: its four descriptors hold timings, range "
                                          "limits and other data."));
        changes << QStringLiteral("Set the monitor name to \"%1\".").arg(name);
    } else if (list[slot] != descriptor) {
        changes << QStringLiteral("Changed the monitor name from \"%1\" to \"%2\".")
                       .arg(nameOf(list[slot]), name);
    }
    list[slot] = descriptor;
    storeBaseDescriptors(bytes, list);
    return finish(image, bytes, changes);
}

Result setProductCode(const QByteArray &image, int code)
{
    if (const QString why = truncation(image); !why.isEmpty())
        return refused(why);
    if (code < 0 || code > 0xFFFF)
        return refused(QStringLiteral("A product code is 0 to 65535; %1 is not.").arg(code));
    QByteArray bytes = image.left((1 + at(image, 126)) * blockSize);
    const int old = at(bytes, 10) | at(bytes, 11) << 8;
    QStringList changes;
    if (old != code)
        changes << QStringLiteral("Changed the product code from %1 to %2.").arg(old).arg(code);
    bytes[10] = char(code & 0xFF);
    bytes[11] = char(code >> 8);
    return finish(image, bytes, changes);
}

Result setSerial(const QByteArray &image, quint32 serial)
{
    if (const QString why = truncation(image); !why.isEmpty())
        return refused(why);
    QByteArray bytes = image.left((1 + at(image, 126)) * blockSize);
    const quint32 old = quint32(at(bytes, 12)) | quint32(at(bytes, 13)) << 8 |
                        quint32(at(bytes, 14)) << 16 | quint32(at(bytes, 15)) << 24;
    QStringList changes;
    if (old != serial)
        changes << QStringLiteral("Changed the serial number from %1 to %2.").arg(old).arg(serial);
    for (int i = 0; i < 4; ++i)
        bytes[12 + i] = char(serial >> (8 * i) & 0xFF);
    return finish(image, bytes, changes);
}

QString audioText(Audio audio)
{
    switch (audio) {
    case Audio::Stereo:
        return QStringLiteral("stereo");
    case Audio::Multichannel:
        return QStringLiteral("multichannel");
    case Audio::None:
        break;
    }
    return QStringLiteral("none");
}

QList<Step> steps(const Plan &plan)
{
    QList<Step> all;
    if (plan.fit)
        all << Step{Kind::Fit, &fit};
    if (const auto cap = plan.max)
        all << Step{Kind::Max, [cap](const QByteArray &bytes) { return capAt(bytes, *cap); }};
    if (const auto audio = plan.audio)
        all << Step{Kind::Audio,
                    [audio](const QByteArray &bytes) { return setAudio(bytes, *audio); }};
    if (plan.noHdr)
        all << Step{Kind::NoHdr, &dropHdr};
    if (const auto name = plan.name)
        all << Step{Kind::Name, [name](const QByteArray &bytes) { return setName(bytes, *name); }};
    if (const auto product = plan.product)
        all << Step{Kind::Product,
                    [product](const QByteArray &bytes) { return setProductCode(bytes, *product); }};
    if (const auto serial = plan.serial)
        all << Step{Kind::Serial,
                    [serial](const QByteArray &bytes) { return setSerial(bytes, *serial); }};
    return all;
}

} // namespace EdidEdit
