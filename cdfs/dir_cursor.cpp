// The directory record walk (see dir_cursor.h).
#include "dir_cursor.h"

#include <discfs/host.h>

#include "device/media_refusal.h"
#include "ecma119.h"

namespace dfs {
namespace iso {

unsigned long DirCursor::take(const unsigned char **record)
{
    const unsigned long length = w_.peek();
    if (length < ecma119::dr::kMinLength)
        return refuseMedium(DFS_BAD_ENTRY);
    const unsigned long status = w_.hold(length);
    if (status != DFS_OK)
        return status;
    // The identifier length is only read once the whole record is held.
    if (!ecma119::dr::wellFormed(w_.at()))
        return refuseMedium(DFS_BAD_ENTRY);
    *record = w_.at();
    return DFS_OK;
}

unsigned long DirCursor::first(const unsigned char **record)
{
    if (w_.peek() == 0)
        return kEnd;
    return take(record);
}

unsigned long DirCursor::currentSlow(const unsigned char **record)
{
    // Directory records do not cross a logical sector (6.8.1.1): the bytes
    // after the last record of a block are zero padding.
    bool found;
    const unsigned long status = w_.nextRecord(&remaining_, &found);
    if (status != DFS_OK)
        return status;
    if (!found)
        return kEnd;
    // A record that runs past the directory's data length is not part of it.
    if (int64_t(w_.peek()) > remaining_)
        return kEnd;
    return take(record);
}

unsigned long DirCursor::open(uint64_t block, const unsigned char **dot)
{
    unsigned long status = begin(block);
    if (status != DFS_OK)
        return status;
    status = first(dot);
    // Every directory begins with its "." record (6.8.2.2).
    return status == kEnd ? refuseMedium(DFS_BAD_ENTRY) : status;
}

} // namespace iso
} // namespace dfs
