// El Torito boot images as files: the library reads and checks the boot
// catalogue and sizes each image; the bytes are read from the medium at the
// image's first 2048-byte sector.
#include "boot_files.h"

#include <algorithm>

#include <discfs/eltorito.h>

namespace dtool {

namespace {

// El Torito 1.0 2.2: boot media types as 7-Zip shows them.
std::string mediaName(unsigned char media)
{
    switch (media) {
    case DISCFS_BOOT_NO_EMULATION: return "NoEmul";
    case DISCFS_BOOT_FLOPPY_1200: return "1.2M";
    case DISCFS_BOOT_FLOPPY_1440: return "1.44M";
    case DISCFS_BOOT_FLOPPY_2880: return "2.88M";
    case DISCFS_BOOT_HARD_DISK: return "HardDisk";
    default: return "Type" + std::to_string(unsigned(media));
    }
}

// El Torito 1.0 2.0: the catalogue and images are addressed in 2048-byte
// sectors whatever the logical block size.
constexpr uint64_t kBootSector = 2048;

class BootImageFile : public File {
public:
    BootImageFile(const BootImage &image, MediumReader reader) : image_(image), reader_(std::move(reader)) {}

    size_t read(uint8_t *buffer, size_t length) override
    {
        const size_t n = size_t(std::min<uint64_t>(length, image_.size - position_));
        if (n == 0)
            return 0;
        reader_(image_.offset + position_, n, buffer);
        position_ += n;
        return n;
    }
    void seek(uint64_t offset) override { position_ = std::min(offset, image_.size); }
    uint64_t size() const override { return image_.size; }

private:
    BootImage image_;
    MediumReader reader_;
    uint64_t position_ = 0;
};

} // namespace

BootCatalog readBootCatalog()
{
    BootCatalog result;
    tagDISCFS_BOOT_CATALOG catalog{};
    std::vector<tagDISCFS_BOOT_ENTRY> entries(DISCFS_BOOT_MAX_ENTRIES);
    const unsigned long status = discfs_cdfs_boot_catalog(&catalog, entries.data(), DISCFS_BOOT_MAX_ENTRIES);
    if (status == DFS_NOT_FOUND)
        return result;
    result.present = true;
    result.status = status;
    if (status != 0)
        return result;
    result.catalogBlock = catalog.dwCatalog;
    result.entryCount = std::min<unsigned long>(catalog.dwEntryCount, DISCFS_BOOT_MAX_ENTRIES);
    for (unsigned long i = 0; i < result.entryCount; ++i) {
        const tagDISCFS_BOOT_ENTRY &e = entries[i];
        BootImage image;
        image.media = mediaName(e.bMedia);
        image.name = (result.entryCount > 1 ? std::to_string(i + 1) + "-" : std::string()) + "Boot-" + image.media +
                     ".img";
        image.offset = uint64_t(e.dwLoadRba) * kBootSector;
        image.size = e.qwImageSize;
        result.images.push_back(std::move(image));
    }
    return result;
}

std::unique_ptr<File> openBootImage(const BootImage &image, MediumReader reader)
{
    return std::make_unique<BootImageFile>(image, std::move(reader));
}

} // namespace dtool
