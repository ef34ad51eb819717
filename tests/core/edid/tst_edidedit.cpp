/*
 * Tests the EdidEdit edits (timing caps, audio sets, HDR removal, name, product code, serial and
 * fit) on the test displays' EDID images. Each result is checked twice: against the project's
 * EdidDecoder, and against the external edid-decode program, whose report is gathered by oracle
 * and whose timing lines timings parses. editsDisplays checks what every edit must keep: same
 * size, idempotence, untouched filler, sound checksums, only permitted blocks changed and no new
 * failures. It then checks what the report should show for that edit. refuses covers rejected
 * inputs, parsesChoices covers the text forms, and fitsALongerImageInAnInput covers cutting a
 * four-block image to two blocks.
 */
#include "core/edid/EdidDecoder.h"
#include "core/edid/EdidEdit.h"
#include "tests/core/edid/TestDisplays.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace EdidEdit;

namespace {

// What edid-decode says of an image: its report and the failures of its conformity check.
struct Oracle {
    QString report;
    // Each entry is a block heading joined to one indented failure line, so a message repeated
    // under two blocks stays two entries.
    QSet<QString> failures;
};

// Runs edid-decode on the image through a temporary file. If the program is missing or the file
// cannot be written, it returns an empty report and no failures.
Oracle oracle(const QByteArray &image)
{
    // Static, so the search through PATH runs once per test run.
    static const QString program = QStandardPaths::findExecutable(QStringLiteral("edid-decode"));
    Oracle said;
    if (program.isEmpty())
        return said;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("edid.bin"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return said;
    out.write(image);
    out.close();
    QProcess process;
    // The --check option makes edid-decode append its failures and conformity verdict, and
    // --skip-hex-dump leaves only the decoded text.
    process.start(program, {QStringLiteral("--check"), QStringLiteral("--skip-hex-dump"), file});
    // Waits at most ten seconds; after that, whatever output has arrived is taken as the report.
    process.waitForFinished(10000);
    said.report = QString::fromUtf8(process.readAllStandardOutput());
    // The failures, each with the block it stands under.
    const QString failures = said.report.section(QStringLiteral("\nFailures:\n"), 1)
                                 .section(QStringLiteral("\nEDID conformity:"), 0, 0);
    QString block;
    // An unindented line starts a new heading; each indented line below it is stored with that
    // heading in front. For example, "Block 1, CTA-861 Extension Block:" followed by "  Missing X"
    // gives one entry with both parts.
    for (const QString &line : failures.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u' '))
            block = line;
        else
            said.failures << block + line;
    }
    return said;
}

// Every timing edid-decode lists: "VIC  97:  3840x2160   60.000000 Hz", "DTD 1:  1920x1080i
// 60.000000 Hz", "DMT 0x04:   640x480    59.940476 Hz", "HDMI VIC 1: ...".
struct Listed {
    QString line;
    int width, height;
    bool interlaced;
    double hz;
};

QList<Listed> timings(const QString &report)
{
    // The \b before the width stops the greedy leading .* from taking the width's first digits.
    // "VIC  97:  3840x2160   60.000000 Hz" therefore gives 3840, 2160, not interlaced, and 60.0,
    // rather than 840 as the width. An "i" right after the height marks the timing as interlaced.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^.*\b(\d+)x(\d+)(i?) +(\d+(?:\.\d+)?) Hz.*$)"),
        QRegularExpression::MultilineOption);
    QList<Listed> list;
    auto found = pattern.globalMatch(report);
    while (found.hasNext()) {
        const auto m = found.next();
        list << Listed{m.captured(0).trimmed(), m.captured(1).toInt(), m.captured(2).toInt(),
                       !m.captured(3).isEmpty(), m.captured(4).toDouble()};
    }
    return list;
}

using Edit = std::function<Result(const QByteArray &)>;

Edit capEdit(const char *text)
{
    // Dereferences the parsed value unchecked, so the text must be a valid cap.
    const Cap cap = *parseCap(QString::fromLatin1(text));
    return [cap](const QByteArray &image) { return capAt(image, cap); };
}

// The changes each block may show: the base block, the extensions, or both.
enum Touches { BaseOnly, ExtensionsOnly, Any };

} // namespace

// The edits on the test displays, checked against edid-decode.
class tst_edidedit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void editsDisplays_data();
    void editsDisplays();
    void refuses_data();
    void refuses();
    void parsesChoices();
    void fitsALongerImageInAnInput();
};

// Skips the whole test when edid-decode is absent. Otherwise it requires every unedited display to
// pass the conformity check, so that later "no added failures" checks start from a known baseline.
void tst_edidedit::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("edid-decode")).isEmpty())
        QSKIP("edid-decode is not installed");
    for (const TestDisplays::Display &display : TestDisplays::all())
        QVERIFY2(oracle(display.image).report.contains(QStringLiteral("EDID conformity: PASS")),
                 qPrintable(display.id));
}

void tst_edidedit::editsDisplays_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("preferred"); // the first detailed timing after a cap, "WxH"

    struct Expect {
        const char *edit;
        QList<const char *> preferred; // per display, in the order of TestDisplays::all()
    };
    // Only the cap edits list a preferred timing. For the others, value(d, "") gives an empty
    // string that is never read.
    const QList<Expect> edits{
        {"cap 1920x1080@60", {"1920x1080", "1920x1080", "1920x1080", "1920x1080"}},
        {"cap 1280x720@60", {"1280x720", "1280x720", "1280x720", "800x600"}},
        {"cap 3840x2160@30", {"3840x2160", "3840x2160", "640x480", "640x480"}},
        {"cap 3840x2160@60", {"3840x2160", "1920x1080", "1920x1080", "1920x1200"}},
        {"stereo", {}},
        {"multichannel", {}},
        {"none", {}},
        {"no hdr", {}},
        {"name", {}},
        {"product", {}},
        {"serial", {}},
    };
    const QList<TestDisplays::Display> displays = TestDisplays::all();
    // One row per edit and display, named "display, edit". For example, capping the fourth display
    // at 1280x720@60 expects 800x600 as its first detailed timing.
    for (const Expect &e : edits)
        for (qsizetype d = 0; d < displays.size(); ++d)
            QTest::addRow("%s, %s", qPrintable(displays[d].id), e.edit)
                << displays[d].image << QString::fromLatin1(e.edit)
                << QString::fromLatin1(e.preferred.value(d, ""));
    // DisplayID timings go as well, and a DisplayID keeps a preferred timing.
    const QByteArray withId = TestDisplays::withDisplayId(TestDisplays::television());
    QTest::newRow("television with DisplayID, cap 1920x1080@60") << withId << "cap 1920x1080@60"
                                                                 << "1920x1080";
    QTest::newRow("television with DisplayID, cap 1280x720@60") << withId << "cap 1280x720@60"
                                                                << "1280x720";
}

void tst_edidedit::editsDisplays()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, edit);
    QFETCH(QString, preferred);

    // Built once. The keys must match the "edit" column strings exactly.
    static const QMap<QString, Edit> byName{
        {"cap 1920x1080@60", capEdit("1920x1080@60")},
        {"cap 1280x720@60", capEdit("1280x720@60")},
        {"cap 3840x2160@30", capEdit("3840x2160@30")},
        {"cap 3840x2160@60", capEdit("3840x2160@60")},
        {"stereo", [](const QByteArray &i) { return setAudio(i, Audio::Stereo); }},
        {"multichannel", [](const QByteArray &i) { return setAudio(i, Audio::Multichannel); }},
        {"none", [](const QByteArray &i) { return setAudio(i, Audio::None); }},
        {"no hdr", dropHdr},
        {"name", [](const QByteArray &i) { return setName(i, QStringLiteral("MATRIX OUT 3")); }},
        {"product", [](const QByteArray &i) { return setProductCode(i, 4660); }},
        {"serial", [](const QByteArray &i) { return setSerial(i, 123456); }},
    };
    const Edit apply = byName.value(edit);
    const Result result = apply(image);
    QVERIFY2(result.ok(), qPrintable(result.refusal));
    const QByteArray out = result.bytes;
    // No edit grows or shrinks the image; it rewrites bytes in place.
    QCOMPARE(out.size(), image.size());
    // Each change line must be one non-empty line of text.
    for (const QString &line : result.changes)
        QVERIFY2(!line.isEmpty() && !line.contains(u'\n'), qPrintable(line));

    // Idempotent, and the filler of the switcher's memory past the blocks is left alone.
    const Result again = apply(out);
    QVERIFY(again.ok());
    QCOMPARE(again.bytes, out);
    // A pass over bytes it leaves as they are says the same again; a pass over its own result
    // finds nothing to do.
    QCOMPARE(again.changes, out == image ? result.changes : QStringList());
    // One-block images are padded to 256 bytes. A 128-byte image gets 128 filler bytes, and the
    // output must be the edited block followed by exactly that filler.
    if (image.size() < 256) {
        const QByteArray filler(256 - image.size(), '\xA5');
        QCOMPARE(apply(image + filler).bytes, out + filler);
    }

    // A block is as it was, or changed with its checksum right; the others stay as they were.
    const Touches touches = edit.startsWith(u"cap") ? Any
                            : edit == u"name" || edit == u"product" || edit == u"serial"
                                ? BaseOnly
                                : ExtensionsOnly;
    // Walks whole 128-byte blocks. Any block that differs must be allowed by touches, and its
    // bytes must sum to 0 mod 256.
    for (qsizetype block = 0; block < out.size() / 128; ++block) {
        const QByteArray was = image.mid(block * 128, 128), is = out.mid(block * 128, 128);
        if (was == is)
            continue;
        // For BaseOnly, block 0 gives true == true and passes, while block 1 gives false == true
        // and fails. For ExtensionsOnly, the reverse holds.
        QVERIFY2(touches == Any || (block == 0) == (touches == BaseOnly),
                 qPrintable(QStringLiteral("block %1 changed").arg(block)));
        int sum = 0;
        for (const char c : is)
            sum += quint8(c);
        QCOMPARE(sum % 256, 0);
    }
    QVERIFY(EdidDecoder::decode(out).checksumsOk);
    // EdidDecoder's own failures after the edit must each already be present before it.
    const QStringList failuresBefore = EdidDecoder::decode(image).failures;
    for (const QString &failure : EdidDecoder::decode(out).failures)
        QVERIFY2(failuresBefore.contains(failure), qPrintable(failure));

    // edid-decode finds no failure that was not there before.
    const Oracle before = oracle(image), after = oracle(out);
    // Set difference: failures edid-decode reports for the output under a heading where it did not
    // report them for the input.
    const QSet<QString> added = after.failures - before.failures;
    QVERIFY2(added.isEmpty(), qPrintable(QStringList(added.values()).join(u'\n')));
    const QString &report = after.report;
    // An image longer than one block carries an extension, which is where the audio blocks live.
    const bool cta = image.size() > 128;

    if (edit.startsWith(u"cap")) {
        // Strips the "cap " prefix before parsing.
        const Cap cap = *parseCap(edit.mid(4));
        for (const Listed &t : timings(report)) {
            // 640x480 at about 60 Hz may stay above any cap. Other timings must fit all three
            // limits, with half a hertz of slack. With a 3840x2160@30 cap, a listed "3840x2160
            // 60.000000 Hz" fails because 60 > 30.5.
            const bool fallback = t.width == 640 && t.height == 480 && std::abs(t.hz - 60) < 0.5;
            QVERIFY2(fallback ||
                         (t.width <= cap.width && t.height <= cap.height && t.hz <= cap.hz + 0.5),
                     qPrintable(t.line));
        }
        // The trailing space after WxH rules out an interlaced "WxHi" as the first detailed
        // timing.
        QVERIFY2(report.contains(QRegularExpression(QStringLiteral("DTD 1: +%1 ").arg(preferred))),
                 qPrintable(report));
        // With a DisplayID extension, its detailed timing of the expected size must also be marked
        // preferred.
        if (report.contains(QStringLiteral("DisplayID Extension Block")))
            QVERIFY(report.contains(
                QRegularExpression(QStringLiteral("DTD: +%1 .*preferred").arg(preferred))));
    } else if (edit == u"stereo") {
        // Stereo leaves exactly one audio block with one format, 2-channel linear PCM, and speaker
        // allocation listing only front left/right. The two-space indent after it shows that the
        // allocation list ends there. Base-only images get none of this and must report that they
        // were left without audio.
        QCOMPARE(report.count(QStringLiteral("Audio Data Block:")), cta ? 1 : 0);
        QCOMPARE(report.count(QStringLiteral("Max channels:")), cta ? 1 : 0);
        QCOMPARE(report.count(QStringLiteral("Linear PCM:\n      Max channels: 2\n")), cta ? 1 : 0);
        QCOMPARE(report.count(QStringLiteral("Speaker Allocation Data Block:\n    FL/FR - Front "
                                             "Left/Right\n  ")),
                 cta ? 1 : 0);
        if (!cta)
            QVERIFY(result.changes.join(u' ').contains(QStringLiteral("left without audio")));
    } else if (edit == u"multichannel") {
        QCOMPARE(report.count(QStringLiteral("Audio Data Block:")), cta ? 1 : 0);
        // Dolby's vendor audio block describes formats of the set: it may stay.
        QCOMPARE(report.contains(QStringLiteral("Vendor-Specific Audio Data Block (Dolby)")),
                 oracle(image).report.contains(
                     QStringLiteral("Vendor-Specific Audio Data Block (Dolby)")));
        // Each of the six formats is present exactly when there is an extension. The count of six
        // "Max channels" lines shows that no other format remains.
        for (const char *format : {"Linear PCM:\n      Max channels: 8", "AC-3:", "DTS:",
                                   "Enhanced AC-3 (DD+):", "DTS-HD:", "MAT (MLP):"})
            QVERIFY2(report.contains(QLatin1String(format)) == cta, format);
        QCOMPARE(report.count(QStringLiteral("Max channels:")), cta ? 6 : 0);
    } else if (edit == u"none") {
        // None removes the audio block, the speaker allocation and the header's basic audio flag
        // alike.
        QVERIFY(!report.contains(QStringLiteral("Audio Data Block")));
        QVERIFY(!report.contains(QStringLiteral("Speaker Allocation")));
        QVERIFY(!report.contains(QStringLiteral("Basic audio support")));
    } else if (edit == u"no hdr") {
        // The HDR static metadata block and the BT2020 colorimetry entries must both be gone.
        QVERIFY(!report.contains(QStringLiteral("HDR Static Metadata")));
        QVERIFY(!report.contains(QStringLiteral("BT2020")));
        // The rest of the colorimetry stays.
        QCOMPARE(report.contains(QStringLiteral("xvYCC709")),
                 oracle(image).report.contains(QStringLiteral("xvYCC709")));
    } else if (edit == u"name") {
        QVERIFY(report.contains(QStringLiteral("Display Product Name: 'MATRIX OUT 3'")));
        // Exactly one name descriptor, so the old name was replaced rather than joined by a second
        // one.
        QCOMPARE(report.count(QStringLiteral("Display Product Name:")), 1);
    } else if (edit == u"product") {
        // The model and serial are shown in decimal, so the numbers passed to the edits appear as
        // given.
        QVERIFY(report.contains(QStringLiteral("Model: 4660\n")));
    } else if (edit == u"serial") {
        QVERIFY(report.contains(QStringLiteral("Serial Number: 123456\n")));
    }
    // Stereo and none leave no block that claims any other audio.
    if (edit == u"stereo" || edit == u"none")
        for (const char *block : {"Vendor-Specific Audio Data Block",
                                  "Room Configuration Data Block", "Speaker Location Data Block"})
            QVERIFY2(!report.contains(QLatin1String(block)), block);
    if (cta) // the header's basic audio flag agrees with the blocks
        QCOMPARE(report.contains(QStringLiteral("Basic audio support")),
                 report.contains(QStringLiteral("Audio Data Block:")));
}

void tst_edidedit::refuses_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("reason");

    const QByteArray tv = TestDisplays::television();
    // Each of five edits meets three bad inputs. At 100 bytes the image is shorter than a block.
    // At 200 bytes the header announces an extension that is not all there. Byte 1 zeroed breaks
    // the fixed EDID header.
    for (const char *edit : {"cap", "stereo", "no hdr", "name", "serial"}) {
        QTest::addRow("short, %s", edit) << tv.left(100) << edit << "fewer than the 128";
        QTest::addRow("one block of two, %s", edit) << tv.left(200) << edit << "needs 256 bytes";
        QByteArray header = tv;
        header[1] = 0;
        QTest::addRow("header, %s", edit) << header << edit << "EDID header";
    }
    // Multichannel audio needs 15 bytes more than stereo; this extension has 2 free.
    QByteArray full = TestDisplays::monitor();
    // A CTA extension's byte 2 gives the offset of its detailed timings, so this points just past
    // the first three 18-byte descriptors. With an offset of 48, it gives 128 + 48 + 54 = 230. Two
    // copies of the base block's first descriptor then fill the 36 bytes there, and seal restores
    // the checksums.
    const int timingsEnd = 128 + quint8(full[128 + 2]) + 3 * 18;
    full.replace(timingsEnd, 36, full.mid(54, 18) + full.mid(54, 18));
    TestDisplays::seal(full);
    QTest::newRow("multichannel, no room") << full << "multichannel"
                                           << "do not fit in block 1";
    QByteArray nameless = TestDisplays::monitor();
    // The base block's descriptors sit at bytes 54, 72, 90 and 108. Copying the one at 72 over the
    // one at 108 leaves no slot for a name.
    nameless.replace(108, 18, nameless.mid(72, 18));
    TestDisplays::seal(nameless);
    QTest::newRow("name, no free descriptor") << nameless << "name"
                                              << "no free descriptor";
    // "FOURTEEN CHARS" is 14 characters, one over the limit.
    QTest::newRow("name, too long") << tv << "long name"
                                    << "1 to 13 characters";
    QByteArray noFallback = TestDisplays::dviMonitor();
    // Bytes 35 to 37 of the base block are the established timings. Clearing them leaves no timing
    // at or below 320x200.
    noFallback.replace(35, 3, QByteArray(3, '\0'));
    TestDisplays::seal(noFallback);
    QTest::newRow("cap, nothing below") << noFallback << "cap 320x200@60"
                                        << "No timing of the image";
}

void tst_edidedit::refuses()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, edit);
    QFETCH(QString, reason);
    // Maps each edit name to a call. Any other name, here only "serial", sets serial 1.
    Result result;
    if (edit == u"cap")
        result = capAt(image, Cap{1920, 1080, 60});
    else if (edit == u"cap 320x200@60")
        result = capAt(image, Cap{320, 200, 60});
    else if (edit == u"stereo")
        result = setAudio(image, Audio::Stereo);
    else if (edit == u"multichannel")
        result = setAudio(image, Audio::Multichannel);
    else if (edit == u"no hdr")
        result = dropHdr(image);
    else if (edit == u"name")
        result = setName(image, QStringLiteral("NEW"));
    else if (edit == u"long name")
        result = setName(image, QStringLiteral("FOURTEEN CHARS"));
    else
        result = setSerial(image, 1);
    QVERIFY(!result.ok());
    QVERIFY2(result.refusal.contains(reason), qPrintable(result.refusal));
    // A refusal carries no bytes, so a caller cannot write out a half-made image.
    QVERIFY(result.bytes.isEmpty());
    if (edit == u"multichannel") // stereo takes as many bytes as the block had
        QVERIFY(setAudio(image, Audio::Stereo).ok());
}

void tst_edidedit::parsesChoices()
{
    // A fractional rate is kept as given.
    const auto cap = parseCap(u"1920x1080@59.94");
    QVERIFY(cap);
    QCOMPARE(cap->width, 1920);
    QCOMPARE(cap->height, 1080);
    QCOMPARE(cap->hz, 59.94);
    // Formatting a parsed cap gives back the text it came from.
    QCOMPARE(capText(*parseCap(u"3840x2160@30")), QStringLiteral("3840x2160@30"));
    // Rejected forms, in order: empty text, no rate, an empty rate, a zero width, the wrong
    // separator, and non-numbers.
    for (const char *bad : {"", "1920x1080", "1920x1080@", "0x1080@60", "1920*1080@60", "axb@c"})
        QVERIFY2(!parseCap(QString::fromLatin1(bad)), bad);
    QCOMPARE(parseAudio(u"stereo"), std::optional(Audio::Stereo));
    QCOMPARE(parseAudio(u"multichannel"), std::optional(Audio::Multichannel));
    QCOMPARE(parseAudio(u"none"), std::optional(Audio::None));
    // Only the three names parse; a channel layout such as "5.1" does not.
    QVERIFY(!parseAudio(u"5.1"));
}

void tst_edidedit::fitsALongerImageInAnInput()
{
    const QByteArray image = TestDisplays::hdmi21Television();
    // Four blocks: the base block and three extensions.
    QCOMPARE(image.size(), 512);
    const Result result = fit(image);
    QVERIFY2(result.ok(), qPrintable(result.refusal));
    const QByteArray out = result.bytes;
    QCOMPARE(out.size(), 256);
    // Byte 126 of the base block counts the extensions; after fitting it counts one.
    QCOMPARE(quint8(out[126]), 1);
    QVERIFY(result.changes.join(u'\n').contains(
        QStringLiteral("Removed the HDMI Forum EDID extension override data block (3 extension "
                       "blocks).")));
    // The base block is as it was; block 1 is as it was but for the override.
    QCOMPARE(out.left(128), image.left(128));
    const EdidDecoder::Info fitted = EdidDecoder::decode(out);
    QVERIFY(fitted.checksumsOk);
    // The override count is cleared, and the video codes of block 1 are the same as before.
    QCOMPARE(fitted.extensionOverride, 0);
    QCOMPARE(fitted.failures, QStringList());
    QCOMPARE(fitted.cta->vics, EdidDecoder::decode(image).cta->vics);
    // Idempotent: a fitted image has nothing more to fit.
    const Result again = fit(out);
    QCOMPARE(again.bytes, out);
    QCOMPARE(again.changes, QStringList());

    // edid-decode finds in it no failure it did not find in the input's first two blocks.
    const Oracle before = oracle(image.left(256)), after = oracle(out);
    const QSet<QString> added = after.failures - before.failures;
    QVERIFY2(added.isEmpty(), qPrintable(QStringList(added.values()).join(u'\n')));
    QVERIFY(!after.report.contains(QStringLiteral("Extension Override")));
    QVERIFY2(after.report.contains(QStringLiteral("EDID conformity: PASS")),
             qPrintable(after.report));

    // With the other edits, fit comes first.
    Plan plan;
    plan.fit = true;
    plan.audio = Audio::None;
    const QList<Step> steps = EdidEdit::steps(plan);
    QCOMPARE(steps.size(), 2);
    QCOMPARE(steps.first().kind, Kind::Fit);
    QByteArray both = image;
    for (const Step &step : steps) {
        const Result applied = step.apply(both);
        QVERIFY2(applied.ok(), qPrintable(applied.refusal));
        both = applied.bytes;
    }
    QCOMPARE(both.size(), 256);
    // After both steps, the remaining extension has no audio formats.
    QVERIFY(EdidDecoder::decode(both).cta->audio.isEmpty());

    // Where the first two blocks are all there is, fit has nothing to cut; an image that says it
    // has extensions but ends within the first cannot be fitted.
    const QByteArray monitor = TestDisplays::monitor();
    QCOMPARE(fit(monitor).bytes, monitor);
    QCOMPARE(fit(monitor).changes, QStringList());
    // Two hundred bytes of a four-block image ends inside block 1, so fit refuses it.
    QVERIFY(!fit(image.left(200)).ok());
}

// Runs the tests without a GUI application. The moc include supplies the Q_OBJECT code for the
// class defined in this file.
QTEST_GUILESS_MAIN(tst_edidedit)
#include "tst_edidedit.moc"
