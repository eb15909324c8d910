// The UDF side of the library behind the tool's Volume view, through the
// multi-volume family udfs_*_ex.
#ifndef DISCFS_TOOLS_UDF_VOLUME_H
#define DISCFS_TOOLS_UDF_VOLUME_H

#include <map>
#include <memory>
#include <vector>

#include <discfs/entries.h>
#include <discfs/udfs.h>

#include "volume.h"

namespace dtool {

class UdfVolume : public Volume {
public:
    // Mounts the UDF volume the host's table answers for; throws DiscError
    // with the library's status when there is none.
    explicit UdfVolume(tagCDFS_UDF_CALLBACK_TABLE table);
    ~UdfVolume() override;
    UdfVolume(const UdfVolume &) = delete;
    UdfVolume &operator=(const UdfVolume &) = delete;

    std::vector<InfoLine> describe() override;
    // The logical volume identifier, or the primary volume descriptor's
    // volume identifier when that one is blank; empty when both are.
    std::string volumeIdentifier() const;
    Entry stat(const DiscPath &path) override;
    Listing list(const DiscPath &path) override;
    std::unique_ptr<File> open(const DiscPath &path) override;

    Placement locate(const DiscPath &path) override;
    // Each file listed is opened by its identifier descriptor as it is read,
    // while its File Entry is in the disc-structure cache, and placed as
    // locate() places it; a file not placed so is opened again by the same
    // descriptor.
    Listing listPlaced(const DiscPath &path) override;
    std::unique_ptr<File> openPlaced(const DiscPath &path, const Placement &placement) override;
    void readRange(uint64_t offset, size_t length, uint8_t *buffer) override;
    uint32_t sectorSize() const override { return uint32_t(vol_->m_dwBlockSize); }
    // The end of the farthest partition its descriptors record; nothing for
    // a volume with a virtual partition (its partition is the space the disc
    // may still be written to).
    uint64_t recordedEnd(uint64_t sessionStart) const override;

    // Installs the host lock callbacks: from then on every call of the
    // volume is serialised by the library, so threads may share it.
    void setThreadSafe(tagCDFS_UDF_THREADS_CALLBACK_TABLE table);

private:
    std::vector<unsigned short> widePath(const DiscPath &path) const;
    Listing listOnce(const DiscPath &path, bool placed);
    Placement place(const DiscPath &dir, const Entry &listed, const tagDISCFS_UDFS_ENTRY &entry);
    Placement placeOpened(unsigned long handle) const;
    void readRoot();
    std::vector<unsigned char> readDescriptor(uint32_t sector, uint32_t limit);
    std::vector<unsigned char> integrityDescriptor();
    std::vector<InfoLine> integrityFacts(const unsigned char *lvd);

    tagCDFS_UDF_CALLBACK_TABLE table_;
    std::unique_ptr<unsigned char[]> structureCache_;
    CUdfsVol *vol_ = nullptr;
    Entry root_;
    // The descriptors of files listPlaced could not place as one extent.
    std::vector<tagDISCFS_UDFS_ENTRY> unplaced_;
    // The descriptors of directories listed and not yet opened, by path: the
    // first of a name in disc order, the one a walk of the path finds.
    std::map<DiscPath, tagDISCFS_UDFS_ENTRY> listedDirectories_;
    void openDirectory(const DiscPath &path, unsigned long &handle);
};

} // namespace dtool

#endif
