// The mounted ISO 9660 volume as the other operations see it: the logical
// block size of the primary descriptor and the Joliet descriptor.
#ifndef DISCFS_CDFS_VOLUME_H
#define DISCFS_CDFS_VOLUME_H

#include <discfs/cdfs.h>

namespace dfs {
namespace iso {

inline tagCDFS_VOLUME *mounted() { return g_pVolHandle; }

// The primary descriptor's logical block size, or 3 when the disc gives one
// that the two-block window cannot hold (above 2048, zero, or not one of the
// sizes 512, 1024, 2048 that ECMA-119 6.2.2 allows on a 2048-byte sector).
unsigned long logicalBlockSize(const tagCDFS_VOLUME *vol, unsigned long *blockSize);

// The first supplementary descriptor, in set order, that carries one of the
// three Joliet escape sequences; null when there is none.
const unsigned char *jolietDescriptor(const tagCDFS_VOLUME *vol);

} // namespace iso
} // namespace dfs

#endif
