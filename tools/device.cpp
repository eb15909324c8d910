// The host callbacks handed to the library: packet commands go to the active
// device, memory comes from the C library's heap.
#include "device.h"

#include <cstddef>
#include <cstdlib>

namespace dtool {

namespace {

Device *g_active = nullptr;
HostStats g_stats;

// MMC Read (10): operation code 0x28, transfer length in bytes 7-8.
constexpr unsigned char kOpRead10 = 0x28;

int packetCommand(int unit, const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    if (unit != 0 || !g_active || !cdb)
        return -1;
    ++g_stats.commands;
    if (cdb[0] == kOpRead10) {
        ++g_stats.readCommands;
        g_stats.readSectors += unsigned(cdb[7]) << 8 | cdb[8];
    }
    return g_active->execute(cdb, buffer, length);
}

// Each block carries its requested size in front, so that the heap the
// library holds can be counted; the header keeps the C library's alignment.
constexpr size_t kHeader = alignof(std::max_align_t);

void *hostMalloc(unsigned long size)
{
    if (size > SIZE_MAX - kHeader)
        return nullptr;
    auto *p = static_cast<unsigned char *>(std::malloc(kHeader + size));
    if (!p)
        return nullptr;
    *reinterpret_cast<unsigned long *>(p) = size;
    ++g_stats.allocations;
    g_stats.heapLive += size;
    if (g_stats.heapLive > g_stats.heapPeak)
        g_stats.heapPeak = g_stats.heapLive;
    return p + kHeader;
}

void hostFree(void *block)
{
    if (!block)
        return;
    auto *p = static_cast<unsigned char *>(block) - kHeader;
    g_stats.heapLive -= *reinterpret_cast<unsigned long *>(p);
    std::free(p);
}

} // namespace

const HostStats &hostStats() { return g_stats; }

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
