// The File Set Descriptor sequence of a logical volume (ECMA-167 4/8.3.1,
// 4/14.1) and the character set of on-disc names it fixes.
#include <stdint.h>
#include <string.h>

#include <utility>

#include <discfs/udfs.h>

#include "udfs/translation.h"
#include "udfs/volume_internal.h"

using namespace ecma167;
using namespace dfs;
using namespace dfs::udf;

namespace {

// The device extents of the sequence still to read, with the read position at
// the front of the list.
struct ExtentCursor {
    explicit ExtentCursor(CUdfsHelper *h) : list(h) {}
    ExtentList list;
    unsigned long first = 0;

    tagExtentAd *front() const { return list.data() ? list.data() + first : nullptr; }
    unsigned long left() const { return list.count() - first; }

    // Moves the read position `bytes` on, dropping the extents used up.
    void advance(unsigned long bytes, unsigned long B)
    {
        while (bytes && first < list.count()) {
            tagExtentAd &e = list.data()[first];
            if (e.dwLength <= bytes) {
                bytes -= e.dwLength;
                ++first;
            } else {
                e.dwLength -= bytes;
                e.dwLocation += bytes / B;
                bytes = 0;
            }
        }
    }
};

// Puts the device extents of a long_ad, whose first extent must lie on the
// medium, into the cursor (the previous list released first) and their
// length in device blocks into `sectors`.
unsigned long mapLongAd(CUdfsVol *vol, const unsigned char *ad, const tagLogicalVolDesc *lvd, ExtentCursor &cur,
                        unsigned long *sectors)
{
    cur.list = ExtentList(vol->m_pHelper);
    cur.first = 0;
    Translation t = translate(vol, rangeOf(ad, icb::kAdLong, 0), lvd);
    if (t.status != DFS_OK)
        return t.status;
    *sectors = t.sectors;
    const unsigned long status = firstExtentOnMedium(vol, t);
    if (status == DFS_OK)
        cur.list = std::move(t.extents);
    return status;
}

unsigned long keepFileSet(CUdfsVol *vol, const unsigned char *d)
{
    const unsigned long number = u32(d, fsd::kFileSetNumber);
    for (unsigned long i = 0; i < vol->m_dwFileSetDescN; ++i) {
        unsigned char *k = vol->m_ppFileSetDesc[i];
        if (u32(k, fsd::kFileSetNumber) != number)
            continue;
        if (u32(d, fsd::kFileSetDescriptorNumber) > u32(k, fsd::kFileSetDescriptorNumber))
            memcpy(k, d, fsd::kSize);
        return DFS_OK;
    }
    CUdfsHelper *h = vol->m_pHelper;
    HelperBlock<unsigned char> copy(HelperAlloc{h});
    if (!copy.allocate(fsd::kSize))
        return DFS_NO_MEMORY;
    memcpy(copy.get(), d, fsd::kSize);
    const unsigned long n = vol->m_dwFileSetDescN;
    unsigned char **array = static_cast<unsigned char **>(h->Malloc((n + 1) * sizeof(unsigned char *)));
    if (!array)
        return DFS_NO_MEMORY;
    for (unsigned long i = 0; i < n; ++i)
        array[i] = vol->m_ppFileSetDesc[i];
    array[n] = copy.release();
    h->Free(vol->m_ppFileSetDesc);
    vol->m_ppFileSetDesc = array;
    vol->m_dwFileSetDescN = n + 1;
    return DFS_OK;
}

} // namespace

// Reads the File Set Descriptors of `lvd` into m_ppFileSetDesc and sets
// m_dwCharSetMask from the first. Returns 0; 2, 3, 17, 19 (tag check); 13;
// 14; 15 (no File Set Descriptor before the sequence ends, a logical block
// size that cannot be used, more Next Extents than followed); 18 (no helper,
// null lvd, a partition reference that cannot be resolved).
unsigned long CUdfsVol::ParseFSDSequence(tagLogicalVolDesc *lvd)
{
    if (!m_pHelper || !lvd)
        return DFS_NOT_READY;
    const unsigned long L = logicalBlockSize(lvd);
    if (!logicalBlockSizeUsable(L, m_dwBlockSize))
        return dfs::refuseMedium(DFS_UNUSABLE);
    DescBuffer buf(m_pHelper);
    if (!buf.resize(m_dwBlockSize < fsd::kSize ? fsd::kSize : m_dwBlockSize))
        return DFS_NO_MEMORY;

    ExtentCursor cur(m_pHelper);
    const unsigned char *contents = reinterpret_cast<const unsigned char *>(lvd) + lvd::kContentsUse;
    unsigned long N = 0;
    unsigned long status = mapLongAd(this, contents, lvd, cur, &N);
    if (status != DFS_OK)
        return status;
    unsigned long E = u32(contents, longad::kLogicalBlock);
    const unsigned long R = L / m_dwBlockSize;
    uint64_t consumed = 0;
    unsigned nextExtents = 0;

    while (consumed < N && cur.left() != 0) {
        status = readCheckedDescriptor(this, buf, DescSource{0, cur.front(), cur.left()}, E);
        if (status != DFS_OK)
            return status;
        const unsigned char *d = buf.data();
        if (u16(d, tag::kIdentifier) != kFileSetDescriptor)
            break;
        if (extent::length(u32(d, fsd::kNextExtent)) != 0) {
            if (++nextExtents > kMaxFileSetNextExtents)
                return dfs::refuseMedium(DFS_UNUSABLE);
            unsigned char next[longad::kSize];
            memcpy(next, d + fsd::kNextExtent, sizeof next);
            status = mapLongAd(this, next, lvd, cur, &N);
            if (status != DFS_OK)
                return status;
            E = u32(next, longad::kLogicalBlock);
            consumed = 0;
            continue;
        }
        status = keepFileSet(this, d);
        if (status != DFS_OK)
            return status;
        consumed += R;
        ++E;
        cur.advance(R * m_dwBlockSize, m_dwBlockSize);
    }
    if (m_dwFileSetDescN == 0)
        return dfs::refuseMedium(DFS_UNUSABLE);

    const unsigned char *first = m_ppFileSetDesc[0];
    m_dwCharSetMask = charsetMask(first[fsd::kCharsetType] % 32);
    if (m_dwCharSetMask == charsetMask(0) &&
        memcmp(first + fsd::kCharsetInformation, OSTA_CS0_Charspec, sizeof OSTA_CS0_Charspec) == 0)
        m_dwCharSetMask = kMaskOstaCs0;
    return DFS_OK;
}
