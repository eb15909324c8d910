// The ISO 9660 side of the library behind the tool's Volume view: the 8-bit
// primary tree, or the Joliet tree through the wide functions.
#ifndef DISCFS_TOOLS_ISO_VOLUME_H
#define DISCFS_TOOLS_ISO_VOLUME_H

#include <memory>
#include <vector>

#include <discfs/cdfs.h>
#include <discfs/entries.h>

#include "volume.h"

namespace dtool {

class IsoVolume : public Volume {
public:
    // Mounts the volume of the last session the host's table answers for; a
    // cache of `cacheBytes` (0: none) is handed to the library as caller
    // cache. The ISO 9660 side holds one volume at a time: so does this class.
    // With `joliet` the Joliet tree is read when the disc has one, else the
    // 8-bit primary tree.
    IsoVolume(tagCDFS_UDF_CALLBACK_TABLE table, bool joliet, uint32_t cacheBytes);
    ~IsoVolume() override;
    IsoVolume(const IsoVolume &) = delete;
    IsoVolume &operator=(const IsoVolume &) = delete;

    std::vector<InfoLine> describe() override;
    Entry stat(const DiscPath &path) override;
    Listing list(const DiscPath &path) override;
    std::unique_ptr<File> open(const DiscPath &path) override;

    Placement locate(const DiscPath &path) override;
    // A file recorded in one extent, not interleaved and without an extended
    // attribute record is placed as its extent; any other is opened later by
    // its entry, through the directory holding it (opened again by path).
    Listing listPlaced(const DiscPath &path) override;
    std::unique_ptr<File> openPlaced(const DiscPath &path, const Placement &placement) override;
    void readRange(uint64_t offset, size_t length, uint8_t *buffer) override;
    uint32_t sectorSize() const override;
    // Drops the caller cache: the file data is read in disc order in large
    // requests, which the cache would only copy (and it would push out the
    // directories it holds).
    void beginBulk() override;

    // The other tree is the 8-bit tree when the Joliet tree is in use and
    // the reverse; both belong to the one mount. A component is matched
    // exactly, else without regard to ASCII case and ;version.
    std::optional<OtherTree> findInOtherTree(const DiscPath &path) override;
    uint64_t recordedEnd(uint64_t sessionStart) const override;

    bool hasJoliet() const;
    // Whether the Joliet tree is the one read.
    bool readsJoliet() const { return joliet_; }

private:
    std::string narrowPath(const DiscPath &path) const;
    std::vector<unsigned short> widePath(const DiscPath &path) const;
    void openDirectory(const DiscPath &path, tagCDFS_DIR *&handle) const;
    tagCDFS_FILE *openHandle(const DiscPath &path) const;
    bool readMedium(uint32_t block, uint32_t offset, uint32_t length, uint32_t blockSize,
                    unsigned char *buffer) const;
    std::vector<InfoLine> rockRidge() const;
    InfoLine elTorito() const;
    Listing listOnce(const DiscPath &path, bool placed = false);
    Placement place(const tagDISCFS_CDFS_ENTRY &entry);
    bool plainExtent(unsigned long extents, const tagCDFS_EXTENT &first, uint64_t &offset) const;
    void closeHeldDirectory();
    Entry statOnce(const DiscPath &path);
    Placement locateOnce(const DiscPath &path);
    void checkVersion(const DiscPath &path);
    template <typename Operation>
    auto retryUncached(Operation &&operation) -> decltype(operation());

    tagCDFS_UDF_CALLBACK_TABLE table_;
    bool joliet_;
    std::unique_ptr<unsigned char[]> cache_;
    // The entries of files listPlaced could not place as one extent, and the
    // directory they were last opened through.
    std::vector<tagDISCFS_CDFS_ENTRY> unplaced_;
    tagCDFS_DIR *heldDirectory_ = nullptr;
    DiscPath heldPath_;
};

} // namespace dtool

#endif
