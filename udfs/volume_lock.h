// The host lock of a UDF volume, held for the whole run of a locked method.
// On entry the handle and the unlock entry are read once and kept, so the
// release on exit (every exit) pairs with the lock that was taken even if the
// table is replaced meanwhile. No locked method calls another, so the host
// lock need not be recursive.
#ifndef DISCFS_UDFS_VOLUME_LOCK_H
#define DISCFS_UDFS_VOLUME_LOCK_H

#include <discfs/udfs.h>

namespace dfs {

class VolumeLock {
public:
    explicit VolumeLock(const CUdfsVol &vol) : handle_(vol.m_hLock), unlock_(vol.m_ThreadsTable.pfnUnlock)
    {
        PFN_CDFS_UDF_LOCK_OP lock = vol.m_ThreadsTable.pfnLock;
        held_ = handle_ != 0 && lock != nullptr && unlock_ != nullptr;
        if (held_)
            lock(handle_);
    }
    ~VolumeLock()
    {
        if (held_)
            unlock_(handle_);
    }
    VolumeLock(const VolumeLock &) = delete;
    VolumeLock &operator=(const VolumeLock &) = delete;

private:
    unsigned long handle_;
    PFN_CDFS_UDF_LOCK_OP unlock_;
    bool held_;
};

} // namespace dfs

#endif
