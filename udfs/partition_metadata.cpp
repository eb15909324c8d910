// Metadata partitions (UDF 2.2.10): logical block t is byte t x L of the
// metadata file, whose short_ads name blocks of the first partition; a range
// that crosses the end of one of its extents continues in the next.
#include <stdint.h>

#include <discfs/udfs.h>

#include "udfs/translation.h"

using namespace ecma167;

namespace dfs {
namespace udf {

namespace {

// The partition reference the mount gives the metadata partition's map.
constexpr unsigned kMetadataReference = 1;

const unsigned char *metadataAd(const CUdfsVol *vol, unsigned long k)
{
    return reinterpret_cast<const unsigned char *>(vol->m_pMetaADs) + shortad::kSize * k;
}

unsigned long metadataExtentLength(const CUdfsVol *vol, unsigned long k)
{
    return extent::length(u32(metadataAd(vol, k), shortad::kExtentLength));
}

// The metadata extent that holds byte `o` of the file, with `o` made
// relative to it; m_dwMetaADN when the file is shorter.
unsigned long extentHolding(const CUdfsVol *vol, uint64_t &o)
{
    unsigned long k = 0;
    for (; k < vol->m_dwMetaADN; ++k) {
        const unsigned long len = metadataExtentLength(vol, k);
        if (o < len)
            break;
        o -= len;
    }
    return k;
}

// The pieces a range of `left` bytes from byte `at` of extent k takes, or 0
// when it runs past the last extent.
unsigned long piecesOf(const CUdfsVol *vol, unsigned long k, uint64_t at, uint64_t left)
{
    unsigned long pieces = 0;
    do {
        if (k == vol->m_dwMetaADN)
            return 0;
        const unsigned long len = metadataExtentLength(vol, k);
        left -= left < len - at ? left : len - at;
        at = 0;
        ++k;
        ++pieces;
    } while (left);
    return pieces;
}

} // namespace

// Only reference 1 names the metadata partition, and it lies on the first
// partition descriptor.
Place locateMetadata(const CUdfsVol *vol, const BlockRange &r)
{
    if (r.ref != kMetadataReference || vol->m_dwPartDescN == 0 || !vol->m_ppPartDesc[0])
        return Place{DFS_NOT_READY, true, 0, 0};
    return Place{DFS_OK, true, 0, r.block};
}

Translation mapMetadata(const CUdfsVol *vol, const Geometry &g, uint64_t t, unsigned long length)
{
    const unsigned char *pd = vol->m_ppPartDesc[0];
    uint64_t o = t * g.L;
    unsigned long k = extentHolding(vol, o);
    if (k == vol->m_dwMetaADN)
        return failure(g, dfs::refuseMedium(DFS_UNUSABLE));
    // Count the pieces first, so the list is allocated once.
    const unsigned long pieces = piecesOf(vol, k, o, length);
    if (pieces == 0)
        return failure(g, dfs::refuseMedium(DFS_UNUSABLE));
    Translation out{DFS_OK, ExtentList(g.helper), 0};
    if (!out.extents.reserve(pieces))
        return failure(g, DFS_NO_MEMORY);
    uint64_t left = length;
    do {
        const unsigned long len = metadataExtentLength(vol, k);
        const uint64_t b = o / g.L + u32(metadataAd(vol, k), shortad::kExtentPosition);
        uint64_t d = b * g.L / g.B;
        if (d >= u32(pd, pd::kLength))
            return failure(g, dfs::refuseMedium(DFS_UNUSABLE));
        d += u32(pd, pd::kStartingLocation);
        if (d > vol->m_dwLastSector)
            return failure(g, dfs::refuseMedium(DFS_UNUSABLE));
        const uint64_t n = left < len - o ? left : len - o;
        out.extents.append(static_cast<unsigned long>(n), d);
        left -= n;
        o = 0;
        ++k;
    } while (left);
    return out;
}

} // namespace udf
} // namespace dfs
