// The handle check every file operation begins with.
#ifndef DISCFS_CDFS_FILE_HANDLE_H
#define DISCFS_CDFS_FILE_HANDLE_H

#include <discfs/cdfs.h>

namespace dfs {
namespace iso {

// 18 for a null handle, 8 for a handle that does not carry the file marker.
inline unsigned long checkFile(const tagCDFS_FILE *f)
{
    if (!f)
        return DFS_NOT_READY;
    return f->bType == CDFS_FILE_MARKER ? DFS_OK : DFS_NOT_FILE_HANDLE;
}

} // namespace iso
} // namespace dfs

#endif
