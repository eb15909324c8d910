// The opening of the exported methods on open-file and open-directory
// records: the volume lock held for the method's whole run, then the checks
// the method makes, in its own order, until one fails.
#ifndef DISCFS_UDFS_METHOD_OPENING_H
#define DISCFS_UDFS_METHOD_OPENING_H

#include <discfs/udfs.h>

#include "udfs/path_walk.h"
#include "udfs/volume_lock.h"

namespace dfs {

// What a handle must be for a method to work on the record behind it.
enum class HandleIs {
    Given,     // not null; the marker is not examined
    Marked,    // carries the marker of its kind
    Described, // marked, and holds allocation descriptors
};

// The marker of each kind of record and the status for a handle that is not one.
template <class Record> struct RecordKind;
template <> struct RecordKind<tagUDFS_FILE> {
    static constexpr unsigned char kMarker = UDFS_FILE_MARKER;
    static constexpr unsigned long kNotHandle = DFS_NOT_FILE_HANDLE;
};
template <> struct RecordKind<tagUDFS_DIR> {
    static constexpr unsigned char kMarker = UDFS_DIR_MARKER;
    static constexpr unsigned long kNotHandle = DFS_NOT_DIR_HANDLE;
};

// Takes the volume lock on construction and gives it back on every return.
// Each check is made only while the ones before it passed, so a method names
// its checks in the order it makes them:
//     Opening<tagUDFS_FILE> open(*this, handle);
//     if (open.bound().handle(HandleIs::Described).failed())
//         return open.status();
template <class Record> class Opening {
public:
    // The handle is the record's address.
    Opening(const CUdfsVol &vol, unsigned long handle)
        : lock_(vol), vol_(vol), rec_(reinterpret_cast<Record *>(handle))
    {
    }
    Opening(const Opening &) = delete;
    Opening &operator=(const Opening &) = delete;

    // 18 when no device helper is bound to the volume.
    Opening &bound() { return check(vol_.m_pHelper != nullptr, DFS_NOT_READY); }
    // 18 when a pointer the method writes through is null.
    Opening &given(const void *out) { return check(out != nullptr, DFS_NOT_READY); }
    // 8 (file) or 4 (directory) when the record is not what `is` asks.
    Opening &handle(HandleIs is) { return check(meets(is), RecordKind<Record>::kNotHandle); }

    bool failed() const { return status_ != DFS_OK; }
    unsigned long status() const { return status_; }
    Record *record() const { return rec_; }

private:
    Opening &check(bool passed, unsigned long status)
    {
        if (status_ == DFS_OK && !passed)
            status_ = status;
        return *this;
    }
    bool meets(HandleIs is) const
    {
        if (!rec_)
            return false;
        if (is == HandleIs::Given)
            return true;
        if (rec_->cMarker != RecordKind<Record>::kMarker)
            return false;
        return is == HandleIs::Marked || recordHasDescriptors(rec_);
    }

    VolumeLock lock_;
    const CUdfsVol &vol_;
    Record *rec_;
    unsigned long status_ = DFS_OK;
};

} // namespace dfs

#endif
