// The file handle operations that need no medium: close, size, position,
// seek, end of file.
#include <discfs/cdfs.h>

#include "handles.h"

namespace dfs {
namespace iso {
namespace {

// The shape of fsize, ftell and feof: clear the output, check the handle,
// store one value of it.
template <class Value> unsigned long report(const tagCDFS_FILE *file, unsigned long *out, Value value)
{
    if (out)
        *out = 0;
    const unsigned long status = checkFile(file);
    if (status != DFS_OK)
        return status;
    if (!out)
        return DFS_NOT_READY;
    *out = value(*file);
    return DFS_OK;
}

} // namespace
} // namespace iso
} // namespace dfs

using dfs::iso::checkFile;
using dfs::iso::report;

extern "C" {

// Releases the extent array, the name copy and the handle. Returns 0, 8, 18.
unsigned long cdfs_fclose(tagCDFS_FILE *file)
{
    const unsigned long status = checkFile(file);
    if (status != DFS_OK)
        return status;
    dfs::iso::releaseHandle(file);
    return DFS_OK;
}

// Stores the file size. Returns 0, 8, 18.
unsigned long cdfs_fsize(tagCDFS_FILE *file, unsigned long *size)
{
    return report(file, size, [](const tagCDFS_FILE &f) { return f.dwSize; });
}

// Stores the position. Returns 0, 8, 18.
unsigned long cdfs_ftell(tagCDFS_FILE *file, unsigned long *pos)
{
    return report(file, pos, [](const tagCDFS_FILE &f) { return f.dwPos; });
}

// Stores 1 at the end of the file, else 0. Returns 0, 8, 18.
unsigned long cdfs_feof(tagCDFS_FILE *file, unsigned long *eof)
{
    return report(file, eof, [](const tagCDFS_FILE &f) { return f.dwPos == f.dwSize ? 1ul : 0ul; });
}

// Moves the position (whence 0: from the start, 1: from the position, 2: from
// the end; others leave it) in unsigned 32-bit arithmetic, then clamps it to
// the size. Returns 0, 8, 18.
unsigned long cdfs_fseek(tagCDFS_FILE *file, unsigned long offset, unsigned long whence)
{
    const unsigned long status = checkFile(file);
    if (status != DFS_OK)
        return status;
    unsigned long pos = file->dwPos;
    switch (whence) {
    case 0: pos = offset; break;
    case 1: pos = (file->dwPos + offset) & 0xFFFFFFFFul; break;
    case 2: pos = (file->dwSize + offset) & 0xFFFFFFFFul; break;
    default: break;
    }
    file->dwPos = pos > file->dwSize ? file->dwSize : pos;
    return DFS_OK;
}

} // extern "C"
