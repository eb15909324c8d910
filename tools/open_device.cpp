// Image or drive, and the session shown to the library.
#include "open_device.h"

#include <algorithm>

#include <sys/stat.h>

#include "image_device.h"
#include "sg_device.h"
#include "udf_volume.h"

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

// A disc without ISO 9660 sessions may still hold a UDF volume: on an image
// it is one session over the whole image, named by its logical volume.
std::optional<Session> udfSession(Device &device, uint64_t sectors)
{
    try {
        const UdfVolume volume(device.table());
        Session s;
        s.number = 1;
        s.size = uint32_t(std::min<uint64_t>(sectors, 0xFFFFFFFFu));
        s.volumeId = volume.volumeIdentifier();
        return s;
    } catch (const DiscError &) {
        return std::nullopt;
    }
}

std::vector<Session> sessionsOf(Device &device)
{
    auto *image = dynamic_cast<ImageDevice *>(&device);
    if (!image)
        return driveSessions(device);
    if (image->sectorSize() == 2048) {
        try {
            return scanImageSessions(device, image->sectorCount());
        } catch (const SessionError &) {
            if (auto udf = udfSession(device, image->sectorCount()))
                return {*udf};
            throw;
        }
    }
    if (auto udf = udfSession(device, image->sectorCount()))
        return {*udf};
    throw SessionError("no UDF volume, and ISO 9660 sessions are scanned on images of 2048-byte sectors only");
}

} // namespace

bool isDrivePath(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
}

std::vector<Session> listSessions(const std::string &path, const DeviceOptions &options)
{
    const std::unique_ptr<Device> device = openPlain(path, options, std::nullopt);
    return sessionsOf(*device);
}

std::unique_ptr<Device> openDevice(const std::string &path, const DeviceOptions &options)
{
    std::optional<uint32_t> session = options.session;
    if (options.sessionNumber)
        session = sessionNumbered(listSessions(path, options), *options.sessionNumber).start;
    std::unique_ptr<Device> device = openPlain(path, options, session);
    // An image holds no table of contents: as a drive would, it shows its
    // last ISO 9660 session, the one with the newest files.
    auto *image = dynamic_cast<ImageDevice *>(device.get());
    if (image && !session && image->sectorSize() == 2048) {
        try {
            image->setSessionStart(scanImageSessions(*device, image->sectorCount()).back().start);
        } catch (const SessionError &) {
        }
    }
    return device;
}

std::vector<InfoLine> sourceFacts(Device &device)
{
    std::vector<InfoLine> lines = device.describe();
    std::vector<Session> sessions;
    try {
        sessions = sessionsOf(device);
    } catch (const SessionError &) {
    }
    if (sessions.empty()) {
        lines.push_back({"Sessions", "none found", "sessions"});
        lines.push_back({"", "", "session_number"});
        return lines;
    }
    // The start read: the image's, the one given to the drive, or the
    // drive's own answer (its last session).
    std::optional<uint32_t> start;
    if (const auto *image = dynamic_cast<const ImageDevice *>(&device))
        start = image->sessionStart();
    else if (const auto *drive = dynamic_cast<const SgDevice *>(&device))
        start = drive->sessionStart();
    const Session *read = start ? nullptr : &sessions.back();
    for (const Session &s : sessions)
        if (start && s.start == *start)
            read = &s;
    const std::string count = std::to_string(sessions.size());
    if (read) {
        lines.push_back({"Sessions", count + " (session " + std::to_string(read->number) + " is read)", "sessions",
                         uint64_t(sessions.size())});
        lines.push_back({"", "", "session_number", uint64_t(read->number)});
    } else {
        lines.push_back({"Sessions",
                         count + " (sector " + std::to_string(*start) + " read as a session start begins none of them)",
                         "sessions", uint64_t(sessions.size())});
        lines.push_back({"", "", "session_number"});
    }
    return lines;
}

} // namespace dtool
