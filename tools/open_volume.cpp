// The volume behind every command: ISO 9660 (8-bit or Joliet tree).
#include "open_volume.h"

#include <string>

#include "iso_volume.h"

namespace dtool {

std::unique_ptr<Volume> openVolume(ImageDevice &device, const VolumeOptions &options)
{
    return std::make_unique<IsoVolume>(device.table(), options.joliet, options.cacheBytes);
}

std::vector<InfoLine> describeDevice(const ImageDevice &device)
{
    return {
        {"Image", device.path()},
        {"Sectors", std::to_string(device.sectorCount()) + " of " + std::to_string(device.sectorSize()) +
                        " bytes"},
        {"Session start", std::to_string(device.sessionStart())},
    };
}

} // namespace dtool
