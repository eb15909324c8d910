// The mounted ISO 9660 volume as the other operations see it: the logical
// block size of the primary descriptor and the Joliet descriptor.
#ifndef DISCFS_CDFS_VOLUME_H
#define DISCFS_CDFS_VOLUME_H

#include <stdint.h>

#include <discfs/cdfs.h>

#include "ecma119.h"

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

// The sector where the mounted session starts, as the mount found it (0 when
// nothing is mounted).
unsigned long &mountedSessionStart();

// Where the volume of a session that starts at sector `sessionStart` ends,
// in logical blocks of `blockSize` from the medium's start: the session's
// start plus the primary descriptor's Volume Space Size (ECMA-119 8.4.8).
// Writers of later sessions count that size from the medium's start (the
// sum then bounds the volume more loosely) or, as xorriso does for its own
// sessions, from the session's start.
inline uint64_t volumeEnd(const tagCDFS_VOLUME *vol, unsigned long blockSize, unsigned long sessionStart)
{
    const uint64_t space = ecma119::both32(vol->pPrimary, ecma119::pvd::kVolumeSpaceSize);
    return uint64_t(sessionStart) * vol->dwBlockSize / blockSize + space;
}

} // namespace iso
} // namespace dfs

#endif
