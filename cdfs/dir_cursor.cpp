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

unsigned long DirCursor::current(const unsigned char **record)
{
    for (;;) {
        if (remaining_ <= 0)
            return kEnd;
        unsigned long status = w_.settle();
        if (status != DFS_OK)
            return status;
        if (w_.peek() != 0)
            break;
        // A zero byte where a record should start: the rest of the block is
        // padding (6.8.1.1, records do not cross a logical sector).
        const unsigned long rest = w_.restOfBlock();
        if (int64_t(rest) >= remaining_)
            return kEnd;
        remaining_ -= rest;
        status = w_.nextBlock();
        if (status != DFS_OK)
            return status;
        if (w_.peek() == 0)
            return kEnd;
    }
    // A record that runs past the directory's data length is not part of it.
    if (int64_t(w_.peek()) > remaining_)
        return kEnd;
    return take(record);
}

void DirCursor::pass()
{
    const unsigned long length = w_.peek();
    remaining_ -= length;
    w_.advance(length);
}

} // namespace iso
} // namespace dfs
