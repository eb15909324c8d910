// Image or drive, and the session shown to the library.
#include "open_device.h"

#include <sys/stat.h>

#include "image_device.h"
#include "sg_device.h"

namespace dtool {

namespace {

std::unique_ptr<Device> openPlain(const std::string &path, const DeviceOptions &options,
                                  std::optional<uint32_t> session)
{
    std::unique_ptr<Device> device;
    if (isDrivePath(path)) {
        auto drive = std::make_unique<SgDevice>(path);
        if (session)
            drive->setSessionStart(*session);
        device = std::move(drive);
    } else {
        device = std::make_unique<ImageDevice>(path, session.value_or(0), options.blockSize);
    }
    if (options.trace)
        device->setTrace(stderr);
    return device;
}

} // namespace

bool isDrivePath(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
}

std::vector<Session> listSessions(const std::string &path, const DeviceOptions &options)
{
    std::unique_ptr<Device> device = openPlain(path, options, std::nullopt);
    if (auto *image = dynamic_cast<ImageDevice *>(device.get())) {
        if (image->sectorSize() != 2048)
            throw SessionError("sessions are scanned on images of 2048-byte sectors only");
        return scanImageSessions(*device, image->sectorCount());
    }
    return driveSessions(*device);
}

std::unique_ptr<Device> openDevice(const std::string &path, const DeviceOptions &options)
{
    std::optional<uint32_t> session = options.session;
    if (options.sessionNumber)
        session = sessionNumbered(listSessions(path, options), *options.sessionNumber).start;
    return openPlain(path, options, session);
}

} // namespace dtool
