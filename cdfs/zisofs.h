// The zisofs formats of a compressed file's data. zisofs, as the Linux
// kernel's isofs and libarchive's readers document it: a 16-byte header,
// then a table of little-endian 32-bit pointers, one per block of the
// uncompressed data plus one for the end, then the zlib streams of the
// blocks. zisofs2, the form xorriso writes for files of any size (Rock
// Ridge ZF version 2, algorithm "PZ"): a 24-byte header with a 64-bit size
// and an algorithm byte, then 64-bit pointers.
#ifndef DISCFS_CDFS_ZISOFS_H
#define DISCFS_CDFS_ZISOFS_H

namespace zisofs {

constexpr unsigned kMagicLength = 8;

// ---- zisofs: the file header ----
namespace header {
constexpr unsigned kMagic = 0;
constexpr unsigned char kMagicBytes[kMagicLength] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
constexpr unsigned kUncompressedSize = 8; // little-endian 32-bit
constexpr unsigned kHeaderSize = 12;      // in 4-byte units
constexpr unsigned kBlockLog = 13;        // log2 of the block size
constexpr unsigned kSize = 16;            // reserved bytes 14-15 complete the header
constexpr unsigned kMinBlockLog = 15;     // 32 KiB
constexpr unsigned kMaxBlockLog = 17;     // 128 KiB
constexpr unsigned kPointerBytes = 4;
} // namespace header
static_assert(header::kUncompressedSize == header::kMagic + kMagicLength, "size follows the magic");

// ---- zisofs2: the file header ----
namespace header2 {
constexpr unsigned kMagic = 0;
constexpr unsigned char kMagicBytes[kMagicLength] = {0xEF, 0x22, 0x55, 0xA1, 0xBC, 0x1B, 0x95, 0xA0};
constexpr unsigned kHeaderSize = 9;        // in 4-byte units (byte 8 is reserved)
constexpr unsigned kAlgorithm = 10;
constexpr unsigned char kZlib = 1;         // the algorithm whose streams hosts inflate
constexpr unsigned kBlockLog = 11;
constexpr unsigned kUncompressedSize = 12; // little-endian 64-bit
constexpr unsigned kSize = 24;             // reserved bytes 20-23 complete the header
constexpr unsigned kMinBlockLog = 15;      // 32 KiB
constexpr unsigned kMaxBlockLog = 20;      // 1 MiB
constexpr unsigned kPointerBytes = 8;
} // namespace header2
static_assert(header2::kUncompressedSize + 8 + 4 == header2::kSize, "size and reserved bytes end the header");

constexpr unsigned kLongestHeader = header2::kSize;

// A block that zlib cannot shrink grows by its stream's framing: anything
// beyond twice the block size and 1 KiB is not a block of this file.
constexpr unsigned long kBlockSlack = 1024;

} // namespace zisofs

#endif
