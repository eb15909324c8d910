// Address translation (ECMA-167 4/14.14 allocation descriptors to device
// extents) through physical, metadata (UDF 2.2.10), virtual (UDF 2.2.11 VAT)
// and sparable (UDF 2.2.12 sparing table) partitions.
#include <stdint.h>
#include <string.h>

#include <discfs/udfs.h>

#include "udfs/volume_internal.h"

using namespace ecma167;
using namespace dfs;
using namespace dfs::udf;

namespace dfs {
namespace udf {

long findPartitionDescriptor(const CUdfsVol *vol, unsigned partitionNumber)
{
    if (!vol->m_ppPartDesc)
        return -1;
    for (unsigned long i = 0; i < vol->m_dwPartDescN; ++i) {
        const unsigned char *pd = vol->m_ppPartDesc[i];
        if (pd && u16(pd, pd::kPartitionNumber) == partitionNumber)
            return static_cast<long>(i);
    }
    return -1;
}

} // namespace udf
} // namespace dfs

namespace {

constexpr uint64_t kLastLba = 0xFFFFFFFFull;


struct Request {
    unsigned long length; // bytes, low 30 bits of the descriptor's length field
    uint64_t block;       // logical block number t
    unsigned ref;         // partition reference number R
};

// A growing list of device extents with a fixed capacity.
class ExtentList {
public:
    ExtentList(CUdfsHelper *h) : block_(HelperAlloc{h}) {}
    bool reserve(uint64_t n)
    {
        if (n == 0 || n > 0x0FFFFFFF)
            return false;
        room_ = static_cast<unsigned long>(n);
        return block_.allocate(room_ * sizeof(tagExtentAd));
    }
    bool append(unsigned long length, uint64_t location)
    {
        if (count_ >= room_ || location > kLastLba)
            return false;
        block_.get()[count_].dwLength = length;
        block_.get()[count_].dwLocation = static_cast<unsigned long>(location);
        ++count_;
        return true;
    }
    unsigned long count() const { return count_; }
    tagExtentAd *data() const { return block_.get(); }
    tagExtentAd *release() { return block_.release(); }

private:
    HelperBlock<tagExtentAd> block_;
    unsigned long room_ = 0, count_ = 0;
};

// floor(b x L / B) + S, in 64 bits.
uint64_t sectorOf(uint64_t b, unsigned long L, unsigned long B, unsigned long S)
{
    return b * L / B + S;
}

unsigned long translate(CUdfsVol *vol, const Request &rq, tagExtentAd **ppExtents, unsigned long *pdwExtentN,
                        unsigned long *pdwSectors, tagLogicalVolDesc *lvd)
{
    if (!lvd) {
        lvd = logicalVolumeInUse(vol);
        if (!lvd)
            return DFS_NOT_READY;
    }
    const unsigned long B = vol->m_dwBlockSize;
    if (B == 0 || vol->m_dwLastSector == 0 || (ppExtents && !pdwExtentN) || !vol->m_ppPartDesc)
        return DFS_NOT_READY;
    const unsigned long L = logicalBlockSize(lvd);
    if (!logicalBlockSizeUsable(L, B))
        return dfs::refuseMedium(DFS_UNUSABLE);
    CUdfsHelper *h = vol->m_pHelper;
    if (!h)
        return DFS_NOT_READY;

    const uint64_t sectors = (static_cast<uint64_t>(rq.length) + B - 1) / B;
    if (pdwSectors)
        *pdwSectors = static_cast<unsigned long>(sectors);
    if (ppExtents) {
        h->Free(*ppExtents);
        *ppExtents = nullptr;
        *pdwExtentN = 0;
    }

    ExtentList out(h);
    if (vol->m_pMetaADs && rq.ref != 0) {
        // The metadata partition: byte offset t x L in the metadata file,
        // whose short_ads name blocks of the first partition. A range that
        // crosses the end of one of its extents continues in the next.
        if (rq.ref != 1 || vol->m_dwPartDescN == 0 || !vol->m_ppPartDesc[0])
            return DFS_NOT_READY;
        if (!ppExtents)
            return DFS_OK;
        const unsigned char *pd = vol->m_ppPartDesc[0];
        const unsigned char *ads = reinterpret_cast<const unsigned char *>(vol->m_pMetaADs);
        uint64_t o = rq.block * L;
        unsigned long k = 0;
        for (; k < vol->m_dwMetaADN; ++k) {
            const unsigned long len = extent::length(u32(ads + 8 * k, 0));
            if (o < len)
                break;
            o -= len;
        }
        if (k == vol->m_dwMetaADN)
            return dfs::refuseMedium(DFS_UNUSABLE);
        // Count the pieces first, so the list is allocated once.
        unsigned long pieces = 0;
        {
            uint64_t left = rq.length, at = o;
            unsigned long j = k;
            do {
                if (j == vol->m_dwMetaADN)
                    return dfs::refuseMedium(DFS_UNUSABLE);
                const unsigned long len = extent::length(u32(ads + 8 * j, 0));
                const uint64_t n = left < len - at ? left : len - at;
                left -= n;
                at = 0;
                ++j;
                ++pieces;
            } while (left);
        }
        if (!out.reserve(pieces))
            return DFS_NO_MEMORY;
        uint64_t left = rq.length;
        do {
            const unsigned char *ad = ads + 8 * k;
            const unsigned long len = extent::length(u32(ad, 0));
            const uint64_t b = o / L + u32(ad, 4);
            uint64_t d = b * L / B;
            if (d >= u32(pd, pd::kLength))
                return dfs::refuseMedium(DFS_UNUSABLE);
            d += u32(pd, pd::kStartingLocation);
            if (d > vol->m_dwLastSector)
                return dfs::refuseMedium(DFS_UNUSABLE);
            const uint64_t n = left < len - o ? left : len - o;
            out.append(static_cast<unsigned long>(n), d);
            left -= n;
            o = 0;
            ++k;
        } while (left);
    } else {
        uint64_t t = rq.block;
        long index = findPartitionDescriptor(vol, rq.ref);
        if (index < 0) {
            // No partition of that number: the virtual partition, through the VAT.
            const unsigned char *vat = vol->m_pVAT;
            if (!vat || u32(vat, vatrec::kEntryCount) == 0)
                return DFS_NOT_READY;
            if (t >= u32(vat, vatrec::kEntryCount))
                return dfs::refuseMedium(DFS_UNUSABLE);
            const uint64_t at = vatrec::kEntries + 4 * (static_cast<uint64_t>(u16(vat, vatrec::kWords)) + t);
            t = u32(vat, static_cast<unsigned long>(at));
            if (t == vatrec::kUnmapped)
                return DFS_NOT_READY;
            const unsigned long underlying = u16(vat, vatrec::kPartitionIndex);
            if (underlying == vatrec::kNoPartition || underlying >= vol->m_dwPartDescN || !vol->m_ppPartDesc[underlying])
                return DFS_NOT_READY;
            index = static_cast<long>(underlying);
        }
        if (!ppExtents)
            return DFS_OK;
        const unsigned long S = u32(vol->m_ppPartDesc[index], pd::kStartingLocation);
        const unsigned char *st = vol->m_pSparingTable;
        if (!st) {
            if (!out.reserve(1))
                return DFS_NO_MEMORY;
            if (!out.append(rq.length, sectorOf(t, L, B, S)))
                return dfs::refuseMedium(DFS_UNUSABLE);
        } else {
            // Sparable partition: packets listed in the sparing table are read
            // from their replacement packets (Mapped Locations are device
            // blocks, used as they stand).
            if (rq.length == 0)
                return DFS_OK;
            const unsigned long P = u16(st, sparerec::kPacket);
            if (P == 0)
                return dfs::refuseMedium(DFS_UNUSABLE);
            ExtentList work(h);
            if (!work.reserve((2ull * rq.length / L) / P + 3))
                return DFS_NO_MEMORY;
            uint64_t n = rq.length;
            const unsigned long entries = u16(st, sparerec::kLength);
            for (unsigned long k = 0; k < entries && n; ++k) {
                const uint64_t O = u32(st, sparerec::kEntries + 8 * k);
                const uint64_t M = u32(st, sparerec::kEntries + 8 * k + 4);
                const uint64_t end = t + (n + L - 1) / L;
                if (!(O < end && t < O + P))
                    continue;
                if (t < O) {
                    const uint64_t bytes = (O - t) * L;
                    if (!work.append(static_cast<unsigned long>(bytes), sectorOf(t, L, B, S)))
                        return dfs::refuseMedium(DFS_UNUSABLE);
                    n -= bytes;
                    t = O;
                }
                if (O + P < t + (n + L - 1) / L) {
                    const uint64_t bytes = (O + P - t) * L;
                    if (!work.append(static_cast<unsigned long>(bytes), M + (t - O)))
                        return dfs::refuseMedium(DFS_UNUSABLE);
                    n -= bytes;
                    t = O + P;
                } else {
                    if (!work.append(static_cast<unsigned long>(n), M + (t - O)))
                        return dfs::refuseMedium(DFS_UNUSABLE);
                    n = 0;
                }
            }
            if (n && !work.append(static_cast<unsigned long>(n), sectorOf(t, L, B, S)))
                return dfs::refuseMedium(DFS_UNUSABLE);
            if (!out.reserve(work.count()))
                return DFS_NO_MEMORY;
            for (unsigned long i = 0; i < work.count(); ++i)
                out.append(work.data()[i].dwLength, work.data()[i].dwLocation);
        }
    }

    const unsigned long first = out.data()[0].dwLocation;
    *pdwExtentN = out.count();
    *ppExtents = out.release();
    if (pdwSectors && first + sectors > vol->m_dwLastSector)
        return dfs::refuseMedium(DFS_UNUSABLE);
    return DFS_OK;
}

unsigned long lengthOf(const unsigned char *field) { return extent::length(u32(field, 0)); }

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
    if (!pLogVolDesc && !logicalVolumeInUse(this))
        return DFS_NOT_READY;
    if (!ad)
        return DFS_NOT_READY;
    const Request rq{lengthOf(ad->abExtentLength), u32(ad->abExtentPosition, 0), wPartRefNum};
    return translate(this, rq, ppExtents, pdwExtentN, pdwSectors, pLogVolDesc);
}

unsigned long CUdfsVol::GetPhysLoc(tagLongAd *ad, tagExtentAd **ppExtents, unsigned long *pdwExtentN,
                                   unsigned long *pdwSectors, tagLogicalVolDesc *pLogVolDesc)
{
    if (!pLogVolDesc && !logicalVolumeInUse(this))
        return DFS_NOT_READY;
    if (!ad)
        return DFS_NOT_READY;
    const Request rq{lengthOf(ad->abExtentLength), u32(ad->abLogicalBlock, 0), u16(ad->abPartRef, 0)};
    return translate(this, rq, ppExtents, pdwExtentN, pdwSectors, pLogVolDesc);
}

unsigned long CUdfsVol::GetPhysLoc(tagExtAd *ad, tagExtentAd **ppExtents, unsigned long *pdwExtentN,
                                   unsigned long *pdwSectors, tagLogicalVolDesc *pLogVolDesc)
{
    if (!pLogVolDesc && !logicalVolumeInUse(this))
        return DFS_NOT_READY;
    if (!ad)
        return DFS_NOT_READY;
    const Request rq{lengthOf(ad->abRecordedLength), u32(ad->abLogicalBlock, 0), u16(ad->abPartRef, 0)};
    return translate(this, rq, ppExtents, pdwExtentN, pdwSectors, pLogVolDesc);
}
