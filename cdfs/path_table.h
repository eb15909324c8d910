// Directory lookup through a type L path table (ECMA-119 6.9, 9.4).
#ifndef DISCFS_CDFS_PATH_TABLE_H
#define DISCFS_CDFS_PATH_TABLE_H

#include <discfs/cdfs.h>

#include "path_view.h"

namespace dfs {
namespace iso {

// Resolves the first pathLength units of `path` (narrow against the primary
// descriptor's path table, wide against the Joliet descriptor's). The
// statuses of CDFS_FindPathTableEntry / CDFS_FindPathTableEntryW.
unsigned long findPathTableEntry(const PathView &path, long pathLength, tagCDFS_PATH_TABLE_ENTRY *entry);

} // namespace iso
} // namespace dfs

#endif
