// The one place where refusals of malformed media pass (see media_refusal.h).
#include "media_refusal.h"

namespace dfs {

unsigned long dfs_media_refused(unsigned long status)
{
    // Keeps the call from being folded away at its call sites.
    asm volatile("" ::: "memory");
    return status;
}

} // namespace dfs
