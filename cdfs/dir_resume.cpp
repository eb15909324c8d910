// The record of the last directory read (see dir_resume.h).
#include "dir_resume.h"

#include "volume.h"

namespace dfs {
namespace iso {

bool DirResume::continues(const tagCDFS_VOLUME *vol, unsigned long blockSize, const tagCDFS_DIR *dir) const
{
    return valid_ && madeOnMount_ == mount_ && vol == vol_ && vol == mounted() && blockSize == blockSize_ &&
           vol->dwBlockSize == sectorSize_ && dir == dir_ && dir->bType == CDFS_DIR_MARKER &&
           dir->pExtents == extents_ && dir->pExtents[0].dwLocation == location_ &&
           dir->pExtents[0].dwXarLength == xarLength_ && dir->dwSize == size_ && dir->dwPos == pos_;
}

void DirResume::remember(const tagCDFS_VOLUME *vol, unsigned long blockSize, const tagCDFS_DIR *dir)
{
    valid_ = true;
    madeOnMount_ = mount_;
    vol_ = vol;
    blockSize_ = blockSize;
    sectorSize_ = vol->dwBlockSize;
    dir_ = dir;
    extents_ = dir->pExtents;
    location_ = dir->pExtents[0].dwLocation;
    xarLength_ = dir->pExtents[0].dwXarLength;
    size_ = dir->dwSize;
    pos_ = dir->dwPos;
}

} // namespace iso
} // namespace dfs
