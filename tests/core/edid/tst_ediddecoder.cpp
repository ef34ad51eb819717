/*
 * Tests EdidDecoder on EDID images assembled byte by byte in this file: a 4K HDMI television and a
 * DVI monitor, plus the HDMI 2.1 television from TestDisplays. It checks the decoded fields, the
 * report text and the JSON. Each broken variant of the television must produce exactly one named
 * problem, with the right weight of failure or warning. Other rows cover block kinds, filler bytes
 * past the counted blocks and the HDMI Forum extension override. The VideoFormats tables (VICs,
 * HDMI VICs, established timings, DMTs, standard timings) are compared with what
 * /usr/bin/edid-decode prints. The edidDecode helper returns an empty string when it cannot write
 * the image or the process does not finish within ten seconds.
 */
#include "core/edid/EdidDecoder.h"
#include "core/edid/VideoFormats.h"
#include "tests/core/edid/TestDisplays.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace EdidDecoder;
using TestDisplays::bytes;
using TestDisplays::cta;
using TestDisplays::dataBlock;
using TestDisplays::dtd;
using TestDisplays::extended;
using TestDisplays::hdmi21Television;
using TestDisplays::seal;
using TestDisplays::text;

namespace {

// EDIDs built here from what displays of these kinds publish, byte by byte.

QByteArray base(const char *maker, int product, quint32 serial, int week, int year, int revision,
                int input, int widthCm, int heightCm, const QByteArray &descriptors, int extensions)
{
    // The checksum byte 127 stays zero here; each caller runs seal() after building the whole
    // image.
    QByteArray block(128, '\0');
    block.replace(0, 8, bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    // Each letter minus '@' gives 1 to 26 in a 5-bit field. For "GSM": 7 << 10 | 19 << 5 | 13 =
    // 7789 = 0x1E6D.
    const int id = (maker[0] - '@') << 10 | (maker[1] - '@') << 5 | (maker[2] - '@');
    // Bytes 8 to 19: the maker ID high byte first, the product code and the 32-bit serial low byte
    // first, then the week, the year as an offset from 1990 (2019 gives 29), version 1 and the
    // given revision.
    block.replace(8, 12,
                  bytes({id >> 8, id & 0xFF, product & 0xFF, product >> 8, int(serial & 0xFF),
                         int(serial >> 8 & 0xFF), int(serial >> 16 & 0xFF), int(serial >> 24), week,
                         year - 1990, 1, revision}));
    // Bytes 20 to 34: the input byte, the screen width and height in centimetres, then twelve
    // fixed bytes shared by both displays. Byte 24 among them, 0x0A, is the one the "first timing
    // not preferred" row changes to 0x08.
    block.replace(20, 15,
                  bytes({input, widthCm, heightCm, 0x78, 0x0A, 0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99,
                         0x26, 0x0F, 0x50, 0x54}));
    // Bytes 35 to 37 are the established timings; the "no 640x480" row clears the 0x20 bit of byte
    // 35.
    block.replace(35, 3, bytes({0x21, 0x08, 0x00}));
    // All eight standard timing slots hold 01 01, which standardTimings shows decodes as unused.
    block.replace(38, 16, QByteArray(16, '\x01'));
    // Four 18-byte descriptors fill bytes 54 to 125; a shorter run is padded with zeros, which the
    // "spare descriptor not dummy" row shows counts as an empty descriptor.
    block.replace(54, 72, descriptors.leftJustified(72, '\0'));
    block[126] = char(extensions);
    return block;
}

// A 4K television with HDMI 2.0: 3840x2160 at 60 Hz preferred, 5.1 and 7.1 compressed audio, HDR.
QByteArray television()
{
    // Descriptor 1 is 4K60, since 594 MHz / (4400 × 2250) = 60 Hz. Descriptor 2 is 1080p60: 148.5
    // MHz / (2200 × 1125). Descriptor 3, at byte 90, is the range limits; its byte 8 (255) is the
    // maximum line rate in kHz and its byte 9 (60) the maximum pixel clock in 10 MHz units.
    // Descriptor 4, at byte 108, is the name.
    const QByteArray descriptors = dtd(594000, 3840, 560, 176, 88, 2160, 90, 8, 10, 1600, 900) +
                                   dtd(148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 1600, 900) +
                                   bytes({0, 0, 0, 0xFD, 0, 24, 120, 30, 255, 60, 0x01, 0x0A, 0x20,
                                          0x20, 0x20, 0x20, 0x20, 0x20}) +
                                   text(0xFC, "LG TV SSCR2");
    // The byte offsets in namesEveryProblem_data follow from this order, with data blocks starting
    // at byte 132. The video block runs 132–142, with 0x90 marking VIC 16 as native. The audio
    // block runs 143–152, the speaker block 153–156, the HDMI block 157–171 and the HDMI Forum
    // block 172–179, whose byte 177 (0x78) times 5 gives the 600 MHz TMDS maximum. Then
    // colorimetry, HDR, video capability (ext tag at 189), 4:2:0 video (VIC 107 at 193) and the
    // 4:2:0 map at 194–196, whose 0x01 picks VIC 97.
    const QByteArray blocks =
        dataBlock(2, bytes({97, 0x90, 4, 31, 93, 94, 95, 96, 3, 98})) +
        dataBlock(1, bytes({0x09, 0x07, 0x07, 0x15, 0x07, 0x50, 0x57, 0x06, 0x01})) +
        dataBlock(4, bytes({0x0F, 0x00, 0x00})) +
        dataBlock(3, bytes({0x03, 0x0C, 0x00, 0x10, 0x00, 0x38, 0x3C, 0x20, 0x00, 0x80, 0x01, 0x02,
                            0x03, 0x04})) +
        dataBlock(3, bytes({0xD8, 0x5D, 0xC4, 0x01, 0x78, 0x80, 0x03})) +
        extended(5, bytes({0xC0, 0x00})) + extended(6, bytes({0x0F, 0x01})) +
        extended(0, bytes({0x40})) + extended(14, bytes({107})) + extended(15, bytes({0x01}));
    // Byte 126 counts one extension. The CTA flags 0xF0 claim basic audio, which the 0xB0 row
    // clears, and give a low nibble that counts native DTDs, which the 0xF5 row sets to 5. The
    // 1080p DTD follows the data blocks, so the DTD offset is 69.
    QByteArray image = base("GSM", 0xC0A0, 0x01010101, 1, 2019, 3, 0x80, 160, 90, descriptors, 1) +
                       cta(0xF0, blocks, dtd(148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 1600, 900));
    seal(image);
    return image;
}

// A 24-inch DVI monitor, base block only: 1920x1200 at 59.95 Hz with reduced blanking.
QByteArray monitor()
{
    // The timing is 154 MHz / (2080 × 1235) = 59.950 Hz. Its flags 0x1A give +hsync −vsync, and
    // its blanking of 160 and 35 is the 48/32/80 and 3/6/26 split that
    // vesaTimingsAgreeWithEdidDecode checks against DMT 0x44.
    const QByteArray descriptors = dtd(154000, 1920, 160, 48, 32, 1200, 35, 3, 6, 518, 324, 0x1A) +
                                   text(0xFF, "YMYH13CN0K5L") + text(0xFC, "DELL U2412M") +
                                   bytes({0, 0, 0, 0xFD, 0, 49, 61, 30, 83, 16, 0x00, 0x0A, 0x20,
                                          0x20, 0x20, 0x20, 0x20, 0x20});
    // EDID 1.4 with no extensions: byte 126 is 0, so the image is one 128-byte block.
    QByteArray image = base("DEL", 0xA07A, 0x3232334C, 36, 2013, 4, 0xA1, 52, 32, descriptors, 0);
    seal(image);
    return image;
}

// What /usr/bin/edid-decode prints for these options and, when given, an image.
QString edidDecode(const QStringList &options, const QByteArray &image = {})
{
    // The temporary directory is removed when this function returns, after the process has read
    // the file.
    QTemporaryDir dir;
    QStringList arguments = options;
    if (!image.isEmpty()) {
        QFile out(dir.filePath(QStringLiteral("edid.bin")));
        // A failed open or short write gives an empty string, which callers then see as missing
        // output.
        if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size())
            return {};
        arguments << out.fileName();
    }
    QProcess process;
    process.start(QStringLiteral("/usr/bin/edid-decode"), arguments);
    // A process that does not finish within ten seconds is also reported as an empty string.
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// The EDID decoder on images of real kinds of display, broken in each of the ways it must name,
// and against edid-decode where that is installed.
class tst_ediddecoder : public QObject {
    Q_OBJECT
private slots:
    void decodesDisplays();
    void namesEveryProblem_data();
    void namesEveryProblem();
    void blocksOfEveryKind();
    void videoFormats_data();
    void videoFormats();
    void agreesWithEdidDecode();
    void interlacedRates_data();
    void interlacedRates();
    void filler_data();
    void filler();
    void extensionOverride();
    void vicTimingsAgreeWithEdidDecode();
    void vesaTimingsAgreeWithEdidDecode();
    void detailedTimingsRoundTrip();
    void standardTimings_data();
    void standardTimings();
};

void tst_ediddecoder::decodesDisplays()
{
    // The decoded fields below trace straight back to the bytes base() and television() wrote,
    // including the 0x90 byte giving VIC 16 with the native mark.
    const Info tv = decode(television());
    QCOMPARE(tv.problems, QStringList());
    QCOMPARE(tv.manufacturer, QStringLiteral("GSM"));
    QCOMPARE(tv.productCode, 0xC0A0);
    QCOMPARE(tv.serial, 0x01010101u);
    QCOMPARE(tv.name, std::optional(QStringLiteral("LG TV SSCR2")));
    QCOMPARE(tv.version, QStringLiteral("1.3"));
    QCOMPARE(tv.year, 2019);
    QCOMPARE(tv.week, 1);
    QVERIFY(tv.checksumsOk);
    QVERIFY(tv.preferred);
    QCOMPARE(tv.preferred->hActive, 3840);
    QCOMPARE(tv.preferred->height(), 2160);
    QCOMPARE(qRound(tv.preferred->refreshHz() * 1000), 60000);
    QVERIFY(tv.cta);
    const Cta &cta = *tv.cta;
    QCOMPARE(cta.vics, (QList<int>{97, 16, 4, 31, 93, 94, 95, 96, 3, 98}));
    QCOMPARE(cta.nativeVics, QList<int>{16});
    QCOMPARE(cta.audio.size(), 3);
    QCOMPARE(cta.audio[0].format, QStringLiteral("Linear PCM"));
    QCOMPARE(cta.audio[0].channels, 2);
    QCOMPARE(cta.audio[0].ratesKhz, (QList<double>{32, 44.1, 48}));
    QCOMPARE(cta.audio[0].bits, (QList<int>{16, 20, 24}));
    QCOMPARE(cta.audio[1].format, QStringLiteral("AC-3"));
    QCOMPARE(cta.audio[1].channels, 6);
    QCOMPARE(cta.audio[1].maxKbps, 640);
    QCOMPARE(cta.audio[2].format, QStringLiteral("Enhanced AC-3"));
    QCOMPARE(cta.audio[2].channels, 8);
    QCOMPARE(cta.physicalAddress, QStringLiteral("1.0.0.0"));
    // 600 MHz is the HDMI Forum block's 0x78 = 120, times 5.
    QCOMPARE(cta.maxTmdsMhz, 600);
    QCOMPARE(cta.hdrEotfs, (QStringList{"SDR", "traditional HDR", "SMPTE ST 2084", "HLG"}));
    // 107 comes from the 4:2:0 video data block, and 97 from bit 0 of the capability map, which
    // picks the first VIC of the video block.
    QCOMPARE(cta.ycbcr420Vics, (QList<int>{107, 97}));
    const QString report = reportText(tv);
    for (const char *line :
         {"Speaker allocation: FL/FR LFE FC RL/RR", "HDMI VIC 1: 3840x2160 30 Hz",
          "Deep colour: 36/30 bits, also in YCbCr 4:4:4", "SCDC yes",
          "Colorimetry: BT2020YCC BT2020RGB", "VIC  97: 3840x2160p 60 Hz 16:9",
          "VIC  16: 1920x1080p 60 Hz 16:9 (native)", "No problems found."})
        QVERIFY2(report.contains(QLatin1String(line)), line);

    const QJsonObject json = toJson(tv);
    QCOMPARE(json.value(QStringLiteral("preferred")).toObject(),
             (QJsonObject{{"width", 3840},
                          {"height", 2160},
                          {"refresh_hz", 60.0},
                          {"interlaced", false},
                          {"pixel_clock_khz", 594000}}));
    QCOMPARE(json.value(QStringLiteral("cta")).toObject().value(QStringLiteral("physical_address")),
             QJsonValue(QStringLiteral("1.0.0.0")));
    QCOMPARE(json.value(QStringLiteral("failures")), QJsonValue(QJsonArray()));
    QCOMPARE(json.value(QStringLiteral("warnings")), QJsonValue(QJsonArray()));

    const Info dvi = decode(monitor());
    QCOMPARE(dvi.problems, QStringList());
    QCOMPARE(dvi.manufacturer, QStringLiteral("DEL"));
    QCOMPARE(dvi.name, std::optional(QStringLiteral("DELL U2412M")));
    QCOMPARE(dvi.version, QStringLiteral("1.4"));
    QCOMPARE(dvi.preferred->sync, QStringLiteral("+hsync -vsync"));
    QCOMPARE(QString::number(dvi.preferred->refreshHz(), 'f', 3), QStringLiteral("59.950"));
    QVERIFY(!dvi.cta);
    // This checks the television's JSON, made above, which lists its base and CTA blocks.
    QCOMPARE(json.value(QStringLiteral("blocks")).toArray().size(), 2);
    QVERIFY(reportText(dvi).contains(QStringLiteral("serial number: YMYH13CN0K5L")));
    QVERIFY(reportText(dvi).contains(QStringLiteral("an input of the switcher takes 256 bytes")));
}

void tst_ediddecoder::namesEveryProblem_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("failure"); // else a warning

    // Rows that break a checksum on purpose pass reseal = false; every other row is resealed so
    // that only the intended problem remains.
    const auto broken = [](const std::function<void(QByteArray &)> &change, bool reseal = true) {
        QByteArray image = television();
        change(image);
        if (reseal)
            seal(image);
        return image;
    };
    // Failures: no EDID, or none a sink could be read by.
    QTest::newRow("header") << broken([](QByteArray &i) { i[0] = 1; })
                            << "does not begin with the EDID header" << true;
    // Adding 1 to byte 127 after sealing leaves block 0 off by one.
    QTest::newRow("base checksum")
        << broken([](QByteArray &i) { i[127] = char(i[127] + 1); }, false)
        << "Block 0 (base): its checksum byte is" << true;
    QTest::newRow("extension checksum")
        << broken([](QByteArray &i) { i[255] = char(i[255] + 1); }, false)
        << "Block 1 (cta): its checksum byte is" << true;
    // Byte 194 is the header of the 4:2:0 map block. 7 << 5 | 31 gives tag 7 with length 31, far
    // past the collection's end at byte 196.
    QTest::newRow("data block past its end")
        << broken([](QByteArray &i) { i[128 + 66] = char(7 << 5 | 31); })
        << "runs past the data block collection" << true;
    // Byte 130 is the CTA DTD offset; 2 points inside the four-byte header.
    QTest::newRow("timings outside the block")
        << broken([](QByteArray &i) { i[128 + 2] = 2; }) << "its timings begin at byte 2" << true;
    // Byte 8 of the DTD holds the low bits of the front porch, and the top bits of byte 11 hold
    // its high bits. Together they make a front porch far larger than the 560-pixel blanking.
    QTest::newRow("impossible timing") << broken([](QByteArray &i) {
        i[54 + 8] = char(0xF0);
        i[54 + 11] = char(0xC0);
    }) << "Descriptor 1, detailed timing: front porch and sync run past the blanking."
                                       << true;
    // Clearing byte 3 and the low nibble of byte 4 sets the horizontal blanking to zero.
    QTest::newRow("no blanking") << broken([](QByteArray &i) {
        i[54 + 3] = 0;
        i[54 + 4] = char(i[54 + 4] & 0xF0);
    }) << "has no active or no blanking pixels"
                                 << true;
    QTest::newRow("extension count")
        << broken([](QByteArray &i) { i[126] = 2; })
        << "Byte 126 counts 2 extension blocks; the image holds 1." << true;
    // 256 + 44 = 300 bytes, which is not a multiple of 128.
    QTest::newRow("tail") << television() + QByteArray(44, '\0')
                          << "300 bytes are no whole number of 128-byte blocks" << true;
    QTest::newRow("nothing") << QByteArray(100, '\xFF') << "There is no 128-byte base block."
                             << true;

    // Warnings: what a conformity check names but displays get past.
    QTest::newRow("name not padded") << broken([](QByteArray &i) { i[108 + 17] = 'X'; })
                                     << "display name is not padded with blanks" << false;
    QTest::newRow("name twice") << broken([](QByteArray &i) {
        // This overwrites the range limits at byte 90 with a second name descriptor.
        i.replace(90, 18, text(0xFC, "SECOND NAME"));
    }) << "The display name is given twice"
                                << false;
    QTest::newRow("name empty") << broken([](QByteArray &i) { i.replace(108, 18, text(0xFC, "")); })
                                << "Descriptor 4: the display name is empty." << false;
    // Byte 133 is the first VIC of the video data block, 97.
    QTest::newRow("reserved VIC") << broken([](QByteArray &i) { i[128 + 5] = 0; })
                                  << "A short video descriptor holds the reserved value 0."
                                  << false;
    // Byte 147 is the first byte of the second audio descriptor; 0x05 leaves format code 0 in its
    // bits.
    QTest::newRow("reserved audio code")
        << broken([](QByteArray &i) { i[128 + 19] = 0x05; })
        << "An audio descriptor has the reserved format code 0." << false;
    // Bit 7 still marks a digital input, while the low nibble holds the interface code 7.
    QTest::newRow("reserved interface") << broken([](QByteArray &i) { i[20] = char(0x87); })
                                        << "The digital interface code 7 is reserved." << false;
    QTest::newRow("reserved range form")
        << broken([](QByteArray &i) { i[90 + 10] = 0x03; })
        << "timing form 03 of the range limits is reserved" << false;
    QTest::newRow("EDID 1.4 with HDMI")
        << broken([](QByteArray &i) { i[19] = 4; })
        << "The base block is EDID 1.4; an image with an HDMI vendor data block is EDID 1.3."
        << false;
    QTest::newRow("analog input") << broken([](QByteArray &i) { i[20] = 0; })
                                  << "The input is analog" << false;
    QTest::newRow("first timing not preferred")
        << broken([](QByteArray &i) { i[24] = 0x08; })
        << "Byte 24 does not mark the first detailed timing as the preferred one" << false;
    QTest::newRow("no 640x480") << broken([](QByteArray &i) { i[35] = 0x01; })
                                << "The established timing 640x480 at 60 Hz" << false;
    QTest::newRow("spare descriptor not dummy")
        << broken([](QByteArray &i) { i.replace(72, 18, QByteArray(18, '\0')); })
        << "Descriptor 2 is empty: a spare descriptor is a dummy one (tag 10)." << false;
    QTest::newRow("image size") << broken([](QByteArray &i) { i[21] = 100; })
                                << "Descriptor 1, detailed timing: the image size of 1600 x 900 "
                                   "mm does not agree with the screen size of 100 x 90 cm."
                                << false;
    // The 4K timing's line rate is 594 MHz / 4400 = 135 kHz, above the new 100 kHz maximum.
    QTest::newRow("range limits too narrow")
        << broken([](QByteArray &i) { i[90 + 8] = 100; })
        << "Descriptor 1, detailed timing lies outside the range limits of Descriptor 3: line "
           "rate 135.000 kHz."
        << false;
    // 30 in 10 MHz units is 300 MHz, below VIC 97's 594 MHz.
    QTest::newRow("range limits below a pixel clock")
        << broken([](QByteArray &i) { i[90 + 9] = 30; })
        << "VIC 97 lies outside the range limits of Descriptor 3: pixel clock 594 MHz." << false;
    QTest::newRow("CTA revision 2") << broken([](QByteArray &i) { i[128 + 1] = 2; })
                                    << "CTA-861 revision 2 has no data blocks" << false;
    QTest::newRow("audio without basic audio")
        << broken([](QByteArray &i) { i[128 + 3] = char(0xB0); })
        << "has an audio data block but does not claim basic audio" << false;
    QTest::newRow("native timings miscounted")
        << broken([](QByteArray &i) { i[128 + 3] = char(0xF5); })
        << "counts 5 native detailed timings; the image has 3." << false;
    // Byte 189 is the extended tag of the video capability block; 1 turns it into another kind of
    // block.
    QTest::newRow("no video capability")
        << broken([](QByteArray &i) { i[128 + 61] = 1; })
        << "has an HDMI vendor data block but no video capability data block" << false;
    // Byte 141 is the ninth VIC, 3; making it 4 repeats the third one.
    QTest::newRow("VIC twice") << broken([](QByteArray &i) { i[128 + 13] = 4; })
                               << "VIC 4 is given twice in the video data blocks." << false;
    // Byte 142 is the last VIC, 98; replacing it leaves HDMI VIC 4 with no matching VIC.
    QTest::newRow("HDMI VIC without its VIC")
        << broken([](QByteArray &i) { i[128 + 14] = 2; })
        << "HDMI VIC 4 is given without its VIC 98 in the video data block." << false;
    QTest::newRow("4:2:0-only VIC in the video data block")
        << broken([](QByteArray &i) { i[128 + 65] = 97; })
        << "VIC 97 is both in the video data block and in the YCbCr 4:2:0 video data block"
        << false;
    // Byte 158 is the first payload byte of the HDMI block; changing it breaks that block's
    // identifier, so the block no longer reads as the HDMI one.
    QTest::newRow("HDMI Forum block not after the HDMI block")
        << broken([](QByteArray &i) { i[128 + 30] = 0x04; })
        << "The HDMI Forum vendor data block does not follow right after the HDMI vendor data "
           "block."
        << false;
    // Byte 177 is the HDMI Forum TMDS maximum; 100 × 5 = 500 MHz, below VIC 97's 594 MHz.
    QTest::newRow("TMDS clock above the maximum")
        << broken([](QByteArray &i) { i[128 + 49] = 100; })
        << "VIC 97 needs a TMDS clock of 594 MHz at 8 bits per component, above the image's "
           "maximum of 500 MHz."
        << false;
    QTest::newRow("4:2:0 TMDS clock above the maximum")
        << broken([](QByteArray &i) {
               // Byte 164 is the HDMI block's TMDS byte and 177 the HDMI Forum one; 50 × 5 = 250
               // MHz each. In 4:2:0, VIC 107 needs half of 594, which is 297 MHz.
               i[128 + 36] = 50;
               i[128 + 49] = 50;
           })
        << "VIC 107 needs a TMDS clock of 297 MHz at 8 bits per component in YCbCr 4:2:0, above "
           "the image's maximum of 250 MHz."
        << false;
}

void tst_ediddecoder::namesEveryProblem()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, problem);
    QFETCH(bool, failure);
    const Info info = decode(image);
    // filter() matches by substring, so each expected text must pick out exactly one problem.
    QVERIFY2(info.problems.filter(problem).size() == 1, qPrintable(info.problems.join(u'\n')));
    // Each finding has one weight, and the report says which.
    QCOMPARE(info.failures.filter(problem).size(), failure ? 1 : 0);
    QCOMPARE(info.warnings.filter(problem).size(), failure ? 0 : 1);
    QCOMPARE(info.failures.size() + info.warnings.size(), info.problems.size());
    const QString report = reportText(info);
    QVERIFY2(
        report.contains((failure ? QStringLiteral("  Failure: ") : QStringLiteral("  Warning: ")) +
                        info.problems.filter(problem).first()),
        qPrintable(report));
    // The last line counts both kinds.
    const auto last =
        QRegularExpression(QStringLiteral(R"(^(\d+) problems? found: (no|\d+) failures?, )"
                                          R"((no|\d+) warnings?\.$)"))
            .match(report.section(u'\n', -1));
    QVERIFY2(last.hasMatch(), qPrintable(report.section(u'\n', -1)));
    QCOMPARE(last.captured(1).toInt(), info.problems.size());
    // QString::toInt returns 0 when the capture is "no", so the count compares as zero.
    QCOMPARE(last.captured(2).toInt(), info.failures.size()); // "no" is 0
    QCOMPARE(last.captured(3).toInt(), info.warnings.size());
    const QJsonObject json = toJson(info);
    QCOMPARE(json.value(QStringLiteral("failures")).toArray().size(), info.failures.size());
    QCOMPARE(json.value(QStringLiteral("warnings")).toArray().size(), info.warnings.size());
}

void tst_ediddecoder::blocksOfEveryKind()
{
    QByteArray image = television();
    // Byte 126 now counts three extensions, so both appended blocks are read as counted blocks
    // rather than filler.
    image[126] = 3;
    image += QByteArray(1, '\xF0').leftJustified(128, '\0');           // block map
    image += bytes({0x70, 0x20, 0x79, 0x00}).leftJustified(128, '\0'); // DisplayID
    seal(image);
    const Info info = decode(image);
    QStringList kinds;
    for (const Block &block : info.blocks)
        kinds << block.kind;
    QCOMPARE(kinds, (QStringList{"base", "cta", "block map", "displayid"}));
    QCOMPARE(info.problems, QStringList());
    QVERIFY(reportText(info).contains(
        QStringLiteral("Note: 4 blocks (512 bytes); an input of the switcher takes 256 bytes: the "
                       "edit Fit (tavrelctl edid edit --fit) keeps the first two blocks.")));

    // Changing the DisplayID block's first byte to 0x40 gives a tag the decoder has no kind for.
    image[128 * 3] = 0x40;
    seal(image);
    QCOMPARE(decode(image).blocks.last().kind, QStringLiteral("unknown"));
    QVERIFY(reportText(decode(image)).contains(QStringLiteral("display information (tag 40)")));
}

void tst_ediddecoder::videoFormats_data()
{
    QTest::addColumn<int>("vic");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << 1 << "640x480p 60 Hz 4:3";
    QTest::newRow("5") << 5 << "1920x1080i 60 Hz 16:9";
    QTest::newRow("16") << 16 << "1920x1080p 60 Hz 16:9";
    QTest::newRow("31") << 31 << "1920x1080p 50 Hz 16:9";
    QTest::newRow("64") << 64 << "1920x1080p 100 Hz 16:9";
    QTest::newRow("97") << 97 << "3840x2160p 60 Hz 16:9";
    QTest::newRow("102") << 102 << "4096x2160p 60 Hz 256:135";
    QTest::newRow("107") << 107 << "3840x2160p 60 Hz 64:27";
    QTest::newRow("118") << 118 << "3840x2160p 120 Hz 16:9";
    QTest::newRow("127") << 127 << "5120x2160p 100 Hz 64:27";
    QTest::newRow("193") << 193 << "5120x2160p 120 Hz 64:27";
    QTest::newRow("199") << 199 << "7680x4320p 60 Hz 16:9";
    QTest::newRow("219") << 219 << "4096x2160p 120 Hz 256:135";
    // 0 is reserved, 128 falls in the gap between 127 and 193, and 220 lies past the end of the
    // table, so all three give an empty name.
    QTest::newRow("0") << 0 << "";
    QTest::newRow("128") << 128 << "";
    QTest::newRow("220") << 220 << "";
}

void tst_ediddecoder::videoFormats()
{
    QFETCH(int, vic);
    QFETCH(QString, name);
    QCOMPARE(vicName(vic), name);
}

void tst_ediddecoder::agreesWithEdidDecode()
{
    // Only this test skips when edid-decode is absent. The others call the fixed path through
    // edidDecode and fail on empty output.
    const QString oracle = QStandardPaths::findExecutable(QStringLiteral("edid-decode"));
    if (oracle.isEmpty())
        QSKIP("edid-decode is not installed");
    QTemporaryDir dir;
    for (const QByteArray &image : {television(), monitor()}) {
        const QString file = dir.filePath(QStringLiteral("edid.bin"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(image);
        out.close();
        QProcess process;
        process.start(oracle, {file});
        QVERIFY(process.waitForFinished(10000));
        const QString said = QString::fromUtf8(process.readAllStandardOutput());
        const auto field = [&](const char *pattern) {
            return QRegularExpression(QLatin1String(pattern), QRegularExpression::MultilineOption)
                .match(said)
                .captured(1);
        };
        const Info info = decode(image);
        QCOMPARE(field(R"(Manufacturer: (\w+))"), info.manufacturer);
        QCOMPARE(field(R"(Model: (\d+))").toInt(), info.productCode);
        QCOMPARE(field(R"(Serial Number: (\d+))").toUInt(), info.serial);
        QCOMPARE(field(R"(EDID Structure Version & Revision: (\S+))"), info.version);
        QCOMPARE(field(R"(Display Product Name: '([^']*)')"), info.name.value_or(QString()));
        QCOMPARE(
            field(R"(DTD 1: +(\d+x\d+))"),
            QStringLiteral("%1x%2").arg(info.preferred->hActive).arg(info.preferred->height()));
        QCOMPARE(QString::number(field(R"(DTD 1: +\d+x\d+ +([\d.]+) Hz)").toDouble(), 'f', 3),
                 QString::number(info.preferred->refreshHz(), 'f', 3));
        QCOMPARE(field(R"(Source physical address: (\S+))"),
                 info.cta ? info.cta->physicalAddress : QString());
        QList<int> vics;
        // This keeps edid-decode's video data block up to the next line that starts with two
        // blanks and then a non-blank, so VICs from other blocks are not collected.
        const QString videoBlock =
            said.section(QStringLiteral("Video Data Block:"), 1)
                .section(QRegularExpression(QStringLiteral("\n  \\S")), 0, 0);
        auto found = QRegularExpression(QStringLiteral("VIC +(\\d+):")).globalMatch(videoBlock);
        while (found.hasNext())
            vics << found.next().captured(1).toInt();
        QCOMPARE(vics, info.cta ? info.cta->vics : QList<int>());
        // edid-decode prints one "Max channels:" line per audio descriptor.
        QCOMPARE(said.count(QStringLiteral("Max channels:")),
                 info.cta ? info.cta->audio.size() : 0);
    }
}

void tst_ediddecoder::interlacedRates_data()
{
    QTest::addColumn<QByteArray>("timing");
    QTest::addColumn<QString>("hz");
    QTest::addColumn<bool>("oracle"); // edid-decode gives the same rate
    // Flags 0x9E: interlaced, +hsync +vsync; 0x98: -hsync -vsync; 0x9A: +hsync -vsync.
    QTest::newRow("1080i60") << dtd(74250, 1920, 280, 88, 44, 540, 22, 2, 5, 1600, 900, 0x9E)
                             << "60.000" << true;
    QTest::newRow("1080i50") << dtd(74250, 1920, 720, 528, 44, 540, 22, 2, 5, 1600, 900, 0x9E)
                             << "50.000" << true;
    QTest::newRow("480i") << dtd(27000, 1440, 276, 38, 124, 240, 22, 4, 3, 1600, 900, 0x98)
                          << "59.940" << true;
    // 1080i of 1250 lines: its fields are whole lines (edid-decode adds the half line anyway).
    QTest::newRow("1080i50, 1250 lines")
        << dtd(72000, 1920, 384, 32, 168, 540, 85, 23, 5, 1600, 900, 0x9A) << "50.000" << false;
    QTest::newRow("1080p60") << dtd(148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 1600, 900)
                             << "60.000" << true;
}

// A field of an interlaced timing is half a line longer than the descriptor's vertical total.
void tst_ediddecoder::interlacedRates()
{
    QFETCH(QByteArray, timing);
    QFETCH(QString, hz);
    QFETCH(bool, oracle);
    QByteArray image = television();
    // Only descriptor 1 is replaced, so the new timing becomes the preferred one while the rest of
    // the television stays intact.
    image.replace(54, 18, timing);
    seal(image);
    const Info info = decode(image);
    QVERIFY(info.preferred);
    QCOMPARE(QString::number(info.preferred->refreshHz(), 'f', 3), hz);
    QVERIFY(reportText(info).contains(QStringLiteral("Descriptor 1, detailed timing: %1x%2%3 %4 Hz")
                                          .arg(info.preferred->hActive)
                                          .arg(info.preferred->height())
                                          .arg(info.preferred->interlaced ? "i" : "")
                                          .arg(hz)));
    QCOMPARE(toJson(info)
                 .value(QStringLiteral("preferred"))
                 .toObject()
                 .value(QStringLiteral("refresh_hz"))
                 .toDouble(),
             hz.toDouble());
    if (oracle) {
        const QString said = edidDecode({}, image);
        const auto rate = QRegularExpression(QStringLiteral(R"(DTD 1: +\d+x\d+i? +([\d.]+) Hz)"))
                              .match(said)
                              .captured(1);
        QVERIFY2(!rate.isEmpty(), qPrintable(said));
        QCOMPARE(QString::number(rate.toDouble(), 'f', 3), hz);
    }
}

void tst_ediddecoder::filler_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QStringList>("failures");

    const QStringList baseAndFiller{"base", "filler"};
    QTest::newRow("base block, zeros")
        << monitor() + QByteArray(128, '\0') << baseAndFiller << QStringList{};
    QTest::newRow("base block, FF")
        << monitor() + QByteArray(128, '\xFF') << baseAndFiller << QStringList{};
    QByteArray counted = television();
    // With byte 126 at 0, the valid CTA block after the base is treated as filler and decoded as
    // nothing.
    counted[126] = 0;
    seal(counted);
    QTest::newRow("a CTA block that byte 126 does not count")
        << counted << baseAndFiller << QStringList{};
    QByteArray short1 = monitor();
    // This row counts one extension that is missing: a failure, with no filler block listed.
    short1[126] = 1;
    seal(short1);
    QTest::newRow("base block counting a block it lacks")
        << short1 << QStringList{"base"}
        << QStringList{"Byte 126 counts 1 extension block; the image holds 0."};
}

// Bytes past the blocks that byte 126 counts are filler: decoded as nothing, never a finding.
void tst_ediddecoder::filler()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, failures);
    const Info info = decode(image);
    QStringList found;
    for (const Block &block : info.blocks)
        found << block.kind;
    QCOMPARE(found, kinds);
    QCOMPARE(info.problems, failures);
    QCOMPARE(info.failures, failures);
    QVERIFY(info.checksumsOk);
    QVERIFY(!info.cta);
    if (failures.isEmpty())
        QVERIFY(reportText(info).endsWith(QStringLiteral("\nNo problems found.")));
}

// An HDMI 2.1 display counts its blocks in the HDMI Forum EDID extension override, byte 126 saying
// one: the blocks it counts are decoded, not taken for filler. Without the blocks it counts, as
// the first 256 bytes of such an image, a source would read past the end: a failure.
void tst_ediddecoder::extensionOverride()
{
    const QByteArray image = hdmi21Television();
    const Info info = decode(image);
    QCOMPARE(info.extensions, 1);
    QCOMPARE(info.extensionOverride, 3);
    QStringList kinds;
    for (const Block &block : info.blocks)
        kinds << block.kind;
    QCOMPARE(kinds, (QStringList{"base", "cta", "cta", "cta"}));
    QCOMPARE(info.failures, QStringList());
    const QString report = reportText(info);
    QVERIFY(report.contains(QStringLiteral("\n  HDMI Forum EDID extension override: 3 extension "
                                           "blocks\n")));
    QVERIFY(report.contains(QStringLiteral("VIC 118: 3840x2160p 120 Hz")));
    QVERIFY(report.contains(QStringLiteral("keeps the first two blocks")));
    QCOMPARE(toJson(info).value(QStringLiteral("extension_override")), QJsonValue(3));
    QCOMPARE(toJson(decode(television())).value(QStringLiteral("extension_override")),
             QJsonValue());

    // The first 256 bytes keep the override that counts three blocks, but only one block follows
    // it.
    const Info cut = decode(image.left(256));
    QCOMPARE(cut.failures,
             QStringList{QStringLiteral("The HDMI Forum EDID extension override counts 3 extension "
                                        "blocks; the image holds 1, so a source that reads them "
                                        "reads past its end. The edit Fit removes the override.")});
}

// The table of CTA-861 formats against edid-decode's: every VIC's timing, and the HDMI VICs.
void tst_ediddecoder::vicTimingsAgreeWithEdidDecode()
{
    const QString said = edidDecode({QStringLiteral("--list-vics"), QStringLiteral("-L")});
    // The captures are VIC, width, height, the interlace mark, Hz, aspect ratio and MHz. Then come
    // the horizontal front, sync, back and polarity, and the same four vertical values.
    const QRegularExpression entry(QStringLiteral(
        R"(VIC +(\d+): +(\d+)x(\d+)(i?) +([\d.]+) Hz +(\d+:\d+) +[\d.]+ kHz +([\d.]+) MHz\n)"
        R"( +Hfront +(\d+) Hsync +(\d+) Hback +(\d+) Hpol (\w)\n)"
        R"( +Vfront +(\d+) Vsync +(\d+) Vback +(\d+) Vpol (\w))"));
    QList<int> listed;
    for (auto m = entry.globalMatch(said); m.hasNext();) {
        const auto e = m.next();
        const int vic = e.captured(1).toInt();
        listed << vic;
        const VideoFormats::Format *f = VideoFormats::byVic(vic);
        QVERIFY2(f, qPrintable(e.captured(0)));
        const QString ours = QStringLiteral("%1x%2%3 %4 %5/%6/%7 %8 %9/%10/%11 %12")
                                 .arg(f->width)
                                 .arg(f->height)
                                 .arg(f->interlaced ? "i" : "")
                                 .arg(QLatin1String(f->aspect))
                                 .arg(f->hFront)
                                 .arg(f->hSync)
                                 .arg(f->hBack)
                                 .arg(f->hsyncPositive ? "P" : "N")
                                 .arg(f->vFront)
                                 .arg(f->vSync)
                                 .arg(f->vBack)
                                 .arg(f->vsyncPositive ? "P" : "N");
        const QString theirs =
            QStringLiteral("%1x%2%3 %4 %5/%6/%7 %8 %9/%10/%11 %12")
                .arg(e.captured(2), e.captured(3), e.captured(4), e.captured(6), e.captured(8),
                     e.captured(9), e.captured(10), e.captured(11), e.captured(12))
                .arg(e.captured(13), e.captured(14), e.captured(15));
        QCOMPARE(ours, theirs);
        // edid-decode gives the 59.94 Hz variants at their own clock.
        const double clockKhz = e.captured(7).toDouble() * 1000;
        // The clock may match directly or after dividing by 1.001, the ratio between a 60 Hz
        // format and its 59.94 Hz variant.
        QVERIFY2(qAbs(f->pixelClockKhz - clockKhz) < 1 ||
                     qAbs(f->pixelClockKhz / 1.001 - clockKhz) < 1,
                 qPrintable(e.captured(0)));
        const double theirHz = e.captured(5).toDouble();
        QVERIFY2(qAbs(f->hz - theirHz) < 0.001 || qAbs(f->hz / 1.001 - theirHz) < 0.001,
                 qPrintable(e.captured(0)));
        QCOMPARE(EdidDecoder::vicName(vic), VideoFormats::vicName(vic));
        QVERIFY(VideoFormats::vicsOfTiming(*f).contains(vic));
    }
    // 127 VICs from 1 to 127 plus 27 from 193 to 219.
    QCOMPARE(listed.size(), 127 + 27);

    const QRegularExpression hdmi(QStringLiteral(R"(HDMI VIC (\d): +(\d+)x(\d+) +([\d.]+) Hz)"));
    int hdmiVics = 0;
    for (auto m = hdmi.globalMatch(edidDecode({QStringLiteral("--list-hdmi-vics")}));
         m.hasNext();) {
        const auto e = m.next();
        const int hdmiVic = e.captured(1).toInt();
        const VideoFormats::Format *f = VideoFormats::byVic(VideoFormats::vicOfHdmiVic(hdmiVic));
        QVERIFY(f);
        QCOMPARE(QStringLiteral("%1x%2 %3").arg(f->width).arg(f->height).arg(f->hz, 0, 'f', 3),
                 QStringLiteral("%1x%2 %3")
                     .arg(e.captured(2), e.captured(3))
                     .arg(e.captured(4).toDouble(), 0, 'f', 3));
        QCOMPARE(VideoFormats::hdmiVicOfVic(f->vic), hdmiVic);
        ++hdmiVics;
    }
    QCOMPARE(hdmiVics, 4);
    // 0 means no match, in either direction: 5 is not an HDMI VIC, and VIC 97 has none.
    QCOMPARE(VideoFormats::vicOfHdmiVic(5), 0);
    QCOMPARE(VideoFormats::hdmiVicOfVic(97), 0);
}

// The established timings and the reduced-blanking 1920x1200 against edid-decode's VESA tables.
void tst_ediddecoder::vesaTimingsAgreeWithEdidDecode()
{
    const QString said = edidDecode({QStringLiteral("--list-established-timings")});
    const QRegularExpression entry(QStringLiteral(
        R"(Byte 0x(2[345]), Bit (\d): .*: +(\d+)x(\d+)(i?) +([\d.]+) Hz .* ([\d.]+) MHz)"));
    QList<VideoFormats::Mode> modes;
    for (auto m = entry.globalMatch(said); m.hasNext();) {
        const auto e = m.next();
        const int byte = e.captured(1).toInt(nullptr, 16);
        const int bit = e.captured(2).toInt();
        // Only one bit of one of bytes 0x23 to 0x25 is set per call, so exactly one mode must come
        // back.
        const auto found = VideoFormats::established(byte == 0x23 ? quint8(1 << bit) : 0,
                                                     byte == 0x24 ? quint8(1 << bit) : 0,
                                                     byte == 0x25 ? quint8(1 << bit) : 0);
        QCOMPARE(found.size(), 1);
        const VideoFormats::Mode mode = found.first();
        QCOMPARE(QStringLiteral("%1x%2%3")
                     .arg(mode.width)
                     .arg(mode.height)
                     .arg(mode.interlaced ? "i" : ""),
                 e.captured(3) + u'x' + e.captured(4) + e.captured(5));
        const VideoFormats::Format *f = VideoFormats::dmtOfMode(mode);
        QVERIFY2(f, qPrintable(e.captured(0)));
        QCOMPARE(QString::number(f->hz, 'f', 3), QString::number(e.captured(6).toDouble(), 'f', 3));
        QCOMPARE(f->pixelClockKhz, qRound(e.captured(7).toDouble() * 1000));
        modes << mode;
    }
    QCOMPARE(modes.size(), 17);
    QCOMPARE(VideoFormats::establishedTimings().size(), 17);

    // Each standard timing code that edid-decode names a DMT by: ours, where we hold it, is that
    // DMT (1920x1200 at 60 Hz is the one with full blanking).
    const QRegularExpression dmtEntry(QStringLiteral(
        R"(DMT 0x(\w+): +(\d+)x(\d+) +([\d.]+) Hz .* ([\d.]+) MHz \(.*STD: 0x(\w+) 0x(\w+))"));
    QList<int> held;
    for (auto m = dmtEntry.globalMatch(edidDecode({QStringLiteral("--list-dmts")})); m.hasNext();) {
        const auto e = m.next();
        // Each DMT's two standard timing bytes are read as EDID 1.3 (minor 3). Where dmtOfMode
        // finds a format, its DMT ID, rate and clock must match edid-decode's.
        const auto mode = VideoFormats::standardTiming(quint8(e.captured(6).toInt(nullptr, 16)),
                                                       quint8(e.captured(7).toInt(nullptr, 16)), 3);
        QVERIFY(mode);
        QCOMPARE(QStringLiteral("%1x%2").arg(mode->width).arg(mode->height),
                 e.captured(2) + u'x' + e.captured(3));
        if (const VideoFormats::Format *f = VideoFormats::dmtOfMode(*mode)) {
            QCOMPARE(f->dmt, e.captured(1).toInt(nullptr, 16));
            QCOMPARE(QString::number(f->hz, 'f', 3),
                     QString::number(e.captured(4).toDouble(), 'f', 3));
            QCOMPARE(f->pixelClockKhz, qRound(e.captured(5).toDouble() * 1000));
            held << f->dmt;
        }
    }
    // The test needs at least twenty matches, including IDs 0x45 and 0x52.
    QVERIFY2(held.size() >= 20 && held.contains(0x45) && held.contains(0x52),
             qPrintable(QString::number(held.size())));

    const VideoFormats::Format &rb = VideoFormats::dmt1920x1200Rb();
    const QString dmt =
        edidDecode({QStringLiteral("--dmt"), QStringLiteral("0x44"), QStringLiteral("-L")});
    QVERIFY2(dmt.contains(QStringLiteral("1920x1200   59.950171 Hz")), qPrintable(dmt));
    QVERIFY2(dmt.contains(QStringLiteral("154.000000 MHz")), qPrintable(dmt));
    QVERIFY2(dmt.contains(QStringLiteral("Hfront   48 Hsync  32 Hback   80 Hpol P")),
             qPrintable(dmt));
    QVERIFY2(dmt.contains(QStringLiteral("Vfront    3 Vsync   6 Vback   26 Vpol N")),
             qPrintable(dmt));
    QCOMPARE(QStringLiteral("%1x%2 %3 kHz %4/%5/%6 %7/%8/%9 %10%11")
                 .arg(rb.width)
                 .arg(rb.height)
                 .arg(rb.pixelClockKhz)
                 .arg(rb.hFront)
                 .arg(rb.hSync)
                 .arg(rb.hBack)
                 .arg(rb.vFront)
                 .arg(rb.vSync)
                 .arg(rb.vBack)
                 .arg(rb.hsyncPositive ? "+" : "-")
                 .arg(rb.vsyncPositive ? "+" : "-"),
             QStringLiteral("1920x1200 154000 kHz 48/32/80 3/6/26 +-"));
    // The pieces above add up to the monitor's DTD: 48 + 32 + 80 = 160 horizontal blanking and 3 +
    // 6 + 26 = 35 vertical.
    QCOMPARE(rb.dmt, 0x44);
}

// A detailed timing made from a format reads back as that format.
void tst_ediddecoder::detailedTimingsRoundTrip()
{
    // VICs outside the table give null and are skipped.
    for (int vic = 1; vic < 256; ++vic) {
        const VideoFormats::Format *f = VideoFormats::byVic(vic);
        if (!f)
            continue;
        const QByteArray d = VideoFormats::detailedTiming(*f, 1600, 900);
        // These limits match the DTD fields: the clock in 10 kHz units up to 65535 (655350 kHz),
        // 12 bits of width (4095) and 10 bits of front porch (1023). A format that does not fit
        // yields an empty QByteArray.
        const bool fits = f->pixelClockKhz <= 655350 && f->width <= 4095 && f->hFront <= 1023;
        QCOMPARE(VideoFormats::fitsDetailedTiming(*f), fits);
        QCOMPARE(d.size(), fits ? 18 : 0);
        if (!fits)
            continue;
        int hMm = 0, vMm = 0;
        const auto back = VideoFormats::fromDetailedTiming(d, &hMm, &vMm);
        QVERIFY2(back, qPrintable(QString::number(vic)));
        QVERIFY2(VideoFormats::vicsOfTiming(*back).contains(vic), qPrintable(QString::number(vic)));
        QCOMPARE(back->nominalHz, f->nominalHz);
        QCOMPARE(hMm, 1600);
        QCOMPARE(vMm, 900);
        QCOMPARE(back->hsyncPositive, f->hsyncPositive);
        QCOMPARE(back->vsyncPositive, f->vsyncPositive);
    }
    // An all-zero descriptor has no pixel clock and is rejected, as is any input that is not 18
    // bytes.
    QVERIFY(!VideoFormats::fromDetailedTiming(QByteArray(18, '\0')));
    QVERIFY(!VideoFormats::fromDetailedTiming(QByteArray(17, '\x01')));
}

void tst_ediddecoder::standardTimings_data()
{
    QTest::addColumn<int>("b1");
    QTest::addColumn<int>("b2");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("mode"); // empty: unused
    // Width is (b1 + 31) × 8, so 0xD1 gives 240 × 8 = 1920. The top two bits of b2 give the aspect
    // and the low six bits give Hz − 60. 0xC0 gives 16:9 at 60 Hz, so 1080; 0x8F gives 5:4 at 75
    // Hz; 0x59 gives 4:3 at 85 Hz.
    QTest::newRow("1920x1080 60") << 0xD1 << 0xC0 << 3 << "1920x1080 60";
    QTest::newRow("1280x1024 75") << 0x81 << 0x8F << 3 << "1280x1024 75";
    QTest::newRow("1280x800 60") << 0x81 << 0x00 << 3 << "1280x800 60";
    // Aspect bits 00 mean 16:10 from EDID 1.3 on but 1:1 in 1.2, so the same bytes read as
    // 1280x800 or 1280x1280.
    QTest::newRow("1280x1280 60, EDID 1.2") << 0x81 << 0x00 << 2 << "1280x1280 60";
    QTest::newRow("1600x1200 85") << 0xA9 << 0x59 << 3 << "1600x1200 85";
    // 01 01 and 00 00 both mark a slot as unused, so no mode comes back.
    QTest::newRow("unused 01 01") << 0x01 << 0x01 << 3 << "";
    QTest::newRow("unused 00 00") << 0x00 << 0x00 << 3 << "";
}

void tst_ediddecoder::standardTimings()
{
    QFETCH(int, b1);
    QFETCH(int, b2);
    QFETCH(int, minor);
    QFETCH(QString, mode);
    const auto found = VideoFormats::standardTiming(quint8(b1), quint8(b2), minor);
    QCOMPARE(found.has_value(), !mode.isEmpty());
    if (!found)
        return;
    QCOMPARE(QStringLiteral("%1x%2 %3").arg(found->width).arg(found->height).arg(found->hz), mode);
    // Encoding the decoded mode again must reproduce the same two bytes for the row's minor
    // version.
    const auto code =
        VideoFormats::standardTimingBytes(found->width, found->height, int(found->hz), minor);
    QVERIFY(code);
    QCOMPARE(int(code->first), b1);
    QCOMPARE(int(code->second), b2);
    // edid-decode is asked only for minor 3 rows, so the EDID 1.2 1:1 row is not put to it.
    if (minor >= 3) {
        const QString said =
            edidDecode({QStringLiteral("--std"), QStringLiteral("%1,%2").arg(b1).arg(b2)});
        QVERIFY2(said.contains(QStringLiteral("%1x%2").arg(found->width).arg(found->height)),
                 qPrintable(said));
    }
}

QTEST_GUILESS_MAIN(tst_ediddecoder)
#include "tst_ediddecoder.moc"
