// Chooses and mounts the file system a command works on.
#ifndef DISCFS_TOOLS_OPEN_VOLUME_H
#define DISCFS_TOOLS_OPEN_VOLUME_H

#include <memory>
#include <string>

#include "device.h"
#include "volume.h"

namespace dtool {

struct VolumeOptions {
    std::string fs;          // "udf", "iso", or empty: UDF when the disc has a UDF volume
    bool joliet = false;     // the Joliet tree instead of the 8-bit primary tree (implies ISO 9660)
    uint32_t cacheBytes = 0; // caller cache for the library, 0: none
};

std::unique_ptr<Volume> openVolume(Device &device, const VolumeOptions &options);

} // namespace dtool

#endif
