// What the ISO 9660 volume's files share: entries made from the library's
// directory records, plain and in the Rock Ridge view, and the handles
// they are read through.
#ifndef DISCFS_TOOLS_ISO_RECORDS_H
#define DISCFS_TOOLS_ISO_RECORDS_H

#include <string>

#include <discfs/cdfs.h>
#include <discfs/rockridge.h>

#include "volume.h"

namespace dtool {

// Throws DiscError(status, what) for a status other than 0.
void checkStatus(unsigned long status, const std::string &what);

// The entry as the 540-byte record gives it (name as recorded).
Entry entryFromRecord(const tagCDFS_DIR_ENTRY_INFO &info);

// The entry in the Rock Ridge view: `recorded` (from entryFromRecord, with
// the entry's true size) with the attributes of `rr` (rock_ridge_tree.cpp).
Entry rockRidgeEntry(Entry recorded, const tagDISCFS_CDFS_RR &rr, bool relocated);

// A directory handle of the library, closed when it goes.
struct DirHandle {
    tagCDFS_DIR *handle = nullptr;
    DirHandle() = default;
    DirHandle(const DirHandle &) = delete;
    DirHandle &operator=(const DirHandle &) = delete;
    ~DirHandle()
    {
        if (handle)
            cdfs_dclose(handle);
    }
};

// Where a directory handle's data starts: the listing's identity.
uint64_t directoryLocation(const tagCDFS_DIR *dir);

} // namespace dtool

#endif
