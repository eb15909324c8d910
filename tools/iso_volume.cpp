// Volume view over cdfs_*: paths get the root name /CDROM, names come back
// from the 540-byte directory records, files are read with cdfs_fread.
#include "iso_volume.h"

#include <algorithm>
#include <cstring>

#include <discfs/cdfs.h>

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

struct DirHandle {
    tagCDFS_DIR *handle = nullptr;
    ~DirHandle()
    {
        if (handle)
            cdfs_dclose(handle);
    }
};

} // namespace

IsoVolume::IsoVolume(tagCDFS_UDF_CALLBACK_TABLE table, bool joliet, uint32_t cacheBytes)
    : table_(table), joliet_(joliet)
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
}

IsoVolume::~IsoVolume() { cdfs_umount(); }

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
    lines.push_back(decDateTime("Created", "created", pvd + kCreationDate));
    if (joliet) {
        lines.push_back({"Joliet", "yes (UCS-2 level " + std::to_string(level) + ")", "joliet_level", uint64_t(level)});
        lines.push_back(identifier("Joliet volume identifier", "joliet_volume_identifier",
                                   trimmed(utf16beToUtf8(joliet + kVolumeId, kVolumeIdLength))));
    } else {
        lines.push_back({"Joliet", "no", "joliet_level"});
        lines.push_back({"", "", "joliet_volume_identifier"});
    }
    const bool jolietTree = joliet_ && joliet;
    lines.push_back({"Tree shown", joliet_ ? (joliet ? "Joliet" : "primary (no Joliet on this disc)")
                                           : "primary (8-bit names)",
                     "tree", std::string(jolietTree ? "joliet" : "primary")});
    return lines;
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

void IsoVolume::openDirectory(const DiscPath &path, tagCDFS_DIR *&handle) const
{
    if (joliet_)
        check(cdfs_dopenW(widePath(path).data(), &handle), "open directory");
    else
        check(cdfs_dopen(narrowPath(path).c_str(), &handle), "open directory");
}

Listing IsoVolume::listOnce(const DiscPath &path)
{
    DirHandle dir;
    openDirectory(path, dir.handle);
    Listing listing;
    if (dir.handle->pExtents)
        listing.identity = uint64_t(dir.handle->pExtents->dwLocation) + dir.handle->pExtents->dwXarLength;
    for (;;) {
        tagCDFS_DIR_ENTRY_INFO info;
        const unsigned long status = cdfs_dread(dir.handle, &info);
        if (status == DFS_NO_MORE_ENTRIES)
            break;
        check(status, "read directory");
        Entry e = entryFrom(info);
        // The directory's own and parent records are reported as "." and
        // "..", and cannot be told apart from records recorded so: neither is
        // a child.
        if (e.directory && (e.name == "." || e.name == ".."))
            continue;
        listing.entries.push_back(std::move(e));
    }
    return listing;
}

Entry IsoVolume::statOnce(const DiscPath &path)
{
    if (path.empty()) {
        DirHandle dir;
        openDirectory(path, dir.handle);
        tagCDFS_DIR_ENTRY_INFO info;
        Entry root;
        if (cdfs_dread(dir.handle, &info) == 0)
            root = entryFrom(info);
        root.name = "/";
        root.directory = true;
        root.size = 0;
        return root;
    }
    DiscPath parent(path.begin(), path.end() - 1);
    const std::string &name = path.back();
    for (Entry &e : list(parent).entries) {
        if (e.name == name || (e.version && e.name + ";" + std::to_string(e.version) == name))
            return e;
    }
    throw DiscError(joliet_ ? DFS_WIDE_NOT_FOUND : DFS_NOT_FOUND, "find");
}

tagCDFS_FILE *IsoVolume::openHandle(const DiscPath &path) const
{
    tagCDFS_FILE *handle = nullptr;
    if (joliet_)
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

std::unique_ptr<File> IsoVolume::open(const DiscPath &path)
{
    return retryUncached([&] { return std::unique_ptr<File>(std::make_unique<IsoFile>(openHandle(path))); });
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
    const IsoFile file(openHandle(path));
    const tagCDFS_FILE *h = file.handle();
    Placement p;
    p.size = h->dwSize;
    // A file recorded in one extent, not interleaved (9.1.13 and 9.1.14
    // zero) and without an extended attribute record is its extent's first
    // dwSize bytes; anything else is read through the library's file reads.
    const uint64_t blockSize = osGetWORD(g_pVolHandle->pPrimary + kLogicalBlockSize);
    if (h->dwExtentCount == 1 && h->pExtents && h->pExtents->bUnitSize == 0 && h->pExtents->bGapSize == 0 &&
        h->pExtents->dwXarLength == 0 && blockSize != 0) {
        p.direct = true;
        p.offset = uint64_t(h->pExtents->dwLocation) * blockSize;
    }
    return p;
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

void IsoVolume::beginBulk()
{
    if (!cache_)
        return;
    cdfs_enable_cash(nullptr, 0, 0);
    cache_.reset();
}

} // namespace dtool
