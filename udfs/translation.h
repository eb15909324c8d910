// Address translation (ECMA-167 4/14.14 allocation descriptors to device
// extents): the extent list it returns, the request it takes, and one
// translator per partition kind under a small dispatcher.
#ifndef DISCFS_UDFS_TRANSLATION_H
#define DISCFS_UDFS_TRANSLATION_H

#include <stdint.h>

#include <discfs/udfs.h>

#include "udfs/volume_internal.h"

namespace dfs {
namespace udf {

// A list of device extents in one block of host memory, filled up to the
// room reserved for it. It owns the block; moving the list moves the block.
class ExtentList {
public:
    explicit ExtentList(CUdfsHelper *h) : block_(HelperAlloc{h}) {}
    // A list moved from is empty.
    ExtentList(ExtentList &&o) : block_(static_cast<HelperBlock<tagExtentAd> &&>(o.block_)), room_(o.room_), count_(o.count_)
    {
        o.room_ = o.count_ = 0;
    }
    ExtentList &operator=(ExtentList &&o)
    {
        if (this != &o) {
            block_ = static_cast<HelperBlock<tagExtentAd> &&>(o.block_);
            room_ = o.room_, count_ = o.count_;
            o.room_ = o.count_ = 0;
        }
        return *this;
    }
    // Allocates room for n extents (1 to 0x0FFFFFFF); false when n is out of
    // that range or the allocation failed.
    bool reserve(uint64_t n);
    // False when the room is used up or the location does not fit 32 bits.
    bool append(unsigned long length, uint64_t location);
    unsigned long count() const { return count_; }
    tagExtentAd *data() const { return block_.get(); }
    // Hands the block over to the caller, who releases it through the helper.
    tagExtentAd *release();

private:
    HelperBlock<tagExtentAd> block_;
    unsigned long room_ = 0, count_ = 0;
};

// A range of a partition: `length` bytes (the low 30 bits of a descriptor's
// length field) from logical block `block` of partition reference `ref`.
struct BlockRange {
    unsigned long length;
    uint64_t block;
    unsigned ref;
};

// The range an allocation descriptor of type `adType` (short, long or
// extended) names; short_ads take the reference given.
BlockRange rangeOf(const unsigned char *ad, unsigned adType, unsigned shortRef);

// What a translation needs from the volume: the device block B, the logical
// block L of the logical volume, and the helper the list is allocated from.
struct Geometry {
    unsigned long status; // 0, 15 (a logical block size that cannot be used) or 18
    unsigned long B, L;
    CUdfsHelper *helper;
};
// The geometry with `lvd` (null: the logical volume in use).
Geometry geometryOf(const CUdfsVol *vol, const tagLogicalVolDesc *lvd);

// The result of a translation: a status, the device extents (empty unless
// the status is 0) and the range's length in device blocks.
struct Translation {
    unsigned long status;
    ExtentList extents;
    unsigned long sectors;
};

// Translates a range with the geometry of `lvd` (null: the logical volume in
// use). Returns 0; 14; 15 (a virtual block outside the VAT, a range outside
// the metadata file or its partition, a device block beyond 32 bits, a
// logical block size that cannot be used, a sparable mapping beyond its
// working room); 18 (no geometry, no partition descriptors or logical
// volume, an unresolvable reference, an unmapped VAT entry, a VAT without
// its partition).
Translation translate(const CUdfsVol *vol, const BlockRange &r, const tagLogicalVolDesc *lvd = nullptr);
// The same with a geometry already taken (its status 0).
Translation translate(const CUdfsVol *vol, const Geometry &g, const BlockRange &r);

// A translation that failed with `status`: no extents.
inline Translation failure(const Geometry &g, unsigned long status)
{
    return Translation{status, ExtentList(g.helper), 0};
}

// 15 when the first extent of the list ends beyond the last sector, else 0.
unsigned long firstExtentOnMedium(const CUdfsVol *vol, const Translation &t);

// ---- The dispatcher's parts ----
// Where a range lies once its reference is resolved: the metadata file, or
// a logical block of a kept Partition Descriptor (index in m_ppPartDesc).
struct Place {
    unsigned long status;
    bool metadata;
    unsigned long partition;
    uint64_t block;
};
// Decides which partition serves a reference, from what the mount loaded.
Place locate(const CUdfsVol *vol, const BlockRange &r);
// The device extents of a located range.
Translation mapPlace(const CUdfsVol *vol, const Geometry &g, const Place &at, unsigned long length);

// ---- One translator per partition kind ----
// Physical (ECMA-167 3/10.5, 3/10.7.2): floor(t x L / B) + S.
long findReferencedPartition(const CUdfsVol *vol, unsigned ref);
Translation mapPhysical(const Geometry &g, unsigned long S, uint64_t t, unsigned long length);
// Sparable (UDF 2.2.12): physical, with the packets of the sparing table
// read from their replacement packets.
Translation mapSparable(const CUdfsVol *vol, const Geometry &g, unsigned long S, uint64_t t, unsigned long length);
// Virtual (UDF 2.2.11): a virtual block, through the VAT, to a block of the
// VAT's partition.
Place locateVirtual(const CUdfsVol *vol, const BlockRange &r);
// Metadata (UDF 2.2.10): blocks of the metadata file, on the first partition.
Place locateMetadata(const CUdfsVol *vol, const BlockRange &r);
Translation mapMetadata(const CUdfsVol *vol, const Geometry &g, uint64_t t, unsigned long length);

// floor(b x L / B) + S, in 64 bits.
inline uint64_t sectorOf(uint64_t b, const Geometry &g, unsigned long S) { return b * g.L / g.B + S; }

// Translates allocation descriptor `ad` of ICB type 0, 1 or 2 (short_ads of
// partition reference `partRef`) into `extents`, whose old list is released
// once the volume's geometry is known and before the new one is allocated.
unsigned long translateInto(CUdfsVol &vol, const unsigned char *ad, unsigned adType, unsigned short partRef,
                            HelperBlock<tagExtentAd> &extents, unsigned long &extentN);

} // namespace udf
} // namespace dfs

#endif
