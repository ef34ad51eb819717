/*
 * Reads and writes the 128-byte blocks of an EDID image through one bounds-checked reader, at, so
 * a short image reads as zeros and is never read out of range. The block helpers work from byte
 * 126 and from the first and last byte of each block. The base-block helpers split bytes 54 to 125
 * into four 18-byte descriptors and join them back. parseCta turns a CTA-861 block into a Cta of
 * reserved bytes, data blocks and detailed timings, and buildCta lays those parts out again from
 * byte 4. storeCtas writes back only the blocks whose parts changed and leaves their checksums for
 * seal.
 */
#include "core/edid/EdidCodec.h"

#include <algorithm>

namespace EdidCodec {

int at(const QByteArray &bytes, qsizetype i)
{
    // The byte is read as unsigned, 0 to 255. Any index before the start or past the end gives 0,
    // so every parser here can walk a truncated image without a size check.
    return i >= 0 && i < bytes.size() ? quint8(bytes[i]) : 0;
}

// Each int is narrowed to char, so only its low 8 bits survive: 0x1FF appends 0xFF.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

// ----- the blocks -------------------------------------------------------------------------------

const QByteArray &header()
{
    // The length is given explicitly because the literal begins and ends with NUL bytes, which
    // would otherwise end the string early.
    static const QByteArray bytes("\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00", 8);
    return bytes;
}

int extensionCount(const QByteArray &image)
{
    // An image shorter than 127 bytes reads byte 126 as 0 and so counts no extensions.
    return at(image, 126);
}

QByteArray countedBlocks(const QByteArray &image)
{
    // Byte 126 = 1 keeps the first 256 bytes. left() returns the whole image when it is shorter,
    // so the result is not always whole blocks.
    return image.left((1 + extensionCount(image)) * blockSize);
}

int overrideCount(const QByteArray &image)
{
    // Read where it stands, whether or not its data block fits the collection.
    const int o = blockSize;
    // Block 1 must have the CTA tag, revision 3 or more, and a timing offset of at least 7, which
    // leaves room for a 3-byte data block at byte 4. That first data block must have tag 7, length
    // 2 or more and extended tag 0x78. Byte 6 of block 1 then holds the count.
    if (image.size() < 2 * blockSize || at(image, o) != ctaTag || at(image, o + 1) < 3 ||
        at(image, o + 2) < 7)
        return 0;
    if (at(image, o + 4) >> 5 != 7 || (at(image, o + 4) & 0x1F) < 2 || at(image, o + 5) != 0x78)
        return 0;
    return at(image, o + 6);
}

int extensionTag(const QByteArray &image, int index)
{
    // Block index begins at index × 128. Index 0 gives the base block's first header byte, which
    // is 0 in a valid image.
    return at(image, qsizetype(index) * blockSize);
}

int checksum(const QByteArray &image, int index)
{
    // The sum covers bytes 0 to 126 of the block. The outer % 256 maps a remainder of 0 to
    // checksum 0 rather than 256. For example, a sum of 0x1234 leaves 0x34, so the checksum is
    // 0xCC.
    const qsizetype o = qsizetype(index) * blockSize;
    int sum = 0;
    for (int i = 0; i < blockSize - 1; ++i)
        sum += at(image, o + i);
    return (256 - sum % 256) % 256;
}

bool checksumOk(const QByteArray &image, int index)
{
    // Missing bytes read 0, so a truncated block passes only when its computed checksum happens to
    // match 0.
    return checksum(image, index) == at(image, qsizetype(index) * blockSize + blockSize - 1);
}

void seal(QByteArray &image, int index)
{
    // The image must already hold all 128 bytes of block index, because byte 127 of that block is
    // written in place.
    image[qsizetype(index) * blockSize + blockSize - 1] = char(checksum(image, index));
}

// ----- the base block's descriptors -------------------------------------------------------------

QList<QByteArray> baseDescriptors(const QByteArray &image)
{
    QList<QByteArray> list;
    // The list always has four entries. mid() gives shorter or empty entries when the image ends
    // before byte 126.
    for (int i = 0; i < descriptorCount; ++i)
        list << image.mid(descriptorOffset(i), descriptorSize);
    return list;
}

void storeBaseDescriptors(QByteArray &image, const QList<QByteArray> &list)
{
    // leftJustified with truncation pads a short entry with zeros and cuts a long one to 18 bytes,
    // so the descriptors never shift. Entries past the fourth are ignored.
    for (int i = 0; i < descriptorCount; ++i)
        image.replace(descriptorOffset(i), descriptorSize,
                      i < list.size() ? list[i].leftJustified(descriptorSize, '\0', true)
                                      : dummyDescriptor());
}

bool isTimingDescriptor(const QByteArray &descriptor)
{
    // A detailed timing starts with its pixel clock in bytes 0 and 1. A display descriptor keeps
    // both bytes zero.
    return at(descriptor, 0) || at(descriptor, 1);
}

int descriptorTag(const QByteArray &descriptor)
{
    return isTimingDescriptor(descriptor) ? -1 : at(descriptor, 3);
}

QByteArray dummyDescriptor()
{
    // Every byte is zero except the tag 0x10 in byte 3.
    QByteArray descriptor(descriptorSize, '\0');
    descriptor[3] = 0x10;
    return descriptor;
}

// ----- CTA-861 data blocks ----------------------------------------------------------------------

int tagOf(const QByteArray &dataBlock)
{
    // The top three bits of the header byte are the tag; the low five bits are the payload length.
    return at(dataBlock, 0) >> 5;
}

int extendedTagOf(const QByteArray &dataBlock)
{
    // A tag-7 block that has only its header byte has no extended tag, so the result is -1.
    return tagOf(dataBlock) == 7 && dataBlock.size() >= 2 ? at(dataBlock, 1) : -1;
}

bool isVendor(const QByteArray &dataBlock, int oui)
{
    // The OUI is stored least significant byte first in payload bytes 1 to 3, so 03 0C 00 gives
    // 0x000C03.
    return tagOf(dataBlock) == 3 && dataBlock.size() >= 4 &&
           (at(dataBlock, 1) | at(dataBlock, 2) << 8 | at(dataBlock, 3) << 16) == oui;
}

QByteArray dataBlock(int tag, const QByteArray &payload)
{
    // The tag goes into bits 5 to 7 and the payload size into bits 0 to 4. Tag 3 with a 5-byte
    // payload gives header 0x65.
    return char(tag << 5 | (payload.size() & 0x1F)) + payload;
}

// ----- CTA-861 extensions -----------------------------------------------------------------------

int Cta::collectionEnd() const
{
    // Capping at 127 keeps the checksum byte out of the collection. An offset of 0 gives an empty
    // collection.
    return std::min(offset, blockSize - 1);
}

bool Cta::offsetOutside() const
{
    // Offsets 1 to 3 would point into the block's own header, and 128 or more would point past
    // byte 127.
    return offset != 0 && (offset < 4 || offset > blockSize - 1);
}

bool Cta::operator==(const Cta &other) const
{
    // index, offset and overrun are left out. Two Cta values compare equal when buildCta would
    // emit the same bytes, whatever byte 2 said when they were read.
    return revision == other.revision && flags == other.flags && reserved == other.reserved &&
           blocks == other.blocks && dtds == other.dtds;
}

Cta parseCta(const QByteArray &image, int index)
{
    const qsizetype o = qsizetype(index) * blockSize;
    Cta cta;
    cta.index = index;
    cta.revision = at(image, o + 1);
    cta.offset = at(image, o + 2);
    cta.flags = at(image, o + 3);
    // Offsets 0 to 3 leave no room for a data block collection, so neither data blocks nor timings
    // are read.
    if (cta.offset < 4)
        return cta;
    const int end = cta.collectionEnd();
    // From revision 3, bytes 4 up to the offset are data blocks. Earlier revisions keep those
    // bytes as one opaque reserved run, which buildCta writes back unchanged.
    if (cta.revision >= 3) {
        int p = 4;
        while (p < end) {
            const int length = at(image, o + p) & 0x1F;
            // A block whose length carries it past the end stops the walk. Its byte goes into
            // overrun and nothing after it is parsed. Example: offset 10 and a header at p = 8
            // with length 3 need bytes 8 to 11, which runs past 10.
            if (p + 1 + length > end) {
                cta.overrun = p;
                break;
            }
            cta.blocks << image.mid(o + p, 1 + length);
            p += 1 + length;
        }
    } else {
        cta.reserved = image.mid(o + 4, end - 4);
    }
    // When byte 2 points outside the block, the start of the timings is unknown, so none are read.
    if (cta.offsetOutside())
        return cta;
    // Each timing needs 18 bytes before byte 127. Reading stops at the first pair of zero bytes,
    // so anything after that padding is not kept in dtds.
    for (int p = cta.offset; p + descriptorSize <= blockSize - 1; p += descriptorSize) {
        if (at(image, o + p) == 0 && at(image, o + p + 1) == 0)
            break; // padding after the last timing
        cta.dtds << image.mid(o + p, descriptorSize);
    }
    return cta;
}

QString fault(const Cta &cta)
{
    // The offset is checked first, so a block with both faults reports only this one.
    if (cta.offsetOutside())
        return QStringLiteral("Block %1 (CTA-861) says its detailed timings begin at byte %2, "
                              "outside the block.")
            .arg(cta.index)
            .arg(cta.offset);
    if (cta.overrun >= 0)
        return QStringLiteral("Block %1 (CTA-861): the data block at byte %2 runs past byte %3, "
                              "where the detailed timings begin.")
            .arg(cta.index)
            .arg(cta.overrun)
            .arg(cta.offset);
    return {};
}

QString fault(const QList<Cta> &ctas)
{
    // The blocks are checked in order, and the first one with a fault decides the answer.
    for (const Cta &cta : ctas)
        if (const QString why = fault(cta); !why.isEmpty())
            return why;
    return {};
}

QList<Cta> parseCtas(const QByteArray &image)
{
    QList<Cta> list;
    // Only blocks counted by byte 126 are looked at. Blocks past the count are skipped even when
    // they carry the CTA tag.
    const int blocks = 1 + extensionCount(image);
    for (int index = 1; index < blocks; ++index)
        if (extensionTag(image, index) == ctaTag)
            list << parseCta(image, index);
    return list;
}

int dataBytes(const Cta &cta)
{
    // The reserved bytes and the data blocks share the space from byte 4 up to the timings. For a
    // parsed block only one of the two is ever nonempty.
    int size = int(cta.reserved.size());
    for (const QByteArray &block : cta.blocks)
        size += int(block.size());
    return size;
}

int freeBytes(const Cta &cta)
{
    // 127 bytes remain before the checksum, and 4 of them are header. Example: 40 data bytes and 3
    // timings leave 127 − 4 − 40 − 54 = 29.
    return blockSize - 1 - 4 - dataBytes(cta) - descriptorSize * int(cta.dtds.size());
}

QByteArray buildCta(const Cta &cta)
{
    QByteArray block;
    block.append(char(ctaTag));
    block.append(char(cta.revision));
    // Byte 2 is recomputed so the timings begin right after the data. The offset stored when the
    // block was read is not used.
    block.append(char(4 + dataBytes(cta)));
    block.append(char(cta.flags));
    block.append(cta.reserved);
    for (const QByteArray &data : cta.blocks)
        block.append(data);
    for (const QByteArray &dtd : cta.dtds)
        block.append(dtd);
    // The block is padded with zeros to 128 bytes and anything longer is cut off. Byte 127 is left
    // for seal.
    return block.leftJustified(blockSize, '\0', true);
}

void storeCtas(QByteArray &image, const QList<Cta> &before, const QList<Cta> &after)
{
    // before must be index-aligned with after and at least as long. Unchanged blocks keep their
    // exact original bytes instead of a rebuilt copy.
    for (qsizetype i = 0; i < after.size(); ++i)
        if (!(after[i] == before[i]))
            image.replace(qsizetype(after[i].index) * blockSize, blockSize, buildCta(after[i]));
}

} // namespace EdidCodec
