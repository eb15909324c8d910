// The read path of a file's extents (ECMA-119 6.4.3, 9.1.7, 9.1.8), shared by
// the published read and the reads of files of any size.
#ifndef DISCFS_CDFS_FILE_READ_H
#define DISCFS_CDFS_FILE_READ_H

#include <stdint.h>

#include <discfs/cdfs.h>

namespace dfs {
namespace iso {

// Reads `amount` bytes of the file made of `count` extents, from byte `pos`
// of the file on, into dst (the caller keeps pos + amount within the sum of
// the data lengths). *done tells the bytes stored, also when a read stops
// with a status. Returns 0; 5 (an interleaved extent whose extended attribute
// record is not one file unit); 13.
unsigned long readExtents(const tagCDFS_EXTENT *extents, unsigned long count, uint64_t pos, unsigned char *dst,
                          uint64_t amount, unsigned long blockSize, unsigned long sectorSize, uint64_t *done);

} // namespace iso
} // namespace dfs

#endif
