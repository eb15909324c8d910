// Volume view over cdfs_*: paths get the root name /CDROM, names come back
// from the 540-byte directory records, files are read with cdfs_fread.
#include "iso_volume.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>

#include <discfs/bigfile.h>
#include <discfs/cdfs.h>

#include "iso_files.h"
#include "iso_records.h"
#include "status_words.h"
#include "text.h"
#include "timefmt.h"

namespace dtool {

namespace {

constexpr char kRoot[] = "/CDROM";

// ECMA-119 8.4 primary volume descriptor fields shown by `info`.
constexpr size_t kSystemId = 8, kSystemIdLength = 32;
constexpr size_t kVolumeId = 40, kVolumeIdLength = 32;
constexpr size_t kVolumeSpaceSize = 80;
constexpr size_t kLogicalBlockSize = 128;
constexpr size_t kPathTableSize = 132;
constexpr size_t kCreationDate = 813;
// ECMA-119 8.4.18-8.4.20, 8.4.27-8.4.30: the other identifiers and dates.
constexpr size_t kVolumeSetId = 190, kVolumeSetIdLength = 128;
constexpr size_t kPublisherId = 318, kPreparerId = 446, kApplicationId = 574, kLongIdLength = 128;
constexpr size_t kModificationDate = 830, kExpirationDate = 847, kEffectiveDate = 864;
// ECMA-119 8.4.18: the root directory record, its extent location (LE) and
// data length (LE); 9.1: a record's length, name length, name.
constexpr size_t kRootRecord = 156, kRecordExtent = 2, kRecordDataLength = 10, kRecordNameLength = 32,
                 kRecordName = 33, kMinRecord = 34;
// ECMA-119 6.2.1, 8.1: the volume descriptor set from sector 16 of a
// session, descriptors of 2048 bytes; 8.2 boot record (type 0) with its boot
// system identifier at 7; El Torito names itself there and points at its
// boot catalog (LE at 71).
constexpr uint32_t kSetStart = 16, kMaxDescriptors = 256, kDescriptorSize = 2048;
constexpr uint8_t kBootRecord = 0, kTerminator = 255;
constexpr size_t kBootSystemId = 7, kBootSystemIdLength = 32, kBootCatalog = 71;
constexpr char kElTorito[] = "EL TORITO SPECIFICATION";
// SUSP (IEEE P1281): entries of signature, length, version; SP opens the
// system use area of the root's "." record (check bytes BE EF); CE names a
// continuation area (block, offset, length, LE at 4, 12, 20); ER names an
// extension (identifier length at 4, identifier at 8). Rock Ridge (RRIP,
// IEEE P1282) registers under these identifiers and records PX and RR.
constexpr size_t kSuspHeader = 4, kCeLength = 28, kErIdentifierLength = 4, kErIdentifier = 8;
constexpr uint32_t kMaxContinuations = 8;
constexpr const char *kRripIdentifiers[] = {"RRIP_1991A", "IEEE_P1282", "IEEE_1282"};
// Joliet: the escape sequence of a supplementary descriptor (bytes 88-90).
constexpr size_t kEscapes = 88;

// ECMA-119 9.5.3 permissions: a bit that is ZERO grants the permission.
uint32_t posixMode(unsigned short iso)
{
    uint32_t mode = 0;
    const auto grant = [&](unsigned bit, uint32_t m) {
        if (!(iso & (1u << bit)))
            mode |= m;
    };
    grant(4, 0400), grant(6, 0100);
    grant(8, 0040), grant(10, 0010);
    grant(12, 0004), grant(14, 0001);
    return mode;
}

Entry entryFrom(const tagCDFS_DIR_ENTRY_INFO &info)
{
    Entry e;
    const size_t length = std::min<size_t>(info.dwNameLen, sizeof info.abName);
    e.name = info.bWide ? utf16beToUtf8(info.abName, length)
                        : std::string(reinterpret_cast<const char *>(info.abName), length);
    e.directory = (info.bAttributes & 0x02) != 0;
    e.size = info.dwSize;
    e.modified = civilToUtc(info.wYear, info.bMonth, info.bDay, info.bHour, info.bMinute, info.bSecond,
                            int(info.bGmtOffset) * 15);
    e.mode = posixMode(info.wPermissions);
    // Without an extended attribute record the library reports 0xAAAA (every
    // permission granted): no permissions are recorded.
    e.modeRecorded = info.wPermissions != 0xAAAA;
    e.uid = info.wOwner;
    e.gid = info.wGroup;
    e.version = info.wVersion;
    return e;
}

// An identifier field without its padding.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

std::string trimmed(const unsigned char *p, size_t n) { return trimmed(std::string(reinterpret_cast<const char *>(p), n)); }

// An identifier as `info` shows it, "(blank)" when nothing is recorded, and
// as `info --json` gives it.
InfoLine identifier(const std::string &label, const std::string &key, const std::string &id)
{
    return {label, id.empty() ? "(blank)" : id, key, id};
}

int jolietLevel(const unsigned char *svd)
{
    if (svd[kEscapes] != 0x25 || svd[kEscapes + 1] != 0x2F)
        return 0;
    switch (svd[kEscapes + 2]) {
    case 0x40: return 1;
    case 0x43: return 2;
    case 0x45: return 3;
    default: return 0;
    }
}

// ECMA-119 8.4.26.1: sixteen digits YYYYMMDDHHMMSScc and an offset in
// 15-minute steps; all zeros when not recorded.
InfoLine decDateTime(const std::string &label, const std::string &key, const unsigned char *p)
{
    std::string digits(reinterpret_cast<const char *>(p), 16);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits == std::string(16, '0'))
        return {label, "not recorded", key};
    const auto num = [&](size_t at, size_t n) { return std::stoi(digits.substr(at, n)); };
    const Timestamp t = civilToUtc(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2),
                                   int(static_cast<signed char>(p[16])) * 15);
    if (!t.valid)
        return {label, "not valid", key};
    return {label, formatUtc(t), key, t};
}

void check(unsigned long status, const std::string &what)
{
    if (status != 0)
        throw DiscError(status, what);
}

// ECMA-119 7.5.1: a file identifier ends in ";" and its version number, 1 to
// 32767. Splits "NAME;N"; false when the component names no version.
bool splitVersion(const std::string &component, std::string &name, uint32_t &version)
{
    const size_t semi = component.rfind(';');
    if (semi == std::string::npos || semi == 0 || component.size() - semi - 1 == 0 ||
        component.size() - semi - 1 > 5 ||
        component.find_first_not_of("0123456789", semi + 1) != std::string::npos)
        return false;
    version = uint32_t(std::stoul(component.substr(semi + 1)));
    if (version < 1 || version > 32767)
        return false;
    name = component.substr(0, semi);
    return true;
}

class IsoFile : public File {
public:
    explicit IsoFile(tagCDFS_FILE *handle) : handle_(handle) {}
    ~IsoFile() override { cdfs_fclose(handle_); }

    size_t read(uint8_t *buffer, size_t length) override
    {
        unsigned long got = 0;
        const unsigned long status = cdfs_fread(handle_, buffer, length, &got);
        if (status == DFS_END_OF_FILE)
            return 0;
        check(status, "read");
        return got;
    }

    void seek(uint64_t offset) override
    {
        if (offset > 0xFFFFFFFFull)
            offset = 0xFFFFFFFFull;
        check(cdfs_fseek(handle_, static_cast<unsigned long>(offset), 0), "seek");
    }

    uint64_t size() const override
    {
        unsigned long size = 0;
        check(cdfs_fsize(handle_, &size), "size");
        return size;
    }

    const tagCDFS_FILE *handle() const { return handle_; }

private:
    tagCDFS_FILE *handle_;
};

} // namespace

void checkStatus(unsigned long status, const std::string &what) { check(status, what); }

Entry entryFromRecord(const tagCDFS_DIR_ENTRY_INFO &info) { return entryFrom(info); }

uint64_t directoryLocation(const tagCDFS_DIR *dir)
{
    return dir->pExtents ? uint64_t(dir->pExtents->dwLocation) + dir->pExtents->dwXarLength : 0;
}

IsoVolume::IsoVolume(tagCDFS_UDF_CALLBACK_TABLE table, IsoTreeChoice choice, uint32_t cacheBytes) : table_(table)
{
    check(cdfs_mount(&table_), "mount");
    if (cacheBytes != 0) {
        // Segments of 32 KiB (16 sectors) at most 512 of them; a smaller
        // cache gets fewer segments, each at least one sector.
        const uint32_t sector = g_pVolHandle->dwBlockSize;
        const uint32_t segments = std::max<uint32_t>(1, std::min<uint32_t>(512, cacheBytes / (16 * sector)));
        // Not cleared: only the pages the library fills are ever touched.
        cache_.reset(new unsigned char[cacheBytes]);
        const unsigned long status = cdfs_enable_cash(cache_.get(), cacheBytes, segments);
        if (status != 0) {
            cdfs_umount();
            throw DiscError(status, "cache");
        }
    }
    // The root's "." record says whether Rock Ridge is in use (SUSP SP, the
    // RRIP ER or its entries); a field that cannot be read leaves the
    // primary tree's names as recorded.
    suspStatus_ = discfs_cdfs_susp(0, &susp_);
    if (suspStatus_ != 0)
        susp_ = {};
    const bool joliet = hasJoliet();
    switch (choice) {
    case IsoTreeChoice::Primary: tree_ = Tree::Primary; break;
    case IsoTreeChoice::Joliet: tree_ = joliet ? Tree::Joliet : Tree::Primary; break;
    case IsoTreeChoice::Automatic:
        tree_ = hasRockRidge() ? Tree::RockRidge : joliet ? Tree::Joliet : Tree::Primary;
        break;
    }
}

IsoVolume::~IsoVolume()
{
    closeHeldDirectory();
    cdfs_umount();
}

bool IsoVolume::hasJoliet() const
{
    const tagCDFS_VOLUME *v = g_pVolHandle;
    for (unsigned long i = 0; v && i < v->dwSupplementaryCount; ++i)
        if (jolietLevel(v->pSupplementary + 2048 * i))
            return true;
    return false;
}

std::vector<InfoLine> IsoVolume::describe()
{
    const tagCDFS_VOLUME *v = g_pVolHandle;
    const unsigned char *pvd = v->pPrimary;
    std::vector<InfoLine> lines;
    lines.push_back({"File system", "ISO 9660", "file_system", std::string("iso9660")});
    std::string descriptors = "primary";
    std::vector<std::string> kinds = {"primary"};
    const unsigned char *joliet = nullptr;
    int level = 0;
    for (unsigned long i = 0; i < v->dwSupplementaryCount; ++i) {
        const unsigned char *svd = v->pSupplementary + 2048 * i;
        const int l = jolietLevel(svd);
        descriptors += l ? ", supplementary (Joliet, UCS-2 level " + std::to_string(l) + ")"
                         : ", supplementary";
        kinds.push_back(l ? "joliet" : "supplementary");
        if (l && !joliet)
            joliet = svd, level = l;
    }
    const uint64_t blockSize = osGetWORD(pvd + kLogicalBlockSize), space = osGetDWORD(pvd + kVolumeSpaceSize),
                   pathTable = osGetDWORD(pvd + kPathTableSize);
    lines.push_back({"Descriptors", descriptors, "descriptors", kinds});
    lines.push_back({"Logical block size", std::to_string(blockSize), "logical_block_size", blockSize});
    lines.push_back({"Sector size", std::to_string(v->dwBlockSize), "sector_size", uint64_t(v->dwBlockSize)});
    lines.push_back({"Volume space", std::to_string(space) + " blocks", "volume_space_blocks", space});
    lines.push_back({"Path table size", std::to_string(pathTable) + " bytes", "path_table_bytes", pathTable});
    lines.push_back(identifier("System identifier", "system_identifier", trimmed(pvd + kSystemId, kSystemIdLength)));
    lines.push_back(identifier("Volume identifier", "volume_identifier", trimmed(pvd + kVolumeId, kVolumeIdLength)));
    lines.push_back(identifier("Volume set identifier", "volume_set_identifier",
                               trimmed(pvd + kVolumeSetId, kVolumeSetIdLength)));
    lines.push_back(identifier("Publisher", "publisher_identifier", trimmed(pvd + kPublisherId, kLongIdLength)));
    lines.push_back(identifier("Data preparer", "data_preparer_identifier", trimmed(pvd + kPreparerId, kLongIdLength)));
    lines.push_back(identifier("Application", "application_identifier", trimmed(pvd + kApplicationId, kLongIdLength)));
    lines.push_back(decDateTime("Created", "created", pvd + kCreationDate));
    lines.push_back(decDateTime("Modified", "modified", pvd + kModificationDate));
    lines.push_back(decDateTime("Expires", "expires", pvd + kExpirationDate));
    lines.push_back(decDateTime("Effective", "effective", pvd + kEffectiveDate));
    for (InfoLine &l : rockRidge())
        lines.push_back(std::move(l));
    for (InfoLine &l : extensions())
        lines.push_back(std::move(l));
    for (InfoLine &l : elTorito())
        lines.push_back(std::move(l));
    if (joliet) {
        lines.push_back({"Joliet", "yes (UCS-2 level " + std::to_string(level) + ")", "joliet_level", uint64_t(level)});
        lines.push_back(identifier("Joliet volume identifier", "joliet_volume_identifier",
                                   trimmed(utf16beToUtf8(joliet + kVolumeId, kVolumeIdLength))));
    } else {
        lines.push_back({"Joliet", "no", "joliet_level"});
        lines.push_back({"", "", "joliet_volume_identifier"});
    }
    const char *shown = tree_ == Tree::RockRidge ? "Rock Ridge (POSIX names and attributes)"
                        : tree_ == Tree::Joliet  ? "Joliet"
                        : joliet                 ? "primary (8-bit names)"
                                                 : "primary (no Joliet on this disc)";
    lines.push_back({"Tree shown", shown, "tree",
                     std::string(tree_ == Tree::RockRidge ? "rock_ridge" : tree_ == Tree::Joliet ? "joliet" : "primary")});
    return lines;
}

bool IsoVolume::readMedium(uint32_t block, uint32_t offset, uint32_t length, uint32_t blockSize,
                           unsigned char *buffer) const
{
    return ut_readData(buffer, block, offset, length, blockSize, g_pVolHandle->dwBlockSize) == 0;
}

// The boot record of the set the volume was mounted from (the session's
// sector 16 on): El Torito's, or none; and the boot images its catalogue
// names.
std::vector<InfoLine> IsoVolume::elTorito()
{
    unsigned long sessionStart = 0;
    if (ut_getMediaInfo(nullptr, nullptr, &sessionStart) != 0)
        sessionStart = 0;
    unsigned char d[kDescriptorSize];
    InfoLine record{"El Torito", "no", "el_torito", false};
    for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
        const uint64_t lba = uint64_t(sessionStart) + kSetStart + i;
        if (lba > 0xFFFFFFFFull || !readMedium(uint32_t(lba), 0, kDescriptorSize, kDescriptorSize, d) ||
            std::memcmp(d + 1, "CD001", 5) != 0 || d[0] == kTerminator)
            break;
        const std::string system(reinterpret_cast<const char *>(d + kBootSystemId), kBootSystemIdLength);
        if (d[0] == kBootRecord && trimmed(system) == kElTorito) {
            record = {"El Torito", "yes (boot catalog at block " + std::to_string(osGetDWORD(d + kBootCatalog)) + ")",
                      "el_torito", true};
            break;
        }
    }
    std::vector<InfoLine> lines = {record};
    const BootCatalog &catalog = boot();
    std::vector<std::string> names;
    std::string shown;
    for (const BootImage &image : catalog.images) {
        names.push_back(std::string(kBootDirectory) + "/" + image.name);
        shown += (shown.empty() ? "" : ", ") + names.back() + " (" + std::to_string(image.size) + " bytes)";
    }
    if (catalog.present && catalog.status != 0)
        shown = "the catalogue cannot be read: " + std::string(statusMeaning(catalog.status)) + " (status " +
                std::to_string(catalog.status) + ")";
    else if (catalog.images.empty())
        shown = "none";
    else if (!bootShown())
        shown += "; not shown: the root holds a " + std::string(kBootDirectory) + " of its own";
    lines.push_back({catalog.present ? "Boot images" : "", shown, "el_torito_entries",
                     catalog.present && catalog.status == 0 ? InfoValue(uint64_t(catalog.entryCount)) : InfoValue()});
    lines.push_back({"", "", "boot_images", names});
    return lines;
}

// What else the Rock Ridge view records: the RRIP version its ER names, and
// whether files are zisofs-compressed (seen on a bounded walk of the tree).
std::vector<InfoLine> IsoVolume::extensions()
{
    static const char *const versions[] = {nullptr, "1.09", "1.10", "1.12"};
    const char *version = susp_.bRrVersion < 4 ? versions[susp_.bRrVersion] : nullptr;
    std::vector<InfoLine> lines;
    lines.push_back({version ? "Rock Ridge version" : "", version ? version : "", "rock_ridge_version",
                     version ? InfoValue(std::string(version)) : InfoValue()});
    if (suspStatus_ != 0)
        lines.push_back({"Rock Ridge entries", "cannot be read: " + std::string(statusMeaning(suspStatus_)) +
                                                   " (status " + std::to_string(suspStatus_) +
                                                   "); the tree is read without them"});
    if (!hasRockRidge()) {
        lines.push_back({"", "", "zisofs"});
        return lines;
    }
    const ZisofsSeen seen = findZisofs();
    std::string text = seen.where ? "yes (" + formatDiscPath(*seen.where) + ")"
                       : seen.complete ? "no"
                                       : "not seen in the first " + std::to_string(seen.directories) + " directories";
    lines.push_back({"zisofs", text, "zisofs", seen.where ? InfoValue(true) : seen.complete ? InfoValue(false) : InfoValue()});
    return lines;
}

// SUSP entries of the root's "." record and its continuation areas: Rock
// Ridge when an ER entry registers RRIP, or when SP opens the area and PX
// or RR entries follow.
std::vector<InfoLine> IsoVolume::rockRidge() const
{
    const unsigned char *pvd = g_pVolHandle->pPrimary;
    const uint32_t blockSize = osGetWORD(pvd + kLogicalBlockSize);
    const unsigned char *root = pvd + kRootRecord;
    const uint32_t extent = osGetDWORD(root + kRecordExtent), dataLength = osGetDWORD(root + kRecordDataLength);
    // A directory record never crosses a logical block.
    const uint32_t first = std::min<uint32_t>({blockSize, dataLength, kDescriptorSize});
    std::vector<unsigned char> area(kDescriptorSize);
    bool sp = false, entries = false;
    std::string registered;
    if (blockSize != 0 && first >= kMinRecord && readMedium(extent, 0, first, blockSize, area.data())) {
        const uint32_t length = area[0], nameLength = area[kRecordNameLength];
        // The system use area follows the name and its padding byte.
        uint32_t begin = kRecordName + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        uint32_t end = std::min(length, first);
        sp = end >= begin + 7 && std::memcmp(&area[begin], "SP", 2) == 0 && area[begin + 4] == 0xBE &&
             area[begin + 5] == 0xEF;
        for (uint32_t continuations = 0; begin < end;) {
            std::optional<std::array<uint32_t, 3>> next;
            for (uint32_t at = begin; at + kSuspHeader <= end;) {
                const uint32_t len = area[at + 2];
                if (len < kSuspHeader || at + len > end)
                    break;
                const std::string sig(reinterpret_cast<const char *>(&area[at]), 2);
                if (sig == "ST")
                    break;
                if (sig == "PX" || sig == "RR")
                    entries = true;
                if (sig == "CE" && len >= kCeLength)
                    next = {osGetDWORD(&area[at + 4]), osGetDWORD(&area[at + 12]), osGetDWORD(&area[at + 20])};
                if (sig == "ER" && len > kErIdentifier && registered.empty()) {
                    const uint32_t idLength = std::min<uint32_t>(area[at + kErIdentifierLength], len - kErIdentifier);
                    const std::string id(reinterpret_cast<const char *>(&area[at + kErIdentifier]), idLength);
                    for (const char *rrip : kRripIdentifiers)
                        if (id == rrip)
                            registered = id;
                }
                at += len;
            }
            // A continuation area lies within one logical block.
            if (!next || ++continuations > kMaxContinuations || (*next)[2] > kDescriptorSize ||
                uint64_t((*next)[1]) + (*next)[2] > blockSize ||
                !readMedium((*next)[0], (*next)[1], (*next)[2], blockSize, area.data()))
                break;
            begin = 0, end = (*next)[2];
        }
    }
    const bool present = !registered.empty() || (sp && entries);
    return {{"Rock Ridge", present ? (registered.empty() ? "yes" : "yes (" + registered + ")") : "no", "rock_ridge",
             present},
            {"", "", "rock_ridge_identifier", registered.empty() ? InfoValue() : InfoValue(registered)}};
}

std::string IsoVolume::narrowPath(const DiscPath &path) const
{
    std::string p = kRoot;
    for (const std::string &c : path) {
        // A separator or NUL inside a name would make the library walk
        // another path than the one named.
        if (c.find('/') != std::string::npos || c.find('\0') != std::string::npos)
            throw DiscError(DFS_BAD_PATH, "name holds a path separator");
        p += "/" + c;
    }
    return p;
}

std::vector<unsigned short> IsoVolume::widePath(const DiscPath &path) const { return libraryWidePath(path); }

void IsoVolume::openDirectory(const DiscPath &path, tagCDFS_DIR *&handle)
{
    std::vector<uint64_t> chain;
    openDirectory(path, handle, chain);
}

// `chain`: the locations of the directories from the root to this one, as
// far as the tree in use knows them (the Rock Ridge view walks by entries
// and knows them all; the others open by path and know the last).
void IsoVolume::openDirectory(const DiscPath &path, tagCDFS_DIR *&handle, std::vector<uint64_t> &chain)
{
    if (tree_ == Tree::RockRidge)
        return openRockRidgeDirectory(path, handle, chain);
    if (tree_ == Tree::Joliet)
        check(cdfs_dopenW(widePath(path).data(), &handle), "open directory");
    else
        check(cdfs_dopen(narrowPath(path).c_str(), &handle), "open directory");
    chain.assign(1, handle->pExtents ? handle->pExtents[0].dwLocation : 0);
}

DirectoryRead IsoVolume::readDirectory(const DiscPath &path)
{
    DirHandle dir;
    std::vector<uint64_t> chain;
    openDirectory(path, dir.handle, chain);
    DirectoryRead read;
    // A directory record (ECMA-119 9.1) takes at least 34 bytes.
    read.listing.reserveFor(dir.handle->dwSize, 34, false);
    read.listing.identity = directoryLocation(dir.handle);
    if (tree_ == Tree::RockRidge)
        readRockRidgeEntries(dir.handle, chain, read);
    else
        readEntries(dir.handle, chain, read);
    if (tree_ == Tree::RockRidge) {
        // Each subdirectory is known by its entry from here on, so that its
        // path is never walked again.
        for (size_t i = 0; i < read.records.size(); ++i)
            if (read.listing.entries[i].directory) {
                DiscPath child = path;
                child.push_back(read.listing.entries[i].name);
                rockRidgeDirectories_.emplace(std::move(child), read.records[i].place);
            }
        if (path.empty())
            hideRelocationDirectory(read);
    }
    return read;
}

// The directory read last is kept: a stat, then an open of entries of one
// directory, cost one read of it.
const DirectoryRead &IsoVolume::directory(const DiscPath &path)
{
    const std::pair<Tree, DiscPath> key{tree_, path};
    if (!lastRead_ || lastRead_->first != key) {
        DirectoryRead read = readDirectory(path);
        lastRead_.emplace(key, std::move(read));
    }
    return lastRead_->second;
}

void IsoVolume::readEntries(tagCDFS_DIR *dir, const std::vector<uint64_t> &, DirectoryRead &read)
{
    for (;;) {
        tagCDFS_DIR_ENTRY_INFO info;
        tagDISCFS_CDFS_ENTRY entry;
        const unsigned long status = discfs_cdfs_dread(dir, &info, &entry);
        if (status == DFS_NO_MORE_ENTRIES)
            break;
        check(status, "read directory");
        Entry e = entryFrom(info);
        // The directory's own and parent records are reported as "." and
        // "..", and cannot be told apart from records recorded so: neither is
        // a child.
        if (e.directory && (e.name == "." || e.name == ".."))
            continue;
        // A file recorded in several extents has their lengths summed: the
        // published record shows 0xFFFFFFFF for one of 4 GiB or more.
        if (!e.directory)
            e.size = entry.qwSize;
        e.kind = e.directory ? EntryKind::Directory : EntryKind::File;
        IsoRecord record;
        record.place = entry;
        read.listing.entries.push_back(std::move(e));
        read.records.push_back(record);
    }
}

Listing IsoVolume::listOnce(const DiscPath &path, bool placed)
{
    if (isBootPath(path)) {
        if (path.size() > 1)
            throw DiscError(DFS_NOT_FOUND, "open directory");
        return bootListing(placed);
    }
    const DirectoryRead &read = directory(path);
    Listing listing = read.listing;
    if (placed) {
        listing.places.reserve(listing.entries.size());
        for (size_t i = 0; i < listing.entries.size(); ++i)
            listing.places.push_back(listing.entries[i].directory ? Placement{}
                                                                   : place(listing.entries[i], read.records[i]));
    }
    if (path.empty() && bootShown()) {
        Entry e;
        e.name = kBootDirectory;
        e.directory = true;
        e.kind = EntryKind::Directory;
        e.mode = 0555;
        e.modified = rootEntry().modified;
        listing.entries.push_back(std::move(e));
        if (placed)
            listing.places.push_back(Placement{});
    }
    return listing;
}

// A listed file is placed as its extent where it is one plain extent of the
// bytes it holds, else opened later by its entry; a link, a device or the
// like holds no data to place.
Placement IsoVolume::place(const Entry &entry, const IsoRecord &record)
{
    Placement p;
    if (entry.kind != EntryKind::File)
        return p;
    p.size = entry.size;
    p.direct = !record.zisofs && !record.otherCompression &&
               plainExtent(record.place.dwRecordCount, record.place.first, p.offset);
    if (p.direct)
        return p;
    unplaced_.push_back(record);
    p.entry = uint32_t(unplaced_.size());
    return p;
}

Listing IsoVolume::listPlaced(const DiscPath &path)
{
    return retryUncached([&] { return listOnce(path, true); });
}

// The entry is opened through a handle of its directory: the one held from
// the previous open when it is the same directory (files of one directory
// come one after another), else the directory opened again.
std::unique_ptr<File> IsoVolume::openPlaced(const DiscPath &path, const Placement &placement)
{
    if (placement.entry == 0 || placement.entry > unplaced_.size() || path.empty())
        return open(path);
    const DiscPath parent(path.begin(), path.end() - 1);
    return retryUncached([&] {
        if (!heldDirectory_ || heldPath_ != parent) {
            closeHeldDirectory();
            openDirectory(parent, heldDirectory_);
            heldPath_ = parent;
        }
        return openRecord(unplaced_[placement.entry - 1], heldDirectory_);
    });
}

// A file of less than 4 GiB is opened as the published open would give it
// (cdfs_fread reads it); a larger one, and a zisofs file, through the
// handle of any size.
std::unique_ptr<File> IsoVolume::openRecord(const IsoRecord &record, tagCDFS_DIR *dir)
{
    if (record.otherCompression)
        throw DiscError(DFS_BAD_ENTRY, "open",
                        "compressed with an algorithm other than zisofs (Rock Ridge ZF), which cannot be read");
    if (record.zisofs || record.place.qwSize > 0xFFFFFFFFull) {
        tagDISCFS_CDFS_FILE64 *handle = nullptr;
        check(discfs_cdfs_fopen64_entry(dir, &record.place, &handle), "open");
        return record.zisofs ? makeZisofsFile(handle, record.zfSize, record.zfBlockLog) : makeFile64(handle);
    }
    tagCDFS_FILE *handle = nullptr;
    check(discfs_cdfs_fopen_entry(dir, &record.place, &handle), "open");
    return std::make_unique<IsoFile>(handle);
}

void IsoVolume::closeHeldDirectory()
{
    if (heldDirectory_)
        cdfs_dclose(heldDirectory_);
    heldDirectory_ = nullptr;
}

// The root's own record ("."), in the tree's view.
Entry IsoVolume::rootEntry()
{
    DirHandle dir;
    openDirectory({}, dir.handle);
    tagCDFS_DIR_ENTRY_INFO info;
    Entry root;
    if (tree_ == Tree::RockRidge) {
        tagDISCFS_CDFS_ENTRY entry;
        tagDISCFS_CDFS_RR rr;
        if (discfs_cdfs_dread_rr(dir.handle, &info, &entry, &susp_, &rr) == 0)
            root = rockRidgeEntry(entryFrom(info), rr, false);
    } else if (cdfs_dread(dir.handle, &info) == 0) {
        root = entryFrom(info);
    }
    root.name = "/";
    root.directory = true;
    root.kind = EntryKind::Directory;
    root.size = 0;
    return root;
}

Entry IsoVolume::statOnce(const DiscPath &path)
{
    if (path.empty())
        return rootEntry();
    DiscPath parent(path.begin(), path.end() - 1);
    const std::string &name = path.back();
    for (const Entry &e : parentListing(parent).entries) {
        if (e.name == name || (e.version && e.name + ";" + std::to_string(e.version) == name))
            return e;
    }
    throw DiscError(tree_ == Tree::Joliet ? DFS_WIDE_NOT_FOUND : DFS_NOT_FOUND, "find");
}

namespace {

// A name as compared across the trees: ASCII letters in upper case, without
// a ;version and without the dot an 8-bit name without extension ends with.
std::string folded(const std::string &name)
{
    std::string s = name;
    const size_t semicolon = s.rfind(';');
    if (semicolon != std::string::npos && semicolon + 1 < s.size() &&
        s.find_first_not_of("0123456789", semicolon + 1) == std::string::npos)
        s.erase(semicolon);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

} // namespace

std::optional<std::pair<Entry, IsoRecord>> IsoVolume::findRecord(const DiscPath &path)
{
    const DirectoryRead &read = directory(DiscPath(path.begin(), path.end() - 1));
    const std::string &name = path.back();
    for (size_t i = 0; i < read.records.size(); ++i) {
        const Entry &e = read.listing.entries[i];
        if (e.name == name || (e.version && e.name + ";" + std::to_string(e.version) == name))
            return std::make_pair(e, read.records[i]);
    }
    // The library's path open matches 8-bit and Joliet names without regard
    // to case and version: a file it found, and refused only for its size,
    // is found here as it found it.
    for (size_t i = 0; tree_ != Tree::RockRidge && i < read.records.size(); ++i)
        if (folded(read.listing.entries[i].name) == folded(name))
            return std::make_pair(read.listing.entries[i], read.records[i]);
    return std::nullopt;
}

// Opens the file by its record, through a handle of its directory: the
// Rock Ridge view's files, and files of the other trees that the published
// open refuses for their size.
std::unique_ptr<File> IsoVolume::openByRecord(const DiscPath &path)
{
    const auto found = findRecord(path);
    if (!found)
        throw DiscError(tree_ == Tree::Joliet ? DFS_WIDE_NOT_FOUND : DFS_NOT_FOUND, "find");
    const Entry &e = found->first;
    // What is found but holds no file's data is said so (as no file handle
    // of the library), not as a name the tree lacks.
    switch (e.kind) {
    case EntryKind::File: break;
    case EntryKind::Directory: throw DiscError(DFS_NOT_FILE_HANDLE, "open", "is a directory");
    case EntryKind::Symlink:
        throw DiscError(DFS_NOT_FILE_HANDLE, "open", "is a symbolic link (to " + e.linkTarget + ")");
    case EntryKind::CharDevice:
    case EntryKind::BlockDevice:
        throw DiscError(DFS_NOT_FILE_HANDLE, "open", "is a device node, which holds no data");
    case EntryKind::Fifo: throw DiscError(DFS_NOT_FILE_HANDLE, "open", "is a named pipe, which holds no data");
    case EntryKind::Socket: throw DiscError(DFS_NOT_FILE_HANDLE, "open", "is a socket, which holds no data");
    }
    DirHandle dir;
    openDirectory(DiscPath(path.begin(), path.end() - 1), dir.handle);
    return openRecord(found->second, dir.handle);
}

tagCDFS_FILE *IsoVolume::openHandle(const DiscPath &path) const
{
    tagCDFS_FILE *handle = nullptr;
    if (tree_ == Tree::Joliet)
        check(cdfs_fopenW(widePath(path).data(), &handle), "open");
    else
        check(cdfs_fopen(narrowPath(path).c_str(), &handle), "open");
    return handle;
}

// The caller cache reads whole segments: a sector that cannot be read near
// the one asked for fails the read, and the library does not retry. After a
// read failure the cache is dropped for the rest of the run and the
// operation tried once more, so that a damaged disc reads as it does
// without a cache.
template <typename Operation>
auto IsoVolume::retryUncached(Operation &&operation) -> decltype(operation())
{
    try {
        return operation();
    } catch (const DiscError &e) {
        if (e.status() != DFS_IO_ERROR || !cache_)
            throw;
    }
    beginBulk();
    return operation();
}

// The library's file open matches names without their versions and opens
// the first record of the name in disc order (ECMA-119 9.3 orders the
// versions of a name from the highest). A path naming a version is checked
// against the directory's records, so that no other version's bytes are
// given for it.
void IsoVolume::checkVersion(const DiscPath &path)
{
    std::string name;
    uint32_t version = 0;
    if (path.empty() || !splitVersion(path.back(), name, version))
        return;
    std::vector<uint32_t> versions;
    for (const Entry &e : directory(DiscPath(path.begin(), path.end() - 1)).listing.entries)
        if (!e.directory && e.version != 0 && e.name == name)
            versions.push_back(e.version);
    // No record of that name with a version: the component is a name as it
    // stands.
    if (versions.empty())
        return;
    if (versions.front() == version)
        return;
    if (std::find(versions.begin(), versions.end(), version) == versions.end())
        throw DiscError(tree_ == Tree::Joliet ? DFS_WIDE_NOT_FOUND : DFS_NOT_FOUND, "find");
    const uint32_t opened = versions.front();
    std::sort(versions.begin(), versions.end());
    std::string recorded;
    for (const uint32_t v : versions)
        recorded += (recorded.empty() ? "" : ", ") + std::to_string(v);
    throw DiscError(DFS_NOT_FOUND, "open",
                    "only the version recorded first (;" + std::to_string(opened) +
                        ") of a file can be read (this disc records versions " + recorded + ")");
}

std::unique_ptr<File> IsoVolume::open(const DiscPath &path)
{
    return retryUncached([&]() -> std::unique_ptr<File> {
        if (const BootImage *image = bootImage(path))
            return openBootImage(*image, [this](uint64_t at, size_t n, uint8_t *buffer) { readRange(at, n, buffer); });
        if (tree_ == Tree::RockRidge)
            return openByRecord(path);
        checkVersion(path);
        tagCDFS_FILE *handle = nullptr;
        const unsigned long status = tree_ == Tree::Joliet ? cdfs_fopenW(widePath(path).data(), &handle)
                                                           : cdfs_fopen(narrowPath(path).c_str(), &handle);
        // The published open refuses a file of 4 GiB or more (3): it is
        // opened by its record with the handle of any size.
        if (status == DFS_SIZE_RANGE && !path.empty())
            return openByRecord(path);
        check(status, "open");
        return std::make_unique<IsoFile>(handle);
    });
}

Listing IsoVolume::list(const DiscPath &path)
{
    return retryUncached([&] { return listOnce(path); });
}

Entry IsoVolume::stat(const DiscPath &path)
{
    return retryUncached([&] { return statOnce(path); });
}

Placement IsoVolume::locate(const DiscPath &path)
{
    return retryUncached([&] { return locateOnce(path); });
}

Placement IsoVolume::locateOnce(const DiscPath &path)
{
    if (const BootImage *image = bootImage(path))
        return Placement{true, image->offset, image->size};
    if (tree_ != Tree::RockRidge) {
        checkVersion(path);
        tagCDFS_FILE *handle = nullptr;
        const unsigned long status = tree_ == Tree::Joliet ? cdfs_fopenW(widePath(path).data(), &handle)
                                                           : cdfs_fopen(narrowPath(path).c_str(), &handle);
        if (status != DFS_SIZE_RANGE || path.empty()) {
            check(status, "open");
            const IsoFile file(handle);
            const tagCDFS_FILE *h = file.handle();
            Placement p;
            p.size = h->dwSize;
            p.direct = h->pExtents && plainExtent(h->dwExtentCount, *h->pExtents, p.offset);
            return p;
        }
    }
    // Placed from its record: the Rock Ridge view's files, and files the
    // published open refuses for their size.
    const auto found = findRecord(path);
    if (!found)
        throw DiscError(tree_ == Tree::Joliet ? DFS_WIDE_NOT_FOUND : DFS_NOT_FOUND, "find");
    return place(found->first, found->second);
}

// A file recorded in one extent, not interleaved (9.1.13 and 9.1.14 zero)
// and without an extended attribute record is its extent's first bytes, at
// `offset`; anything else is read through the library's file reads.
bool IsoVolume::plainExtent(unsigned long extents, const tagCDFS_EXTENT &first, uint64_t &offset) const
{
    const uint64_t blockSize = osGetWORD(g_pVolHandle->pPrimary + kLogicalBlockSize);
    if (extents != 1 || first.bUnitSize != 0 || first.bGapSize != 0 || first.dwXarLength != 0 || blockSize == 0)
        return false;
    offset = uint64_t(first.dwLocation) * blockSize;
    return true;
}

uint32_t IsoVolume::sectorSize() const { return g_pVolHandle->dwBlockSize; }

void IsoVolume::readRange(uint64_t offset, size_t length, uint8_t *buffer)
{
    const uint64_t blockSize = osGetWORD(g_pVolHandle->pPrimary + kLogicalBlockSize);
    const uint64_t block = blockSize ? offset / blockSize : 0;
    if (blockSize == 0 || block > 0xFFFFFFFFull)
        throw DiscError(DFS_IO_ERROR, "read");
    check(ut_readData(buffer, static_cast<unsigned long>(block), static_cast<unsigned long>(offset % blockSize),
                      static_cast<unsigned long>(length), static_cast<unsigned long>(blockSize),
                      g_pVolHandle->dwBlockSize),
          "read");
}

const BootCatalog &IsoVolume::boot()
{
    if (!boot_)
        boot_ = readBootCatalog();
    return *boot_;
}

// A "[BOOT]" the root records itself is the disc's own entry and is shown
// instead of the boot images.
bool IsoVolume::bootShown()
{
    if (boot().images.empty())
        return false;
    std::optional<bool> &shadowed = bootShadowed_[size_t(tree_)];
    if (!shadowed) {
        const std::vector<Entry> &root = directory({}).listing.entries;
        shadowed = std::any_of(root.begin(), root.end(), [](const Entry &e) { return e.name == kBootDirectory; });
    }
    return !*shadowed;
}

bool IsoVolume::isBootPath(const DiscPath &path) { return !path.empty() && path.front() == kBootDirectory && bootShown(); }

const BootImage *IsoVolume::bootImage(const DiscPath &path)
{
    if (path.size() != 2 || !isBootPath(path))
        return nullptr;
    for (const BootImage &image : boot().images)
        if (image.name == path.back())
            return &image;
    throw DiscError(DFS_NOT_FOUND, "find");
}

// The boot images carry no dates of their own: they take the volume's
// creation date, as the files written with it.
Listing IsoVolume::bootListing(bool placed) const
{
    Listing listing;
    const InfoValue date = decDateTime("", "", g_pVolHandle->pPrimary + kCreationDate).data;
    const Timestamp created = std::holds_alternative<Timestamp>(date) ? std::get<Timestamp>(date) : Timestamp{};
    for (const BootImage &image : boot_->images) {
        Entry e;
        e.name = image.name;
        e.size = image.size;
        e.modified = created;
        e.mode = 0444;
        listing.entries.push_back(e);
        if (placed)
            listing.places.push_back(Placement{true, image.offset, image.size});
    }
    return listing;
}

const char *IsoVolume::treeName(Tree tree)
{
    switch (tree) {
    case Tree::RockRidge: return "Rock Ridge";
    case Tree::Joliet: return "Joliet";
    case Tree::Primary: break;
    }
    return "8-bit";
}

std::optional<OtherTree> IsoVolume::findInOtherTree(const DiscPath &path)
{
    const Tree inUse = tree_;
    std::vector<Tree> others;
    switch (inUse) {
    case Tree::RockRidge: others = {Tree::Primary, Tree::Joliet}; break;
    case Tree::Joliet: others = {Tree::Primary, Tree::RockRidge}; break;
    case Tree::Primary: others = {Tree::Joliet, Tree::RockRidge}; break;
    }
    for (const Tree other : others) {
        if ((other == Tree::Joliet && !hasJoliet()) || (other == Tree::RockRidge && !hasRockRidge()))
            continue;
        const TreeSwitch switched(tree_, other);
        if (std::optional<DiscPath> found = findInTree(path))
            return OtherTree{treeName(inUse), treeName(other), *found};
    }
    return std::nullopt;
}

// The path in the tree in use, each component matched exactly, else
// without regard to ASCII case and ;version.
std::optional<DiscPath> IsoVolume::findInTree(const DiscPath &path)
{
    DiscPath found;
    try {
        for (const std::string &component : path) {
            const std::vector<Entry> entries = list(found).entries;
            const Entry *match = nullptr;
            for (const Entry &e : entries)
                if (e.name == component || (e.version && e.name + ";" + std::to_string(e.version) == component)) {
                    match = &e;
                    break;
                }
            for (size_t i = 0; !match && i < entries.size(); ++i)
                if (folded(entries[i].name) == folded(component))
                    match = &entries[i];
            if (!match)
                return std::nullopt;
            found.push_back(match->name);
        }
    } catch (const DiscError &) {
        return std::nullopt;
    }
    return found;
}

uint64_t IsoVolume::recordedEnd(uint64_t sessionStart) const
{
    const unsigned char *pvd = g_pVolHandle->pPrimary;
    const uint64_t blocks = osGetDWORD(pvd + kVolumeSpaceSize), blockSize = osGetWORD(pvd + kLogicalBlockSize);
    const uint64_t sector = g_pVolHandle->dwBlockSize;
    if (blockSize == 0 || sector == 0)
        return 0;
    const uint64_t sectors = (blocks * blockSize + sector - 1) / sector;
    // A volume space size beyond the session's start may count from the
    // start of the disc (as xorriso's copy of the newest session at sector
    // 16 records it) and is taken so: a session longer than its start then
    // has a cut image go unreported rather than a whole one reported cut. A
    // smaller one can only be the session's own length.
    return sectors > sessionStart ? sectors : sessionStart + sectors;
}

void IsoVolume::beginBulk()
{
    if (!cache_)
        return;
    cdfs_enable_cash(nullptr, 0, 0);
    cache_.reset();
}

} // namespace dtool
