// The device behind a command's IMAGE|DEVICE argument: an optical drive when
// the path is a block or character device, else an image file; and the
// session it shows the library (--session LBA, --session-number N).
#ifndef DISCFS_TOOLS_OPEN_DEVICE_H
#define DISCFS_TOOLS_OPEN_DEVICE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device.h"
#include "sessions.h"

namespace dtool {

struct DeviceOptions {
    uint32_t blockSize = 2048;              // images only: a drive reports its own
    std::optional<uint32_t> session;        // start of the session to read
    std::optional<uint32_t> sessionNumber;  // or its number (sessions listing)
    bool trace = false;
};

// Whether `path` names a block or character device (stat, links followed).
bool isDrivePath(const std::string &path);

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
