// The tool's host adapter for disc images: answers the library's five MMC
// packet commands from an image file, and supplies the allocation callbacks.
#ifndef DISCFS_TOOLS_IMAGE_DEVICE_H
#define DISCFS_TOOLS_IMAGE_DEVICE_H

#include <cstdint>
#include <string>

#include "device.h"

namespace dtool {

// An image file (or a block device read as one) seen as a drive holding a finished disc: sector i is bytes
// [i x S, (i + 1) x S) of the file (a short last sector reads as zeros). With
// a session start above 0 the disc shows two sessions of one data track each,
// the second starting there. Every command block is checked byte by byte;
// anything else than the five commands the library sends, or a field out of
// place, is refused with a failure result.
class ImageDevice : public Device {
public:
    ImageDevice(const std::string &path, uint32_t sessionStart, uint32_t sectorSize = 2048);
    ~ImageDevice() override;

    uint64_t sectorCount() const { return sectors_; }
    uint64_t bytes() const { return bytes_; }
    uint32_t sectorSize() const { return sectorSize_; }
    uint32_t sessionStart() const { return sessionStart_; }
    // Shows the disc with its last session at `start` from then on.
    void setSessionStart(uint32_t start) { sessionStart_ = start; }
    const std::string &path() const { return path_; }
    int imageFile() const override { return fd_; }

    int execute(const unsigned char *cdb, unsigned char *buffer, unsigned long length) override;
    std::vector<InfoLine> describe() const override;

private:
    int read10(const unsigned char *cdb, unsigned char *buffer, unsigned long length);
    int readCapacity(const unsigned char *cdb, unsigned char *buffer, unsigned long length);
    int readToc(const unsigned char *cdb, unsigned char *buffer, unsigned long length);
    int discInformation(const unsigned char *cdb, unsigned char *buffer, unsigned long length);
    int trackInformation(const unsigned char *cdb, unsigned char *buffer, unsigned long length);
    int refuse(const unsigned char *cdb, const char *why);

    std::string path_;
    int fd_ = -1;
    uint64_t bytes_ = 0;
    uint64_t sectors_ = 0;
    uint32_t sectorSize_;
    uint32_t sessionStart_;
};

} // namespace dtool

#endif
