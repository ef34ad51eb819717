/*
 * Applies edits to an EDID image and reports each one. Every public edit takes the image bytes and
 * returns a Result that holds either a refusal text or the new bytes with a line for each change.
 * Most edits first refuse an image that truncation rejects, then take the blocks that byte 126
 * counts, parse the CTA-861 extensions or base descriptors, rebuild them and write them back.
 * finish then reseals each block that differs and appends the original tail. fit cuts the image to
 * 256 bytes instead, and steps turns a Plan into an ordered list of these edits.
 */
#include "core/edid/EdidEdit.h"

#include "core/edid/EdidCap.h"
#include "core/edid/EdidCodec.h"
#include "core/edid/EdidDecoder.h"

#include <QRegularExpression>

namespace EdidEdit {

namespace {

using namespace EdidCodec;

// Why an edit cannot apply to an image; empty when it can.
QString truncation(const QByteArray &image)
{
    // The header and byte 126 lie inside the first 128 bytes, so this must be checked before
    // anything reads them.
    if (image.size() < blockSize)
        return QStringLiteral("The image is truncated: it has %1 bytes, fewer than the 128 of a "
                              "base block.")
            .arg(image.size());
    if (!image.startsWith(header()))
        return QStringLiteral("The image does not begin with the EDID header 00 FF FF FF FF FF FF "
                              "00, so it is no EDID that can be edited.");
    // Example: when extensionCount gives 1, blocks is 2 and 256 bytes are needed, so a 200-byte
    // image is refused with "1 extension block"; the plural s is dropped only when blocks is 2.
    const int blocks = 1 + extensionCount(image);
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
    // A Result with a refusal has empty bytes and no changes, even when the edit had already
    // gathered change lines before it refused.
    Result result;
    result.refusal = why;
    return result;
}

// The edited image: the blocks byte 126 counts as edited, every block that differs from the
// original with its checksum made right, the filler past them as it was.
Result finish(const QByteArray &original, QByteArray edited, const QStringList &changes)
{
    const int blocks = 1 + extensionCount(original);
    for (int block = 0; block < blocks; ++block) {
        const int o = block * blockSize;
        // The first 127 bytes are compared and the checksum byte is left out, so a block whose
        // data is untouched keeps its stored checksum, even a wrong one, and only an edited block
        // is resealed.
        if (edited.mid(o, blockSize - 1) != original.mid(o, blockSize - 1))
            seal(edited, block);
    }
    Result result;
    result.bytes = edited.left(blocks * blockSize) + original.mid(blocks * blockSize);
    result.changes = changes;
    return result;
}

// ----- audio ------------------------------------------------------------------------------------

QString audioText(const QByteArray &descriptor)
{
    // Byte 0 of a descriptor holds the format code in bits 3 to 6 and the channel count less one
    // in bits 0 to 2: 0x09 gives code 1 and 2 channels.
    const int code = (at(descriptor, 0) >> 3) & 0x0F;
    return QStringLiteral("%1 %2 ch")
        .arg(EdidDecoder::audioFormatName(code))
        .arg((at(descriptor, 0) & 7) + 1);
}

// The short audio descriptors and the speaker allocation of each choice.
QByteArray audioDescriptors(Audio audio)
{
    // Each descriptor is three bytes, and setAudio splits the data block's payload on that width.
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
    // The OUI is read little-endian from bytes 2 to 4, so the bytes 46 D0 00 give 0x00D046.
    constexpr int dolbyOui = 0x00D046;
    switch (extendedTagOf(block)) {
    case 0x11: {
        // A block under 5 bytes gets -1, which never equals the Dolby OUI, so even with
        // multichannel it is removed, and it is named without an OUI.
        const int oui =
            block.size() >= 5 ? at(block, 2) | at(block, 3) << 8 | at(block, 4) << 16 : -1;
        if (audio == Audio::Multichannel && oui == dolbyOui)
            return {};
        if (oui < 0)
            return QStringLiteral("vendor-specific audio data block");
        // The OUI is printed high byte first, so 0x00D046 reads "00-D0-46".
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
    // Bits 0 to 7 come from payload byte 0 and bits 8 to 10 from byte 1. Example: 0x4F sets bits
    // 0, 1, 2, 3 and 6, which gives "FL/FR LFE FC RL/RR RLC/RRC".
    for (int bit = 0; bit < 11; ++bit)
        if (at(payload, bit / 8) & (1 << (bit % 8)))
            present << QLatin1String(speakers[bit]);
    return present.isEmpty() ? QStringLiteral("none") : present.join(u' ');
}

// ----- the name ---------------------------------------------------------------------------------

QString nameOf(const QByteArray &descriptor)
{
    QString name;
    // The text runs from byte 5 and stops at the first line feed. Any byte outside printable ASCII
    // shows as '?', and trimmed drops the space padding.
    for (int i = 5; i < descriptorSize; ++i) {
        const int c = at(descriptor, i);
        if (c == 0x0A)
            break;
        name += QChar(c >= 0x20 && c <= 0x7E ? c : u'?');
    }
    return name.trimmed();
}

} // namespace

// ----- the public functions ---------------------------------------------------------------------

std::optional<Cap> parseCap(QStringView text)
{
    // This accepts "1920x1080@60" or " 1920 X 1080 @ 59.94 ". Width and height take 1 to 5 digits,
    // and the rate takes up to 3 digits with up to 3 decimals.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(\d{1,5})\s*[xX]\s*(\d{1,5})\s*@\s*(\d{1,3}(?:\.\d{1,3})?)\s*$)"));
    const auto match = pattern.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;
    Cap cap{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toDouble()};
    // The pattern lets zeros through, as in "0x1080@60", and they are refused here.
    if (cap.width <= 0 || cap.height <= 0 || cap.hz <= 0)
        return std::nullopt;
    return cap;
}

QString capText(const Cap &cap)
{
    // The rate is printed in the shortest form, so 60.0 gives "1920x1080@60", which parseCap reads
    // back.
    return QStringLiteral("%1x%2@%3").arg(cap.width).arg(cap.height).arg(cap.hz);
}

std::optional<Audio> parseAudio(QStringView text)
{
    // Only the exact lowercase words match; no spaces are trimmed.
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
    // Either condition makes truncation return a text, so the refusal is never empty.
    if (image.size() < blockSize || !image.startsWith(header()))
        return refused(truncation(image));
    const int counted = extensionCount(image);
    // Only the first two blocks are kept, so an image counting three extensions but holding 256
    // bytes passes, and one ending inside block 1 is refused.
    if (counted > 0 && image.size() < 2 * blockSize)
        return refused(QStringLiteral("The image is truncated: byte 126 counts %1 extension "
                                      "block%2, and the image ends within the first.")
                           .arg(counted)
                           .arg(counted == 1 ? "" : "s"));
    // With byte 126 at 0, a second block here is filler and is kept as it was.
    QByteArray bytes = image.left(2 * blockSize);
    QStringList changes;
    if (counted > 0) {
        const int blockTag = extensionTag(bytes, 1);
        // A block map that is the only extension is kept as it is; one that heads more blocks is
        // refused.
        if (blockTag == blockMapTag && counted > 1)
            return refused(QStringLiteral("Block 1 is a block map, which tells what the blocks "
                                          "after it are: the first two blocks hold no extension "
                                          "to keep."));
        if (blockTag == ctaTag) {
            const Cta cta = parseCta(bytes, 1);
            if (const QString why = fault(cta); !why.isEmpty())
                return refused(why);
            Cta kept = cta;
            kept.blocks.clear();
            for (const QByteArray &block : cta.blocks) {
                // The override counts blocks beyond the two kept, so leaving it in would let a
                // sink look for blocks the output no longer has.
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
            if (!(kept == cta))
                bytes.replace(blockSize, blockSize, buildCta(kept));
        }
        // Byte 126 is forced to 1 because only block 1 is kept, and that also reseals block 0 in
        // the loop below.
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
    for (int block = 0; (block + 1) * blockSize <= bytes.size(); ++block) {
        const int o = block * blockSize;
        // finish is not used here because it would append the original bytes past the counted
        // blocks, which fit has just dropped.
        if (bytes.mid(o, blockSize - 1) != image.mid(o, blockSize - 1))
            seal(bytes, block);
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
    // The cap works on the whole image; finish then reseals the blocks it changed and keeps the
    // original tail.
    const EdidCap::Capped capped = EdidCap::apply(image, cap);
    if (!capped.refusal.isEmpty())
        return refused(capped.refusal);
    return finish(image, capped.blocks, capped.changes);
}

Result setAudio(const QByteArray &image, Audio audio)
{
    if (const QString why = truncation(image); !why.isEmpty())
        return refused(why);
    // Every edit below works on the counted blocks; parseCtas and storeCtas read and write the
    // CTA-861 extensions among them.
    QByteArray bytes = countedBlocks(image);
    QList<Cta> ctas = parseCtas(bytes);
    if (const QString why = fault(ctas); !why.isEmpty())
        return refused(why);
    QStringList changes;
    // The bytes are unchanged, so finish returns the image as it was, with the note as the only
    // change.
    if (ctas.isEmpty()) {
        if (audio != Audio::None)
            changes << QStringLiteral("The image has no CTA-861 extension, where audio is "
                                      "claimed: it is left without audio.");
        return finish(image, bytes, changes);
    }
    const QList<Cta> before = ctas;
    // With None both blocks stay empty, so every audio and speaker block found below is removed
    // and none is added.
    const QByteArray newAudio =
        audio == Audio::None ? QByteArray() : dataBlock(1, audioDescriptors(audio));
    const QByteArray newSpeakers =
        audio == Audio::None ? QByteArray() : dataBlock(4, speakerAllocation(audio));

    // The new audio block's payload starts after its one-byte header: stereo gives one descriptor
    // and multichannel six.
    QList<QByteArray> newSads;
    for (int p = 1; p + 3 <= newAudio.size(); p += 3)
        newSads << newAudio.mid(p, 3);
    // The first audio and speaker blocks are replaced where they stand, others go.
    bool audioPlaced = false, speakersPlaced = false;
    for (Cta &cta : ctas) {
        QList<QByteArray> blocks;
        for (const QByteArray &block : std::as_const(cta.blocks)) {
            // Every old descriptor missing from the new set is named, including those of extra
            // audio blocks that go. Only the first audio block of any extension becomes the new
            // one.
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
                // The first speaker block takes the new allocation and any later one is removed.
                // With None, every one is removed, each named by its speakers.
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
        // Data blocks begin with revision 3, so the first extension of revision 3 or more takes
        // the new blocks. If there is none, the message names the first extension.
        Cta *target = nullptr;
        for (Cta &cta : ctas)
            if (!target && cta.revision >= 3)
                target = &cta;
        if (!target)
            return refused(QStringLiteral("Block %1 is a CTA-861 extension of revision %2, which "
                                          "has no data blocks to claim audio in.")
                               .arg(ctas.first().index)
                               .arg(ctas.first().revision));
        QList<QByteArray> &blocks = target->blocks;
        qsizetype where = 0;
        // Example: with the tags 2, 3 and 7, where is 1, so the audio block goes at index 1 and
        // the speaker block at 2.
        while (where < blocks.size() && tagOf(blocks[where]) != 3 && tagOf(blocks[where]) != 7)
            ++where;
        if (placeAudio)
            blocks.insert(where, newAudio);
        // If the audio block was placed in another extension, indexOf gives -1, and the speakers
        // go at the computed position instead.
        const qsizetype audioAt = blocks.indexOf(newAudio);
        if (placeSpeakers)
            blocks.insert(audioAt >= 0 ? audioAt + 1 : where, newSpeakers);
    }
    // The new audio data block: a line for each descriptor the old ones did not have.
    QList<QByteArray> oldSads;
    // Old descriptors are gathered from the unedited copy, so the added lines name only what is
    // new. For example, a stereo image switched to multichannel reports the five descriptors it
    // did not have.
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
    // Revisions below 2 are skipped. The 0x40 bit of the flags is set when any audio is claimed
    // and cleared with None, and each flip gets a change line.
    for (Cta &cta : ctas) {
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
    // The room check runs only after every insertion and flag change. A refusal leaves the image
    // unwritten, since storeCtas and finish never run.
    for (const Cta &cta : std::as_const(ctas))
        if (freeBytes(cta) < 0)
            return refused(QStringLiteral("The new audio blocks do not fit in block %1 "
                                          "(CTA-861): they need %2 more bytes than it has free, "
                                          "and no timing is dropped to make room.")
                               .arg(cta.index)
                               .arg(-freeBytes(cta)));
    storeCtas(bytes, before, ctas);
    return finish(image, bytes, changes);
}

Result dropHdr(const QByteArray &image)
{
    if (const QString why = truncation(image); !why.isEmpty())
        return refused(why);
    QByteArray bytes = countedBlocks(image);
    QList<Cta> ctas = parseCtas(bytes);
    if (const QString why = fault(ctas); !why.isEmpty())
        return refused(why);
    const QList<Cta> before = ctas;
    QStringList changes;
    for (Cta &cta : ctas) {
        QList<QByteArray> blocks;
        // The block is taken by value so the colorimetry bits can be cleared in the copy that is
        // kept.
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
                // The same little-endian OUI read as in otherAudioBlock. Only the two OUIs tested
                // here are removed; other vendor video blocks stay.
                if (oui == 0x00D046 || oui == 0x90848B) {
                    changes << QStringLiteral("Removed the %1 vendor video data block.")
                                   .arg(oui == 0x00D046 ? u"Dolby Vision" : u"HDR10+");
                    continue;
                }
            }
            // The 0xE0 bits of byte 2 are the ones this edit clears. Example: 0xE3 becomes 0x03
            // and the block stays, while 0xE0 with the 0x80 bit of byte 3 clear leaves nothing,
            // and the block goes.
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
    storeCtas(bytes, before, ctas);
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
    QByteArray bytes = countedBlocks(image);
    // The descriptor is a 5-byte header and 13 bytes of text: a short name ends with a line feed
    // and is padded with spaces. "TV" becomes "TV\n" and ten spaces, while a 13-character name
    // fills the field with no line feed.
    QByteArray descriptor = bytesOf({0, 0, 0, 0xFC, 0});
    QByteArray text = name.toLatin1();
    if (text.size() < 13)
        text += '\n';
    descriptor += text.leftJustified(13, ' ');

    QList<QByteArray> list = baseDescriptors(bytes);
    QStringList changes;
    qsizetype slot = -1;
    // The first name descriptor is reused. Any later one becomes a dummy descriptor, so the base
    // block keeps one name.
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
        // Without a name, the first descriptor with tag 0x10 is taken. Timings, range limits and
        // other descriptors are never overwritten.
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
    QByteArray bytes = countedBlocks(image);
    // The product code is little-endian in bytes 10 and 11: 0x1234 is stored as 34 12.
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
    QByteArray bytes = countedBlocks(image);
    // The serial is little-endian in bytes 12 to 15; a value equal to the old one adds no change
    // line but is still written.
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
    // The words match those parseAudio accepts, so a choice printed here reads back as the same
    // value.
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
    // The order of the list is fixed here: fit, cap, audio, HDR, name, product, serial. It does
    // not depend on how the plan was given, and each lambda holds its own copy of the value from
    // the plan.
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
