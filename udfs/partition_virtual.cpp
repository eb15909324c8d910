// Virtual partitions (UDF 2.2.11): a virtual block is the index of a VAT
// entry, which holds the logical block of the VAT's own partition.
#include <stdint.h>

#include <discfs/udfs.h>

#include "udfs/translation.h"

using namespace ecma167;

namespace dfs {
namespace udf {

Place locateVirtual(const CUdfsVol *vol, const BlockRange &r)
{
    Place at{DFS_NOT_READY, false, 0, 0};
    const unsigned char *vat = vol->m_pVAT;
    if (!vat || u32(vat, vatrec::kEntryCount) == 0)
        return at;
    if (r.block >= u32(vat, vatrec::kEntryCount)) {
        at.status = dfs::refuseMedium(DFS_UNUSABLE);
        return at;
    }
    const uint64_t entry = vatrec::kEntries + vatrec::kEntrySize * (static_cast<uint64_t>(u16(vat, vatrec::kWords)) + r.block);
    at.block = u32(vat, static_cast<unsigned long>(entry));
    if (at.block == vatrec::kUnmapped)
        return at;
    const unsigned long underlying = u16(vat, vatrec::kPartitionIndex);
    if (underlying == vatrec::kNoPartition || underlying >= vol->m_dwPartDescN || !vol->m_ppPartDesc[underlying])
        return at;
    at.status = DFS_OK;
    at.partition = underlying;
    return at;
}

} // namespace udf
} // namespace dfs
