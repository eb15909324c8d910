// Whether a record the library keeps from one call to the next still holds,
// and the mount and block sizes it was made on: such a record describes
// blocks read on that mount, so a call on any other mount, or with other
// block or sector sizes, never uses it.
#ifndef DISCFS_CDFS_MOUNT_STAMP_H
#define DISCFS_CDFS_MOUNT_STAMP_H

#include <discfs/cdfs.h>

#include "volume.h"

namespace dfs {
namespace iso {

class MountStamp {
public:
    void take(const tagCDFS_VOLUME *vol, unsigned long blockSize)
    {
        valid_ = true;
        madeOnMount_ = mount_;
        vol_ = vol;
        blockSize_ = blockSize;
        sectorSize_ = vol->dwBlockSize;
    }
    void forget() { valid_ = false; }
    // The record was not forgotten since the stamp was taken, and `vol` is the
    // volume mounted now, the one the stamp was taken on, with the same
    // logical block and sector sizes.
    bool holds(const tagCDFS_VOLUME *vol, unsigned long blockSize) const
    {
        return valid_ && madeOnMount_ == mount_ && vol == vol_ && vol == mounted() && blockSize == blockSize_ &&
               vol->dwBlockSize == sectorSize_;
    }
    // A new mount: no earlier stamp holds, even for a volume at the same address.
    void newMount()
    {
        valid_ = false;
        ++mount_;
    }

private:
    bool valid_ = false;
    unsigned long mount_ = 0; // mounts so far
    unsigned long madeOnMount_ = 0;
    const tagCDFS_VOLUME *vol_ = nullptr;
    unsigned long blockSize_ = 0;
    unsigned long sectorSize_ = 0;
};

} // namespace iso
} // namespace dfs

#endif
