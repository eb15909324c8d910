// The El Torito boot images of an ISO 9660 volume, as the files of a
// directory "[BOOT]" (named as 7-Zip names them).
#ifndef DISCFS_TOOLS_BOOT_FILES_H
#define DISCFS_TOOLS_BOOT_FILES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "volume.h"

namespace dtool {

constexpr char kBootDirectory[] = "[BOOT]";

struct BootImage {
    std::string name;    // "Boot-NoEmul.img"; "1-Boot-NoEmul.img" ... when there are several
    std::string media;   // "NoEmul", "1.2M", "1.44M", "2.88M", "HardDisk"
    uint64_t offset = 0; // byte address on the medium
    uint64_t size = 0;
};

struct BootCatalog {
    bool present = false;     // a Boot Record descriptor of El Torito
    unsigned long status = 0; // the catalogue's reading (0, or why it cannot be read)
    unsigned long catalogBlock = 0;
    unsigned long entryCount = 0;
    std::vector<BootImage> images;
};

// Reads the mounted volume's boot catalogue.
BootCatalog readBootCatalog();

// Reads bytes of the medium: `length` bytes at byte address `offset`.
using MediumReader = std::function<void(uint64_t offset, size_t length, uint8_t *buffer)>;

// The image's bytes, read from the medium.
std::unique_ptr<File> openBootImage(const BootImage &image, MediumReader reader);

} // namespace dtool

#endif
