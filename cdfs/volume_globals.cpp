// The mounted ISO 9660 volume, published to the host through g_pVolHandle,
// and the library's own records of the last directory read and the last
// name lookup on it, and where the mounted session starts.
#include <discfs/cdfs.h>

#include "dir_resume.h"
#include "lookup_hint.h"

extern "C" {
tagCDFS_VOLUME *g_pVolHandle;
}

namespace dfs {
namespace iso {

namespace {
DirResume g_dirResume;
LookupHint g_lookupHint;
unsigned long g_sessionStart;
}

DirResume &dirResume() { return g_dirResume; }
LookupHint &lookupHint() { return g_lookupHint; }
unsigned long &mountedSessionStart() { return g_sessionStart; }

} // namespace iso
} // namespace dfs
