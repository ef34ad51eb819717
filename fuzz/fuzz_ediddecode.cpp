// The EDID decoder on any bytes: it decodes every whole block, never reads out of range (the
// sanitizers watch that), and what it reports agrees with itself.
//
// Input: the bytes of an image, as a file would hold them.

#include "core/edid/EdidDecoder.h"
#include "fuzz/FuzzSupport.h"

#include <QJsonArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const QByteArray image = in.rest();
    const EdidDecoder::Info info = EdidDecoder::decode(image);

    // One entry per whole block; the first is the base block.
    FUZZ_CHECK(info.blocks.size() == image.size() / 128);
    FUZZ_CHECK(info.blocks.isEmpty() || info.blocks.first().kind == u"base");
    // Filler follows the blocks that byte 126 counts, and only filler; its sums do not count.
    bool allSummed = !info.blocks.isEmpty();
    bool inFiller = false;
    for (const EdidDecoder::Block &block : info.blocks) {
        inFiller = inFiller || block.kind == u"filler";
        FUZZ_CHECK(inFiller == (block.kind == u"filler"));
        allSummed = allSummed && (inFiller || block.checksumOk);
    }
    FUZZ_CHECK(info.checksumsOk == allSummed);
    // Every problem stands in the report, one line each, with its weight: a failure or a warning.
    const QString report = EdidDecoder::reportText(info);
    for (const QString &problem : info.problems) {
        FUZZ_CHECK_MSG(!problem.contains(u'\n'), problem);
        FUZZ_CHECK_MSG(report.contains(problem), problem);
        FUZZ_CHECK_MSG(info.failures.contains(problem) != info.warnings.contains(problem), problem);
    }
    FUZZ_CHECK(info.failures.size() + info.warnings.size() == info.problems.size());
    for (const QString &failure : info.failures)
        FUZZ_CHECK_MSG(report.contains(QStringLiteral("  Failure: ") + failure), failure);
    for (const QString &warning : info.warnings)
        FUZZ_CHECK_MSG(report.contains(QStringLiteral("  Warning: ") + warning), warning);
    FUZZ_CHECK(report.endsWith(QStringLiteral("No problems found.")) == info.problems.isEmpty());
    // Only a sound image's checksums are all right.
    FUZZ_CHECK(!info.checksumsOk || info.failures.filter(QStringLiteral("checksum")).isEmpty());
    FUZZ_CHECK(info.manufacturer.size() == (image.size() >= 128 ? 3 : 0));
    if (info.name)
        FUZZ_CHECK(info.name->size() <= 13);
    if (info.preferred)
        FUZZ_CHECK(info.preferred->hActive > 0 && info.preferred->vActive > 0 &&
                   info.preferred->refreshHz() > 0);
    if (info.cta)
        for (const int vic : info.cta->vics)
            FUZZ_CHECK(vic >= 1 && vic <= 253);
    const QJsonObject json = EdidDecoder::toJson(info);
    FUZZ_CHECK(json.value(QStringLiteral("problems")).toArray().size() == info.problems.size());
    FUZZ_CHECK(json.value(QStringLiteral("failures")).toArray().size() == info.failures.size());
    FUZZ_CHECK(json.value(QStringLiteral("warnings")).toArray().size() == info.warnings.size());
    return 0;
}
