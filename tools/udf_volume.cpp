// Volume view over udfs_*_ex: paths get the root name /CDROM as wide
// strings, names and attributes come from the 1080-byte entry records, files
// are read with udfs_fread_ex.
#include "udf_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "text.h"
#include "timefmt.h"

namespace dtool {

namespace {


// ECMA-167 3/10.1 Primary Volume Descriptor: Volume Identifier (dstring).
constexpr size_t kVolumeId = 24, kVolumeIdLength = 32;
// ECMA-167 3/10.6 Logical Volume Descriptor fields shown by `info`.
constexpr size_t kLogicalVolumeId = 84, kLogicalVolumeIdLength = 128;
constexpr size_t kLogicalBlockSize = 212;
constexpr size_t kDomainRevision = 240; // UDF revision, low byte then high byte
// The disc-structure cache the tool gives the library: the largest it takes
// (511 sectors), for the directories and file entries a walk of the tree
// comes back to, with the library's usual read-ahead of 24 sectors on a
// miss. Read-ahead slots are the first a later miss replaces, so a walk that
// alternates between directories and file entries reads some sectors again;
// on a drive the fewer commands still win (on the W3 workload of bench/: a
// quarter of the commands for a third more sectors). File data read as
// ranges bypasses this cache.
constexpr unsigned long kStructureCacheBytes = 0xFFFFF;
constexpr unsigned long kStructureReadAhead = 24;

// ECMA-167 1/7.3: a time zone of -2047 minutes means "not specified".
constexpr int kZoneUnspecified = -2047;

void check(unsigned long status, const std::string &what)
{
    if (status != 0)
        throw DiscError(status, what);
}

// ECMA-167 1/7.2.12 dstring with OSTA CS0 compression: byte 0 is the
// compression ID (8 or 16), the last byte the length used. As `info` shows
// it ("(blank)" when empty) and as `info --json` gives it (null for an
// unknown compression).
InfoLine dstring(const std::string &label, const std::string &key, const unsigned char *field, size_t size)
{
    size_t used = field[size - 1];
    if (used == 0 || used > size - 1)
        return {label, "(blank)", key, std::string()};
    std::string out;
    if (field[0] == 8) {
        for (size_t i = 1; i < used; ++i) {
            const unsigned char c = field[i];
            const uint8_t unit[2] = {0, c};
            out += utf16beToUtf8(unit, 2);
        }
    } else if (field[0] == 16) {
        out = utf16beToUtf8(field + 1, (used - 1) & ~size_t(1));
    } else {
        return {label, "(unsupported character set)", key};
    }
    return {label, out.empty() ? "(blank)" : out, key, out};
}

// OSTA UDF 3.3.3.3 permissions: for other, group and owner five bits each
// (execute, write, read, change attributes, delete), other lowest.
uint32_t posixMode(unsigned long udf)
{
    uint32_t mode = 0;
    for (int who = 0; who < 3; ++who) {
        const unsigned long bits = udf >> (5 * who);
        const uint32_t shift = uint32_t(3 * who);
        if (bits & 1)
            mode |= 1u << shift;
        if (bits & 2)
            mode |= 2u << shift;
        if (bits & 4)
            mode |= 4u << shift;
    }
    return mode;
}

Entry entryFrom(const tagUDFS_DIR_ENTRY_INFO &info)
{
    Entry e;
    const size_t length = std::min<size_t>(info.dwNameLen, sizeof info.abName);
    e.name = utf16beToUtf8(info.abName, length);
    e.directory = info.bDirectory == 2;
    e.size = info.qwSize;
    const int zone = info.sModTimeZone == kZoneUnspecified ? 0 : info.sModTimeZone;
    e.modified = civilToUtc(info.wModYear, info.bModMonth, info.bModDay, info.bModHour, info.bModMinute,
                            info.bModSecond, zone);
    e.mode = posixMode(info.dwPermissions);
    e.modeRecorded = true; // every File Entry records its permissions
    e.uid = info.dwUid == 0xFFFFFFFFul ? 0 : info.dwUid;
    e.gid = info.dwGid == 0xFFFFFFFFul ? 0 : info.dwGid;
    return e;
}

class UdfFile : public File {
public:
    UdfFile(CUdfsVol *vol, unsigned long handle) : vol_(vol), handle_(handle) {}
    ~UdfFile() override { udfs_fclose_ex(vol_, handle_); }

    size_t read(uint8_t *buffer, size_t length) override
    {
        unsigned long got = 0;
        const unsigned long status = udfs_fread_ex(vol_, handle_, buffer, length, &got);
        if (status == DFS_END_OF_FILE)
            return got;
        check(status, "read");
        return got;
    }

    void seek(uint64_t offset) override
    {
        if (offset > uint64_t(INT64_MAX))
            offset = uint64_t(INT64_MAX);
        check(udfs_fseek_ex(vol_, handle_, static_cast<long long>(offset), 0), "seek");
    }

    uint64_t size() const override
    {
        unsigned long long size = 0;
        check(udfs_fsize_ex(vol_, handle_, &size), "size");
        return size;
    }

private:
    CUdfsVol *vol_;
    unsigned long handle_;
};

struct DirHandle {
    CUdfsVol *vol;
    unsigned long handle = 0;
    ~DirHandle()
    {
        if (handle)
            udfs_dclose_ex(vol, handle);
    }
};

} // namespace

UdfVolume::UdfVolume(tagCDFS_UDF_CALLBACK_TABLE table) : table_(table)
{
    vol_ = udfs_create_vol();
    if (!vol_)
        throw DiscError(DFS_NO_MEMORY, "mount");
    const unsigned long status = udfs_mount_ex(vol_, &table_);
    if (status != 0) {
        udfs_delete_vol(vol_);
        throw DiscError(status, "mount");
    }
    structureCache_.reset(new unsigned char[kStructureCacheBytes]);
    if (udfs_set_disc_structure_cache(vol_, structureCache_.get(), kStructureCacheBytes, kStructureReadAhead) != 0)
        structureCache_.reset();
}

UdfVolume::~UdfVolume()
{
    udfs_umount_ex(vol_);
    udfs_delete_vol(vol_);
}

void UdfVolume::setThreadSafe(tagCDFS_UDF_THREADS_CALLBACK_TABLE table)
{
    check(udfs_threadSafe_ex(vol_, &table), "install the host lock");
}

std::vector<InfoLine> UdfVolume::describe()
{
    std::vector<InfoLine> lines;
    lines.push_back({"File system", "UDF", "file_system", std::string("udf")});
    const unsigned char *lvd = vol_->m_ppLogVolDesc[vol_->m_dwLogVolIndex]
                                   ? reinterpret_cast<const unsigned char *>(vol_->m_ppLogVolDesc[vol_->m_dwLogVolIndex])
                                   : nullptr;
    if (lvd) {
        char revision[16];
        std::snprintf(revision, sizeof revision, "%x.%02x", lvd[kDomainRevision + 1], lvd[kDomainRevision]);
        lines.push_back({"UDF revision", revision, "udf_revision", std::string(revision)});
    } else {
        lines.push_back({"", "", "udf_revision"});
    }
    std::string kinds = "physical";
    std::vector<std::string> names = {"physical"};
    if (vol_->m_pSparingTable)
        kinds += ", sparable", names.push_back("sparable");
    if (vol_->m_pVAT)
        kinds += ", virtual (VAT)", names.push_back("virtual");
    if (vol_->m_pMetaADs)
        kinds += ", metadata", names.push_back("metadata");
    lines.push_back({"Partitions", kinds, "partitions", names});
    if (lvd) {
        const uint64_t blockSize = osGetDWORD(lvd + kLogicalBlockSize);
        lines.push_back({"Logical block size", std::to_string(blockSize), "logical_block_size", blockSize});
    } else {
        lines.push_back({"", "", "logical_block_size"});
    }
    lines.push_back({"Sector size", std::to_string(vol_->m_dwBlockSize), "sector_size", uint64_t(vol_->m_dwBlockSize)});
    lines.push_back(dstring("Volume identifier", "volume_identifier", vol_->m_pPVD + kVolumeId, kVolumeIdLength));
    if (lvd)
        lines.push_back(dstring("Logical volume identifier", "logical_volume_identifier", lvd + kLogicalVolumeId,
                                kLogicalVolumeIdLength));
    else
        lines.push_back({"", "", "logical_volume_identifier"});
    return lines;
}

std::vector<unsigned short> UdfVolume::widePath(const DiscPath &path) const { return libraryWidePath(path); }

Listing UdfVolume::list(const DiscPath &path)
{
    DirHandle dir{vol_};
    check(udfs_dopen_ex(vol_, widePath(path).data(), &dir.handle), "open directory");
    Listing listing;
    unsigned long start = 0;
    // Where the directory's data begins tells one directory from another.
    if (udfs_fgetstartlogicaladdress_ex(vol_, dir.handle, &start) == 0)
        listing.identity = start;
    for (;;) {
        tagUDFS_DIR_ENTRY_INFO info;
        const unsigned long status = udfs_dread_ex(vol_, dir.handle, &info);
        if (status == DFS_NO_MORE_ENTRIES)
            break;
        if (status == DFS_NOT_READY) {
            // An entry whose ICB names no file entry (deleted entries often
            // keep an all-zero ICB) or whose name is in a character set the
            // library does not read is passed over; the latter leaves the
            // position on it, so it is stepped over by index.
            if (info.dwNameLen == 0) {
                const auto *rec = reinterpret_cast<const tagUDFS_DIR *>(dir.handle);
                if (udfs_dseek_ex(vol_, dir.handle, static_cast<unsigned long>(rec->qwIndex) + 1) != 0)
                    break;
            }
            continue;
        }
        check(status, "read directory");
        // The parent entry is reported as "..": it is not a child.
        if (info.dwNameLen == 4 && info.abName[1] == '.' && info.abName[3] == '.' && info.abName[0] == 0 &&
            info.abName[2] == 0 && info.bDirectory == 2)
            continue;
        listing.entries.push_back(entryFrom(info));
    }
    return listing;
}

Entry UdfVolume::stat(const DiscPath &path)
{
    if (path.empty()) {
        Entry root;
        root.name = "/";
        root.directory = true;
        return root;
    }
    DiscPath parent(path.begin(), path.end() - 1);
    for (Entry &e : list(parent).entries)
        if (e.name == path.back())
            return e;
    throw DiscError(DFS_NOT_FOUND, "find");
}

std::unique_ptr<File> UdfVolume::open(const DiscPath &path)
{
    unsigned long handle = 0;
    check(udfs_fopen_ex(vol_, widePath(path).data(), &handle), "open");
    return std::make_unique<UdfFile>(vol_, handle);
}

// A file whose data the library reads from one device extent: a single
// short_ad or long_ad of a recorded extent (ECMA-167 4/14.14.1.1, extent
// type 0 in the top two bits of the length) that the library's own address
// translation (GetPhysLoc, through the volume's partition maps) turns into
// one run of device sectors holding the whole file. Everything else (data
// embedded in the entry, several extents, unrecorded extents, extended
// descriptors, a run the sparing table or the VAT splits) is read through
// the file functions.
Placement UdfVolume::locate(const DiscPath &path)
{
    unsigned long handle = 0;
    check(udfs_fopen_ex(vol_, widePath(path).data(), &handle), "open");
    const UdfFile file(vol_, handle);
    const auto *rec = reinterpret_cast<const tagUDFS_FILE *>(handle);
    Placement p;
    p.size = rec->qwSize;
    if (rec->dwADCount != 1 || (rec->wADType != 0 && rec->wADType != 1))
        return p;
    const void *ad = rec->wADType == 0 ? static_cast<const void *>(rec->pShortADs)
                                       : static_cast<const void *>(rec->pLongADs);
    if (!ad || osGetDWORD(static_cast<const unsigned char *>(ad)) >> 30 != 0)
        return p;
    tagExtentAd *extents = nullptr;
    unsigned long count = 0;
    const unsigned long status =
        rec->wADType == 0
            ? vol_->GetPhysLoc(static_cast<tagShortAd *>(const_cast<void *>(ad)), &extents, &count, nullptr, nullptr,
                               rec->wPartRef)
            : vol_->GetPhysLoc(static_cast<tagLongAd *>(const_cast<void *>(ad)), &extents, &count, nullptr, nullptr);
    if (status == 0 && count == 1 && extents && extents[0].dwLength >= p.size) {
        p.direct = true;
        p.offset = uint64_t(extents[0].dwLocation) * vol_->m_dwBlockSize;
    }
    if (extents)
        vol_->m_pHelper->Free(extents);
    return p;
}

// Device sectors through the volume's helper: a run of two or more whole
// sectors is one Read (10) that bypasses the disc-structure cache.
void UdfVolume::readRange(uint64_t offset, size_t length, uint8_t *buffer)
{
    const uint64_t S = vol_->m_dwBlockSize;
    const uint64_t sector = S ? offset / S : 0;
    if (S == 0 || sector > 0xFFFFFFFFull)
        throw DiscError(DFS_IO_ERROR, "read");
    check(vol_->m_pHelper->ReadData(buffer, static_cast<unsigned long>(sector), static_cast<unsigned long>(offset % S),
                                    static_cast<unsigned long>(length), static_cast<unsigned long>(S)),
          "read");
}

} // namespace dtool
