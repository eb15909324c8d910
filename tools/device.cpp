// The host callbacks handed to the library: packet commands go to the active
// device, memory comes from the C library's heap.
#include "device.h"

#include <cstdlib>

namespace dtool {

namespace {

Device *g_active = nullptr;

int packetCommand(int unit, const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    if (unit != 0 || !g_active || !cdb)
        return -1;
    return g_active->execute(cdb, buffer, length);
}

void *hostMalloc(unsigned long size) { return std::malloc(size ? size : 1); }
void hostFree(void *block) { std::free(block); }

} // namespace

Device::~Device()
{
    if (g_active == this)
        g_active = nullptr;
}

tagCDFS_UDF_CALLBACK_TABLE Device::table()
{
    g_active = this;
    tagCDFS_UDF_CALLBACK_TABLE t;
    t.pfnPacketCommand = packetCommand;
    t.pfnMalloc = hostMalloc;
    t.pfnFree = hostFree;
    return t;
}

} // namespace dtool
