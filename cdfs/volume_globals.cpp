// The mounted ISO 9660 volume, published to the host through g_pVolHandle,
// and the library's own record of the last directory read on it.
#include <discfs/cdfs.h>

#include "dir_resume.h"

extern "C" {
tagCDFS_VOLUME *g_pVolHandle;
}

namespace dfs {
namespace iso {

namespace {
DirResume g_dirResume;
}

DirResume &dirResume() { return g_dirResume; }

} // namespace iso
} // namespace dfs
