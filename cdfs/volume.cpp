// Reading the mounted volume's descriptors: logical block size and Joliet.
#include "volume.h"

#include "device/media_refusal.h"
#include "ecma119.h"

namespace dfs {
namespace iso {

// Stores the size before checking it, so a refused value, even zero, still reaches the caller, who
// must test the status before dividing by it.
unsigned long logicalBlockSize(const tagCDFS_VOLUME *vol, unsigned long *blockSize)
{
    const unsigned long b = ecma119::both16(vol->pPrimary, ecma119::pvd::kLogicalBlockSize);
    *blockSize = b;
    if (!ecma119::logicalBlockSizeUsable(b))
        return refuseMedium(DFS_SIZE_RANGE);
    return DFS_OK;
}

const unsigned char *jolietDescriptor(const tagCDFS_VOLUME *vol)
{
    for (unsigned long i = 0; i < vol->dwSupplementaryCount; ++i) {
        // The descriptors lie back to back, and the result points into this array, so it must not
        // outlive it.
        const unsigned char *svd = vol->pSupplementary + i * ecma119::vd::kSize;
        if (ecma119::joliet::isJoliet(svd))
            return svd;
    }
    return nullptr;
}

} // namespace iso
} // namespace dfs
