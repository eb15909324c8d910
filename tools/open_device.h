// The device behind a command's IMAGE|DEVICE argument: an optical drive when
// the path is a device that answers the SCSI generic interface, else an
// image file (a regular file, or a block device without that interface);
// and the session it shows the library (--session LBA, --session-number N).
#ifndef DISCFS_TOOLS_OPEN_DEVICE_H
#define DISCFS_TOOLS_OPEN_DEVICE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "device.h"
#include "sessions.h"

namespace dtool {

struct DeviceOptions {
    uint32_t blockSize = 2048;              // images only: a drive reports its own
    bool blockSizeGiven = false;            // blockSize set by the user (--block-size): no other is tried
    std::optional<uint32_t> session;        // start of the session to read
    std::optional<uint32_t> sessionNumber;  // or its number (sessions listing)
    bool trace = false;
};

// An input that cannot hold a disc: a directory, a pipe or socket, a
// character device that is no drive, an empty file or one too small for any
// volume. what() says what the input is and why it cannot be read.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether `path` names a device that answers the SCSI generic interface
// (the SG_GET_VERSION_NUM ioctl, as sr and sg devices do; links followed).
bool isDrivePath(const std::string &path);

// Both throw InputError for an input that cannot be a disc.
// Without --session or --session-number an image shows its last ISO 9660
// session (found by scanImageSessions), as a drive shows its own.
std::unique_ptr<Device> openDevice(const std::string &path, const DeviceOptions &options);

// The sessions of the disc behind `path`; an image without ISO 9660 sessions
// but with a UDF volume has one session over the whole image.
std::vector<Session> listSessions(const std::string &path, const DeviceOptions &options);

// The facts `info` shows of the source: the device's own, then how many
// sessions the disc has ("sessions") and the number of the one read
// ("session_number"; null when the start read begins none of them).
std::vector<InfoLine> sourceFacts(Device &device);

} // namespace dtool

#endif
