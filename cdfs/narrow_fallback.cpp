// Wide to 8-bit path conversion for the narrow fallback (see narrow_fallback.h).
#include "narrow_fallback.h"

#include <discfs/host.h>

namespace dfs {
namespace iso {

unsigned long narrowPath(const PathView &path, unsigned long units, NarrowPath *out)
{
    if (units > kMaxFallbackUnits)
        return DFS_PATH_TOO_LONG;
    for (unsigned long i = 0; i < units; ++i) {
        const unsigned u = path.unit(i);
        if (u > 0xFF)
            return DFS_WIDE_NOT_FOUND;
        out->text[i] = static_cast<char>(u);
    }
    out->text[units] = 0;
    return DFS_OK;
}

} // namespace iso
} // namespace dfs
