// The ISO 9660 side's host services: its copy of the callback table, the
// shared scratch buffer, the media queries and the offset-byte allocator.
#include <string.h>

#include <discfs/host.h>

#include "drive.h"
#include "offset_alloc.h"

extern "C" {

alignas(4) unsigned char g_Buffer32[2060];
tagCDFS_UDF_CALLBACK_TABLE g_FuncTable;

void ut_initFunctionTable(tagCDFS_UDF_CALLBACK_TABLE *table)
{
    if (table)
        memcpy(&g_FuncTable, table, sizeof g_FuncTable);
    else
        memset(&g_FuncTable, 0, sizeof g_FuncTable);
}

// Both queries empty the buffer, which the block reader uses as its
// one-sector buffer or its segment table, so every query invalidates what the
// reader holds.
unsigned long ut_getMediaInfo(unsigned long *blockLength, unsigned long *lastAddress,
                              unsigned long *lastSessionStart)
{
    return dfs::queryMedia(dfs::isoDrive(), nullptr, blockLength, lastAddress, lastSessionStart);
}

void *ut_malloc(unsigned long size) { return dfs::offsetMalloc(g_FuncTable.pfnMalloc, size); }

void ut_free(void *p) { dfs::offsetFree(g_FuncTable.pfnFree, p); }

} // extern "C"

namespace dfs {

// The one-sector buffer holds the largest ISO 9660 sector, 2048 bytes; the
// reader's command block follows it.
constexpr unsigned long kIsoSectorBytes = 2048;
static_assert(sizeof g_Buffer32 == kIsoSectorBytes + mmc::kCdbSize, "g_Buffer32");

Drive isoDrive()
{
    return Drive{g_FuncTable.pfnPacketCommand, g_Buffer32, kIsoSectorBytes, &g_LastSectorRead};
}

} // namespace dfs
