// Host memory of the ISO 9660 side: every block comes from ut_malloc and goes
// back through ut_free. IsoBlock<T> owns one such block (see device/owned.h).
#ifndef DISCFS_CDFS_ISO_ALLOC_H
#define DISCFS_CDFS_ISO_ALLOC_H

#include <discfs/host.h>

#include "device/owned.h"

namespace dfs {

struct IsoAlloc {
    void *allocate(unsigned long bytes) const { return ut_malloc(bytes); }
    void release(void *p) const { ut_free(p); }
};

template <class T> using IsoBlock = Owned<T, IsoAlloc>;

} // namespace dfs

#endif
