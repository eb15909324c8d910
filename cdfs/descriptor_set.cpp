// The volume descriptor set of a session, read and checked (see descriptor_set.h).
#include "descriptor_set.h"

#include <stdint.h>

#include <discfs/host.h>

#include "device/media_refusal.h"
#include "ecma119.h"
#include "limits.h"

namespace dfs {
namespace iso {

unsigned long scanDescriptorSet(unsigned char *work, unsigned long sessionStart, unsigned long lastAddress,
                                const DescriptorVisitor &visitor, unsigned long *terminator)
{
    namespace vd = ecma119::vd;
    const uint64_t first = uint64_t(sessionStart) + vd::kSetStart;
    for (uint64_t sector = first;; ++sector) {
        // The set must end before the medium does, before the last sector
        // that Read (10) can address, and within the descriptor bound.
        if (sector > kLastAddressableBlock || sector > lastAddress || sector - first >= kMaxVolumeDescriptors)
            return refuseMedium(DFS_BAD_VOLUME);
        if (ut_readData(work, static_cast<unsigned long>(sector), 0, vd::kSize, vd::kSize, vd::kSize) != DFS_OK)
            return DFS_IO_ERROR;
        const unsigned type = work[vd::kType];
        if (type > vd::kPartition && type != vd::kTerminator)
            return refuseMedium(DFS_BAD_VOLUME);
        if (ut_memcmp(work + vd::kStandardIdentifier, vd::kCD001, vd::kIdentifierLength) != 0)
            return refuseMedium(DFS_BAD_VOLUME);
        if (work[vd::kVersion] != vd::kVersionValue)
            return refuseMedium(DFS_BAD_VOLUME);
        if (type == vd::kTerminator) {
            if (terminator)
                *terminator = static_cast<unsigned long>(sector);
            return DFS_OK;
        }
        const unsigned long status = visitor.visit(work, static_cast<unsigned long>(sector), visitor.context);
        if (status != DFS_OK)
            return status;
    }
}

} // namespace iso
} // namespace dfs
