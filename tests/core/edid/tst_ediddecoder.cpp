#include "core/edid/EdidDecoder.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace EdidDecoder;

namespace {

// EDIDs built here from what displays of these kinds publish, byte by byte.

void seal(QByteArray &image)
{
    for (qsizetype block = 0; block + 128 <= image.size(); block += 128) {
        int sum = 0;
        for (int i = 0; i < 127; ++i)
            sum += quint8(image[block + i]);
        image[block + 127] = char((256 - sum % 256) % 256);
    }
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

// An 18-byte detailed timing; flags 0x1E: separate digital sync, both polarities positive.
QByteArray dtd(int pixelKhz, int ha, int hb, int hfp, int hs, int va, int vb, int vfp, int vs,
               int hmm, int vmm, int flags = 0x1E)
{
    const int clock = pixelKhz / 10;
    return bytes({clock & 0xFF, clock >> 8, ha & 0xFF, hb & 0xFF, (ha >> 8) << 4 | hb >> 8,
                  va & 0xFF, vb & 0xFF, (va >> 8) << 4 | vb >> 8, hfp & 0xFF, hs & 0xFF,
                  (vfp & 0x0F) << 4 | (vs & 0x0F),
                  (hfp >> 8) << 6 | (hs >> 8) << 4 | (vfp >> 4) << 2 | vs >> 4, hmm & 0xFF,
                  vmm & 0xFF, (hmm >> 8) << 4 | vmm >> 8, 0, 0, flags});
}

QByteArray textDescriptor(int tag, const QByteArray &text)
{
    QByteArray field = text.left(13);
    if (field.size() < 13)
        field += '\n';
    field = field.leftJustified(13, ' ');
    return bytes({0, 0, 0, tag, 0}) + field;
}

QByteArray base(const char *maker, int product, quint32 serial, int week, int year, int revision,
                int input, int widthCm, int heightCm, const QByteArray &descriptors, int extensions)
{
    QByteArray block(128, '\0');
    block.replace(0, 8, bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    const int id = (maker[0] - '@') << 10 | (maker[1] - '@') << 5 | (maker[2] - '@');
    block.replace(8, 12,
                  bytes({id >> 8, id & 0xFF, product & 0xFF, product >> 8, int(serial & 0xFF),
                         int(serial >> 8 & 0xFF), int(serial >> 16 & 0xFF), int(serial >> 24), week,
                         year - 1990, 1, revision}));
    block.replace(20, 15,
                  bytes({input, widthCm, heightCm, 0x78, 0x0A, 0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99,
                         0x26, 0x0F, 0x50, 0x54}));
    block.replace(35, 3, bytes({0x21, 0x08, 0x00}));
    block.replace(38, 16, QByteArray(16, '\x01'));
    block.replace(54, 72, descriptors.leftJustified(72, '\0'));
    block[126] = char(extensions);
    return block;
}

QByteArray dataBlock(int tag, const QByteArray &payload)
{
    return char(tag << 5 | payload.size()) + payload;
}

QByteArray extendedBlock(int tag, const QByteArray &payload)
{
    return dataBlock(7, char(tag) + payload);
}

QByteArray ctaBlock(int flags, const QByteArray &dataBlocks, const QByteArray &timings)
{
    QByteArray block =
        bytes({0x02, 0x03, 4 + int(dataBlocks.size()), flags}) + dataBlocks + timings;
    return block.leftJustified(128, '\0');
}

// A 4K television with HDMI 2.0: 3840x2160 at 60 Hz preferred, 5.1 and 7.1 compressed audio, HDR.
QByteArray television()
{
    const QByteArray descriptors = dtd(594000, 3840, 560, 176, 88, 2160, 90, 8, 10, 1600, 900) +
                                   dtd(148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 1600, 900) +
                                   bytes({0, 0, 0, 0xFD, 0, 24, 120, 30, 255, 60, 0x01, 0x0A, 0x20,
                                          0x20, 0x20, 0x20, 0x20, 0x20}) +
                                   textDescriptor(0xFC, "LG TV SSCR2");
    const QByteArray blocks =
        dataBlock(2, bytes({97, 0x90, 4, 31, 93, 94, 95, 96, 3})) +
        dataBlock(1, bytes({0x09, 0x07, 0x07, 0x15, 0x07, 0x50, 0x57, 0x06, 0x01})) +
        dataBlock(4, bytes({0x0F, 0x00, 0x00})) +
        dataBlock(3, bytes({0x03, 0x0C, 0x00, 0x10, 0x00, 0x38, 0x3C, 0x20, 0x00, 0x80, 0x01, 0x02,
                            0x03, 0x04})) +
        dataBlock(3, bytes({0xD8, 0x5D, 0xC4, 0x01, 0x78, 0x80, 0x03})) +
        extendedBlock(5, bytes({0xC0, 0x00})) + extendedBlock(6, bytes({0x0F, 0x01})) +
        extendedBlock(0, bytes({0x40})) + extendedBlock(14, bytes({107})) +
        extendedBlock(15, bytes({0x01}));
    QByteArray image =
        base("GSM", 0xC0A0, 0x01010101, 1, 2019, 3, 0x80, 160, 90, descriptors, 1) +
        ctaBlock(0xF0, blocks, dtd(148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 1600, 900));
    seal(image);
    return image;
}

// A 24-inch DVI monitor, base block only: 1920x1200 at 59.95 Hz with reduced blanking.
QByteArray monitor()
{
    const QByteArray descriptors = dtd(154000, 1920, 160, 48, 32, 1200, 35, 3, 6, 518, 324, 0x1A) +
                                   textDescriptor(0xFF, "YMYH13CN0K5L") +
                                   textDescriptor(0xFC, "DELL U2412M") +
                                   bytes({0, 0, 0, 0xFD, 0, 49, 61, 30, 83, 16, 0x00, 0x0A, 0x20,
                                          0x20, 0x20, 0x20, 0x20, 0x20});
    QByteArray image = base("DEL", 0xA07A, 0x3232334C, 36, 2013, 4, 0xA1, 52, 32, descriptors, 0);
    seal(image);
    return image;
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
};

void tst_ediddecoder::decodesDisplays()
{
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
    QCOMPARE(cta.vics, (QList<int>{97, 16, 4, 31, 93, 94, 95, 96, 3}));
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
    QCOMPARE(cta.maxTmdsMhz, 600);
    QCOMPARE(cta.hdrEotfs, (QStringList{"SDR", "traditional HDR", "SMPTE ST 2084", "HLG"}));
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

    const Info dvi = decode(monitor());
    QCOMPARE(dvi.problems, QStringList());
    QCOMPARE(dvi.manufacturer, QStringLiteral("DEL"));
    QCOMPARE(dvi.name, std::optional(QStringLiteral("DELL U2412M")));
    QCOMPARE(dvi.version, QStringLiteral("1.4"));
    QCOMPARE(dvi.preferred->sync, QStringLiteral("+hsync -vsync"));
    QCOMPARE(QString::number(dvi.preferred->refreshHz(), 'f', 3), QStringLiteral("59.950"));
    QVERIFY(!dvi.cta);
    QCOMPARE(json.value(QStringLiteral("blocks")).toArray().size(), 2);
    QVERIFY(reportText(dvi).contains(QStringLiteral("serial number: YMYH13CN0K5L")));
    QVERIFY(reportText(dvi).contains(QStringLiteral("an input of the switcher takes 256 bytes")));
}

void tst_ediddecoder::namesEveryProblem_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("problem");

    const auto broken = [](const std::function<void(QByteArray &)> &change, bool reseal = true) {
        QByteArray image = television();
        change(image);
        if (reseal)
            seal(image);
        return image;
    };
    QTest::newRow("header") << broken([](QByteArray &i) { i[0] = 1; })
                            << "does not begin with the EDID header";
    QTest::newRow("base checksum")
        << broken([](QByteArray &i) { i[127] = char(i[127] + 1); }, false)
        << "Block 0 (base): its checksum byte is";
    QTest::newRow("extension checksum")
        << broken([](QByteArray &i) { i[255] = char(i[255] + 1); }, false)
        << "Block 1 (cta): its checksum byte is";
    QTest::newRow("data block past its end")
        << broken([](QByteArray &i) { i[128 + 65] = char(7 << 5 | 31); })
        << "runs past the data block collection";
    QTest::newRow("impossible timing") << broken([](QByteArray &i) {
        i[54 + 8] = char(0xF0);
        i[54 + 11] = char(0xC0);
    }) << "Descriptor 1, detailed timing: front porch and sync run past the blanking.";
    QTest::newRow("no blanking") << broken([](QByteArray &i) {
        i[54 + 3] = 0;
        i[54 + 4] = char(i[54 + 4] & 0xF0);
    }) << "has no active or no blanking pixels";
    QTest::newRow("name not padded") << broken([](QByteArray &i) { i[108 + 17] = 'X'; })
                                     << "display name is not padded with blanks";
    QTest::newRow("name twice") << broken([](QByteArray &i) {
        i.replace(90, 18, textDescriptor(0xFC, "SECOND NAME"));
    }) << "The display name is given twice";
    QTest::newRow("extension count") << broken([](QByteArray &i) { i[126] = 2; })
                                     << "Byte 126 counts 2 extension blocks; the image holds 1.";
    QTest::newRow("reserved VIC") << broken([](QByteArray &i) { i[128 + 5] = 0; })
                                  << "A short video descriptor holds the reserved value 0.";
    QTest::newRow("reserved interface") << broken([](QByteArray &i) { i[20] = char(0x87); })
                                        << "The digital interface code 7 is reserved.";
    QTest::newRow("reserved range form") << broken([](QByteArray &i) { i[90 + 10] = 0x03; })
                                         << "timing form 03 of the range limits is reserved";
    QTest::newRow("tail") << television() + QByteArray(44, '\0')
                          << "300 bytes are no whole number of 128-byte blocks";
    QTest::newRow("nothing") << QByteArray(100, '\xFF') << "There is no 128-byte base block.";
}

void tst_ediddecoder::namesEveryProblem()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, problem);
    const Info info = decode(image);
    QVERIFY2(info.problems.filter(problem).size() == 1, qPrintable(info.problems.join(u'\n')));
    QVERIFY(reportText(info).contains(problem));
}

void tst_ediddecoder::blocksOfEveryKind()
{
    QByteArray image = television();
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
    QVERIFY(reportText(info).contains(QStringLiteral("Note: 4 blocks (512 bytes); an input of the "
                                                     "switcher takes 256 bytes.")));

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
        const QString videoBlock =
            said.section(QStringLiteral("Video Data Block:"), 1)
                .section(QRegularExpression(QStringLiteral("\n  \\S")), 0, 0);
        auto found = QRegularExpression(QStringLiteral("VIC +(\\d+):")).globalMatch(videoBlock);
        while (found.hasNext())
            vics << found.next().captured(1).toInt();
        QCOMPARE(vics, info.cta ? info.cta->vics : QList<int>());
        QCOMPARE(said.count(QStringLiteral("Max channels:")),
                 info.cta ? info.cta->audio.size() : 0);
    }
}

QTEST_GUILESS_MAIN(tst_ediddecoder)
#include "tst_ediddecoder.moc"
