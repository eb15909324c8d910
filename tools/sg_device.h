// The tool's host adapter for optical drives: sends the library's packet
// commands to a SCSI generic capable device (/dev/sr0, /dev/sg1) with the
// SG_IO ioctl. The drive answers Read Capacity and Read TOC itself, so the
// sector size and the last session are the disc's own.
#ifndef DISCFS_TOOLS_SG_DEVICE_H
#define DISCFS_TOOLS_SG_DEVICE_H

#include <cstdint>
#include <optional>
#include <string>

#include "device.h"

namespace dtool {

// Sense data in plain words: "medium error: unrecovered read error (sense
// key 3, ASC/ASCQ 11/00)". Fixed (70h/71h) and descriptor (72h/73h) formats;
// anything shorter or of another response code is reported as such.
std::string describeSense(const unsigned char *sense, size_t length);

class SgDevice : public Device {
public:
    // Opens the drive (non-blocking, so that an empty tray still opens).
    explicit SgDevice(const std::string &path);
    ~SgDevice() override;

    // Reports `start` as the last session's start in the Read TOC replies
    // the library receives, so that it reads that session (--session).
    void setSessionStart(uint32_t start) { sessionStart_ = start; }
    // The start given, or none: the drive's own table of contents decides.
    std::optional<uint32_t> sessionStart() const { return sessionStart_; }

    const std::string &path() const { return path_; }

    // Only the five commands the library sends are passed to the drive; a
    // failure (transport, status, sense) is reported on stderr.
    int execute(const unsigned char *cdb, unsigned char *buffer, unsigned long length) override;
    std::vector<InfoLine> describe() const override;

private:
    int transfer(const unsigned char *cdb, unsigned char *buffer, unsigned long length, bool exact);
    void report(const unsigned char *cdb, const std::string &why) const;

    std::string path_;
    int fd_ = -1;
    std::optional<uint32_t> sessionStart_;
};

} // namespace dtool

#endif
