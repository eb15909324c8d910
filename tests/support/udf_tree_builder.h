// File structures on top of the UDF image builder: directories of File
// Identifier Descriptors (implementation use, deleted, parent and hidden
// entries, names in compression 8 and 16), files with short, long or extended
// descriptors, unrecorded extents, Allocation Extent Descriptor chains,
// embedded data, strategy 4096 ICBs with Indirect and Terminal Entries, and
// sparse files of any size (descriptors only, no data stored).
#ifndef DISCFS_TESTS_UDF_TREE_BUILDER_H
#define DISCFS_TESTS_UDF_TREE_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "udf_builder.h"

namespace udft {

using udfb::Bytes;

enum class Ad { Short = 0, Long = 1, Ext = 2 };

// A name as recorded: compression ID 8 (8-bit) or 16 (UCS-2, big-endian).
Bytes name8(const std::string &ascii);
Bytes name16(const std::u16string &text);

// One File Identifier Descriptor of a directory.
struct Fid {
    uint8_t characteristics = 0; // bit 0 hidden, 1 directory, 2 deleted, 3 parent
    Bytes name;                  // File Identifier as recorded
    uint32_t block = 0;          // the ICB's logical block (file partition)
    int64_t icbLength = -1;      // -1: one logical block
    Bytes implementationUse;     // L_IU bytes
    uint16_t version = 1;
    bool zeroIcb = false;        // an ICB of all zeros (deleted entries often have one)
};
Fid fileFid(const std::string &name, uint32_t block);
Fid dirFid(const std::string &name, uint32_t block);
Fid parentFid(uint32_t block);

class TreeBuilder {
public:
    explicit TreeBuilder(udfb::UdfOptions options = udfb::UdfOptions());

    udfb::UdfBuilder &base() { return b_; }
    uint32_t L() const { return b_.blockSize(); }
    uint16_t ref() const { return b_.fileRef(); }
    uint16_t tagVersion() const { return b_.tagVersion(); }

    // Consecutive new logical blocks of the file partition.
    uint32_t reserve(uint32_t blocks);
    // Writes bytes into consecutive new blocks; returns the first.
    uint32_t data(const Bytes &bytes);
    // Writes bytes at a block (whole blocks, zero-padded).
    void write(uint32_t block, const Bytes &bytes);

    // One allocation descriptor of the form (file partition, or the partition
    // reference given; short_ads carry no reference).
    Bytes ad(Ad form, uint32_t length, uint32_t block, unsigned type = 0, int partition = -1) const;
    // Descriptors of `extent` bytes each (the last shorter) over `bytes` bytes from `block`.
    Bytes extents(Ad form, uint32_t block, uint64_t bytes, uint32_t extent, int partition = -1) const;

    // An Allocation Extent Descriptor holding `descriptors` at a new block (or
    // `at`); L_AD is the descriptors' length unless `lengthAD` is given.
    uint32_t aed(const Bytes &descriptors, int64_t lengthAD = -1, uint32_t at = UINT32_MAX);
    // Indirect Entry (4/14.7) naming an ICB extent, and Terminal Entry (4/14.8).
    uint32_t indirect(uint32_t target, uint32_t targetLength, uint32_t at = UINT32_MAX);
    uint32_t terminal(uint32_t at = UINT32_MAX);

    // A File Entry or Extended File Entry at a new block (or `at`).
    uint32_t entry(udfb::EntryShape layout, uint32_t at = UINT32_MAX);
    // A file whose data is written in extents of `extent` bytes (0: one).
    uint32_t file(const Bytes &bytes, Ad form = Ad::Short, uint32_t extent = 0);
    // A file whose data is embedded in its entry.
    uint32_t embeddedFile(const Bytes &bytes);

    // FIDs back to back, sealed with tag locations counted from `firstBlock`.
    Bytes fids(const std::vector<Fid> &list, uint32_t firstBlock) const;
    // A directory: its data in blocks of its own (short_ads), or embedded.
    uint32_t directory(const std::vector<Fid> &list, bool embedded = false);
    void root(uint32_t entryBlock) { b_.setRootIcb(entryBlock, L()); }

    udfb::UdfImage build();

    uint16_t adTypeOf(Ad form) const { return static_cast<uint16_t>(form); }

private:
    udfb::UdfBuilder b_;
};

// The wide form of a path, in the library's MSB-first units.
std::vector<unsigned short> widePath(const std::u16string &path);
std::vector<unsigned short> widePath(const std::string &path);
// The text of an MSB-first wide name of n units.
std::u16string wideText(const unsigned char *bytes, size_t units);

} // namespace udft

#endif
