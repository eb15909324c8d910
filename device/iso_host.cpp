// The ISO 9660 side's host services: its copy of the callback table, the
// shared scratch buffer, the media queries and the offset-byte allocator.
#include <string.h>

#include <discfs/host.h>

#include "mmc.h"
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

// Reply in bytes 0-11 of g_Buffer32, command block in bytes 12-23. Both calls
// empty the buffer, which the block reader uses as its one-sector buffer or
// its segment table, so every query invalidates what the reader holds.
unsigned long ut_getMediaInfo(unsigned long *blockLength, unsigned long *lastAddress,
                              unsigned long *lastSessionStart)
{
    g_LastSectorRead = 0;
    PFN_CDFS_UDF_PACKET_COMMAND packet = g_FuncTable.pfnPacketCommand;
    if (!packet)
        return DFS_NOT_READY;
    unsigned char *reply = g_Buffer32;
    unsigned char *cdb = g_Buffer32 + 12;
    memset(cdb, 0, mmc::kCdbSize);

    if (blockLength || lastAddress) {
        mmc::readCapacity(cdb);
        if (packet(0, cdb, reply, mmc::kReadCapacityReply) != 0) {
            // An unknown capacity is not an error: no bound, 2048-byte blocks.
            if (lastAddress)
                *lastAddress = 0xFFFFFFFF;
            if (blockLength)
                *blockLength = 2048;
        } else {
            if (lastAddress)
                *lastAddress = mmc::getBE32(reply);
            if (blockLength)
                *blockLength = mmc::getBE32(reply + 4);
        }
    }
    if (lastSessionStart) {
        mmc::readTocMultiSession(cdb);
        if (packet(0, cdb, reply, mmc::kTocReply) != 0) {
            memset(g_Buffer32, 0, sizeof g_Buffer32);
            return DFS_IO_ERROR;
        }
        // Start address of the first track in the last complete session.
        *lastSessionStart = mmc::getBE32(reply + 8);
    }
    memset(g_Buffer32, 0, sizeof g_Buffer32);
    return DFS_OK;
}

void *ut_malloc(unsigned long size) { return dfs::offsetMalloc(g_FuncTable.pfnMalloc, size); }

void ut_free(void *p) { dfs::offsetFree(g_FuncTable.pfnFree, p); }

} // extern "C"
