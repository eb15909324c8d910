// The El Torito 1.0 structures of a bootable ISO 9660 disc, as the library
// reads them: the Boot Record volume descriptor and the 32-byte entries of
// the boot catalogue, fields at their offsets, numbers little-endian.
#ifndef DISCFS_CDFS_EL_TORITO_H
#define DISCFS_CDFS_EL_TORITO_H

namespace eltorito {

// El Torito 2.0: the Boot Record Volume Descriptor (ECMA-119 8.2, type 0).
namespace brvd {
constexpr unsigned kBootSystemId = 7; // BP 8-39, padded with zeros
constexpr unsigned kBootSystemIdLength = 32;
constexpr char kElTorito[] = "EL TORITO SPECIFICATION";
constexpr unsigned kElToritoLength = sizeof kElTorito - 1;
constexpr unsigned kCatalogPointer = 71; // BP 72-75: absolute sector of the catalogue
} // namespace brvd
static_assert(brvd::kElToritoLength <= brvd::kBootSystemIdLength, "identifier fits its field");

// Every catalogue entry is 32 bytes; a 2048-byte sector holds 64.
constexpr unsigned kEntrySize = 32;
constexpr unsigned kEntriesPerSector = 2048 / kEntrySize;

// El Torito 2.1: the Validation Entry, the catalogue's first.
namespace validation {
constexpr unsigned kHeaderId = 0;
constexpr unsigned char kHeaderIdValue = 0x01;
constexpr unsigned kPlatform = 1;
constexpr unsigned kId = 4; // 24 bytes
constexpr unsigned kIdLength = 24;
constexpr unsigned kChecksum = 28; // makes the 16 little-endian words sum to 0
constexpr unsigned kKey55 = 30;
constexpr unsigned kKeyAA = 31;
} // namespace validation

// El Torito 2.2 and 2.4: the Initial/Default Entry and the Section Entry
// share their first twelve bytes.
namespace boot_entry {
constexpr unsigned kIndicator = 0;
constexpr unsigned char kBootable = 0x88;
constexpr unsigned char kNotBootable = 0x00;
constexpr unsigned kMedia = 1; // bits 0-3: media type; in a section entry, bit 5: extension follows
constexpr unsigned char kMediaTypeMask = 0x0F;
constexpr unsigned char kExtensionFollows = 0x20;
constexpr unsigned kMaxMediaType = 4; // hard disk
constexpr unsigned kLoadSegment = 2;
constexpr unsigned kSystemType = 4;
constexpr unsigned kSectorCount = 6; // virtual 512-byte sectors
constexpr unsigned kLoadRba = 8;
} // namespace boot_entry

// El Torito 2.3: the Section Header Entry.
namespace section_header {
constexpr unsigned kIndicator = 0;
constexpr unsigned char kMoreHeaders = 0x90;
constexpr unsigned char kFinalHeader = 0x91;
constexpr unsigned kPlatform = 1;
constexpr unsigned kEntryCount = 2; // section entries that follow
} // namespace section_header

// El Torito 2.5: the Section Entry Extension.
namespace extension {
constexpr unsigned kIndicator = 0;
constexpr unsigned char kIndicatorValue = 0x44;
constexpr unsigned kFlags = 1;
constexpr unsigned char kMoreFollow = 0x20;
} // namespace extension

// Image sizes of the emulated floppies (El Torito 2.2 media types 1-3).
constexpr unsigned long kFloppy1200 = 1228800;
constexpr unsigned long kFloppy1440 = 1474560;
constexpr unsigned long kFloppy2880 = 2949120;
constexpr unsigned long kVirtualSector = 512;

// The master boot record of an emulated hard disk's first sector: four
// 16-byte partition entries and the 55 AA signature.
namespace mbr {
constexpr unsigned kPartitionTable = 446;
constexpr unsigned kPartitionEntrySize = 16;
constexpr unsigned kPartitionCount = 4;
constexpr unsigned kType = 4;     // partition type, 0: unused entry
constexpr unsigned kFirstLba = 8; // little-endian 32-bit
constexpr unsigned kSectors = 12; // little-endian 32-bit
constexpr unsigned kSignature = 510;
constexpr unsigned kSize = 512;
} // namespace mbr
static_assert(mbr::kPartitionTable + mbr::kPartitionCount * mbr::kPartitionEntrySize == mbr::kSignature,
              "the signature follows the partition table");

} // namespace eltorito

#endif
