// Physical partitions (ECMA-167 3/10.5 Partition Descriptors named by the
// type 1 maps of 3/10.7.2): which kept descriptor a partition reference
// names, and a range of its blocks as one device extent.
#include <stdint.h>

#include <discfs/udfs.h>

#include "udfs/translation.h"

using namespace ecma167;

namespace dfs {
namespace udf {

namespace {

// The Partition Number of map `index` of the logical volume in use when that
// map is a type 1 map lying wholly inside MT_L, else -1.
long type1MapPartitionNumber(const CUdfsVol *vol, unsigned index)
{
    unsigned long length = 0;
    const unsigned char *m =
        walkPartitionMaps(logicalVolumeInUse(vol), [&](unsigned long i, const unsigned char *, unsigned long l) {
            length = l;
            return i == index;
        });
    if (!m || u8(m, pmap::kType) != pmap::kType1 || length != pmap::kType1Length)
        return -1;
    return static_cast<long>(u16(m, pmap::kType1PartitionNumber));
}

} // namespace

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

// A partition reference is the index of a partition map (3/10.7). References
// have long been matched against Partition Numbers directly, which is what
// volumes numbering their partitions from 0 need, and VAT volumes send every
// unmatched reference through the VAT. So the map is consulted only when no
// kept descriptor has the reference's number and the volume has no VAT: then
// a reference naming a type 1 map is that map's partition (hard-disk volumes
// number their one partition 8192 and refer to it as map 0).
long findReferencedPartition(const CUdfsVol *vol, unsigned ref)
{
    const long index = findPartitionDescriptor(vol, ref);
    if (index >= 0 || vol->m_pVAT)
        return index;
    const long number = type1MapPartitionNumber(vol, ref);
    return number < 0 ? -1 : findPartitionDescriptor(vol, static_cast<unsigned>(number));
}

Translation mapPhysical(const Geometry &g, unsigned long S, uint64_t t, unsigned long length)
{
    Translation out{DFS_OK, ExtentList(g.helper), 0};
    if (!out.extents.reserve(1))
        return failure(g, DFS_NO_MEMORY);
    if (!out.extents.append(length, sectorOf(t, g, S)))
        return failure(g, dfs::refuseMedium(DFS_UNUSABLE));
    return out;
}

} // namespace udf
} // namespace dfs
