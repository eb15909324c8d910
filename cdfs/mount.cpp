// cdfs_mount, cdfs_umount, cdfs_enable_cash: the volume descriptor set of the
// last session (ECMA-119 6.2.1, 8) kept in memory behind g_pVolHandle.
#include <stdint.h>

#include <discfs/cdfs.h>

#include "descriptor_set.h"
#include "device/media_refusal.h"
#include "dir_resume.h"
#include "ecma119.h"
#include "iso_alloc.h"
#include "limits.h"
#include "lookup_hint.h"

namespace dfs {
namespace iso {
namespace {

using ecma119::vd::kSize;

struct DescriptorSet {
    IsoBlock<unsigned char> primary{IsoAlloc{}};
    unsigned long supplementary[kMaxSupplementary];
    unsigned long supplementaryCount = 0;
};

unsigned long readSector(unsigned char *dst, unsigned long sector)
{
    return ut_readData(dst, sector, 0, kSize, kSize, kSize) == DFS_OK ? DFS_OK : DFS_IO_ERROR;
}

// Keeps the first primary descriptor and the sectors of the first eight
// supplementary ones in set order; a supplementary descriptor beyond the
// eighth is passed over, as are boot records and partition descriptors.
unsigned long keepDescriptor(const unsigned char *descriptor, unsigned long sector, void *context)
{
    DescriptorSet *set = static_cast<DescriptorSet *>(context);
    switch (descriptor[ecma119::vd::kType]) {
    case ecma119::vd::kPrimary:
        if (!set->primary) {
            if (!set->primary.allocate(kSize))
                return DFS_NO_MEMORY;
            ut_memcpy(set->primary.get(), descriptor, kSize);
        }
        break;
    case ecma119::vd::kSupplementary:
        if (set->supplementaryCount < kMaxSupplementary)
            set->supplementary[set->supplementaryCount++] = sector;
        break;
    default: // boot record, volume partition descriptor
        break;
    }
    return DFS_OK;
}

unsigned long mountWith(tagCDFS_UDF_CALLBACK_TABLE *table)
{
    ut_initFunctionTable(table);
    DescriptorSet set;
    {
        IsoBlock<unsigned char> work{IsoAlloc{}};
        if (!work.allocate(kSize))
            return DFS_NO_MEMORY;
        unsigned long blockLength = 0, lastAddress = 0, sessionStart = 0;
        // The block length of Read Capacity is not used: reads are of 2048 bytes.
        if (ut_getMediaInfo(&blockLength, &lastAddress, &sessionStart) != DFS_OK)
            return DFS_IO_ERROR;
        const DescriptorVisitor keep{keepDescriptor, &set};
        const unsigned long status = scanDescriptorSet(work.get(), sessionStart, lastAddress, keep, nullptr);
        if (status != DFS_OK)
            return status;
    }
    if (!set.primary)
        return refuseMedium(DFS_BAD_VOLUME);

    IsoBlock<unsigned char> supplementary{IsoAlloc{}};
    if (set.supplementaryCount) {
        if (!supplementary.allocate(set.supplementaryCount * kSize))
            return DFS_NO_MEMORY;
        for (unsigned long i = 0; i < set.supplementaryCount; ++i)
            if (readSector(supplementary.get() + i * kSize, set.supplementary[i]) != DFS_OK)
                return DFS_IO_ERROR;
    }
    IsoBlock<tagCDFS_VOLUME> vol{IsoAlloc{}};
    if (!vol.allocate(sizeof(tagCDFS_VOLUME)))
        return DFS_NO_MEMORY;
    vol->pPrimary = set.primary.release();
    vol->pSupplementary = supplementary.release();
    vol->dwSupplementaryCount = set.supplementaryCount;
    vol->dwBlockSize = kSize;
    dirResume().newMount();
    lookupHint().newMount();
    g_pVolHandle = vol.release();
    return DFS_OK;
}

} // namespace
} // namespace iso
} // namespace dfs

extern "C" {

// Mounts the last session's volume descriptor set, unmounting any previous
// volume first. Returns 0; 2 (no usable descriptor set); 13 (a media query or
// a descriptor read failed); 14 (no memory); 18 (null table or entry).
unsigned long cdfs_mount(tagCDFS_UDF_CALLBACK_TABLE *table)
{
    if (g_pVolHandle)
        cdfs_umount();
    if (!table || !table->pfnPacketCommand || !table->pfnFree || !table->pfnMalloc)
        return DFS_NOT_READY;
    // Every block of a failed mount is released before the table goes.
    const unsigned long status = dfs::iso::mountWith(table);
    if (status != DFS_OK)
        ut_initFunctionTable(nullptr);
    return status;
}

// Releases the volume, turns the caller cache off and clears the table copy.
// Open handles are not closed. Always returns 0.
unsigned long cdfs_umount(void)
{
    tagCDFS_VOLUME *vol = g_pVolHandle;
    if (!vol)
        return DFS_OK;
    ut_free(vol->pPrimary);
    ut_free(vol->pSupplementary);
    ut_free(vol);
    g_pVolHandle = nullptr;
    dfs::iso::dirResume().forget();
    dfs::iso::lookupHint().forget();
    ut_initCash(nullptr, 0, 0);
    ut_initFunctionTable(nullptr);
    return DFS_OK;
}

// Attaches caller memory as the block reader's cache (null turns it off).
// Returns 0; 3 (fewer bytes than one block per segment); 18 (not mounted).
unsigned long cdfs_enable_cash(unsigned char *cache, unsigned long bytes, unsigned long segments)
{
    const tagCDFS_VOLUME *vol = g_pVolHandle;
    if (!vol)
        return DFS_NOT_READY;
    if (cache && uint64_t(bytes) < uint64_t(vol->dwBlockSize) * segments)
        return DFS_SIZE_RANGE;
    ut_initCash(cache, bytes / vol->dwBlockSize, segments);
    return DFS_OK;
}

} // extern "C"
