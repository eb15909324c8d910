// The narrow fallback of the wide opens on a disc without Joliet: a wide path
// whose units all have a zero high byte, taken as the 8-bit path of their low
// bytes.
#ifndef DISCFS_CDFS_NARROW_FALLBACK_H
#define DISCFS_CDFS_NARROW_FALLBACK_H

#include "limits.h"
#include "path_view.h"

namespace dfs {
namespace iso {

struct NarrowPath {
    char text[kMaxFallbackUnits + 1];
};

// The first `units` units of `path` as a zero-terminated 8-bit path.
// Returns 0; 7 (more than 255 units); 10 (a unit above 0xFF).
unsigned long narrowPath(const PathView &path, unsigned long units, NarrowPath *out);

} // namespace iso
} // namespace dfs

#endif
