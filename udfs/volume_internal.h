// What the mount stages of a UDF volume share: the bounds on chains read from
// the medium, the release of the volume's descriptor state, the working
// descriptor buffer with its tag check, and the partition-map walk.
#ifndef DISCFS_UDFS_VOLUME_INTERNAL_H
#define DISCFS_UDFS_VOLUME_INTERNAL_H

#include <stdint.h>

#include <discfs/udfs.h>

#include "device/media_refusal.h"
#include "udfs/ecma167.h"
#include "udfs/helper_alloc.h"

namespace dfs {
namespace udf {

// ---- Bounds on chains and sizes read from the medium ----
constexpr unsigned kMaxVolumeDescriptorPointers = 64; // per pass of a volume descriptor sequence
constexpr unsigned kMaxFileSetNextExtents = 64;       // File Set Descriptor Next Extents
constexpr unsigned kMaxAedInARow = 16;                // Allocation Extent Descriptors without data between
constexpr unsigned kMaxAedPerWalk = 1024;             // Allocation Extent Descriptors in one walk
constexpr unsigned long kMaxLogicalBlockSize = 65536;
constexpr unsigned long kMaxLogicalVolumeDescriptor = 65536; // 440 + MT_L
constexpr unsigned long long kMaxVatBytes = 256ull << 20;
constexpr unsigned long kMaxSparingEntries = 65535;
// m_dwLastSector of a drive that reported no capacity: no sector is beyond it.
constexpr unsigned long kUnknownLastSector = 0xFFFFFFFF;

// ---- The in-memory VAT and sparing-table records ----
// VAT record: the entry count, then the VAT file as read, with its L_IU
// replaced by the count of 32-bit words and its reserved bytes by the index
// of the underlying partition's descriptor; entry i at 156 + 4 x (words + i).
namespace vatrec {
constexpr unsigned kEntryCount = 0;
constexpr unsigned kFile = 4;
constexpr unsigned kWords = 6;
constexpr unsigned kPartitionIndex = 154;
constexpr unsigned kEntries = 156;
constexpr unsigned kEntrySize = 4;
constexpr unsigned long kNoPartition = 0xFFFF;
constexpr unsigned long kUnmapped = 0xFFFFFFFF;
} // namespace vatrec
// Sparing-table record: Z, then the table as read, with its reserved bytes
// replaced by the map's Packet Length.
namespace sparerec {
constexpr unsigned kSize = 0;
constexpr unsigned kTable = 4;
constexpr unsigned kLength = 52;
constexpr unsigned kPacket = 54;
constexpr unsigned kEntries = 60;
} // namespace sparerec

// ---- Name character sets: m_dwCharSetMask has bit n set for CSn (ECMA-167 1/7.2.1) ----
constexpr unsigned long charsetMask(unsigned n) { return 1ul << n; }
// CS0 with the OSTA Compressed Unicode information (UDF 2.1.2).
constexpr unsigned long kMaskOstaCs0 = charsetMask(0) | charsetMask(1);
// Names are read as CS2 until a file set names its character set.
constexpr unsigned long kMaskBeforeFileSet = charsetMask(2);

// ---- Volume state ----
void releaseDescriptorSequenceState(CUdfsVol *vol);
void releaseFileSetState(CUdfsVol *vol);

// The Logical Volume Descriptor in use, or null when m_dwLogVolIndex names none.
tagLogicalVolDesc *logicalVolumeInUse(const CUdfsVol *vol);

// A logical block size the address translation can divide by: not 0, at
// least the device block, a multiple of it, at most 64 KiB.
bool logicalBlockSizeUsable(unsigned long L, unsigned long B);

inline unsigned long logicalBlockSize(const tagLogicalVolDesc *lvd)
{
    return ecma167::u32(lvd, ecma167::lvd::kLogicalBlockSize);
}

// ---- The working descriptor buffer ----
// A helper block whose length is known; every (re)allocation is zeroed so no
// field is ever taken from stale bytes after a short read.
class DescBuffer {
public:
    explicit DescBuffer(CUdfsHelper *helper) : block_(HelperAlloc{helper}), size_(0) {}
    bool resize(unsigned long bytes); // false when the allocation failed
    void clear();
    unsigned char *data() const { return block_.get(); }
    tagVolStructDesc *desc() const { return reinterpret_cast<tagVolStructDesc *>(block_.get()); }
    unsigned long size() const { return size_; }

private:
    HelperBlock<unsigned char> block_;
    unsigned long size_;
};

// Where a descriptor is read from: `sector` (and the sectors after it when the
// buffer is longer than one), or, when `extents` is not null, the start of a
// device extent list.
struct DescSource {
    unsigned long sector;
    tagExtentAd *extents;
    unsigned long extentCount;
};

// Reads the whole buffer from the source and tag-checks it at `location`,
// following the buffer-length protocol: when the check asks for more bytes the
// buffer grows to that length and is read and checked once more. Returns 0,
// the read status, 14, or the tag check's status (2, 3, 17, 19).
unsigned long readCheckedDescriptor(CUdfsVol *vol, DescBuffer &buf, const DescSource &from,
                                    unsigned long location);

// The tag check of a descriptor already read into `buf` from `from`, with the
// same growing and one re-read as readCheckedDescriptor.
unsigned long checkReadDescriptor(CUdfsVol *vol, DescBuffer &buf, const DescSource &from, unsigned long location);

// Reads the whole buffer from the source (zeroed first). Returns the read status.
unsigned long readDescriptor(CUdfsVol *vol, DescBuffer &buf, const DescSource &from);

// ---- Partition maps (ECMA-167 3/10.7, UDF 2.2.8 to 2.2.10) ----
enum class MapKind { Metadata, Virtual, Sparable };

// Walks the logical volume's map table (its first N_PM maps) in order and
// gives the first map for which `match(index, map, length)` holds, or null.
// The walk stops at a map shorter than 2 bytes or one that does not lie
// wholly inside MT_L.
template <typename Match>
const unsigned char *walkPartitionMaps(const tagLogicalVolDesc *lvd, Match match)
{
    if (!lvd)
        return nullptr;
    const unsigned char *d = reinterpret_cast<const unsigned char *>(lvd);
    const unsigned long tableLength = ecma167::u32(d, ecma167::lvd::kMapTableLength);
    const unsigned long maps = ecma167::u32(d, ecma167::lvd::kNumberOfPartitionMaps);
    unsigned long at = 0;
    for (unsigned long i = 0; i < maps && at + ecma167::pmap::kHeaderLength <= tableLength; ++i) {
        const unsigned char *m = d + ecma167::lvd::kPartitionMaps + at;
        const unsigned long length = m[ecma167::pmap::kLength];
        if (length < ecma167::pmap::kHeaderLength || at + length > tableLength)
            return nullptr;
        if (match(i, m, length))
            return m;
        at += length;
    }
    return nullptr;
}

// The first type 2 map of that kind in the logical volume's map table, or
// null.
const unsigned char *findPartitionMap(const tagLogicalVolDesc *lvd, MapKind kind);

// The index in m_ppPartDesc of the Partition Descriptor with that Partition
// Number, or -1.
long findPartitionDescriptor(const CUdfsVol *vol, unsigned partitionNumber);

// ---- Special partitions (metadata, VAT, sparing table) ----
// Each works on the logical volume in use with the working buffer of the
// descriptor sequence; 0 also when the volume has no such partition.
unsigned long setUpMetadataPartition(CUdfsVol *vol, DescBuffer &buf);
unsigned long setUpVirtualPartition(CUdfsVol *vol, DescBuffer &buf);
unsigned long setUpSparablePartition(CUdfsVol *vol, DescBuffer &buf);

} // namespace udf
} // namespace dfs

#endif
