// The volume descriptor sequence (ECMA-167 3/8.4): the Primary Volume, Logical
// Volume and NSR Partition Descriptors kept in the volume, the domain and
// revision gates before the special partitions, and the extent_ad mapping.
#include <stdint.h>
#include <string.h>

#include <discfs/udfs.h>

#include "udfs/volume_internal.h"

using namespace ecma167;
using namespace dfs;
using namespace dfs::udf;

namespace {

// The first pass reads at least 16 blocks of the sequence extent, the second
// its length.
constexpr unsigned long kMinSequenceBlocks = 16;
constexpr unsigned long kExtentBlocksOnly = 0;

bool nsrPartition(const unsigned char *pd)
{
    return (pd[pd::kContentsFlags] & pd::kContentsDirty) == 0 &&
           (memcmp(pd + pd::kContentsIdentifier, pd::kNSR03, pd::kContentsIdentifierLength) == 0 ||
            memcmp(pd + pd::kContentsIdentifier, pd::kNSR02, pd::kContentsIdentifierLength) == 0);
}

unsigned long mapTableLength(const void *lvd) { return u32(lvd, lvd::kMapTableLength); }

// A pass over the sequence: sector by sector from the extent's first sector,
// following Volume Descriptor Pointers (a bounded number of them).
class SequenceWalk {
public:
    SequenceWalk(CUdfsVol *vol, DescBuffer &buf) : vol_(vol), buf_(buf) {}

    // A pass over the sequence: `keep` sees every descriptor other than
    // pointers and the terminator. The extent covers at least `minBlocks`.
    template <class Keep> unsigned long pass(tagExtentAd *extent, unsigned long minBlocks, Keep keep)
    {
        unsigned long status = start(extent, minBlocks);
        if (status != DFS_OK)
            return status;
        while (more()) {
            status = read();
            if (status != DFS_OK)
                return status;
            const unsigned id = u16(buf_.data(), tag::kIdentifier);
            if (id == kTerminatingDescriptor)
                return DFS_OK;
            if (id == kVolumeDescriptorPointer) {
                bool ended = false;
                status = follow(&ended);
                if (status != DFS_OK || ended)
                    return status;
                continue;
            }
            status = keep(id);
            if (status != DFS_OK)
                return status;
            next();
        }
        return DFS_OK;
    }
    unsigned long sector() const { return static_cast<unsigned long>(s_); }

private:
    unsigned long start(tagExtentAd *extent, unsigned long minBlocks)
    {
        unsigned long first = 0, count = 0;
        const unsigned long status = vol_->GetPhysLoc(extent, &first, &count);
        if (status != DFS_OK)
            return status;
        if (count < minBlocks)
            count = minBlocks;
        s_ = first;
        end_ = static_cast<uint64_t>(first) + count;
        pointers_ = 0;
        return DFS_OK;
    }
    bool more() const { return s_ < end_; }
    unsigned long read() { return readCheckedDescriptor(vol_, buf_, DescSource{sector(), nullptr, 0}, sector()); }
    void next() { ++s_; }
    // A Volume Descriptor Pointer: continue at its next extent; `ended` when
    // that extent is empty.
    unsigned long follow(bool *ended)
    {
        tagExtentAd next;
        next.dwLength = u32(buf_.data(), vdp::kNextExtent);
        next.dwLocation = u32(buf_.data(), vdp::kNextExtent + extentad::kLocation);
        *ended = next.dwLength == 0;
        if (*ended)
            return DFS_OK;
        if (++pointers_ > kMaxVolumeDescriptorPointers)
            return dfs::refuseMedium(DFS_UNUSABLE);
        unsigned long first = 0, count = 0;
        const unsigned long status = vol_->GetPhysLoc(&next, &first, &count);
        if (status != DFS_OK)
            return status;
        s_ = first;
        end_ = static_cast<uint64_t>(first) + count;
        return DFS_OK;
    }

    CUdfsVol *vol_;
    DescBuffer &buf_;
    uint64_t s_ = 0, end_ = 0;
    unsigned pointers_ = 0;
};

unsigned long keepPrimary(CUdfsVol *vol, const unsigned char *d)
{
    if (u16(d, pvd::kInterchangeLevel) > pvd::kMaxInterchangeLevel)
        return dfs::refuseMedium(DFS_BAD_VOLUME);
    CUdfsHelper *h = vol->m_pHelper;
    if (!vol->m_pPVD) {
        vol->m_pPVD = static_cast<unsigned char *>(h->Malloc(pvd::kSize));
        if (!vol->m_pPVD)
            return DFS_NO_MEMORY;
        memcpy(vol->m_pPVD, d, pvd::kSize);
        return DFS_OK;
    }
    const unsigned char *k = vol->m_pPVD;
    if (memcmp(k + pvd::kVolumeIdentifier, d + pvd::kVolumeIdentifier, pvd::kVolumeIdentifierLength) != 0 ||
        memcmp(k + pvd::kVolumeSetIdentifier, d + pvd::kVolumeSetIdentifier, pvd::kVolumeSetIdentifierLength) != 0 ||
        memcmp(k + pvd::kDescriptorCharset, d + pvd::kDescriptorCharset, kCharspecLength) != 0)
        return dfs::refuseMedium(DFS_BAD_VOLUME);
    if (u32(d, pvd::kSequenceNumber) > u32(k, pvd::kSequenceNumber))
        memcpy(vol->m_pPVD, d, pvd::kSize);
    return DFS_OK;
}

unsigned long keepLogicalVolume(CUdfsVol *vol, SequenceWalk &walk, DescBuffer &buf)
{
    const unsigned long mtl = mapTableLength(buf.data());
    const uint64_t size = static_cast<uint64_t>(lvd::kFixedSize) + mtl;
    if (size > kMaxLogicalVolumeDescriptor)
        return dfs::refuseMedium(DFS_UNUSABLE);
    const unsigned long bytes = static_cast<unsigned long>(size);
    if (buf.size() < bytes) {
        if (!buf.resize(bytes))
            return DFS_NO_MEMORY;
        const unsigned long status = readDescriptor(vol, buf, DescSource{walk.sector(), nullptr, 0});
        if (status != DFS_OK)
            return status;
        // A drive that answers differently the second time.
        if (mapTableLength(buf.data()) != mtl)
            return dfs::refuseMedium(DFS_UNUSABLE);
    }
    const unsigned char *d = buf.data();
    CUdfsHelper *h = vol->m_pHelper;
    for (unsigned long i = 0; i < vol->m_dwLogVolDescN; ++i) {
        unsigned char *k = reinterpret_cast<unsigned char *>(vol->m_ppLogVolDesc[i]);
        if (memcmp(k + lvd::kLogicalVolumeIdentifier, d + lvd::kLogicalVolumeIdentifier,
                   lvd::kLogicalVolumeIdentifierLength) != 0 ||
            memcmp(k + lvd::kDescriptorCharset, d + lvd::kDescriptorCharset, kCharspecLength) != 0)
            continue;
        if (u32(d, lvd::kSequenceNumber) <= u32(k, lvd::kSequenceNumber))
            return DFS_OK;
        if (mtl > mapTableLength(k)) {
            unsigned char *grown = static_cast<unsigned char *>(h->Malloc(bytes));
            if (!grown)
                return DFS_NO_MEMORY;
            h->Free(k);
            k = grown;
            vol->m_ppLogVolDesc[i] = reinterpret_cast<tagLogicalVolDesc *>(k);
        }
        memcpy(k, d, bytes);
        return DFS_OK;
    }
    HelperBlock<unsigned char> copy(HelperAlloc{h});
    if (!copy.allocate(bytes))
        return DFS_NO_MEMORY;
    memcpy(copy.get(), d, bytes);
    const unsigned long n = vol->m_dwLogVolDescN;
    tagLogicalVolDesc **array = static_cast<tagLogicalVolDesc **>(h->Malloc((n + 1) * sizeof(tagLogicalVolDesc *)));
    if (!array)
        return DFS_NO_MEMORY;
    for (unsigned long i = 0; i < n; ++i)
        array[i] = vol->m_ppLogVolDesc[i];
    array[n] = reinterpret_cast<tagLogicalVolDesc *>(copy.release());
    h->Free(vol->m_ppLogVolDesc);
    vol->m_ppLogVolDesc = array;
    vol->m_dwLogVolDescN = n + 1;
    return DFS_OK;
}

unsigned long keepPartition(CUdfsVol *vol, const unsigned char *d, unsigned long room)
{
    const unsigned number = u16(d, pd::kPartitionNumber);
    for (unsigned long i = 0; i < vol->m_dwPartDescN; ++i) {
        unsigned char *k = vol->m_ppPartDesc[i];
        if (u16(k, pd::kPartitionNumber) != number)
            continue;
        if (u32(d, pd::kSequenceNumber) > u32(k, pd::kSequenceNumber))
            memcpy(k, d, pd::kSize);
        return DFS_OK;
    }
    // More descriptors than the first pass counted: the drive answered
    // differently; the array has no room for them.
    if (vol->m_dwPartDescN >= room)
        return DFS_OK;
    unsigned char *k = static_cast<unsigned char *>(vol->m_pHelper->Malloc(pd::kSize));
    if (!k)
        return DFS_NO_MEMORY;
    memcpy(k, d, pd::kSize);
    vol->m_ppPartDesc[vol->m_dwPartDescN++] = k;
    return DFS_OK;
}

// UDF 1.50 introduced the sparable map, with the sparing table that 2.00
// keeps. Volumes of that revision were long read without it, so a table that
// cannot be read or is malformed leaves the partition read in place instead
// of refusing the volume; only a failed allocation ends the mount.
unsigned long setUpUdf150Sparing(CUdfsVol *vol, DescBuffer &buf)
{
    const unsigned long status = setUpSparablePartition(vol, buf);
    return status == DFS_NO_MEMORY ? status : static_cast<unsigned long>(DFS_OK);
}

// The first pass: keeps the Primary and Logical Volume Descriptors and
// counts the NSR Partition Descriptors into m_dwPartDescN. A sequence needs
// all three.
unsigned long keepVolumeDescriptors(CUdfsVol *vol, SequenceWalk &walk, DescBuffer &buf, tagExtentAd *extent)
{
    const unsigned long status = walk.pass(extent, kMinSequenceBlocks, [&](unsigned id) -> unsigned long {
        if (id == kPrimaryVolumeDescriptor)
            return keepPrimary(vol, buf.data());
        if (id == kLogicalVolumeDescriptor)
            return keepLogicalVolume(vol, walk, buf);
        if (id == kPartitionDescriptor && nsrPartition(buf.data()))
            ++vol->m_dwPartDescN;
        return DFS_OK;
    });
    if (status != DFS_OK)
        return status;
    if (!vol->m_pPVD || !vol->m_ppLogVolDesc || vol->m_dwPartDescN == 0)
        return dfs::refuseMedium(DFS_UNUSABLE);
    return DFS_OK;
}

// The second pass: keeps the NSR Partition Descriptors in an array of the
// size the first pass counted.
unsigned long keepPartitions(CUdfsVol *vol, SequenceWalk &walk, DescBuffer &buf, tagExtentAd *extent)
{
    const unsigned long room = vol->m_dwPartDescN;
    vol->m_ppPartDesc = static_cast<unsigned char **>(vol->m_pHelper->Malloc(room * sizeof(unsigned char *)));
    vol->m_dwPartDescN = 0;
    if (!vol->m_ppPartDesc)
        return DFS_NO_MEMORY;
    memset(vol->m_ppPartDesc, 0, room * sizeof(unsigned char *));
    const unsigned long status = walk.pass(extent, kExtentBlocksOnly, [&](unsigned id) -> unsigned long {
        if (id == kPartitionDescriptor && nsrPartition(buf.data()))
            return keepPartition(vol, buf.data(), room);
        return DFS_OK;
    });
    if (status != DFS_OK)
        return status;
    // A drive that answered the first pass and not the second.
    if (vol->m_dwPartDescN == 0)
        return dfs::refuseMedium(DFS_UNUSABLE);
    return DFS_OK;
}

bool ostaDomain(const tagLogicalVolDesc *lv)
{
    return memcmp(reinterpret_cast<const unsigned char *>(lv) + lvd::kDomainIdentifier, OSTA_DomainID,
                  sizeof OSTA_DomainID) == 0;
}

// The special partitions by domain revision: metadata from 2.50 on a volume
// of one partition, virtual and sparable from 2.00, sparable alone at 1.50.
unsigned long setUpRevisionPartitions(CUdfsVol *vol, DescBuffer &buf, const tagLogicalVolDesc *lv)
{
    const unsigned revisionLow = u8(lv, lvd::kDomainRevisionLow);
    const unsigned revisionHigh = u8(lv, lvd::kDomainRevisionHigh);
    unsigned long status = DFS_OK;
    if (revisionLow >= lvd::kRevisionLow50 && revisionHigh >= lvd::kRevisionHigh2 && vol->m_dwPartDescN == 1) {
        status = setUpMetadataPartition(vol, buf);
        if (status != DFS_OK)
            return status;
    }
    if (revisionHigh >= lvd::kRevisionHigh2) {
        status = setUpVirtualPartition(vol, buf);
        if (status != DFS_OK)
            return status;
        return setUpSparablePartition(vol, buf);
    }
    if (revisionHigh == lvd::kRevisionHigh1 && revisionLow >= lvd::kRevisionLow50)
        return setUpUdf150Sparing(vol, buf);
    return DFS_OK;
}

// The logical volume in use: its block size must suit the medium; outside
// the OSTA domain only the physical partitions are served.
unsigned long setUpLogicalVolume(CUdfsVol *vol, DescBuffer &buf)
{
    const tagLogicalVolDesc *lv = logicalVolumeInUse(vol);
    if (!lv)
        return DFS_NOT_READY;
    if (!logicalBlockSizeUsable(logicalBlockSize(lv), vol->m_dwBlockSize))
        return dfs::refuseMedium(DFS_UNUSABLE);
    if (!ostaDomain(lv))
        return DFS_OK;
    return setUpRevisionPartitions(vol, buf, lv);
}

} // namespace

// Maps a volume-space extent to its first sector and its sector count.
// Returns 0, 15 (beyond m_dwLastSector) or 18 (null extent, no geometry).
unsigned long CUdfsVol::GetPhysLoc(tagExtentAd *extent, unsigned long *sector, unsigned long *count)
{
    if (!extent || m_dwBlockSize == 0 || m_dwLastSector == 0)
        return DFS_NOT_READY;
    uint64_t blocks = 0;
    if (count) {
        blocks = (static_cast<uint64_t>(extent->dwLength) + m_dwBlockSize - 1) / m_dwBlockSize;
        *count = static_cast<unsigned long>(blocks);
    }
    if (!sector)
        return DFS_OK;
    *sector = extent->dwLocation;
    if (extent->dwLocation > m_dwLastSector)
        return dfs::refuseMedium(DFS_UNUSABLE);
    if (count && extent->dwLocation + blocks > m_dwLastSector)
        return dfs::refuseMedium(DFS_UNUSABLE);
    return DFS_OK;
}

// Reads one volume descriptor sequence into the volume and sets up the
// special partitions of the logical volume in use. Returns 0; 2 (interchange
// level above 2, a second Primary Volume Descriptor of another identity, a
// tag version); 3, 17, 19 (tag check); 13; 14; 15 (an extent beyond the
// medium, no primary, logical volume or NSR partition descriptor, a logical
// block size that cannot be used, a special partition that cannot be set up);
// 16; 18 (no helper, extent length 0, the logical volume index names none).
unsigned long CUdfsVol::ParseVDSequence(tagExtentAd *extent)
{
    if (!m_pHelper || !extent || extent->dwLength == 0)
        return DFS_NOT_READY;
    // The first pass counts partitions into m_dwPartDescN: no older array
    // may stand beside that count.
    releaseDescriptorSequenceState(this);
    DescBuffer buf(m_pHelper);
    if (!buf.resize(m_dwBlockSize < pvd::kSize ? pvd::kSize : m_dwBlockSize))
        return DFS_NO_MEMORY;
    SequenceWalk walk(this, buf);
    unsigned long status = keepVolumeDescriptors(this, walk, buf, extent);
    if (status != DFS_OK)
        return status;
    status = keepPartitions(this, walk, buf, extent);
    if (status != DFS_OK)
        return status;
    return setUpLogicalVolume(this, buf);
}
