// The ISO 9660 side of the library behind the tool's Volume view: the Rock
// Ridge view of the primary tree, the 8-bit primary tree as recorded, or the
// Joliet tree through the wide functions; and the El Torito boot images.
#ifndef DISCFS_TOOLS_ISO_VOLUME_H
#define DISCFS_TOOLS_ISO_VOLUME_H

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <discfs/cdfs.h>
#include <discfs/entries.h>
#include <discfs/rockridge.h>

#include "boot_files.h"
#include "volume.h"

namespace dtool {

// The directory tree a command asks for: the first of Rock Ridge, Joliet and
// the 8-bit tree that the disc has, or one named.
enum class IsoTreeChoice { Automatic, Joliet, Primary };

// One entry of a directory as read from the disc: where it is recorded and
// how its data is read.
struct IsoRecord {
    tagDISCFS_CDFS_ENTRY place{};
    bool relocated = false;      // Rock Ridge CL: a directory opened at its real place
    bool zisofs = false;         // Rock Ridge ZF "pz": served decompressed
    bool otherCompression = false; // ZF of another algorithm: not readable
    unsigned char zfBlockLog = 0;
    uint64_t zfSize = 0;
};

// A directory as read: the listing (without the virtual "[BOOT]") and the
// records behind its entries, one for each.
struct DirectoryRead {
    Listing listing;
    std::vector<IsoRecord> records;
    size_t relocatedAway = 0; // Rock Ridge RE entries hidden (shown where CL names them)
};

class IsoVolume : public Volume {
public:
    // Mounts the volume of the last session the host's table answers for; a
    // cache of `cacheBytes` (0: none) is handed to the library as caller
    // cache. The ISO 9660 side holds one volume at a time: so does this class.
    // Automatic reads the Rock Ridge tree when the primary tree's root says
    // Rock Ridge is in use, else the Joliet tree when the disc has one, else
    // the 8-bit tree; Joliet reads the Joliet tree when the disc has one,
    // else the 8-bit tree; Primary the 8-bit names as recorded.
    IsoVolume(tagCDFS_UDF_CALLBACK_TABLE table, IsoTreeChoice choice, uint32_t cacheBytes);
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

    // The other trees of the one mount: for the Rock Ridge tree the 8-bit
    // then the Joliet tree (a path not found there is most often spelt as
    // the 8-bit tree records it), for the Joliet tree the 8-bit then the Rock Ridge
    // tree, for the 8-bit tree the Joliet then the Rock Ridge tree. A
    // component is matched exactly, else without regard to ASCII case and
    // ;version.
    std::optional<OtherTree> findInOtherTree(const DiscPath &path) override;
    uint64_t recordedEnd(uint64_t sessionStart) const override;

    bool hasJoliet() const;
    // Whether the Rock Ridge view of the primary tree can be read.
    bool hasRockRidge() const { return susp_.bRockRidge != 0; }

    enum class Tree { RockRidge, Joliet, Primary };
    Tree tree() const { return tree_; }

private:
    std::string narrowPath(const DiscPath &path) const;
    std::vector<unsigned short> widePath(const DiscPath &path) const;
    void openDirectory(const DiscPath &path, tagCDFS_DIR *&handle);
    tagCDFS_FILE *openHandle(const DiscPath &path) const;
    bool readMedium(uint32_t block, uint32_t offset, uint32_t length, uint32_t blockSize,
                    unsigned char *buffer) const;
    std::vector<InfoLine> rockRidge() const;
    std::vector<InfoLine> elTorito();
    std::vector<InfoLine> extensions();
    struct ZisofsSeen {
        std::optional<DiscPath> where; // the first compressed file found
        bool complete = false;         // the whole tree was read
        size_t directories = 0;
    };
    ZisofsSeen findZisofs();
    Listing listOnce(const DiscPath &path, bool placed = false);
    Placement place(const Entry &entry, const IsoRecord &record);
    bool plainExtent(unsigned long extents, const tagCDFS_EXTENT &first, uint64_t &offset) const;
    void closeHeldDirectory();
    Entry statOnce(const DiscPath &path);
    Placement locateOnce(const DiscPath &path);
    void checkVersion(const DiscPath &path);
    template <typename Operation>
    auto retryUncached(Operation &&operation) -> decltype(operation());

    // Directories as read (rock_ridge_tree.cpp for the Rock Ridge view).
    DirectoryRead readDirectory(const DiscPath &path);
    const DirectoryRead &directory(const DiscPath &path);
    void readEntries(tagCDFS_DIR *dir, const std::vector<uint64_t> &chain, DirectoryRead &read);
    void readRockRidgeEntries(tagCDFS_DIR *dir, const std::vector<uint64_t> &chain, DirectoryRead &read);
    void hideRelocationDirectory(DirectoryRead &root);
    void openRockRidgeDirectory(const DiscPath &path, tagCDFS_DIR *&handle, std::vector<uint64_t> &chain);
    const tagDISCFS_CDFS_ENTRY &rockRidgeDirectoryEntry(const DiscPath &path);
    void openDirectory(const DiscPath &path, tagCDFS_DIR *&handle, std::vector<uint64_t> &chain);
    Entry rootEntry();
    // The record a path names in its directory, as stat() matches names.
    std::optional<std::pair<Entry, IsoRecord>> findRecord(const DiscPath &path);
    std::unique_ptr<File> openRecord(const IsoRecord &record, tagCDFS_DIR *dir);
    static const char *treeName(Tree tree);
    // The tree in use switched to another for as long as it lives.
    struct TreeSwitch {
        TreeSwitch(Tree &tree, Tree other) : tree_(tree), inUse_(tree) { tree = other; }
        ~TreeSwitch() { tree_ = inUse_; }
        TreeSwitch(const TreeSwitch &) = delete;
        TreeSwitch &operator=(const TreeSwitch &) = delete;
        Tree &tree_;
        const Tree inUse_;
    };
    std::optional<DiscPath> findInTree(const DiscPath &path);
    std::unique_ptr<File> openByRecord(const DiscPath &path);
    // The virtual "[BOOT]" directory: shown in the root when the disc has
    // boot images and the root has no entry of that name.
    bool bootShown();
    bool isBootPath(const DiscPath &path);
    Listing bootListing(bool placed) const;
    const BootImage *bootImage(const DiscPath &path);

    tagCDFS_UDF_CALLBACK_TABLE table_;
    Tree tree_ = Tree::Primary;
    tagDISCFS_CDFS_SUSP susp_{};
    unsigned long suspStatus_ = 0;
    // Read when first needed (the root listed, a "[BOOT]" path, info).
    const BootCatalog &boot();
    std::optional<BootCatalog> boot_;
    // Per tree: whether the root has a "[BOOT]" of its own (unknown until read).
    std::array<std::optional<bool>, 3> bootShadowed_;
    // The directory read last (by tree and path), and in the Rock Ridge
    // view the entry of every directory listed, by path, so that a path is
    // walked from the root by entries, never by ISO 9660 names.
    std::optional<std::pair<std::pair<Tree, DiscPath>, DirectoryRead>> lastRead_;
    std::map<DiscPath, tagDISCFS_CDFS_ENTRY> rockRidgeDirectories_;
    std::unique_ptr<unsigned char[]> cache_;
    // The records of files listPlaced could not place as one extent, and the
    // directory they were last opened through.
    std::vector<IsoRecord> unplaced_;
    tagCDFS_DIR *heldDirectory_ = nullptr;
    DiscPath heldPath_;
};

} // namespace dtool

#endif
