// Address translation (ECMA-167 4/14.14 allocation descriptors to device
// extents): the extent list, the dispatcher that decides which partition
// kind serves a reference, and the exported GetPhysLoc adapters over it. The
// kinds themselves are in partition_physical.cpp, partition_sparable.cpp,
// partition_virtual.cpp and partition_metadata.cpp.
#include <stdint.h>

#include <discfs/udfs.h>

#include "udfs/translation.h"

using namespace ecma167;

namespace dfs {
namespace udf {

namespace {

constexpr uint64_t kLastLba = 0xFFFFFFFFull;
constexpr uint64_t kMaxExtents = 0x0FFFFFFF;

// The device blocks that `length` bytes take.
unsigned long sectorCount(unsigned long length, const Geometry &g)
{
    return static_cast<unsigned long>((static_cast<uint64_t>(length) + g.B - 1) / g.B);
}

} // namespace

// ---- ExtentList ----

bool ExtentList::reserve(uint64_t n)
{
    if (n == 0 || n > kMaxExtents)
        return false;
    room_ = static_cast<unsigned long>(n);
    count_ = 0;
    return block_.allocate(room_ * sizeof(tagExtentAd));
}

bool ExtentList::append(unsigned long length, uint64_t location)
{
    if (count_ >= room_ || location > kLastLba)
        return false;
    block_.get()[count_].dwLength = length;
    block_.get()[count_].dwLocation = static_cast<unsigned long>(location);
    ++count_;
    return true;
}

tagExtentAd *ExtentList::release()
{
    room_ = count_ = 0;
    return block_.release();
}

// ---- The request ----

BlockRange rangeOf(const unsigned char *ad, unsigned adType, unsigned shortRef)
{
    switch (adType) {
    case icb::kAdShort:
        return BlockRange{extent::length(u32(ad, shortad::kExtentLength)), u32(ad, shortad::kExtentPosition),
                          shortRef};
    case icb::kAdExtended:
        // The recorded length: the bytes of the extent that hold data.
        return BlockRange{extent::length(u32(ad, extad::kRecordedLength)), u32(ad, extad::kLogicalBlock),
                          u16(ad, extad::kPartitionReference)};
    default:
        return BlockRange{extent::length(u32(ad, longad::kExtentLength)), u32(ad, longad::kLogicalBlock),
                          u16(ad, longad::kPartitionReference)};
    }
}

Geometry geometryOf(const CUdfsVol *vol, const tagLogicalVolDesc *lvd)
{
    Geometry g{DFS_NOT_READY, vol->m_dwBlockSize, 0, vol->m_pHelper};
    if (!lvd) {
        lvd = logicalVolumeInUse(vol);
        if (!lvd)
            return g;
    }
    if (g.B == 0 || vol->m_dwLastSector == 0 || !vol->m_ppPartDesc)
        return g;
    g.L = logicalBlockSize(lvd);
    if (!logicalBlockSizeUsable(g.L, g.B)) {
        g.status = dfs::refuseMedium(DFS_UNUSABLE);
        return g;
    }
    if (g.helper)
        g.status = DFS_OK;
    return g;
}

// ---- The dispatcher ----

// The rule the mount's tables set: with a metadata file loaded, every
// reference but 0 names the metadata partition; otherwise a reference that
// resolves to a kept Partition Descriptor is that partition, and any other is
// a block of the virtual partition, mapped through the VAT.
Place locate(const CUdfsVol *vol, const BlockRange &r)
{
    if (vol->m_pMetaADs && r.ref != 0)
        return locateMetadata(vol, r);
    const long index = findReferencedPartition(vol, r.ref);
    if (index < 0)
        return locateVirtual(vol, r);
    return Place{DFS_OK, false, static_cast<unsigned long>(index), r.block};
}

// A partition block is read through the sparing table whenever one was
// loaded, whichever reference led to it.
Translation mapPlace(const CUdfsVol *vol, const Geometry &g, const Place &at, unsigned long length)
{
    if (at.metadata)
        return mapMetadata(vol, g, at.block, length);
    const unsigned long S = u32(vol->m_ppPartDesc[at.partition], pd::kStartingLocation);
    if (vol->m_pSparingTable)
        return mapSparable(vol, g, S, at.block, length);
    return mapPhysical(g, S, at.block, length);
}

Translation translate(const CUdfsVol *vol, const Geometry &g, const BlockRange &r)
{
    const Place at = locate(vol, r);
    if (at.status != DFS_OK)
        return failure(g, at.status);
    Translation t = mapPlace(vol, g, at, r.length);
    if (t.status != DFS_OK)
        return failure(g, t.status);
    t.sectors = sectorCount(r.length, g);
    return t;
}

Translation translate(const CUdfsVol *vol, const BlockRange &r, const tagLogicalVolDesc *lvd)
{
    const Geometry g = geometryOf(vol, lvd);
    if (g.status != DFS_OK)
        return failure(g, g.status);
    return translate(vol, g, r);
}

unsigned long firstExtentOnMedium(const CUdfsVol *vol, const Translation &t)
{
    if (t.extents.count() != 0 &&
        t.extents.data()[0].dwLocation + static_cast<uint64_t>(t.sectors) > vol->m_dwLastSector)
        return dfs::refuseMedium(DFS_UNUSABLE);
    return DFS_OK;
}

unsigned long translateInto(CUdfsVol &vol, const unsigned char *ad, unsigned adType, unsigned short partRef,
                            HelperBlock<tagExtentAd> &extents, unsigned long &extentN)
{
    const Geometry g = geometryOf(&vol, nullptr);
    if (g.status != DFS_OK)
        return g.status;
    // The old list goes before the new one is allocated.
    extents.reset();
    extentN = 0;
    Translation t = translate(&vol, g, rangeOf(ad, adType, partRef));
    if (t.status != DFS_OK)
        return t.status;
    extentN = t.extents.count();
    extents.reset(t.extents.release());
    return DFS_OK;
}

} // namespace udf
} // namespace dfs

namespace {

using namespace dfs::udf;

// The caller's list protocol: a list passed in is released once the request
// can be served, the new one is handed over (kept with 15 from the check
// that the first extent lies on the medium), and without a list only the
// partition is resolved.
unsigned long translateForCaller(CUdfsVol *vol, const void *ad, unsigned adType, unsigned shortRef,
                                 tagExtentAd **ppExtents, unsigned long *pdwExtentN, unsigned long *pdwSectors,
                                 tagLogicalVolDesc *lvd)
{
    if ((!lvd && !logicalVolumeInUse(vol)) || !ad || (ppExtents && !pdwExtentN))
        return DFS_NOT_READY;
    const BlockRange r = rangeOf(static_cast<const unsigned char *>(ad), adType, shortRef);
    const Geometry g = geometryOf(vol, lvd);
    if (g.status != DFS_OK)
        return g.status;
    if (pdwSectors)
        *pdwSectors = sectorCount(r.length, g);
    if (!ppExtents)
        return locate(vol, r).status;
    g.helper->Free(*ppExtents);
    *ppExtents = nullptr;
    *pdwExtentN = 0;

    Translation t = translate(vol, g, r);
    if (t.status != DFS_OK)
        return t.status;
    const unsigned long status = pdwSectors ? firstExtentOnMedium(vol, t) : static_cast<unsigned long>(DFS_OK);
    *pdwExtentN = t.extents.count();
    *ppExtents = t.extents.release();
    return status;
}

} // namespace

// The three overloads below translate a short_ad (partition reference given
// by the caller), a long_ad or an ext_ad (recorded length) into a heap list of
// device extents owned by the caller, released when passed in again. They
// return 0; 14; 15 (a virtual block outside the VAT, a range outside the
// metadata file or the first partition, a first extent ending past the last
// sector, a logical block size that cannot be used, a sparable mapping
// beyond its working room); 18 (a null argument, no geometry, no partition
// descriptors or logical volume, an unresolvable partition reference, a VAT
// entry 0xFFFFFFFF, a VAT without its partition). With 15 from the final
// range check the list is kept for the caller to release.
unsigned long CUdfsVol::GetPhysLoc(tagShortAd *ad, tagExtentAd **ppExtents, unsigned long *pdwExtentN,
                                   unsigned long *pdwSectors, tagLogicalVolDesc *pLogVolDesc,
                                   unsigned short wPartRefNum)
{
    return translateForCaller(this, ad, ecma167::icb::kAdShort, wPartRefNum, ppExtents, pdwExtentN, pdwSectors,
                              pLogVolDesc);
}

unsigned long CUdfsVol::GetPhysLoc(tagLongAd *ad, tagExtentAd **ppExtents, unsigned long *pdwExtentN,
                                   unsigned long *pdwSectors, tagLogicalVolDesc *pLogVolDesc)
{
    return translateForCaller(this, ad, ecma167::icb::kAdLong, 0, ppExtents, pdwExtentN, pdwSectors, pLogVolDesc);
}

unsigned long CUdfsVol::GetPhysLoc(tagExtAd *ad, tagExtentAd **ppExtents, unsigned long *pdwExtentN,
                                   unsigned long *pdwSectors, tagLogicalVolDesc *pLogVolDesc)
{
    return translateForCaller(this, ad, ecma167::icb::kAdExtended, 0, ppExtents, pdwExtentN, pdwSectors,
                              pLogVolDesc);
}
