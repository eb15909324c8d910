// On-disc structures of ECMA-167 (3rd edition) and OSTA UDF 2.60, as the
// library reads them: raw little-endian copies, fields at their standard
// offsets, every multi-byte field read with the os accessors (osGetWORD,
// osGetDWORD), never by casting a buffer to a wider type.
#ifndef DISCFS_UDFS_ECMA167_H
#define DISCFS_UDFS_ECMA167_H

#include <stddef.h>

#include <discfs/host.h>

// ---- ECMA-167 4/14.14 allocation descriptors (the types the methods take) ----

// 4/14.14.1 short_ad (8 bytes).
struct tagShortAd {
    unsigned char abExtentLength[4];   // low 30 bits length, top 2 bits extent type
    unsigned char abExtentPosition[4]; // logical block within the ICB's partition
};
// 4/14.14.2 long_ad (16 bytes).
struct tagLongAd {
    unsigned char abExtentLength[4];
    unsigned char abLogicalBlock[4];   // lb_addr: logical block number
    unsigned char abPartRef[2];        // lb_addr: partition reference number
    unsigned char abImplementationUse[6];
};
// 4/14.14.3 ext_ad (20 bytes).
struct tagExtAd {
    unsigned char abExtentLength[4];
    unsigned char abRecordedLength[4];
    unsigned char abInformationLength[4];
    unsigned char abLogicalBlock[4];
    unsigned char abPartRef[2];
    unsigned char abImplementationUse[2];
};
static_assert(sizeof(tagShortAd) == 8 && offsetof(tagShortAd, abExtentPosition) == 4, "short_ad");
static_assert(sizeof(tagLongAd) == 16 && offsetof(tagLongAd, abLogicalBlock) == 4, "long_ad");
static_assert(offsetof(tagLongAd, abPartRef) == 8, "long_ad");
static_assert(sizeof(tagExtAd) == 20 && offsetof(tagExtAd, abRecordedLength) == 4, "ext_ad");
static_assert(offsetof(tagExtAd, abLogicalBlock) == 12 && offsetof(tagExtAd, abPartRef) == 16, "ext_ad");

// Generic view of a descriptor: the 16-byte tag, then the body.
struct tagVolStructDesc {
    unsigned char abTag[16];
    unsigned char abBody[496];
};
// The fixed part of a Logical Volume Descriptor (3/10.6); the partition maps
// (MT_L bytes) follow in the same block.
struct tagLogicalVolDesc {
    unsigned char abFixed[440];
};
// The fixed parts of a File Entry (4/14.9) and an Extended File Entry (4/14.17);
// extended attributes and allocation descriptors follow.
struct tagFileEnt {
    unsigned char abFixed[176];
};
struct tagExtFileEnt {
    unsigned char abFixed[216];
};
static_assert(sizeof(tagVolStructDesc) == 512 && sizeof(tagLogicalVolDesc) == 440, "descriptor views");
static_assert(sizeof(tagFileEnt) == 176 && sizeof(tagExtFileEnt) == 216, "file entry views");

namespace ecma167 {

inline unsigned long u32(const void *p, unsigned long at)
{
    return osGetDWORD(static_cast<const unsigned char *>(p) + at);
}
inline unsigned u16(const void *p, unsigned long at) { return osGetWORD(static_cast<const unsigned char *>(p) + at); }
inline unsigned u8(const void *p, unsigned long at) { return static_cast<const unsigned char *>(p)[at]; }
inline unsigned long long u64(const void *p, unsigned long at)
{
    return static_cast<unsigned long long>(u32(p, at)) | (static_cast<unsigned long long>(u32(p, at + 4)) << 32);
}

// 3/7.1 extent_ad: a length in bytes, then a sector number.
namespace extentad {
constexpr unsigned kLength = 0;   // 32-bit
constexpr unsigned kLocation = 4; // 32-bit
} // namespace extentad
static_assert(extentad::kLocation == offsetof(tagExtentAd, dwLocation), "extent_ad");

// 2/9.1 Volume Structure Descriptor of the recognition sequence.
namespace vsd {
constexpr unsigned kStructureType = 0;
constexpr unsigned kStandardIdentifier = 1; // 5 bytes
constexpr unsigned kStandardIdentifierLength = 5;
constexpr unsigned kStructureVersion = 6;
// 3/9.1 NSR descriptor: structure type 0, version 1.
constexpr unsigned kNsrStructureType = 0;
constexpr unsigned kNsrStructureVersion = 1;
constexpr char kBEA01[] = "BEA01";
constexpr char kBOOT2[] = "BOOT2";
constexpr char kCD001[] = "CD001";
constexpr char kCDW02[] = "CDW02";
constexpr char kNSR02[] = "NSR02";
constexpr char kNSR03[] = "NSR03";
constexpr char kTEA01[] = "TEA01";
} // namespace vsd

// 1/7.2.1 charspec: the character set type, then 63 bytes of information.
constexpr unsigned kCharspecLength = 64;

// 3/7.2 Descriptor tag.
namespace tag {
constexpr unsigned kSize = 16;
constexpr unsigned kIdentifier = 0;    // 16-bit
constexpr unsigned kVersion = 2;       // 16-bit: 2 (NSR02) or 3 (NSR03)
constexpr unsigned kVersionNsr02 = 2;
constexpr unsigned kVersionNsr03 = 3;
constexpr unsigned kChecksum = 4;      // sum of bytes 0-3 and 5-15, modulo 256
constexpr unsigned kReserved = 5;
constexpr unsigned kSerialNumber = 6;
constexpr unsigned kCrc = 8;           // 16-bit CRC of the CRC Length bytes after the tag
constexpr unsigned kCrcLength = 10;    // 16-bit
constexpr unsigned kLocation = 12;     // 32-bit
} // namespace tag

// Tag identifiers (3/7.2.1, 4/7.2.1).
enum TagId : unsigned {
    kPrimaryVolumeDescriptor = 1,
    kAnchorVolumeDescriptorPointer = 2,
    kVolumeDescriptorPointer = 3,
    kImplementationUseVolumeDescriptor = 4,
    kPartitionDescriptor = 5,
    kLogicalVolumeDescriptor = 6,
    kUnallocatedSpaceDescriptor = 7,
    kTerminatingDescriptor = 8,
    kLogicalVolumeIntegrityDescriptor = 9,
    kFileSetDescriptor = 256,
    kFileIdentifierDescriptor = 257,
    kAllocationExtentDescriptor = 258,
    kIndirectEntry = 259,
    kTerminalEntry = 260,
    kFileEntry = 261,
    kExtendedAttributeHeaderDescriptor = 262,
    kUnallocatedSpaceEntry = 263,
    kSpaceBitmapDescriptor = 264,
    kPartitionIntegrityEntry = 265,
    kExtendedFileEntry = 266,
};

// 3/10.2 Anchor Volume Descriptor Pointer.
namespace avdp {
constexpr unsigned kMainExtent = 16;    // extent_ad
constexpr unsigned kReserveExtent = 24; // extent_ad
} // namespace avdp

// 3/10.3 Volume Descriptor Pointer.
namespace vdp {
constexpr unsigned kNextExtent = 20; // extent_ad
} // namespace vdp

// 3/10.1 Primary Volume Descriptor.
namespace pvd {
constexpr unsigned kSize = 512;
constexpr unsigned kSequenceNumber = 16;
constexpr unsigned kVolumeIdentifier = 24;      // 32 bytes
constexpr unsigned kInterchangeLevel = 60;      // 16-bit
constexpr unsigned kVolumeSetIdentifier = 72;   // 128 bytes
constexpr unsigned kDescriptorCharset = 200;    // 64 bytes
constexpr unsigned kVolumeIdentifierLength = 32;
constexpr unsigned kVolumeSetIdentifierLength = 128;
constexpr unsigned kMaxInterchangeLevel = 2;    // a single-volume volume set
} // namespace pvd

// 3/10.5 Partition Descriptor.
namespace pd {
constexpr unsigned kSize = 512;
constexpr unsigned kSequenceNumber = 16;
constexpr unsigned kPartitionNumber = 22;       // 16-bit
constexpr unsigned kContentsFlags = 24;         // regid flags byte
constexpr unsigned kContentsDirty = 0x01;       // 1/7.4 regid flags bit 0
constexpr unsigned kContentsIdentifier = 25;    // "+NSR02" / "+NSR03"
constexpr unsigned kAccessType = 184;
// 3/10.5.7 access types
constexpr unsigned long kAccessPseudoOverwritable = 0;
constexpr unsigned long kAccessReadOnly = 1;
constexpr unsigned long kAccessWriteOnce = 2;
constexpr unsigned long kAccessRewritable = 3;
constexpr unsigned long kAccessOverwritable = 4;
constexpr unsigned kStartingLocation = 188;
constexpr unsigned kLength = 192;
constexpr char kNSR02[] = "+NSR02";
constexpr char kNSR03[] = "+NSR03";
constexpr unsigned kContentsIdentifierLength = 6; // the bytes compared
} // namespace pd

// 3/10.6 Logical Volume Descriptor.
namespace lvd {
constexpr unsigned kFixedSize = 440;
constexpr unsigned kSequenceNumber = 16;
constexpr unsigned kDescriptorCharset = 20;       // 64 bytes
constexpr unsigned kLogicalVolumeIdentifier = 84; // 128 bytes
constexpr unsigned kLogicalVolumeIdentifierLength = 128;
constexpr unsigned kLogicalBlockSize = 212;
constexpr unsigned kDomainFlags = 216;
constexpr unsigned kDomainIdentifier = 217;       // 23 bytes
constexpr unsigned kDomainRevisionLow = 240;      // UDF revision, low byte (0x50 for 2.50)
constexpr unsigned kDomainRevisionHigh = 241;     // UDF revision, high byte (0x02 for 2.50)
// The revision bytes the gates compare, one by one.
constexpr unsigned kRevisionHigh1 = 0x01;         // UDF 1.xx
constexpr unsigned kRevisionHigh2 = 0x02;         // UDF 2.xx
constexpr unsigned kRevisionLow50 = 0x50;         // UDF x.50 (1.50 sparable, 2.50 metadata)
constexpr unsigned kContentsUse = 248;            // long_ad of the File Set Descriptor
constexpr unsigned kMapTableLength = 264;
constexpr unsigned kNumberOfPartitionMaps = 268;
constexpr unsigned kPartitionMaps = 440;
} // namespace lvd

// 3/10.7 partition maps; UDF 2.2.8 to 2.2.10 type 2 maps.
namespace pmap {
constexpr unsigned kType = 0;
constexpr unsigned kLength = 1;
constexpr unsigned kHeaderLength = 2;             // type and length, in every map
constexpr unsigned kType2 = 2;
constexpr unsigned kType2Length = 64;
constexpr unsigned kTypeIdentifier = 4;           // regid: flags byte, then the identifier
constexpr unsigned kTypeIdentifierText = 5;
constexpr unsigned kPartitionNumber = 38;         // 16-bit
constexpr unsigned kSparablePacketLength = 40;    // 16-bit
constexpr unsigned kSparingTableSize = 44;        // 32-bit
constexpr unsigned kSparingTableLocation = 48;    // first of up to 4
constexpr unsigned kMetadataFileLocation = 40;    // 32-bit
constexpr char kMetadata[] = "*UDF Metadata Partition";  // 23 bytes compared
constexpr char kVirtual[] = "*UDF Virtual Partition";    // 22 bytes compared
constexpr char kSparable[] = "*UDF Sparable Partition";  // 23 bytes compared
// 3/10.7.2 Type 1 Partition Map.
constexpr unsigned kType1 = 1;
constexpr unsigned kType1Length = 6;
constexpr unsigned kType1PartitionNumber = 4;     // 16-bit
} // namespace pmap

// UDF 2.2.12 Sparing Table.
namespace sparing {
constexpr unsigned kIdentifierFlags = 16;
constexpr unsigned kIdentifier = 17;              // "*UDF Sparing Table", 18 bytes
constexpr unsigned kReallocationTableLength = 48; // 16-bit
constexpr unsigned kSequenceNumber = 52;
constexpr unsigned kMapEntries = 56;              // 8 bytes each
constexpr unsigned kMapEntrySize = 8;             // Original Location, Mapped Location
constexpr unsigned kOriginalLocation = 0;         // in a map entry: first logical block of the packet
constexpr unsigned kMappedLocation = 4;           // in a map entry: device block of its replacement
constexpr char kIdentifierText[] = "*UDF Sparing Table";
} // namespace sparing

// UDF 2.2.11 Virtual Allocation Table (2.00 and later).
namespace vat {
constexpr unsigned kHeaderLength = 0;             // 16-bit
constexpr unsigned kImplementationUseLength = 2;  // 16-bit
constexpr unsigned kMinimumHeader = 152;
constexpr unsigned kEntrySize = 4;                // 32-bit; L_IU is a multiple of it too
} // namespace vat

// 4/14.1 File Set Descriptor.
namespace fsd {
constexpr unsigned kSize = 512;
constexpr unsigned kFileSetNumber = 40;
constexpr unsigned kFileSetDescriptorNumber = 44;
constexpr unsigned kCharsetType = 240;
constexpr unsigned kCharsetInformation = 241;     // 63 bytes
constexpr unsigned kCharsetInformationLength = 63;
constexpr unsigned kRootDirectoryIcb = 400;       // long_ad
constexpr unsigned kNextExtent = 448;             // long_ad
} // namespace fsd

// 4/14.4 File Identifier Descriptor.
namespace fid {
constexpr unsigned kHeaderSize = 38;
constexpr unsigned kMinimumLength = 40;           // the header padded to a multiple of 4
constexpr unsigned kFileVersionNumber = 16;
constexpr unsigned kFileCharacteristics = 18;
constexpr unsigned kFileIdentifierLength = 19;
constexpr unsigned kIcb = 20;                     // long_ad
constexpr unsigned kImplementationUseLength = 36; // 16-bit
constexpr unsigned kImplementationUse = 38;
constexpr unsigned kExistence = 0x01;             // hidden
constexpr unsigned kDirectory = 0x02;
constexpr unsigned kDeleted = 0x04;
constexpr unsigned kParent = 0x08;
constexpr unsigned kMetadata = 0x10;
} // namespace fid

// 4/14.5 Allocation Extent Descriptor.
namespace aed {
constexpr unsigned kHeaderSize = 24;
constexpr unsigned kLengthOfAllocationDescriptors = 20;
} // namespace aed

// 4/14.6 ICB tag (inside file entries, at byte 16), 4/14.7 Indirect Entry.
namespace icb {
constexpr unsigned kStrategyType = 16 + 4;        // 16-bit
constexpr unsigned kFileType = 16 + 11;           // byte 27
constexpr unsigned kFlags = 16 + 18;              // byte 34, 16-bit
constexpr unsigned kAdTypeMask = 7;
constexpr unsigned kAdShort = 0, kAdLong = 1, kAdExtended = 2, kAdEmbedded = 3;
constexpr unsigned kFileTypeVat = 248;
constexpr unsigned kFileTypeMetadata = 250;
constexpr unsigned kIndirectIcb = 36;             // long_ad of an Indirect Entry
} // namespace icb

// 4/14.9 File Entry and 4/14.17 Extended File Entry.
namespace fe {
constexpr unsigned kUid = 36;
constexpr unsigned kGid = 40;
constexpr unsigned kPermissions = 44;
constexpr unsigned kInformationLength = 56;      // 64-bit
// File Entry
constexpr unsigned kAccessTime = 72;
constexpr unsigned kModificationTime = 84;
constexpr unsigned kAttributeTime = 96;
constexpr unsigned kLengthOfExtendedAttributes = 168;
constexpr unsigned kLengthOfAllocationDescriptors = 172;
constexpr unsigned kFixedSize = 176;
} // namespace fe
namespace efe {
constexpr unsigned kAccessTime = 80;
constexpr unsigned kModificationTime = 92;
constexpr unsigned kAttributeTime = 116;
constexpr unsigned kLengthOfExtendedAttributes = 208;
constexpr unsigned kLengthOfAllocationDescriptors = 212;
constexpr unsigned kFixedSize = 216;
} // namespace efe

// 4/14.14.1 short_ad, 4/14.14.2 long_ad, 4/14.14.3 ext_ad, read from raw bytes.
namespace shortad {
constexpr unsigned kSize = 8;
constexpr unsigned kExtentLength = 0;   // 32-bit, see extent::
constexpr unsigned kExtentPosition = 4; // 32-bit logical block
} // namespace shortad
namespace longad {
constexpr unsigned kSize = 16;
constexpr unsigned kExtentLength = 0;       // 32-bit, see extent::
constexpr unsigned kLogicalBlock = 4;       // lb_addr, 32-bit
constexpr unsigned kPartitionReference = 8; // lb_addr, 16-bit
} // namespace longad
namespace extad {
constexpr unsigned kSize = 20;
constexpr unsigned kExtentLength = 0;        // 32-bit, see extent::
constexpr unsigned kRecordedLength = 4;      // 32-bit, see extent::
constexpr unsigned kLogicalBlock = 12;       // lb_addr, 32-bit
constexpr unsigned kPartitionReference = 16; // lb_addr, 16-bit
} // namespace extad
static_assert(shortad::kSize == sizeof(tagShortAd) && shortad::kExtentPosition == offsetof(tagShortAd, abExtentPosition),
              "short_ad");
static_assert(longad::kSize == sizeof(tagLongAd) && longad::kLogicalBlock == offsetof(tagLongAd, abLogicalBlock) &&
                  longad::kPartitionReference == offsetof(tagLongAd, abPartRef),
              "long_ad");
static_assert(extad::kSize == sizeof(tagExtAd) && extad::kRecordedLength == offsetof(tagExtAd, abRecordedLength) &&
                  extad::kLogicalBlock == offsetof(tagExtAd, abLogicalBlock) &&
                  extad::kPartitionReference == offsetof(tagExtAd, abPartRef),
              "ext_ad");
// What every form shares: the extent length first; and the size of each form
// by the ICB flags' descriptor type (4/14.6.8).
namespace allocation {
constexpr unsigned kExtentLength = 0; // 32-bit, see extent::
inline unsigned long size(unsigned adType)
{
    return adType == icb::kAdShort ? shortad::kSize : adType == icb::kAdLong ? longad::kSize : extad::kSize;
}
} // namespace allocation

// 4/14.14 extent length field: low 30 bits length, top 2 bits type.
namespace extent {
constexpr unsigned long kLengthMask = 0x3FFFFFFF;
constexpr unsigned kRecorded = 0, kAllocatedNotRecorded = 1, kNotAllocated = 2, kNextExtent = 3;
inline unsigned long length(unsigned long field) { return field & kLengthMask; }
inline unsigned type(unsigned long field) { return static_cast<unsigned>(field >> 30); }
} // namespace extent

// 1/7.3 timestamp (12 bytes).
namespace timestamp {
constexpr unsigned kTypeAndTimezone = 0; // 16-bit: type in bits 12-15, zone in 0-11
constexpr unsigned kYear = 2;            // 16-bit, then month, day, hour, minute, second
} // namespace timestamp

} // namespace ecma167

#endif
