// The file and directory handles: the marker check every handle operation
// begins with, and the release of a handle's blocks.
#ifndef DISCFS_CDFS_HANDLES_H
#define DISCFS_CDFS_HANDLES_H

#include <discfs/cdfs.h>

namespace dfs {
namespace iso {

// 18 for a null handle, `wrongKind` for one that does not carry `marker`.
template <class Handle> unsigned long checkMarker(const Handle *h, unsigned char marker, unsigned long wrongKind)
{
    if (!h)
        return DFS_NOT_READY;
    return h->bType == marker ? static_cast<unsigned long>(DFS_OK) : wrongKind;
}

// 18 for a null handle, 8 for a handle that does not carry the file marker.
inline unsigned long checkFile(const tagCDFS_FILE *f) { return checkMarker(f, CDFS_FILE_MARKER, DFS_NOT_FILE_HANDLE); }

// 18 for a null handle, 4 for a handle that does not carry the directory marker.
inline unsigned long checkDir(const tagCDFS_DIR *d) { return checkMarker(d, CDFS_DIR_MARKER, DFS_NOT_DIR_HANDLE); }

// Releases the extent array, the name copy and the handle, in that order.
// The marker is cleared first, so a second close of the address is refused
// for as long as the host leaves the block untouched.
template <class Handle> void releaseHandle(Handle *h)
{
    h->bType = 0;
    ut_free(h->pExtents);
    ut_free(h->pName);
    ut_free(h);
}

} // namespace iso
} // namespace dfs

#endif
