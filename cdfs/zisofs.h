// The zisofs format of a compressed file's data, as the Linux kernel's
// isofs and libarchive's readers document it: a 16-byte header, then a table
// of little-endian 32-bit pointers, one per block of the uncompressed data
// plus one for the end, then the zlib streams of the blocks.
#ifndef DISCFS_CDFS_ZISOFS_H
#define DISCFS_CDFS_ZISOFS_H

namespace zisofs {

// ---- The file header ----
namespace header {
constexpr unsigned kMagic = 0;          // 8 bytes
constexpr unsigned kMagicLength = 8;
constexpr unsigned char kMagicBytes[kMagicLength] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
constexpr unsigned kUncompressedSize = 8; // little-endian 32-bit
constexpr unsigned kHeaderSize = 12;      // in 4-byte units
constexpr unsigned kBlockLog = 13;        // log2 of the block size
constexpr unsigned kSize = 16;            // reserved bytes 14-15 complete the header
constexpr unsigned kMinHeaderUnits = kSize / 4;
} // namespace header
static_assert(header::kUncompressedSize == header::kMagic + header::kMagicLength, "size follows the magic");

// ---- Block sizes and the pointer table ----
constexpr unsigned kMinBlockLog = 15; // 32 KiB
constexpr unsigned kMaxBlockLog = 17; // 128 KiB
constexpr unsigned long kPointerBytes = 4;
// A block that zlib cannot shrink grows by its stream's framing: anything
// beyond twice the block size and 1 KiB is not a block of this file.
constexpr unsigned long kBlockSlack = 1024;

} // namespace zisofs

#endif
