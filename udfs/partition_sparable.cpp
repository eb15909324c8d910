// Sparable partitions (UDF 2.2.12): a range of partition blocks whose
// packets listed in the sparing table are read from their replacement
// packets; Mapped Locations are device blocks, used as they stand.
#include <stdint.h>

#include <discfs/udfs.h>

#include "udfs/translation.h"

using namespace ecma167;

namespace dfs {
namespace udf {

namespace {

// Splits the range [t, t + n bytes) around the packets of the sparing table
// into `work`. False when a piece does not fit its room or 32 bits.
bool splitAroundSparedPackets(const unsigned char *st, const Geometry &g, unsigned long S, uint64_t t, uint64_t n,
                              ExtentList &work)
{
    const unsigned long L = g.L;
    const unsigned long P = u16(st, sparerec::kPacket);
    const unsigned long entries = u16(st, sparerec::kLength);
    for (unsigned long k = 0; k < entries && n; ++k) {
        const unsigned char *entry = st + sparerec::kEntries + sparing::kMapEntrySize * k;
        const uint64_t O = u32(entry, sparing::kOriginalLocation);
        const uint64_t M = u32(entry, sparing::kMappedLocation);
        const uint64_t end = t + (n + L - 1) / L;
        if (!(O < end && t < O + P))
            continue;
        if (t < O) {
            const uint64_t bytes = (O - t) * L;
            if (!work.append(static_cast<unsigned long>(bytes), sectorOf(t, g, S)))
                return false;
            n -= bytes;
            t = O;
        }
        if (O + P < t + (n + L - 1) / L) {
            const uint64_t bytes = (O + P - t) * L;
            if (!work.append(static_cast<unsigned long>(bytes), M + (t - O)))
                return false;
            n -= bytes;
            t = O + P;
        } else {
            if (!work.append(static_cast<unsigned long>(n), M + (t - O)))
                return false;
            n = 0;
        }
    }
    return !n || work.append(static_cast<unsigned long>(n), sectorOf(t, g, S));
}

} // namespace

// The pieces are gathered in a working list sized for the worst case (every
// packet of the range spared), then copied into a list of their own count.
// An empty range yields no list.
Translation mapSparable(const CUdfsVol *vol, const Geometry &g, unsigned long S, uint64_t t, unsigned long length)
{
    if (length == 0)
        return Translation{DFS_OK, ExtentList(g.helper), 0};
    const unsigned char *st = vol->m_pSparingTable;
    const unsigned long P = u16(st, sparerec::kPacket);
    if (P == 0)
        return failure(g, dfs::refuseMedium(DFS_UNUSABLE));
    ExtentList work(g.helper);
    if (!work.reserve((2ull * length / g.L) / P + 3))
        return failure(g, DFS_NO_MEMORY);
    if (!splitAroundSparedPackets(st, g, S, t, length, work))
        return failure(g, dfs::refuseMedium(DFS_UNUSABLE));
    Translation out{DFS_OK, ExtentList(g.helper), 0};
    if (!out.extents.reserve(work.count()))
        return failure(g, DFS_NO_MEMORY);
    for (unsigned long i = 0; i < work.count(); ++i)
        out.extents.append(work.data()[i].dwLength, work.data()[i].dwLocation);
    return out;
}

} // namespace udf
} // namespace dfs
