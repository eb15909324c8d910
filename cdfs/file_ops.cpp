// The file handle operations that need no medium: close, size, position,
// seek, end of file.
#include <discfs/cdfs.h>

#include "file_handle.h"

using dfs::iso::checkFile;

extern "C" {

// Releases the extent array, the name copy and the handle. Returns 0, 8, 18.
unsigned long cdfs_fclose(tagCDFS_FILE *file)
{
    const unsigned long status = checkFile(file);
    if (status != DFS_OK)
        return status;
    ut_free(file->pExtents);
    ut_free(file->pName);
    file->bType = 0; // a second close of the same address is refused
    ut_free(file);
    return DFS_OK;
}

// Stores the file size. Returns 0, 8, 18.
unsigned long cdfs_fsize(tagCDFS_FILE *file, unsigned long *size)
{
    if (size)
        *size = 0;
    const unsigned long status = checkFile(file);
    if (status != DFS_OK)
        return status;
    if (!size)
        return DFS_NOT_READY;
    *size = file->dwSize;
    return DFS_OK;
}

// Stores the position. Returns 0, 8, 18.
unsigned long cdfs_ftell(tagCDFS_FILE *file, unsigned long *pos)
{
    if (pos)
        *pos = 0;
    const unsigned long status = checkFile(file);
    if (status != DFS_OK)
        return status;
    if (!pos)
        return DFS_NOT_READY;
    *pos = file->dwPos;
    return DFS_OK;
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

// Stores 1 at the end of the file, else 0. Returns 0, 8, 18.
unsigned long cdfs_feof(tagCDFS_FILE *file, unsigned long *eof)
{
    if (eof)
        *eof = 0;
    const unsigned long status = checkFile(file);
    if (status != DFS_OK)
        return status;
    if (!eof)
        return DFS_NOT_READY;
    *eof = file->dwPos == file->dwSize ? 1 : 0;
    return DFS_OK;
}

} // extern "C"
