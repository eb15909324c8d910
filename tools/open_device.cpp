// Image or drive, and the session shown to the library.
#include "open_device.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_device.h"
#include "sg_device.h"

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
