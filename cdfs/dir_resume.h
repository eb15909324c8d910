// Where the last cdfs_dread ended: the window it read the directory through,
// its blocks still held, and the cursor standing at the last record of the
// entry it returned. The next read of the same handle at the next index goes
// on from there instead of walking the directory from its start again; any
// other read (another handle, a moved index, another mount) starts afresh.
// One record for the library, kept beside the mounted volume, never allocated.
#ifndef DISCFS_CDFS_DIR_RESUME_H
#define DISCFS_CDFS_DIR_RESUME_H

#include <discfs/cdfs.h>

#include "dir_cursor.h"
#include "mount_stamp.h"
#include "record_window.h"

namespace dfs {
namespace iso {

class DirResume {
public:
    RecordWindow window;
    DirCursor cursor{window};

    // True when `dir` is the handle the last read was made with, on the same
    // mount and block sizes, with its marker, extent, data length and index
    // as that read left them.
    bool continues(const tagCDFS_VOLUME *vol, unsigned long blockSize, const tagCDFS_DIR *dir) const;
    // Notes that the cursor stands at the last record of the entry `dir`
    // returned last.
    void remember(const tagCDFS_VOLUME *vol, unsigned long blockSize, const tagCDFS_DIR *dir);
    void forget() { stamp_.forget(); }
    // Forgets the record when it was made with `dir`.
    void forget(const tagCDFS_DIR *dir)
    {
        if (dir_ == dir)
            stamp_.forget();
    }
    // A new mount: no earlier record matches, even for a volume at the same address.
    void newMount() { stamp_.newMount(); }

private:
    MountStamp stamp_;
    const tagCDFS_DIR *dir_ = nullptr;
    const tagCDFS_EXTENT *extents_ = nullptr;
    unsigned long location_ = 0;
    unsigned long xarLength_ = 0;
    unsigned long size_ = 0;
    unsigned long pos_ = 0;
};

DirResume &dirResume();

} // namespace iso
} // namespace dfs

#endif
