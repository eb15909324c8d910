// Files of any size (ECMA-119 6.5.1 runs summed in 64 bits): the handle
// check and the read at a position that the zisofs functions share.
#ifndef DISCFS_CDFS_BIG_FILE_H
#define DISCFS_CDFS_BIG_FILE_H

#include <stdint.h>

#include <discfs/bigfile.h>

#include "handles.h"

namespace dfs {
namespace iso {

// 18 for a null handle, 8 for one that does not carry the marker of files of any size.
inline unsigned long checkFile64(const tagDISCFS_CDFS_FILE64 *f)
{
    return checkMarker(f, DISCFS_CDFS_FILE64_MARKER, DFS_NOT_FILE_HANDLE);
}

// Reads `n` bytes at byte `pos` of the file (pos + n within its size) into
// dst, leaving the position alone. Returns 0; 3 (unusable logical block
// size); 5; 13; 18 (not mounted).
unsigned long readFile64At(const tagDISCFS_CDFS_FILE64 &f, uint64_t pos, unsigned char *dst, unsigned long n);

} // namespace iso
} // namespace dfs

#endif
