// The Rock Ridge view of the primary tree (RRIP 1.12): the POSIX names and
// attributes of each entry, relocated directories shown in their real
// place, and paths walked from the root by entry, never by ISO 9660 names.
#include <algorithm>
#include <deque>
#include <string>

#include <discfs/bigfile.h>
#include <discfs/rockridge.h>

#include "iso_records.h"
#include "iso_volume.h"
#include "status_words.h"

namespace dtool {

namespace {

constexpr char kRoot[] = "/CDROM";

// POSIX file types of the PX mode (RRIP 4.1.1).
// (A directory is what the record's flag says, whatever its mode.)
constexpr uint32_t kTypeMask = 0170000, kSocket = 0140000, kSymlink = 0120000, kBlock = 0060000, kChar = 0020000,
                   kFifo = 0010000;

// The relocation directory as mkisofs (rr_moved) and xorriso (.rr_moved)
// name it in the root.
constexpr const char *kRelocationNames[] = {"rr_moved", ".rr_moved"};

// At most this many directories are read to find a zisofs file for `info`.
constexpr size_t kZisofsProbeDirectories = 256;

Timestamp timeOf(const tagDISCFS_CDFS_TIME &t)
{
    Timestamp stamp;
    if (t.bRecorded) {
        stamp.valid = true;
        stamp.seconds = t.llSeconds;
    }
    return stamp;
}

// An ISO 9660 identifier as a name where NM gives none: without its
// ;version (ECMA-119 7.5.1) and the separator dot of a name without
// extension.
std::string identifierName(std::string name)
{
    const size_t semi = name.rfind(';');
    if (semi != std::string::npos && semi > 0)
        name.erase(semi);
    if (name.size() > 1 && name.back() == '.')
        name.pop_back();
    return name;
}

// The device number of PN (RRIP 4.1.2) as major and minor. mkisofs records
// the major in the high and the minor in the low word; xorriso records the
// whole number in the low word, as the C library encodes a dev_t (12 bits of
// major above 8 bits of minor, the rest of each above them).
void splitDevice(const tagDISCFS_CDFS_RR &rr, uint32_t &major, uint32_t &minor)
{
    if (rr.dwDevHigh != 0) {
        major = rr.dwDevHigh;
        minor = rr.dwDevLow;
        return;
    }
    const uint32_t dev = rr.dwDevLow;
    major = (dev >> 8) & 0xFFF;
    minor = (dev & 0xFF) | ((dev >> 12) & 0xFFF00);
}

// Where a directory's extent starts as its records (and CL) name it.
uint64_t recordedLocation(const tagCDFS_DIR *dir) { return dir->pExtents ? dir->pExtents[0].dwLocation : 0; }

bool isRelocationName(const std::string &name)
{
    return std::any_of(std::begin(kRelocationNames), std::end(kRelocationNames),
                       [&](const char *n) { return name == n; });
}

} // namespace

// NM flags CURRENT and PARENT (RRIP 4.1.4): a name that is "." or "..".
constexpr unsigned long kNameCurrentOrParent = 0x06;

Entry rockRidgeEntry(Entry e, const tagDISCFS_CDFS_RR &rr, bool relocated)
{
    // Without NM, or with an NM that names the directory itself or its
    // parent (which no child can be), the ISO 9660 identifier names it.
    const bool named = rr.dwNameLen != 0 && !(rr.dwNameFlags & kNameCurrentOrParent);
    e.name = named ? std::string(reinterpret_cast<const char *>(rr.abName), rr.dwNameLen) : identifierName(e.name);
    e.version = 0;
    if (relocated) {
        e.directory = true;
        e.size = 0;
    }
    e.kind = e.directory ? EntryKind::Directory : EntryKind::File;
    if (rr.dwFields & DISCFS_RR_PX) {
        e.mode = rr.dwMode & 07777;
        e.modeRecorded = true;
        e.uid = rr.dwUid;
        e.gid = rr.dwGid;
        e.ownerRecorded = true;
        e.links = rr.dwLinks;
        if (rr.dwFields & DISCFS_RR_PX_SERIAL)
            e.serial = rr.dwSerial;
        // The record's directory flag decides what is a directory; the mode
        // tells the other kinds of a file record apart.
        if (!e.directory) {
            switch (rr.dwMode & kTypeMask) {
            case kSymlink: e.kind = EntryKind::Symlink; break;
            case kChar: e.kind = EntryKind::CharDevice; break;
            case kBlock: e.kind = EntryKind::BlockDevice; break;
            case kFifo: e.kind = EntryKind::Fifo; break;
            case kSocket: e.kind = EntryKind::Socket; break;
            default: break;
            }
        }
    } else if (!e.directory && (rr.dwFields & DISCFS_RR_SL)) {
        e.kind = EntryKind::Symlink;
    }
    if (e.kind == EntryKind::Symlink) {
        e.linkTarget.assign(reinterpret_cast<const char *>(rr.abLink), rr.dwLinkLen);
        // A link without a target is no link: its record is shown as the
        // empty file it is.
        if (e.linkTarget.empty() || !(rr.dwFields & DISCFS_RR_SL))
            e.kind = EntryKind::File, e.linkTarget.clear();
        else
            e.size = e.linkTarget.size();
    }
    if (e.kind == EntryKind::CharDevice || e.kind == EntryKind::BlockDevice) {
        if (rr.dwFields & DISCFS_RR_PN)
            splitDevice(rr, e.deviceMajor, e.deviceMinor);
        e.size = 0;
    }
    if (e.kind == EntryKind::Fifo || e.kind == EntryKind::Socket)
        e.size = 0;
    if (rr.dwFields & DISCFS_RR_TF) {
        if (rr.aTimes[DISCFS_RR_TIME_MODIFY].bRecorded)
            e.modified = timeOf(rr.aTimes[DISCFS_RR_TIME_MODIFY]);
        e.accessed = timeOf(rr.aTimes[DISCFS_RR_TIME_ACCESS]);
        e.changed = timeOf(rr.aTimes[DISCFS_RR_TIME_ATTRIBUTES]);
    }
    return e;
}

// Entries with RE (RRIP 4.1.5.3) are shown where the CL of their original
// parent puts them, so they are hidden here; a CL record is shown as the
// directory it names, unless that is a directory of the path itself.
void IsoVolume::readRockRidgeEntries(tagCDFS_DIR *dir, const std::vector<uint64_t> &chain, DirectoryRead &read)
{
    for (;;) {
        tagCDFS_DIR_ENTRY_INFO info;
        tagDISCFS_CDFS_ENTRY entry;
        tagDISCFS_CDFS_RR rr;
        const unsigned long status = discfs_cdfs_dread_rr(dir, &info, &entry, &susp_, &rr);
        if (status == DFS_NO_MORE_ENTRIES)
            break;
        // An entry whose System Use field cannot be read is passed over
        // (the handle has moved past it) and reported; the rest is listed.
        if (status == DFS_SIZE_RANGE || status == DFS_BAD_ENTRY) {
            read.listing.errors.push_back(
                {std::string(), status,
                 status == DFS_SIZE_RANGE ? "its Rock Ridge name or link target is too long"
                                          : "its Rock Ridge entries are malformed"});
            continue;
        }
        checkStatus(status, "read directory");
        Entry recorded = entryFromRecord(info);
        // The directory's own and parent records ("." and ".."): no child.
        if (recorded.directory && (recorded.name == "." || recorded.name == ".."))
            continue;
        if (rr.dwFields & DISCFS_RR_RE) {
            ++read.relocatedAway;
            continue;
        }
        const bool relocated = (rr.dwFields & DISCFS_RR_CL) && !recorded.directory;
        if (!recorded.directory)
            recorded.size = entry.qwSize;
        Entry e = rockRidgeEntry(std::move(recorded), rr, relocated);
        if (relocated && std::find(chain.begin(), chain.end(), uint64_t(rr.dwChild)) != chain.end()) {
            read.listing.errors.push_back(
                {e.name, DFS_BAD_ENTRY, "a relocated directory that is its own ancestor (a loop), not followed"});
            continue;
        }
        IsoRecord record;
        record.place = entry;
        record.relocated = relocated;
        if ((rr.dwFields & DISCFS_RR_ZF) && e.kind == EntryKind::File) {
            // "pz": zisofs; "PZ": zisofs2 (xorriso, for files of any size).
            const std::string algorithm(reinterpret_cast<const char *>(rr.abZfAlgorithm), 2);
            if (algorithm == "pz" || algorithm == "PZ") {
                record.zisofs = true;
                record.zfBlockLog = rr.bZfBlockLog;
                record.zfSize = rr.qwZfSize;
                e.compressed = true;
                e.size = rr.qwZfSize;
            } else {
                record.otherCompression = true;
            }
        }
        read.listing.entries.push_back(std::move(e));
        read.records.push_back(record);
    }
}

// The relocation directory holds the directories moved out of a tree
// deeper than ECMA-119 allows; shown in their real place, they leave it
// empty, and it is hidden then (as bsdtar and the Linux kernel hide it). One
// that holds anything else is shown.
void IsoVolume::hideRelocationDirectory(DirectoryRead &root)
{
    for (size_t i = 0; i < root.listing.entries.size(); ++i) {
        const Entry &e = root.listing.entries[i];
        if (!e.directory || root.records[i].relocated || !isRelocationName(e.name))
            continue;
        DirectoryRead moved;
        try {
            moved = readDirectory({e.name});
        } catch (const DiscError &) {
            continue;
        }
        if (moved.relocatedAway != 0 && moved.listing.entries.empty() && moved.listing.errors.empty()) {
            root.listing.entries.erase(root.listing.entries.begin() + std::ptrdiff_t(i));
            root.records.erase(root.records.begin() + std::ptrdiff_t(i));
            return;
        }
    }
}

// The directory's entry in its parent, from the parent's listing.
const tagDISCFS_CDFS_ENTRY &IsoVolume::rockRidgeDirectoryEntry(const DiscPath &path)
{
    auto known = rockRidgeDirectories_.find(path);
    if (known != rockRidgeDirectories_.end())
        return known->second;
    const DiscPath parent(path.begin(), path.end() - 1);
    const DirectoryRead &read = directory(parent);
    for (size_t i = 0; i < read.records.size(); ++i) {
        const Entry &e = read.listing.entries[i];
        if (e.directory && e.name == path.back())
            return rockRidgeDirectories_.emplace(path, read.records[i].place).first->second;
    }
    throw DiscError(DFS_NOT_FOUND, "open directory");
}

// From the root by entry: each directory opened through its parent's
// handle at the entry the parent's listing gave (a relocated one at the
// place its CL names). A directory that is already on the path is a loop.
void IsoVolume::openRockRidgeDirectory(const DiscPath &path, tagCDFS_DIR *&handle, std::vector<uint64_t> &chain)
{
    if (path.empty()) {
        checkStatus(cdfs_dopen(kRoot, &handle), "open directory");
        chain.assign(1, recordedLocation(handle));
        return;
    }
    const tagDISCFS_CDFS_ENTRY entry = rockRidgeDirectoryEntry(path);
    DirHandle parent;
    openRockRidgeDirectory(DiscPath(path.begin(), path.end() - 1), parent.handle, chain);
    tagCDFS_DIR *opened = nullptr;
    checkStatus(discfs_cdfs_dopen_entry(parent.handle, &entry, &susp_, &opened), "open directory");
    const uint64_t location = recordedLocation(opened);
    if (std::find(chain.begin(), chain.end(), location) != chain.end()) {
        cdfs_dclose(opened);
        throw DiscError(DFS_BAD_ENTRY, "open directory",
                        "the directory is one of its own ancestors on the disc (a loop), not followed");
    }
    chain.push_back(location);
    handle = opened;
}

// Directories read breadth first, at most kZisofsProbeDirectories of them,
// until a file with zisofs compression is found.
IsoVolume::ZisofsSeen IsoVolume::findZisofs()
{
    const TreeSwitch rockRidge(tree_, Tree::RockRidge);
    ZisofsSeen seen;
    std::deque<DiscPath> pending{DiscPath{}};
    while (!pending.empty() && seen.directories < kZisofsProbeDirectories) {
        const DiscPath dir = pending.front();
        pending.pop_front();
        ++seen.directories;
        try {
            const Listing &listing = directory(dir).listing;
            for (const Entry &e : listing.entries) {
                DiscPath child = dir;
                child.push_back(e.name);
                if (e.compressed) {
                    seen.where = child;
                    return seen;
                }
                if (e.directory && child.size() < 64)
                    pending.push_back(std::move(child));
            }
        } catch (const DiscError &) {
        }
    }
    seen.complete = pending.empty();
    return seen;
}

} // namespace dtool
