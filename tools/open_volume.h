// Chooses and mounts the file system a command works on.
#ifndef DISCFS_TOOLS_OPEN_VOLUME_H
#define DISCFS_TOOLS_OPEN_VOLUME_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device.h"
#include "open_device.h"
#include "volume.h"

namespace dtool {

struct VolumeOptions {
    std::string fs;          // "udf", "iso", or empty: UDF when the disc has a UDF volume
    bool joliet = false;     // the Joliet tree, asked for (implies ISO 9660)
    bool primary = false;    // the 8-bit primary tree without Rock Ridge, asked for (implies ISO 9660)
    uint32_t cacheBytes = 0; // caller cache for the library, 0: none
};

// No volume could be mounted: what() gives the cause for each file system
// tried, "UDF: MEANING (status N); ISO 9660: MEANING (status N)".
struct MountError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// UDF when the disc has a UDF volume and neither --fs nor a tree is asked
// for (a bridge disc's users expect its UDF tree), else ISO 9660: the Rock
// Ridge tree when the disc has it, else the Joliet tree when it has one;
// --joliet the Joliet tree, --primary the 8-bit names as recorded.
std::unique_ptr<Volume> openVolume(Device &device, const VolumeOptions &options);

// The disc a command works on.
struct OpenedDisc {
    std::unique_ptr<Device> device;
    std::unique_ptr<Volume> volume; // declared after the device: unmounted before it goes
    // The device's facts (for `info` also its sessions); for an image also
    // the sector size found and where the volume says it ends.
    std::vector<InfoLine> facts;
    // "the image ends at sector N but the volume says it holds M sectors",
    // or empty.
    std::string truncation;
};

// Opens the device (openDevice) and mounts its volume (openVolume). An
// image file on which no volume is found at 2048-byte sectors, the
// sector size not given, is probed for a UDF anchor (sector 256 or the last
// sector) at 512, 1024 and 4096 bytes and mounted at the size that has one;
// ISO 9660 is read at 2048 bytes only. Warns on stderr once when the Joliet
// tree is asked for on a disc without one.
// `withSessions`: the facts include the disc's sessions, which costs a scan
// of the image or the drive's disc and track information (`info` only).
OpenedDisc openDisc(const std::string &path, const DeviceOptions &device, const VolumeOptions &volume,
                    bool withSessions = false);

} // namespace dtool

#endif
