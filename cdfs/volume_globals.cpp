// The mounted ISO 9660 volume, published to the host through g_pVolHandle.
#include <discfs/cdfs.h>

extern "C" {
tagCDFS_VOLUME *g_pVolHandle;
}
