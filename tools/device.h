// A drive as the library sees it: something that executes the library's
// packet commands. The tool hands the library the callback table of one
// device at a time.
#ifndef DISCFS_TOOLS_DEVICE_H
#define DISCFS_TOOLS_DEVICE_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include <discfs/host.h>

#include "volume.h"

namespace dtool {

// What the library asked of the host during this run: packet commands, the
// sectors Read (10) transferred, and the host heap it held (live and peak
// bytes, as requested). `discfs --stats` prints them.
struct HostStats {
    uint64_t commands = 0;
    uint64_t readCommands = 0;
    uint64_t readSectors = 0;
    uint64_t heapLive = 0;
    uint64_t heapPeak = 0;
    uint64_t allocations = 0;
};
const HostStats &hostStats();

class Device {
public:
    Device() = default;
    virtual ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // The callback table (packet command, malloc, free) bound to this device.
    // The packet-command callback carries no context, so the device that last
    // handed out its table is the one that answers.
    tagCDFS_UDF_CALLBACK_TABLE table();

    // Writes one line per packet command to `trace` (null: off).
    void setTrace(std::FILE *trace) { trace_ = trace; }

    // Executes one 12-byte command block; 0 on success.
    virtual int execute(const unsigned char *cdb, unsigned char *buffer, unsigned long length) = 0;

    // The descriptor of the image file that holds the medium byte for byte
    // (sector i at i x the sector size), or -1 (a drive).
    virtual int imageFile() const { return -1; }
    // The facts `discfs info` shows before the volume's own.
    virtual std::vector<InfoLine> describe() const = 0;

protected:
    std::FILE *trace_ = nullptr;
};

} // namespace dtool

#endif
