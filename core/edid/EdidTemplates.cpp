#include "core/edid/EdidTemplates.h"

#include "core/edid/VideoFormats.h"

#include <algorithm>
#include <cmath>

namespace EdidTemplates {

namespace {

enum class Sound { None, Stereo, Multichannel };

// What a template offers; the image follows from it.
struct Choice {
    const char *id;
    const char *title;
    const char *description;
    const char *name; // the monitor name, 13 characters at most
    int productCode;
    int preferredVic;     // the first detailed timing; 0 for the DVI monitors
    bool reducedBlanking; // DVI: 1920x1200 with reduced blanking, else 1920x1080
    QList<int> vics;      // the video data block, the preferred first
    QList<int> ycbcr420Only;
    bool ycbcr420Map; // the 4:2:0 capability map names the VICs above 340 MHz
    QList<int> hdmiVics;
    int maxTmdsMhz;   // of the HDMI vendor data block; 0: no CTA-861 extension
    int forumTmdsMhz; // of the HDMI Forum vendor data block; 0: none
    bool hdr;
    Sound sound;
};

const QList<int> hdVics{16, 31, 4, 19, 3, 18, 1};
const QList<int> uhd30Vics{95, 94, 93, 16, 31, 4, 19, 3, 18, 1};
const QList<int> uhd60Vics{97, 96, 95, 94, 93, 16, 31, 4, 19, 3, 18, 1};

const QList<Choice> &choices()
{
    static const QList<Choice> list{
        {"1080p60-stereo",
         "1080p60 stereo",
         "1080p at 60 Hz with stereo PCM: what any HDMI display shows; the safe default.",
         "Tavrel 1080p",
         0x0001,
         16,
         false,
         hdVics,
         {},
         false,
         {},
         165,
         0,
         false,
         Sound::Stereo},
        {"1080p60-multichannel",
         "1080p60 multichannel",
         "1080p at 60 Hz with 7.1 PCM and the compressed surround formats: for an AV receiver.",
         "Tavrel 1080mc",
         0x0002,
         16,
         false,
         hdVics,
         {},
         false,
         {},
         165,
         0,
         false,
         Sound::Multichannel},
        {"720p60-stereo",
         "720p60 stereo",
         "720p at 60 Hz with stereo PCM: for older projectors and small displays.",
         "Tavrel 720p",
         0x0003,
         4,
         false,
         {4, 19, 3, 18, 1},
         {},
         false,
         {},
         165,
         0,
         false,
         Sound::Stereo},
        {"4k30-stereo",
         "4K30 stereo",
         "3840x2160 up to 30 Hz with stereo PCM: 4K over HDMI 1.4 links and extenders.",
         "Tavrel 4K30",
         0x0004,
         95,
         false,
         uhd30Vics,
         {},
         false,
         {1, 2, 3},
         300,
         0,
         false,
         Sound::Stereo},
        {"4k30-multichannel",
         "4K30 multichannel",
         "3840x2160 up to 30 Hz with 7.1 PCM and the compressed surround formats.",
         "Tavrel 4K30mc",
         0x0005,
         95,
         false,
         uhd30Vics,
         {},
         false,
         {1, 2, 3},
         300,
         0,
         false,
         Sound::Multichannel},
        {"4k60-420-stereo",
         "4K60 4:2:0 stereo",
         "3840x2160 at 60 and 50 Hz in YCbCr 4:2:0 only, within 300 MHz: 4K60 over HDMI 1.4 "
         "grade links.",
         "Tavrel 4K420",
         0x0006,
         95,
         false,
         uhd30Vics,
         {97, 96},
         false,
         {1, 2, 3},
         300,
         0,
         false,
         Sound::Stereo},
        {"4k60-stereo",
         "4K60 stereo",
         "3840x2160 at 60 Hz in full colour with stereo PCM: HDMI 2.0 at 600 MHz.",
         "Tavrel 4K60",
         0x0007,
         97,
         false,
         uhd60Vics,
         {},
         true,
         {1, 2, 3},
         340,
         600,
         false,
         Sound::Stereo},
        {"4k60-hdr-multichannel",
         "4K60 HDR multichannel",
         "3840x2160 at 60 Hz with deep colour, BT.2020 and HDR10/HLG, 7.1 PCM and the compressed "
         "surround formats.",
         "Tavrel 4K HDR",
         0x0008,
         97,
         false,
         uhd60Vics,
         {},
         true,
         {1, 2, 3},
         340,
         600,
         true,
         Sound::Multichannel},
        {"dvi-1920x1080",
         "DVI 1920x1080",
         "A DVI monitor at 1920x1080, 60 Hz: no audio, no extension block.",
         "DVI 1920x1080",
         0x0009,
         0,
         false,
         {},
         {},
         false,
         {},
         0,
         0,
         false,
         Sound::None},
        {"dvi-1920x1200",
         "DVI 1920x1200 (reduced blanking)",
         "A DVI monitor at 1920x1200, 60 Hz with reduced blanking: no audio, no extension block.",
         "DVI 1920x1200",
         0x000A,
         0,
         true,
         {},
         {},
         false,
         {},
         0,
         0,
         false,
         Sound::None},
    };
    return list;
}

void put(QByteArray &block, int offset, std::initializer_list<int> values)
{
    for (const int value : values)
        block[offset++] = char(value);
}

void seal(QByteArray &block)
{
    int sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += quint8(block[i]);
    block[127] = char((256 - sum % 256) % 256);
}

QByteArray dataBlock(int tag, std::initializer_list<int> payload)
{
    QByteArray out(1, char(tag << 5 | int(payload.size())));
    for (const int value : payload)
        out.append(char(value));
    return out;
}

QByteArray dataBlock(int tag, const QByteArray &payload)
{
    return char(tag << 5 | int(payload.size())) + payload;
}

QByteArray audioBlock(Sound sound)
{
    // Short audio descriptors: format and channels, rates, then bits or bit rate or format data.
    if (sound == Sound::Stereo)
        return dataBlock(1, {0x09, 0x07, 0x07}); // PCM 2 ch, 32 to 48 kHz, 16/20/24 bits
    return dataBlock(1, {
                            0x0F, 0x7F, 0x07, // PCM 8 ch, 32 to 192 kHz, 16/20/24 bits
                            0x15, 0x07, 0x50, // AC-3 6 ch, 32 to 48 kHz, 640 kbit/s
                            0x3D, 0x06, 0xC0, // DTS 6 ch, 44.1 and 48 kHz, 1536 kbit/s
                            0x57, 0x06, 0x00, // E-AC-3 8 ch, 44.1 and 48 kHz
                            0x5F, 0x7E, 0x01, // DTS-HD 8 ch, 44.1 to 192 kHz
                            0x67, 0x7E, 0x01, // MAT (Dolby TrueHD) 8 ch, 44.1 to 192 kHz
                        });
}

// The timings the image offers, for its range limits.
QList<VideoFormats::Format> offered(const Choice &c, const VideoFormats::Format &preferred)
{
    QList<VideoFormats::Format> formats{preferred};
    for (const VideoFormats::Mode &mode : VideoFormats::established(0x21, 0x08, 0x00))
        if (const VideoFormats::Format *format = VideoFormats::dmtOfMode(mode))
            formats << *format;
    for (const QList<int> &vics : {c.vics, c.ycbcr420Only})
        for (const int vic : vics)
            formats << *VideoFormats::byVic(vic);
    return formats;
}

// A range limits descriptor that covers every timing given, with room for the 1000/1001 rates.
QByteArray rangeLimits(const QList<VideoFormats::Format> &formats)
{
    double vMin = 1e9, vMax = 0, hMin = 1e9, hMax = 0;
    int clockKhz = 0;
    for (const VideoFormats::Format &f : formats) {
        const double lineKhz = double(f.pixelClockKhz) / f.hTotal();
        vMin = std::min(vMin, f.hz / 1.001);
        vMax = std::max(vMax, f.hz);
        hMin = std::min(hMin, lineKhz / 1.001);
        hMax = std::max(hMax, lineKhz);
        clockKhz = std::max(clockKhz, f.pixelClockKhz);
    }
    QByteArray d(18, '\0');
    put(d, 3,
        {0xFD, 0x00, int(std::floor(vMin)), int(std::ceil(vMax)), int(std::floor(hMin)),
         int(std::ceil(hMax)), (clockKhz + 9999) / 10000,
         0x00, // default GTF: the form EDID 1.3 knows
         0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20});
    return d;
}

QByteArray nameDescriptor(const char *name)
{
    QByteArray text(name);
    if (text.size() < 13)
        text += '\n';
    QByteArray d(5, '\0');
    d[3] = char(0xFC);
    return d + text.leftJustified(13, ' ');
}

QByteArray baseBlock(const Choice &c, const VideoFormats::Format &preferred, bool extension)
{
    QByteArray block(128, '\0');
    put(block, 0, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    const int maker = ('T' - '@') << 10 | ('V' - '@') << 5 | ('L' - '@');
    put(block, 8,
        {maker >> 8, maker & 0xFF, c.productCode & 0xFF, c.productCode >> 8, 0, 0, 0, 0,
         1,           // week 1
         2024 - 1990, // of 2024
         1, 3});      // EDID 1.3
    // Digital input; a screen of 16:9 (16:10 for 1920x1200); gamma 2.2; RGB with sRGB as its
    // colour space and the first detailed timing preferred; the sRGB primaries.
    const int widthCm = extension ? 160 : 52;
    const int heightCm = extension ? 90 : (c.reducedBlanking ? 32 : 29);
    put(block, 20,
        {0x80, widthCm, heightCm, 0x78, 0x0E, 0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50,
         0x54});
    // Established timings: 640x480, 800x600 and 1024x768 at 60 Hz; no standard timings.
    put(block, 35, {0x21, 0x08, 0x00});
    block.replace(38, 16, QByteArray(16, '\x01'));
    const QByteArray descriptors =
        VideoFormats::detailedTiming(preferred, widthCm * 10, heightCm * 10) +
        rangeLimits(offered(c, preferred)) + nameDescriptor(c.name) +
        QByteArray::fromHex("000000100000000000000000000000000000");
    block.replace(54, 72, descriptors);
    block[126] = char(extension ? 1 : 0);
    seal(block);
    return block;
}

QByteArray ctaBlock(const Choice &c)
{
    QByteArray blocks;
    QByteArray svds;
    for (const int vic : c.vics)
        svds.append(char(vic));
    blocks += dataBlock(2, svds);
    blocks += audioBlock(c.sound);
    // Speakers: front left and right; 7.1 (and LFE, centre, rear, rear centre) for multichannel.
    blocks += dataBlock(4, {c.sound == Sound::Multichannel ? 0x4F : 0x01, 0x00, 0x00});

    // HDMI: physical address 1.0.0.0, deep colour when HDR, the maximum TMDS clock, and the
    // HDMI VICs of the 4K formats for sources that know no higher VIC.
    QByteArray hdmi = QByteArray::fromHex("030C001000");
    hdmi.append(char(c.hdr ? 0x38 : 0x00)); // 30 and 36 bits, also in YCbCr 4:4:4
    hdmi.append(char(c.maxTmdsMhz / 5));
    if (!c.hdmiVics.isEmpty()) {
        hdmi.append(char(0x20)); // HDMI video present
        hdmi.append(char(0x00));
        hdmi.append(char(c.hdmiVics.size() << 5));
        for (const int vic : c.hdmiVics)
            hdmi.append(char(vic));
    }
    blocks += dataBlock(3, hdmi);
    if (c.forumTmdsMhz) {
        // HDMI Forum: version 1, the TMDS character rate, SCDC present; deep colour in 4:2:0.
        blocks +=
            dataBlock(3, {0xD8, 0x5D, 0xC4, 0x01, c.forumTmdsMhz / 5, 0x80, c.hdr ? 0x03 : 0x00});
    }
    // Video capability: RGB and YCC quantization selectable, IT formats underscanned, CE formats
    // over- and underscanned.
    blocks += dataBlock(7, {0x00, 0xCB});
    if (c.hdr) {
        blocks += dataBlock(7, {0x05, 0xC0, 0x00}); // colorimetry: BT.2020 YCC and RGB
        blocks += dataBlock(7, {0x06, 0x0D, 0x01}); // SDR, SMPTE ST 2084, HLG; type 1
    }
    if (!c.ycbcr420Only.isEmpty()) {
        QByteArray payload(1, char(0x0E));
        for (const int vic : c.ycbcr420Only)
            payload.append(char(vic));
        blocks += dataBlock(7, payload);
    }
    if (c.ycbcr420Map) {
        // The 4:2:0 capability map: a bit per VIC of the video data block, the first the lowest.
        int bits = 0;
        for (int i = 0; i < c.vics.size() && i < 8; ++i)
            if (VideoFormats::byVic(c.vics[i])->pixelClockKhz > 340000)
                bits |= 1 << i;
        blocks += dataBlock(7, {0x0F, bits});
    }

    QByteArray block(128, '\0');
    // Revision 3; underscan, basic audio, YCbCr 4:4:4 and 4:2:2, one native detailed timing.
    put(block, 0, {0x02, 0x03, 4 + int(blocks.size()), 0xF1});
    block.replace(4, blocks.size(), blocks);
    seal(block);
    return block;
}

const Choice *choice(const QString &id)
{
    for (const Choice &c : choices())
        if (id == QLatin1String(c.id))
            return &c;
    return nullptr;
}

} // namespace

QList<Template> all()
{
    QList<Template> list;
    for (const Choice &c : choices())
        list << Template{QLatin1String(c.id), QLatin1String(c.title), QLatin1String(c.description)};
    return list;
}

QString defaultId()
{
    return QLatin1String(choices().first().id);
}

QByteArray make(const QString &id)
{
    const Choice *c = choice(id);
    if (!c)
        return {};
    const VideoFormats::Format preferred =
        c->preferredVic
            ? *VideoFormats::byVic(c->preferredVic)
            : (c->reducedBlanking ? VideoFormats::dmt1920x1200Rb() : *VideoFormats::byVic(16));
    const bool extension = c->maxTmdsMhz > 0;
    QByteArray image = baseBlock(*c, preferred, extension);
    if (extension)
        image += ctaBlock(*c);
    return image;
}

} // namespace EdidTemplates
