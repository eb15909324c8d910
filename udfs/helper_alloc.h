// Host memory of a UDF volume: every block comes from, and goes back to, the
// volume's CUdfsHelper. HelperBlock<T> owns one such block (see device/owned.h).
#ifndef DISCFS_UDFS_HELPER_ALLOC_H
#define DISCFS_UDFS_HELPER_ALLOC_H

#include <discfs/udfs.h>

#include "device/owned.h"

namespace dfs {

struct HelperAlloc {
    CUdfsHelper *helper;
    void *allocate(unsigned long bytes) const { return helper ? helper->Malloc(bytes) : nullptr; }
    void release(void *p) const
    {
        if (helper)
            helper->Free(p);
    }
};

template <class T> using HelperBlock = Owned<T, HelperAlloc>;

} // namespace dfs

#endif
