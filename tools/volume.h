// The file-system view the commands work on: paths, entries, open files and
// volume facts, independent of the file system that serves them. Each file
// system of the library is one implementation (iso_volume.h).
#ifndef DISCFS_TOOLS_VOLUME_H
#define DISCFS_TOOLS_VOLUME_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dtool {

// A path inside the volume as a list of components (no root name); empty
// for the root. Components are names as the volume reports them: UTF-8 for
// wide trees, the recorded bytes for 8-bit trees.
using DiscPath = std::vector<std::string>;

// Splits a path as users write it ("/DIR/FILE.TXT", "DIR/", "/"): empty
// components and "." are dropped, ".." goes up (never above the root).
DiscPath parseDiscPath(const std::string &text);
// "/" for the root, else "/A/B".
std::string formatDiscPath(const DiscPath &path);

// The library's wide form of a path (MSB 16-bit units, zero-terminated): the
// root name, then each component from UTF-8. A component holding a separator
// or a NUL is refused (DFS_BAD_PATH), so no name can make the library walk
// another path than the one named.
std::vector<unsigned short> libraryWidePath(const DiscPath &path);

struct Timestamp {
    bool valid = false;
    int64_t seconds = 0; // since 1970-01-01 00:00 UTC
};

// What an entry is, beyond file and directory (Rock Ridge PX file types).
enum class EntryKind { File, Directory, Symlink, CharDevice, BlockDevice, Fifo, Socket };

struct Entry {
    std::string name;      // as in DiscPath
    bool directory = false;
    uint64_t size = 0;
    Timestamp modified;
    uint32_t mode = 0;     // POSIX permission bits (0777 part; 07777 with Rock Ridge)
    bool modeRecorded = false; // the disc records `mode` (else it is a default)
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t version = 0;  // ISO 9660 file version, 0 when none

    // Rock Ridge (and what other trees record of the same): kept at the
    // defaults when the disc does not say.
    EntryKind kind = EntryKind::File; // Directory whenever `directory`
    bool ownerRecorded = false;  // uid and gid are the disc's
    uint32_t links = 0;          // link count as recorded (0: not recorded)
    uint64_t serial = 0;         // file serial number (0: not recorded); files with one serial
                                 // and a link count above 1 are one file under several names
    uint32_t deviceMajor = 0;    // CharDevice, BlockDevice
    uint32_t deviceMinor = 0;
    std::string linkTarget;      // Symlink: the target as recorded
    Timestamp accessed;          // TF access and attribute-change times
    Timestamp changed;
    bool compressed = false;     // zisofs: `size` is the uncompressed size; read decompresses
};

// An entry of a directory that could not be read: the library's status and
// what it means here. `name` is empty when the name itself is what could not
// be read.
struct EntryError {
    std::string name;
    unsigned long status = 0;
    std::string reason;
};

// Where a file's data lies on the medium, for reading files in disc order.
struct Placement {
    // The file's bytes are the `size` bytes at byte address `offset` of the
    // medium, so they can be read with readRange; otherwise read with open.
    bool direct = false;
    uint64_t offset = 0;
    uint64_t size = 0;
    // From a listing (Volume::listPlaced): the volume's reference to the
    // listed entry, by which openPlaced opens it without a lookup (0: none),
    // or the status that opening it gave (0: none).
    uint32_t entry = 0;
    unsigned long failure = 0;
};

struct Listing {
    // Room for the entries of a directory of `dataBytes` bytes whose records
    // take at least `recordBytes` each, so that a large directory is not
    // copied as its listing grows; capped, since the size is the disc's word.
    void reserveFor(uint64_t dataBytes, uint64_t recordBytes, bool withPlaces)
    {
        const size_t n = size_t(std::min<uint64_t>(dataBytes / recordBytes, kReservedEntries));
        entries.reserve(n);
        if (withPlaces)
            places.reserve(n);
    }
    static constexpr uint64_t kReservedEntries = 1 << 16;

    uint64_t identity = 0;      // the directory's location on the medium (loop detection)
    std::vector<Entry> entries; // in disc order, without "." and ".."
    // Entries passed over because they could not be read, in disc order; the
    // rest of the directory is listed. When `partial`, the last error ended
    // the reading: the directory may hold further entries.
    std::vector<EntryError> errors;
    bool partial = false;
    // From Volume::listPlaced: where each entry of `entries` lies (for a
    // directory, nothing); empty from list().
    std::vector<Placement> places;
};

// A fact's value in `info --json` (discfs.schema.json): null, a string, an
// integer, a flag, a date or a list of names.
using InfoValue = std::variant<std::monostate, std::string, uint64_t, bool, Timestamp, std::vector<std::string>>;

// A fact for `discfs info`: the labelled text line (none when `label` is
// empty) and the field of `info --json` (none when `key` is empty).
struct InfoLine {
    std::string label;
    std::string value;
    std::string key = {};
    InfoValue data = {};
};

// A failure reported by the library: its status code and what was asked.
// A failure the tool finds itself carries its own words (`explanation`),
// shown instead of the status's meaning.
class DiscError : public std::runtime_error {
public:
    DiscError(unsigned long status, const std::string &what, std::string explanation = {})
        : std::runtime_error(what), status_(status), explanation_(std::move(explanation)) {}
    unsigned long status() const { return status_; }
    const std::string &explanation() const { return explanation_; }

private:
    unsigned long status_;
    std::string explanation_;
};

class File {
public:
    virtual ~File() = default;
    // Reads up to `length` bytes at the current position; 0 at the end.
    virtual size_t read(uint8_t *buffer, size_t length) = 0;
    // Moves the position to `offset` bytes from the start (at most the size).
    virtual void seek(uint64_t offset) = 0;
    virtual uint64_t size() const = 0;
};

// Another directory tree of the same volume that holds a path the tree in
// use does not: the names of both trees ("Joliet", "8-bit") and the path as
// the other tree spells it.
struct OtherTree {
    std::string inUse;
    std::string other;
    DiscPath path;
};

class Volume {
public:
    virtual ~Volume() = default;
    virtual std::vector<InfoLine> describe() = 0;
    // The entry at `path` (the root is a directory named "/").
    virtual Entry stat(const DiscPath &path) = 0;
    virtual Listing list(const DiscPath &path) = 0;
    virtual std::unique_ptr<File> open(const DiscPath &path) = 0;

    // Disc-order reading (extract). locate() tells where a file lies (by
    // default nowhere: the file is read through open); readRange() reads
    // bytes of the medium, a multiple of the sector size from a sector's
    // start in one request, and whole runs of files are read so.
    // beginBulk() comes between the metadata (walk, locate) and the file
    // data, so the volume can drop what it kept for the metadata.
    virtual Placement locate(const DiscPath &) { return {}; }
    // list(), with each file's place read from the directory as it is
    // listed (Listing::places), so that no file is looked up by name; and
    // the open of a file so placed. By default a volume places nothing.
    virtual Listing listPlaced(const DiscPath &path) { return list(path); }
    virtual std::unique_ptr<File> openPlaced(const DiscPath &path, const Placement &) { return open(path); }
    virtual void readRange(uint64_t offset, size_t length, uint8_t *buffer);
    virtual uint32_t sectorSize() const { return 2048; }
    virtual void beginBulk() {}

    // For a path the tree in use does not hold: the other tree of the volume
    // that does, or nothing (by default a volume has one tree).
    virtual std::optional<OtherTree> findInOtherTree(const DiscPath &) { return std::nullopt; }
    // Where the volume ends as its descriptors record it: the number of
    // sectors of sectorSize() from the medium's start, for the session that
    // starts at `sessionStart`; 0 when it does not say.
    virtual uint64_t recordedEnd(uint64_t /*sessionStart*/) const { return 0; }

protected:
    // The listing of `parent`, kept for the stat of its entries one after
    // another (paths a pattern matched, several PATHs of one directory), so
    // that they cost one directory read, not one each. The disc does not
    // change while it is read.
    const Listing &parentListing(const DiscPath &parent);

private:
    DiscPath listedPath_;
    std::optional<Listing> listed_;
};

} // namespace dtool

#endif
