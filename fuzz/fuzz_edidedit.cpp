// The EDID edits on any bytes: every edit runs to an end, and what it gives when it applies is as
// long as what it was given, decodes with its checksums right where it changed a block, and is
// its own result: applying the edit again gives the same bytes. The fit gives at most the 256
// bytes of an input, counting at most one extension, and then the other edits apply to it alike.
//
// Input: one byte choosing the cap, then the bytes of an image, as a file would hold them.

#include "core/edid/EdidDecoder.h"
#include "core/edid/EdidEdit.h"
#include "fuzz/FuzzSupport.h"

#include <functional>

namespace {

using Edit = std::function<EdidEdit::Result(const QByteArray &)>;

void check(const QString &name, const Edit &edit, const QByteArray &image)
{
    const EdidEdit::Result result = edit(image);
    if (!result.ok()) {
        FUZZ_CHECK_MSG(result.bytes.isEmpty() && !result.refusal.contains(u'\n'), name);
        return;
    }
    FUZZ_CHECK_MSG(result.bytes.size() == image.size(), name);
    for (const QString &line : result.changes)
        FUZZ_CHECK_MSG(!line.isEmpty() && !line.contains(u'\n'),
                       name + QStringLiteral(": ") + line);
    const int counted = (1 + quint8(image[126])) * 128;
    FUZZ_CHECK_MSG(result.bytes.mid(counted) == image.mid(counted), name);
    // Every block it changed has its checksum right; the others are as they were.
    for (int block = 0; block < counted / 128; ++block) {
        const QByteArray was = image.mid(block * 128, 128), is = result.bytes.mid(block * 128, 128);
        if (was == is)
            continue;
        int sum = 0;
        for (const char c : is)
            sum += quint8(c);
        FUZZ_CHECK_MSG(sum % 256 == 0, name + QStringLiteral(": block %1").arg(block));
    }
    const EdidDecoder::Info info = EdidDecoder::decode(result.bytes.left(counted));
    FUZZ_CHECK_MSG(info.blocks.size() == counted / 128, name);
    const EdidEdit::Result again = edit(result.bytes);
    FUZZ_CHECK_MSG(again.ok(), name + QStringLiteral(": ") + again.refusal);
    FUZZ_CHECK_MSG(again.bytes == result.bytes, name + QStringLiteral(": not idempotent"));
}

void checkFit(const QByteArray &image)
{
    const EdidEdit::Result result = EdidEdit::fit(image);
    if (!result.ok()) {
        FUZZ_CHECK_MSG(result.bytes.isEmpty() && !result.refusal.contains(u'\n'), "fit");
        return;
    }
    const QByteArray &out = result.bytes;
    FUZZ_CHECK_MSG(out.size() == std::min<qsizetype>(image.size(), 256), "fit: size");
    FUZZ_CHECK_MSG(quint8(out[126]) <= 1, "fit: byte 126");
    for (int block = 0; block + 128 <= out.size(); block += 128) {
        if (out.mid(block, 128) == image.mid(block, 128))
            continue;
        int sum = 0;
        for (int i = 0; i < 128; ++i)
            sum += quint8(out[block + i]);
        FUZZ_CHECK_MSG(sum % 256 == 0, "fit: a changed block's checksum");
    }
    FUZZ_CHECK_MSG(EdidDecoder::decode(out).extensionOverride == 0 || quint8(out[128]) != 0x02,
                   "fit: an override left in a CTA block");
    const EdidEdit::Result again = EdidEdit::fit(out);
    FUZZ_CHECK_MSG(again.ok() && again.bytes == out && again.changes.isEmpty(),
                   "fit: not idempotent");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const EdidEdit::Cap caps[] = {{1920, 1080, 60},  {1280, 720, 60},   {3840, 2160, 30},
                                         {3840, 2160, 60},  {720, 480, 59.94}, {640, 480, 60},
                                         {4096, 2160, 120}, {1, 1, 1}};
    fuzz::Input in(data, size);
    const EdidEdit::Cap cap = caps[in.byte() % std::size(caps)];
    const QByteArray image = in.rest();
    fuzz::trace(QStringLiteral("cap %1, %2 bytes").arg(EdidEdit::capText(cap)).arg(image.size()));

    checkFit(image);
    check(
        QStringLiteral("cap"), [&](const QByteArray &i) { return EdidEdit::capAt(i, cap); }, image);
    for (const auto audio :
         {EdidEdit::Audio::Stereo, EdidEdit::Audio::Multichannel, EdidEdit::Audio::None})
        check(
            QStringLiteral("audio %1").arg(int(audio)),
            [&](const QByteArray &i) { return EdidEdit::setAudio(i, audio); }, image);
    check(QStringLiteral("no hdr"), EdidEdit::dropHdr, image);
    check(
        QStringLiteral("name"),
        [](const QByteArray &i) { return EdidEdit::setName(i, QStringLiteral("FUZZ 13 CHARS")); },
        image);
    check(
        QStringLiteral("product"),
        [](const QByteArray &i) { return EdidEdit::setProductCode(i, 0xBEEF); }, image);
    check(
        QStringLiteral("serial"),
        [](const QByteArray &i) { return EdidEdit::setSerial(i, 0xFFFFFFFF); }, image);
    return 0;
}
