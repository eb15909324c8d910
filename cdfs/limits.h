// Bounds of the ISO 9660 side, in one place: the sizes of the fixed buffers
// and the bounds put on every chain read from the medium.
#ifndef DISCFS_CDFS_LIMITS_H
#define DISCFS_CDFS_LIMITS_H

#include <stdint.h>

namespace dfs {
namespace iso {

// The two-block window reserves room for two blocks of the largest size.
constexpr unsigned long kWindowBytes = 4096;
// Volume descriptors read for one descriptor set (ECMA-119 6.7.1), the set
// terminator included. Real sets hold a handful (primary, Joliet, boot
// record, terminator); without this bound a drive whose capacity is unknown
// could keep a mount reading up to 2^32 sectors of boot records.
constexpr unsigned long kMaxVolumeDescriptors = 256;
// Supplementary volume descriptors kept by a mount; later ones are not used.
constexpr unsigned long kMaxSupplementary = 8;
// Directory records of one multi-extent file (ECMA-119 6.5.1); a longer run
// is refused rather than sizing an extent array by the disc.
constexpr unsigned long kMaxFileExtents = 65535;
// A file's size is a 32-bit byte count: extents adding up to this or more
// cannot be described.
constexpr uint64_t kMaxFileBytes = 0x100000000ull;
// Read (10) addresses 32-bit sector numbers.
constexpr uint64_t kLastAddressableBlock = 0xFFFFFFFFull;
// Sectors of an El Torito boot catalogue read (64 entries each): a
// catalogue of DISCFS_BOOT_MAX_ENTRIES boot entries, with their section
// headers and extension entries, fits in far fewer.
constexpr unsigned long kMaxBootCatalogSectors = 16;
// Units of a wide path converted for the narrow fallback (open a file: at
// most this many; open a directory: fewer than this many plus one).
constexpr unsigned long kMaxFallbackUnits = 255;
// The longest directory record: its length is one byte (ECMA-119 9.1.1).
constexpr unsigned long kMaxRecordBytes = 255;
// The root name every path begins with.
constexpr char kRootName[] = "/CDROM";
constexpr unsigned long kRootNameLength = 6;

} // namespace iso
} // namespace dfs

#endif
