// Views of the ECMA-167 file structures that file and directory access reads
// from heap copies (File Entry and Extended File Entry, allocation descriptors,
// File Identifier Descriptor, timestamps, open records), and the bounds put on
// every chain of them that the medium can build.
#ifndef DISCFS_UDFS_FILE_STRUCTURE_H
#define DISCFS_UDFS_FILE_STRUCTURE_H

#include <discfs/udfs.h>

#include "udfs/ecma167.h"
#include "udfs/volume_internal.h"

namespace dfs {

// ---- Bounds on chains read from the medium ----
// (The bounds on Allocation Extent Descriptor chains are those of the mount,
// udf::kMaxAedInARow and udf::kMaxAedPerWalk.)
// Indirect Entries (ECMA-167 4/14.7) followed by one GetFileEntry call, in all.
constexpr unsigned long kMaxIndirectEntries = 1024;
// Indirect Entries met before the last block of an ICB extent open a nested
// walk; nesting deeper than this is refused.
constexpr unsigned long kMaxIcbNesting = 64;
using udf::kMaxAedInARow;
using udf::kMaxAedPerWalk;

// Logical Block Size of the logical volume in use, or 0 when no volume is
// mounted or the recorded size is one the translation cannot divide by (see
// udf::logicalBlockSizeUsable). Callers refuse the volume on 0, so no
// division by it and no buffer sized by it is ever reached.
inline unsigned long logicalBlockSize(const CUdfsVol &vol)
{
    const tagLogicalVolDesc *lvd = udf::logicalVolumeInUse(&vol);
    if (!lvd)
        return 0;
    const unsigned long L = udf::logicalBlockSize(lvd);
    return udf::logicalBlockSizeUsable(L, vol.m_dwBlockSize) ? L : 0;
}

// A File Entry or Extended File Entry copy as GetFileEntry returns it: exactly
// fixed part + L_EA + L_AD bytes long.
struct EntryView {
    unsigned char *bytes = nullptr;
    bool extended = false;

    EntryView() = default;
    EntryView(tagFileEnt *fe, tagExtFileEnt *efe)
        : bytes(fe ? fe->abFixed : efe ? efe->abFixed : nullptr), extended(!fe && efe)
    {
    }
    unsigned long fixedSize() const { return extended ? ecma167::efe::kFixedSize : ecma167::fe::kFixedSize; }
    unsigned adType() const { return ecma167::u16(bytes, ecma167::icb::kFlags) & ecma167::icb::kAdTypeMask; }
    unsigned long lengthEA() const
    {
        return ecma167::u32(bytes, extended ? ecma167::efe::kLengthOfExtendedAttributes
                                            : ecma167::fe::kLengthOfExtendedAttributes);
    }
    unsigned long lengthAD() const
    {
        return ecma167::u32(bytes, extended ? ecma167::efe::kLengthOfAllocationDescriptors
                                            : ecma167::fe::kLengthOfAllocationDescriptors);
    }
    void setLengthAD(unsigned long v)
    {
        osSetDWORD(bytes + (extended ? ecma167::efe::kLengthOfAllocationDescriptors
                                     : ecma167::fe::kLengthOfAllocationDescriptors),
                   v);
    }
    // Offset of the allocation descriptors (or the embedded data) in the copy.
    unsigned long adOffset() const { return fixedSize() + lengthEA(); }
    unsigned char *adArea() const { return bytes + adOffset(); }
    unsigned long long informationLength() const { return ecma167::u64(bytes, ecma167::fe::kInformationLength); }
    const unsigned char *accessTime() const
    {
        return bytes + (extended ? ecma167::efe::kAccessTime : ecma167::fe::kAccessTime);
    }
    const unsigned char *modificationTime() const
    {
        return bytes + (extended ? ecma167::efe::kModificationTime : ecma167::fe::kModificationTime);
    }
    const unsigned char *attributeTime() const
    {
        return bytes + (extended ? ecma167::efe::kAttributeTime : ecma167::fe::kAttributeTime);
    }
};

// Size of an allocation descriptor of ICB type 0, 1, 2 (short, long, ext).
inline unsigned long descriptorSize(unsigned adType) { return ecma167::allocation::size(adType); }

// The whole extent length field (length and type) of a descriptor.
inline unsigned long descriptorWord(const unsigned char *ad)
{
    return ecma167::u32(ad, ecma167::allocation::kExtentLength);
}

// The length that a recorded descriptor contributes: an ext_ad's Recorded
// Length, else the Extent Length (low 30 bits in both cases).
inline unsigned long descriptorLength(const unsigned char *ad, unsigned adType)
{
    using namespace ecma167;
    return extent::length(
        u32(ad, adType == icb::kAdExtended ? extad::kRecordedLength : allocation::kExtentLength));
}

// The logical block a descriptor names: a short_ad's Extent Position, else
// the block of its lb_addr.
inline unsigned long descriptorBlock(const unsigned char *ad, unsigned adType)
{
    using namespace ecma167;
    return u32(ad, adType == icb::kAdShort  ? shortad::kExtentPosition
                   : adType == icb::kAdLong ? longad::kLogicalBlock
                                            : extad::kLogicalBlock);
}

// FID (4/14.4): 38 + L_IU + L_FI rounded up to a multiple of 4.
inline unsigned long fidPaddedLength(unsigned long lengthIU, unsigned long lengthFI)
{
    return (ecma167::fid::kHeaderSize + lengthIU + lengthFI + 3) & ~3ul;
}

// An ECMA-167 1/7.3 timestamp unpacked: type (bits 12-15 of Type and Time
// Zone), zone in minutes (bits 0-11, sign-extended from bit 11), then year to
// second as recorded; centiseconds and microseconds are dropped.
template <class Type, class Zone, class Year, class Byte>
inline void unpackTimestamp(const unsigned char *ts, Type &type, Zone &zone, Year &year, Byte &month, Byte &day,
                            Byte &hour, Byte &minute, Byte &second)
{
    const unsigned tz = ecma167::u16(ts, ecma167::timestamp::kTypeAndTimezone);
    type = static_cast<Type>(tz >> 12);
    const unsigned zone12 = tz & 0x0FFF;
    zone = static_cast<Zone>((zone12 & 0x800) ? static_cast<int>(zone12) - 0x1000 : static_cast<int>(zone12));
    year = static_cast<Year>(ecma167::u16(ts, ecma167::timestamp::kYear));
    month = ts[4];
    day = ts[5];
    hour = ts[6];
    minute = ts[7];
    second = ts[8];
}

// Open records: the handle is the record's address.
inline tagUDFS_FILE *fileRecord(unsigned long handle) { return reinterpret_cast<tagUDFS_FILE *>(handle); }
inline tagUDFS_DIR *dirRecord(unsigned long handle) { return reinterpret_cast<tagUDFS_DIR *>(handle); }

} // namespace dfs

#endif
