// The volume behind every command: UDF, or ISO 9660 (8-bit or Joliet tree).
#include "open_volume.h"

#include "iso_volume.h"
#include "udf_volume.h"

namespace dtool {

std::unique_ptr<Volume> openVolume(Device &device, const VolumeOptions &options)
{
    if (options.fs == "udf")
        return std::make_unique<UdfVolume>(device.table());
    if (options.fs.empty() && !options.joliet) {
        // A bridge disc carries both; its users expect the UDF tree.
        try {
            return std::make_unique<UdfVolume>(device.table());
        } catch (const DiscError &) {
        }
    }
    return std::make_unique<IsoVolume>(device.table(), options.joliet, options.cacheBytes);
}

} // namespace dtool
