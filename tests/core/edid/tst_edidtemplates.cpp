/*
 * Checks the built-in EDID templates against two decoders: the edid-decode tool, run on each image
 * written to a temporary file, and the project's own EdidDecoder. A data table gives each template
 * id its expected preferred timing, first VIC, audio formats, maximum TMDS clock and 4:2:0-only
 * VICs. conforms() compares that row with edid-decode's text output, which regular expressions
 * pull apart, and with the decoded Info. list() checks the catalogue itself, and
 * fillerIsNoFinding() checks that a lone base block padded to 256 bytes decodes without findings.
 * initTestCase fails the whole run when the tool is absent.
 */
#include "core/edid/EdidDecoder.h"
#include "core/edid/EdidTemplates.h"
#include "core/edid/VideoFormats.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What edid-decode says of an image, with its conformity check.
QString edidDecode(const QByteArray &image, const QStringList &options = {})
{
    // The path is fixed here and checked again in initTestCase, so both places must change
    // together.
    const QString program = QStringLiteral("/usr/bin/edid-decode");
    // The directory and the file in it are removed when dir goes out of scope at return, which is
    // after the process has finished with the file.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("edid.bin"));
    QFile out(file);
    // A failed open or a short write returns an empty string, so the conformity check in conforms
    // fails instead of passing silently.
    if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size())
        return {};
    out.close();
    QProcess process;
    // The file path goes after the options, for example "--check" followed by the temporary file
    // name.
    process.start(program, options + QStringList{file});
    // A tool that cannot start or runs past 10 seconds also yields an empty string; only standard
    // output is read, and standard error is dropped.
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Collects capture group 1 of every match, in order of appearance; MultilineOption lets ^ match at
// each line start, which the DTD, VIC and audio patterns rely on.
QStringList captures(const QString &text, const QString &pattern)
{
    QStringList found;
    auto matches =
        QRegularExpression(pattern, QRegularExpression::MultilineOption).globalMatch(text);
    while (matches.hasNext())
        found << matches.next().captured(1);
    return found;
}

} // namespace

// The built-in EDIDs: each passes edid-decode's conformity check with no failure and no
// warning, says what its row of the table says, and satisfies our own decoder.
class tst_edidtemplates : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void list();
    void conforms_data();
    void conforms();
    void fillerIsNoFinding_data();
    void fillerIsNoFinding();
};

void tst_edidtemplates::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/edid-decode")),
             "edid-decode is part of the test set-up");
}

void tst_edidtemplates::list()
{
    const QList<EdidTemplates::Template> all = EdidTemplates::all();
    // The catalogue size is fixed at 10, and the default template must come first in the list.
    QCOMPARE(all.size(), 10);
    QCOMPARE(EdidTemplates::defaultId(), QStringLiteral("1080p60-stereo"));
    QCOMPARE(all.first().id, EdidTemplates::defaultId());
    QSet<QString> ids, titles;
    // Ids and titles go into sets, so any duplicate makes a set smaller than all.size() in the
    // checks after the loop.
    for (const EdidTemplates::Template &t : all) {
        ids << t.id;
        titles << t.title;
        QVERIFY2(!t.description.isEmpty(), qPrintable(t.id));
        // A pure function: the same image each time.
        QCOMPARE(EdidTemplates::make(t.id), EdidTemplates::make(t.id));
    }
    QCOMPARE(ids.size(), all.size());
    QCOMPARE(titles.size(), all.size());
    QVERIFY(titles.contains(QStringLiteral("1080p60 stereo")));
    QVERIFY(titles.contains(QStringLiteral("DVI 1920x1200 (reduced blanking)")));
    // An unknown id and an empty id both give an empty image.
    QVERIFY(EdidTemplates::make(QStringLiteral("4k120")).isEmpty());
    QVERIFY(EdidTemplates::make(QString()).isEmpty());
}

void tst_edidtemplates::conforms_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("preferred"); // edid-decode's first detailed timing
    QTest::addColumn<int>("preferredVic");  // 0: none
    QTest::addColumn<QStringList>("audio"); // edid-decode's names of the audio formats
    QTest::addColumn<int>("maxTmdsMhz");    // the highest the image claims; 0: no HDMI
    // VICs offered only in YCbCr 4:2:0: they must appear among the decoder's 4:2:0 VICs and never
    // among its ordinary VICs.
    QTest::addColumn<QList<int>>("ycbcr420Only");
    QTest::addColumn<QStringList>("mentions"); // more that edid-decode must list

    // The spacing inside these strings follows edid-decode's column layout, since they are matched
    // with contains.
    const QStringList hdmiVics{"HDMI VIC 1:  3840x2160   30", "HDMI VIC 2:  3840x2160   25",
                               "HDMI VIC 3:  3840x2160   24"};
    const QStringList stereo{"Linear PCM"};
    const QStringList surround{"Linear PCM",          "AC-3",   "DTS",
                               "Enhanced AC-3 (DD+)", "DTS-HD", "MAT (MLP)"};
    QTest::newRow("1080p60-stereo")
        << "1080p60-stereo"
        << "1920x1080 60.000000 Hz" << 16 << stereo << 165 << QList<int>{}
        << QStringList{"FL/FR - Front Left/Right", "Maximum TMDS clock: 165 MHz"};
    QTest::newRow("1080p60-multichannel")
        << "1080p60-multichannel"
        << "1920x1080 60.000000 Hz" << 16 << surround << 165 << QList<int>{}
        << QStringList{"LFE1 - Low Frequency Effects 1", "Max channels: 8"};
    QTest::newRow("720p60-stereo") << "720p60-stereo"
                                   << "1280x720 60.000000 Hz" << 4 << stereo << 165 << QList<int>{}
                                   << QStringList{"VIC   4:  1280x720"};
    QTest::newRow("4k30-stereo") << "4k30-stereo"
                                 << "3840x2160 30.000000 Hz" << 95 << stereo << 300 << QList<int>{}
                                 << hdmiVics;
    QTest::newRow("4k30-multichannel")
        << "4k30-multichannel"
        << "3840x2160 30.000000 Hz" << 95 << surround << 300 << QList<int>{} << hdmiVics;
    // Here the DTD is the 30 Hz timing, while VICs 97 and 96 are offered only as 4:2:0, whose
    // halved pixel clock the last check in conforms holds to 300 MHz.
    QTest::newRow("4k60-420-stereo")
        << "4k60-420-stereo"
        << "3840x2160 30.000000 Hz" << 95 << stereo << 300 << QList<int>{97, 96}
        << hdmiVics + QStringList{"YCbCr 4:2:0 Video Data Block"};
    QTest::newRow("4k60-stereo") << "4k60-stereo"
                                 << "3840x2160 60.000000 Hz" << 97 << stereo << 600 << QList<int>{}
                                 << hdmiVics + QStringList{"YCbCr 4:2:0 Capability Map Data Block",
                                                           "SCDC Present"};
    QTest::newRow("4k60-hdr-multichannel")
        << "4k60-hdr-multichannel"
        << "3840x2160 60.000000 Hz" << 97 << surround << 600 << QList<int>{}
        << hdmiVics + QStringList{"DC_36bit", "BT2020RGB", "SMPTE ST2084", "Hybrid Log-Gamma"};
    // DVI rows have no extension block: a TMDS maximum of 0 also means a 128-byte image, no audio
    // and no VIC.
    QTest::newRow("dvi-1920x1080")
        << "dvi-1920x1080"
        << "1920x1080 60.000000 Hz" << 0 << QStringList{} << 0 << QList<int>{}
        << QStringList{"Maximum image size: 52 cm x 29 cm", "Dummy Descriptor:"};
    QTest::newRow("dvi-1920x1200")
        << "dvi-1920x1200"
        << "1920x1200 59.950171 Hz" << 0 << QStringList{} << 0 << QList<int>{}
        << QStringList{"Maximum image size: 52 cm x 32 cm", "Dummy Descriptor:"};
}

void tst_edidtemplates::conforms()
{
    QFETCH(QString, id);
    QFETCH(QString, preferred);
    QFETCH(int, preferredVic);
    QFETCH(QStringList, audio);
    QFETCH(int, maxTmdsMhz);
    QFETCH(QList<int>, ycbcr420Only);
    QFETCH(QStringList, mentions);

    const QByteArray image = EdidTemplates::make(id);
    // maxTmdsMhz doubles as the HDMI flag: nonzero rows expect a base block plus one 128-byte
    // extension, and zero rows expect a base block alone.
    QCOMPARE(image.size(), maxTmdsMhz ? 256 : 128);

    // edid-decode: conformity with no failure and no warning.
    const QString said = edidDecode(image, {QStringLiteral("--check")});
    // On failure, the tool's whole output is printed as the message.
    QVERIFY2(said.contains(QStringLiteral("EDID conformity: PASS")), qPrintable(said));
    // The leading newline ties each section header to the start of a line.
    QVERIFY2(!said.contains(QStringLiteral("\nWarnings:")), qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("\nFailures:")), qPrintable(said));

    // What it lists is the row of the table.
    QCOMPARE(captures(said, QStringLiteral(R"(EDID Structure Version & Revision: (\S+))")),
             QStringList{"1.3"});
    // The capture keeps size, an optional i and the rate, padded by columns; simplified()
    // collapses the padding so it compares with the table's single-spaced string. Exactly one "DTD
    // 1:" line may appear.
    const QStringList dtds =
        captures(said, QStringLiteral(R"(^\s+DTD 1:\s+(\d+x\d+i?\s+[\d.]+ Hz))"));
    QCOMPARE(dtds.size(), 1);
    QCOMPARE(dtds.first().simplified(), preferred);
    QVERIFY(said.contains(QStringLiteral("Display Product Name: '")));
    for (const QString &mention : mentions)
        QVERIFY2(said.contains(mention), qPrintable(mention));
    // Only rows of 300 MHz or more, which are the 4K rows, may list HDMI VICs, and they must list
    // them.
    QCOMPARE(said.contains(QStringLiteral("HDMI VIC ")), maxTmdsMhz >= 300); // the 4K ones
    QCOMPARE(said.contains(QStringLiteral("CTA-861 Extension Block")), maxTmdsMhz > 0);
    // The line just before each "Max channels:" line is taken as a format name, so the list must
    // match the row's audio in order and count, and must be empty for DVI rows.
    QCOMPARE(captures(said, QStringLiteral(R"(^\s+([A-Za-z0-9 ().+-]+):\n\s+Max channels:)")),
             audio);
    // Only the first format's channel count is checked: 2 when Linear PCM stands alone, and 8 for
    // the surround list.
    if (!audio.isEmpty())
        QCOMPARE(captures(said, QStringLiteral(R"(Max channels: (\d+))")).first(),
                 QString::number(audio.size() == 1 ? 2 : 8));
    // Both labels are matched, and the last one printed is the one compared, so where several
    // appear, the final one must equal the row's maximum.
    const QStringList tmds =
        captures(said, QStringLiteral(R"(Maximum TMDS (?:clock|Character Rate): (\d+) MHz)"));
    QCOMPARE(tmds.isEmpty() ? 0 : tmds.last().toInt(), maxTmdsMhz);
    if (preferredVic) {
        // The first VIC line printed must be the preferred VIC.
        const QStringList vics = captures(said, QStringLiteral(R"(^\s+VIC\s+(\d+):)"));
        QVERIFY2(!vics.isEmpty(), qPrintable(said));
        QCOMPARE(vics.first().toInt(), preferredVic);
    }

    // Our decoder: no finding, the same facts.
    const EdidDecoder::Info info = EdidDecoder::decode(image);
    QVERIFY2(info.problems.isEmpty(), qPrintable(info.problems.join(u'\n')));
    // The product name must exist and be at most 13 characters, which is what one EDID display
    // descriptor holds.
    QVERIFY(info.name && info.name->size() <= 13);
    QCOMPARE(info.manufacturer, QStringLiteral("TVL"));
    QVERIFY(info.preferred);
    // The decoder's preferred timing is formatted like the capture, with six decimals of refresh,
    // so for example "1920x1200 59.950171 Hz" compares directly.
    QCOMPARE(QStringLiteral("%1x%2 %3 Hz")
                 .arg(info.preferred->hActive)
                 .arg(info.preferred->height())
                 .arg(info.preferred->refreshHz(), 0, 'f', 6),
             preferred);
    QCOMPARE(bool(info.cta), maxTmdsMhz > 0);
    if (!info.cta)
        return;
    // This point is reached only by HDMI rows, because DVI rows returned above, so cta and its
    // first VIC exist here.
    QCOMPARE(info.cta->revision, 3);
    QCOMPARE(info.cta->vics.first(), preferredVic);
    QCOMPARE(info.cta->audio.size(), audio.size());
    QCOMPARE(info.cta->maxTmdsMhz, maxTmdsMhz);
    // A 4:2:0 VIC list is expected when the row names 4:2:0-only VICs, or when the image claims
    // more than 340 MHz even with an empty ycbcr420Only list, as in both 600 MHz rows.
    QCOMPARE(info.cta->ycbcr420Vics.size() > 0, ycbcr420Only.size() > 0 || maxTmdsMhz > 340);
    for (const int vic : ycbcr420Only) {
        QVERIFY(info.cta->ycbcr420Vics.contains(vic));
        QVERIFY(!info.cta->vics.contains(vic));
    }
    // Our own rule: no timing needs a TMDS clock above the image's maximum at 8 bits per
    // component, a 4:2:0-only timing at half its pixel clock.
    for (const int vic : info.cta->vics)
        QVERIFY2(VideoFormats::byVic(vic)->pixelClockKhz <= maxTmdsMhz * 1000,
                 qPrintable(QString::number(vic)));
    // The division is integral. For example, a timing of 594000 kHz counts as 297000 kHz, which
    // fits the 300000 kHz of a 300 MHz image.
    for (const int vic : ycbcr420Only)
        QVERIFY(VideoFormats::byVic(vic)->pixelClockKhz / 2 <= maxTmdsMhz * 1000);
}

void tst_edidtemplates::fillerIsNoFinding_data()
{
    QTest::addColumn<char>("filler");
    // The two fillers tried are all-zero bytes and all-0xFF bytes.
    QTest::newRow("zeros") << '\0';
    QTest::newRow("FF") << '\xFF';
}

// A base block alone as the switcher holds it: 128 bytes, then filler to 256.
void tst_edidtemplates::fillerIsNoFinding()
{
    QFETCH(char, filler);
    // These two templates are the single-block images; the HDMI ones already fill 256 bytes.
    for (const QString &id : {QStringLiteral("dvi-1920x1080"), QStringLiteral("dvi-1920x1200")}) {
        const QByteArray image = EdidTemplates::make(id);
        // Appending 128 filler bytes makes a 256-byte image whose second block must be classed as
        // filler, raise no problem and leave the checksums valid.
        const EdidDecoder::Info info = EdidDecoder::decode(image + QByteArray(128, filler));
        QVERIFY2(info.problems.isEmpty(), qPrintable(info.problems.join(u'\n')));
        QVERIFY(info.checksumsOk);
        QCOMPARE(info.blocks.size(), 2);
        QCOMPARE(info.blocks[1].kind, QStringLiteral("filler"));
        QVERIFY(EdidDecoder::reportText(info).endsWith(QStringLiteral("No problems found.")));
    }
}

// GUILESS_MAIN gives a QCoreApplication, which QProcess in edidDecode can run under.
QTEST_GUILESS_MAIN(tst_edidtemplates)
#include "tst_edidtemplates.moc"
