#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <initializer_list>

// The layout of an EDID image's 128-byte blocks: which blocks count, their checksums, the base
// block's descriptors and a CTA-861 extension's header, data blocks and detailed timings, parsed
// into parts and built back into bytes. The decoder reads an image through it and the edits
// rewrite one through it, so both walk the blocks alike. Any input is read as far as it goes,
// never out of range.
namespace EdidCodec {

constexpr int blockSize = 128;
constexpr int descriptorSize = 18;
constexpr int descriptorCount = 4; // in the base block, from byte 54

// The tags of the extension blocks that byte 0 of each names.
constexpr int ctaTag = 0x02;
constexpr int displayIdTag = 0x70;
constexpr int blockMapTag = 0xF0;

// The byte at i, 0 outside the bytes.
int at(const QByteArray &bytes, qsizetype i);
// A list of byte values as bytes.
QByteArray bytesOf(std::initializer_list<int> values);

// ----- the blocks -----

// The 8 bytes every base block begins with.
const QByteArray &header();
// The extension blocks byte 126 counts.
int extensionCount(const QByteArray &image);
// The base block and the extension blocks byte 126 counts, without what follows them.
QByteArray countedBlocks(const QByteArray &image);
// The count of an HDMI Forum EDID extension override where a source looks for it, first in a
// CTA-861 extension of revision 3 in block 1, which stands for byte 126 where a sink has more than
// two blocks; 0 without one.
int overrideCount(const QByteArray &image);
// The tag of extension block index (byte 0 of its block).
int extensionTag(const QByteArray &image, int index);
// The checksum byte that makes block index's 128 bytes sum to 0.
int checksum(const QByteArray &image, int index);
bool checksumOk(const QByteArray &image, int index);
// Block index's checksum made right.
void seal(QByteArray &image, int index);

// ----- the base block's descriptors -----

// Where descriptor i (0 to 3) of the base block begins.
constexpr int descriptorOffset(int i)
{
    return 54 + descriptorSize * i;
}
// The base block's four descriptors, 18 bytes each.
QList<QByteArray> baseDescriptors(const QByteArray &image);
// The descriptors into the base block; a missing one is a dummy.
void storeBaseDescriptors(QByteArray &image, const QList<QByteArray> &list);
// A descriptor with any of its first two bytes set is a detailed timing.
bool isTimingDescriptor(const QByteArray &descriptor);
// A display descriptor's tag (byte 3); -1 for a detailed timing.
int descriptorTag(const QByteArray &descriptor);
// The descriptor that holds nothing (tag 10).
QByteArray dummyDescriptor();

// ----- CTA-861 data blocks, each whole: header byte and payload -----

int tagOf(const QByteArray &dataBlock);
// The extended tag of a block of tag 7; -1 for any other.
int extendedTagOf(const QByteArray &dataBlock);
// A vendor data block of that OUI.
bool isVendor(const QByteArray &dataBlock, int oui);
QByteArray dataBlock(int tag, const QByteArray &payload);

// ----- CTA-861 extensions -----

// A CTA-861 extension as its parts. Built back, the timings begin right after the data blocks
// and the rest of the block is zeros.
struct Cta {
    int index = 0; // the block's number in the image
    int revision = 0;
    int flags = 0;
    QByteArray reserved;      // bytes 4 to the timings' offset before revision 3
    QList<QByteArray> blocks; // the data blocks, from revision 3
    QList<QByteArray> dtds;   // the detailed timings up to the first that begins with two zeros

    // As read, not built: where byte 2 says the detailed timings begin (0: no timings, and no
    // data blocks to read), and the byte of a data block that runs past the collection's end
    // (-1 for none), which ends the collection's parts.
    int offset = 0;
    int overrun = -1;

    // Where the data block collection ends: the timings' offset, at most byte 127.
    int collectionEnd() const;
    // Byte 2 is neither 0 nor within the block.
    bool offsetOutside() const;
    // Its parts build the same bytes.
    bool operator==(const Cta &other) const;
};

// Block index of the image as an extension's parts. Data blocks are read from revision 3 where
// the offset is 4 or more; detailed timings where it lies within the block.
Cta parseCta(const QByteArray &image, int index);
// Why the parts cannot build the block back as it was: the timings' offset outside the block, or
// a data block that runs past them; empty when they can.
QString fault(const Cta &cta);
// The first fault among the extensions; empty when every one can be built back.
QString fault(const QList<Cta> &ctas);
// Every CTA-861 extension among the blocks byte 126 counts.
QList<Cta> parseCtas(const QByteArray &image);
// The bytes the data blocks take (or the reserved bytes before revision 3).
int dataBytes(const Cta &cta);
// How many bytes the block has left once its data blocks and timings are in; below zero when
// they do not fit.
int freeBytes(const Cta &cta);
// The block's 128 bytes, its checksum byte 0, left to be sealed.
QByteArray buildCta(const Cta &cta);
// Each extension of after whose parts differ from those in before, built into the image.
void storeCtas(QByteArray &image, const QList<Cta> &before, const QList<Cta> &after);

} // namespace EdidCodec
