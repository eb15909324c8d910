// The record of the last directory read (see dir_resume.h).
#include "dir_resume.h"

namespace dfs {
namespace iso {

bool DirResume::continues(const tagCDFS_VOLUME *vol, unsigned long blockSize, const tagCDFS_DIR *dir) const
{
    // forget() resets just the stamp and leaves the other fields stale, so the stamp must match
    // too; the field comparisons catch a handle changed or reused at the same address.
    return stamp_.holds(vol, blockSize) && dir == dir_ && dir->bType == CDFS_DIR_MARKER &&
           dir->pExtents == extents_ && dir->pExtents[0].dwLocation == location_ &&
           dir->pExtents[0].dwXarLength == xarLength_ && dir->dwSize == size_ && dir->dwPos == pos_;
}

void DirResume::remember(const tagCDFS_VOLUME *vol, unsigned long blockSize, const tagCDFS_DIR *dir)
{
    stamp_.take(vol, blockSize);
    dir_ = dir;
    extents_ = dir->pExtents;
    location_ = dir->pExtents[0].dwLocation;
    xarLength_ = dir->pExtents[0].dwXarLength;
    size_ = dir->dwSize;
    // readEntry has already advanced dwPos: after entry 4 this keeps 5, the index the next read
    // must ask for.
    pos_ = dir->dwPos;
}

} // namespace iso
} // namespace dfs
