// Chooses and mounts the file system a command works on.
#ifndef DISCFS_TOOLS_OPEN_VOLUME_H
#define DISCFS_TOOLS_OPEN_VOLUME_H

#include <memory>

#include "image_device.h"
#include "volume.h"

namespace dtool {

struct VolumeOptions {
    bool joliet = false;     // the Joliet tree instead of the 8-bit primary tree
    uint32_t cacheBytes = 0; // caller cache for the library, 0: none
};

std::unique_ptr<Volume> openVolume(ImageDevice &device, const VolumeOptions &options);

// The device facts `discfs info` shows before the volume's own.
std::vector<InfoLine> describeDevice(const ImageDevice &device);

} // namespace dtool

#endif
