// The offset-byte allocation scheme shared by ut_malloc and CUdfsHelper::Malloc:
// ask the host for n + 4 bytes, hand out the next multiple of 4 strictly above
// the block's start, and keep the distance (1 to 4) in the byte before it.
#ifndef DISCFS_DEVICE_OFFSET_ALLOC_H
#define DISCFS_DEVICE_OFFSET_ALLOC_H

#include <stdint.h>

#include <discfs/host.h>

namespace dfs {

constexpr unsigned long kOffsetBytes = 4;

inline void *offsetMalloc(PFN_CDFS_UDF_MALLOC host, unsigned long n)
{
    // n + 4 would wrap to a tiny block into which n bytes are then written.
    if (!host || n > 0xFFFFFFFFul - kOffsetBytes)
        return nullptr;
    unsigned char *block = static_cast<unsigned char *>(host(n + kOffsetBytes));
    if (!block)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    unsigned char *q = reinterpret_cast<unsigned char *>((start + kOffsetBytes) & ~uintptr_t(3));
    q[-1] = static_cast<unsigned char>(q - block);
    return q;
}

inline void offsetFree(PFN_CDFS_UDF_FREE host, void *p)
{
    if (!host || !p)
        return;
    unsigned char *q = static_cast<unsigned char *>(p);
    host(q - q[-1]);
}

} // namespace dfs

#endif
