// The directory read behind DirRead, shared with the directory read that also
// hands out the File Identifier Descriptor it delivered (ECMA-167 4/14.4).
#ifndef DISCFS_UDFS_DIR_READ_H
#define DISCFS_UDFS_DIR_READ_H

#include <discfs/udfs.h>

#include "udfs/ecma167.h"

namespace dfs {

// What a directory read saw of the FID it delivered: the FID's index in the
// directory, its 38-byte header and its identifier as recorded, zero-filled
// after L_FI. The identifier of a parent's FID is not read and stays zero.
struct FidRead {
    unsigned long long index = 0;
    unsigned char header[ecma167::fid::kHeaderSize];
    unsigned char identifier[256];
};

// DirRead under the volume lock: the next FID of the open directory `handle`
// as a tagUDFS_DIR_ENTRY_INFO, the position moved past it. `seen` is filled as
// far as the read went; it describes the FID delivered only when 0 is
// returned.
unsigned long readDirEntry(CUdfsVol &vol, unsigned long handle, tagUDFS_DIR_ENTRY_INFO *info, FidRead &seen);

} // namespace dfs

#endif
