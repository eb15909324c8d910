// Image or drive, and the session shown to the library.
#include "open_device.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "image_device.h"
#include "sg_device.h"
#include "udf_volume.h"

namespace dtool {

namespace {

// ISO 9660 and UDF both begin their volume descriptors at byte 32768, after
// a system area of 16 sectors of 2048 bytes, and every volume needs at least
// one descriptor of 2048 bytes there.
constexpr uint64_t kSmallestVolume = 17 * 2048;

// What the path names, as far as the tool can read it. Anything that cannot
// be a disc is refused here with one message, before the library sends a
// command to it.
enum class Input { Drive, Image };

Input classify(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    if (S_ISDIR(st.st_mode))
        throw InputError("is a directory");
    if (S_ISFIFO(st.st_mode))
        throw InputError("a pipe, not a disc image (an image is read at any offset: save it to a file first)");
    if (S_ISSOCK(st.st_mode))
        throw InputError("a socket, not a disc image");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        if (isDrivePath(path))
            return Input::Drive;
        // A block device without the SCSI generic interface (a loop device,
        // a partition) is read as an image; a character device cannot be.
        if (S_ISCHR(st.st_mode))
            throw InputError("not an optical drive or a disc image (a character device)");
        return Input::Image;
    }
    if (!S_ISREG(st.st_mode))
        throw InputError("not an optical drive or a disc image");
    return Input::Image;
}

// An image too short for any volume is refused before it is read.
void checkImageSize(const ImageDevice &image)
{
    if (image.bytes() == 0)
        throw InputError("empty file, not a disc image");
    if (image.bytes() < kSmallestVolume)
        throw InputError(std::to_string(image.bytes()) + " bytes, too small to be a disc image (a volume needs at least " +
                         std::to_string(kSmallestVolume) + ")");
}

std::unique_ptr<Device> openPlain(const std::string &path, const DeviceOptions &options,
                                  std::optional<uint32_t> session)
{
    std::unique_ptr<Device> device;
    if (classify(path) == Input::Drive) {
        auto drive = std::make_unique<SgDevice>(path);
        if (session)
            drive->setSessionStart(*session);
        device = std::move(drive);
    } else {
        auto image = std::make_unique<ImageDevice>(path, session.value_or(0), options.blockSize);
        checkImageSize(*image);
        device = std::move(image);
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
    if (::stat(path.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)))
        return false;
    // Non-blocking, as the drive is opened, so that an empty tray answers.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    int version = 0;
    const bool sg = ::ioctl(fd, SG_GET_VERSION_NUM, &version) == 0;
    ::close(fd);
    return sg;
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
