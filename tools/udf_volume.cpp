// Volume view over udfs_*_ex: paths get the root name /CDROM as wide
// strings, names and attributes come from the 1080-byte entry records, files
// are read with udfs_fread_ex.
#include "udf_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

#include "status_words.h"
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
// ECMA-167 3/10.5 Partition Descriptor: Partition Starting Location and
// Partition Length, in sectors.
constexpr size_t kPartitionStart = 188, kPartitionLength = 192;
// The disc-structure cache the tool gives the library: 64 sectors, for the
// directory blocks and file entries a listing comes back to (each entry is
// read by the directory read and again by the open of that entry), without
// read-ahead. The helper's read-ahead slots are the first a later miss
// replaces, so a listing that goes from a directory block to its files'
// entries loses the read-ahead of each block and reads it again: with 24
// sectors of read-ahead the W3 workload of bench/ read twice the sectors it
// needs, with 3 still 4% (6% on W5U) more; with none every sector is read
// once, each in a command of its own, and both the commands and the sectors
// are fewer than with 1 or 2. 64 slots hold what a listing comes back to and
// keep each lookup's scan of the slots short. File data read as ranges
// bypasses this cache.
constexpr unsigned long kStructureCacheBytes = 64 * 2048;
constexpr unsigned long kStructureReadAhead = 0;

// ECMA-167 1/7.3: a time zone of -2047 minutes means "not specified".
constexpr int kZoneUnspecified = -2047;

// ECMA-167 3/10.1 Primary Volume Descriptor: Implementation Identifier.
constexpr size_t kPvdImplementationId = 388;
// ECMA-167 3/10.6: the LVD's Implementation Identifier and Integrity
// Sequence Extent (extent_ad: length, then location).
constexpr size_t kLvdImplementationId = 272, kIntegritySequence = 432;
// ECMA-167 3/7.2 descriptor tag: identifier, checksum, CRC, CRC length,
// location; 3/10.10 and 3/8.4.2 tag identifiers.
constexpr size_t kTagSize = 16, kTagChecksum = 4, kTagCrc = 8, kTagCrcLength = 10, kTagLocation = 12;
constexpr unsigned kTerminatingDescriptor = 8, kIntegrityDescriptor = 9;
// ECMA-167 3/10.10 Logical Volume Integrity Descriptor.
constexpr size_t kLvidRecorded = 16, kLvidType = 28, kLvidNextExtent = 32, kLvidPartitions = 72,
                 kLvidImplementationUseLength = 76, kLvidTables = 80;
constexpr uint32_t kIntegrityOpen = 0, kIntegrityClose = 1;
// OSTA UDF 2.2.6.4: the LVID's implementation use begins with the
// implementation's regid, then the number of files and of directories.
constexpr size_t kRegidSize = 32, kLvidFiles = 32, kLvidDirectories = 36;
// Bounds on what an integrity sequence may make the tool read.
constexpr uint32_t kMaxIntegrityExtents = 16, kMaxIntegritySectors = 1024, kMaxDescriptorBytes = 65536;
// ECMA-167 4/14.1 File Set Descriptor: Root Directory ICB (long_ad).
constexpr size_t kRootDirectoryIcb = 400, kLongAdSize = 16;
// ECMA-167 4/14.9 File Entry and 4/14.17 Extended File Entry: identifier,
// owner, group, permissions and the modification time of each.
constexpr unsigned kFileEntry = 261, kExtendedFileEntry = 266;
constexpr size_t kUid = 36, kGid = 40, kPermissions = 44;
constexpr size_t kFileEntryModified = 84, kExtendedFileEntryModified = 92;
constexpr size_t kFileEntrySize = 176, kExtendedFileEntrySize = 216;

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

uint32_t le16(const unsigned char *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t le32(const unsigned char *p) { return le16(p) | (le16(p + 2) << 16); }

// ECMA-167 1/7.3 timestamp: type and time zone (zone: low 12 bits, signed
// minutes), year, month, day, hour, minute, second.
Timestamp udfTime(const unsigned char *p)
{
    int zone = int(le16(p) & 0xFFF);
    if (zone & 0x800)
        zone -= 0x1000;
    if (zone == kZoneUnspecified)
        zone = 0;
    const int year = int(int16_t(le16(p + 2)));
    return civilToUtc(year, p[4], p[5], p[6], p[7], p[8], zone);
}

// ECMA-167 1/7.4 regid: its identifier (bytes 1-23) up to the first NUL.
std::string regidIdentifier(const unsigned char *regid)
{
    const char *id = reinterpret_cast<const char *>(regid + 1);
    return std::string(id, strnlen(id, 23));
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
    readRoot();
}

// The root directory as its File Entry records it: its dates, permissions
// and owner (the directory read gives the children's, never the root's).
void UdfVolume::readRoot()
{
    root_.name = "/";
    root_.directory = true;
    if (!vol_->m_ppFileSetDesc || vol_->m_dwFileSetDescN == 0 || !vol_->m_ppFileSetDesc[0])
        return;
    unsigned char icb[kLongAdSize];
    std::memcpy(icb, vol_->m_ppFileSetDesc[0] + kRootDirectoryIcb, sizeof icb);
    tagFileEnt *fe = nullptr;
    tagExtFileEnt *efe = nullptr;
    if (vol_->GetFileEntry(reinterpret_cast<tagLongAd *>(icb), &fe, &efe, nullptr) != 0)
        return;
    // The copy is the whole entry, at least its fixed part.
    const auto *bytes = reinterpret_cast<const unsigned char *>(fe ? static_cast<void *>(fe) : static_cast<void *>(efe));
    const unsigned id = bytes ? le16(bytes) : 0;
    if ((fe && id == kFileEntry) || (efe && id == kExtendedFileEntry)) {
        root_.modified = udfTime(bytes + (fe ? kFileEntryModified : kExtendedFileEntryModified));
        root_.mode = posixMode(le32(bytes + kPermissions));
        const uint32_t uid = le32(bytes + kUid), gid = le32(bytes + kGid);
        root_.uid = uid == 0xFFFFFFFFu ? 0 : uid;
        root_.gid = gid == 0xFFFFFFFFu ? 0 : gid;
    }
    static_assert(kExtendedFileEntryModified + 12 <= kExtendedFileEntrySize && kFileEntryModified + 12 <= kFileEntrySize,
                  "fields within the fixed parts");
    vol_->m_pHelper->Free(fe ? static_cast<void *>(fe) : static_cast<void *>(efe));
}

// One descriptor at `sector`, at most `limit` bytes: its tag checked
// (checksum, location, CRC over the bytes it covers); empty when it fails.
std::vector<unsigned char> UdfVolume::readDescriptor(uint32_t sector, uint32_t limit)
{
    const uint32_t S = uint32_t(vol_->m_dwBlockSize);
    if (S < kTagSize || limit < kTagSize)
        return {};
    std::vector<unsigned char> bytes(S);
    if (vol_->m_pHelper->ReadData(bytes.data(), sector, 0, S, S) != 0)
        return {};
    unsigned sum = 0;
    for (size_t i = 0; i < kTagSize; ++i)
        if (i != kTagChecksum)
            sum += bytes[i];
    if (uint8_t(sum) != bytes[kTagChecksum] || le32(bytes.data() + kTagLocation) != sector)
        return {};
    const uint32_t covered = le16(bytes.data() + kTagCrcLength);
    const uint32_t total = kTagSize + covered;
    if (total > limit || total > kMaxDescriptorBytes)
        return {};
    if (total > S) {
        const uint32_t sectors = (total + S - 1) / S;
        bytes.resize(size_t(sectors) * S);
        if (vol_->m_pHelper->ReadData(bytes.data(), sector, 0, sectors * S, S) != 0)
            return {};
    }
    if (ut_ComputeCRC_ITU_T_V41(bytes.data() + kTagSize, covered) != le16(bytes.data() + kTagCrc))
        return {};
    bytes.resize(total);
    return bytes;
}

// ECMA-167 3/8.4.2: the integrity sequence is read extent by extent (each
// Logical Volume Integrity Descriptor may name the next extent); the last
// descriptor recorded is the one in force.
std::vector<unsigned char> UdfVolume::integrityDescriptor()
{
    const unsigned char *lvd = reinterpret_cast<const unsigned char *>(vol_->m_ppLogVolDesc[vol_->m_dwLogVolIndex]);
    const uint32_t S = uint32_t(vol_->m_dwBlockSize);
    if (!lvd || S == 0)
        return {};
    std::vector<unsigned char> inForce;
    uint32_t length = le32(lvd + kIntegritySequence), location = le32(lvd + kIntegritySequence + 4);
    uint32_t budget = kMaxIntegritySectors;
    for (uint32_t extents = 0; extents < kMaxIntegrityExtents && length >= kTagSize; ++extents) {
        const uint32_t end = std::min<uint32_t>(length, budget * S);
        uint32_t offset = 0;
        uint32_t nextLength = 0, nextLocation = 0;
        while (offset + kTagSize <= end && budget > 0) {
            const uint64_t sector = uint64_t(location) + offset / S;
            if (sector > 0xFFFFFFFFu)
                break;
            std::vector<unsigned char> d = readDescriptor(uint32_t(sector), end - offset);
            if (d.empty())
                break;
            const unsigned id = le16(d.data());
            if (id == kTerminatingDescriptor || id != kIntegrityDescriptor)
                break;
            const uint32_t sectors = (uint32_t(d.size()) + S - 1) / S;
            if (d.size() >= kLvidTables) {
                nextLength = le32(d.data() + kLvidNextExtent);
                nextLocation = le32(d.data() + kLvidNextExtent + 4);
                inForce = std::move(d);
            }
            offset += sectors * S;
            budget -= std::min(budget, sectors);
        }
        if (nextLength == 0)
            break;
        length = nextLength, location = nextLocation;
    }
    return inForce;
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
    for (InfoLine &l : integrityFacts(lvd))
        lines.push_back(std::move(l));
    return lines;
}

uint64_t UdfVolume::recordedEnd(uint64_t) const
{
    if (vol_->m_pVAT || !vol_->m_ppPartDesc)
        return 0;
    uint64_t end = 0;
    for (unsigned long i = 0; i < vol_->m_dwPartDescN; ++i) {
        const unsigned char *pd = vol_->m_ppPartDesc[i];
        if (pd)
            end = std::max(end, uint64_t(osGetDWORD(pd + kPartitionStart)) + osGetDWORD(pd + kPartitionLength));
    }
    return end;
}

// What the integrity descriptor in force tells: open or closed, when it was
// recorded, how many files and directories the volume holds and who wrote
// it (OSTA UDF 2.2.6.4); the implementation falls back to the logical and
// then the primary volume descriptor's when the LVID names none.
std::vector<InfoLine> UdfVolume::integrityFacts(const unsigned char *lvd)
{
    const std::vector<unsigned char> lvid = integrityDescriptor();
    std::vector<InfoLine> lines;
    std::string implementation;
    std::optional<uint32_t> files, directories;
    if (lvid.size() >= kLvidTables) {
        const uint32_t type = le32(lvid.data() + kLvidType);
        lines.push_back({"Integrity",
                         type == kIntegrityClose ? "closed" : type == kIntegrityOpen ? "open (not closed by its writer)"
                                                                                     : "type " + std::to_string(type),
                         "integrity",
                         type == kIntegrityClose ? InfoValue(std::string("closed"))
                                                 : type == kIntegrityOpen ? InfoValue(std::string("open")) : InfoValue()});
        const Timestamp recorded = udfTime(lvid.data() + kLvidRecorded);
        lines.push_back({"Recorded", recorded.valid ? formatUtc(recorded) : "not valid", "recorded",
                         recorded.valid ? InfoValue(recorded) : InfoValue()});
        // The tables of N partitions, then L_IU bytes of implementation use,
        // all within the descriptor read.
        const uint64_t partitions = le32(lvid.data() + kLvidPartitions), use = le32(lvid.data() + kLvidImplementationUseLength);
        const uint64_t useAt = kLvidTables + 8 * partitions;
        if (useAt + use <= lvid.size() && use >= kRegidSize) {
            const unsigned char *u = lvid.data() + useAt;
            implementation = regidIdentifier(u);
            if (use >= kLvidDirectories + 4)
                files = le32(u + kLvidFiles), directories = le32(u + kLvidDirectories);
        }
    } else {
        lines.push_back({"Integrity", "not recorded", "integrity"});
        lines.push_back({"", "", "recorded"});
    }
    for (const auto &[label, key, count] : {std::make_tuple("Files", "files", files),
                                            std::make_tuple("Directories", "directories", directories)})
        lines.push_back({label, count ? std::to_string(*count) : "not recorded", key,
                         count ? InfoValue(uint64_t(*count)) : InfoValue()});
    if (implementation.empty() && lvd)
        implementation = regidIdentifier(lvd + kLvdImplementationId);
    if (implementation.empty())
        implementation = regidIdentifier(vol_->m_pPVD + kPvdImplementationId);
    lines.push_back({"Implementation", implementation.empty() ? "(blank)" : implementation,
                     "implementation_identifier", implementation});
    return lines;
}

std::string UdfVolume::volumeIdentifier() const
{
    const unsigned char *lvd = reinterpret_cast<const unsigned char *>(vol_->m_ppLogVolDesc[vol_->m_dwLogVolIndex]);
    if (lvd) {
        const InfoLine logical = dstring("", "", lvd + kLogicalVolumeId, kLogicalVolumeIdLength);
        if (const auto *id = std::get_if<std::string>(&logical.data); id && !id->empty())
            return *id;
    }
    const InfoLine primary = dstring("", "", vol_->m_pPVD + kVolumeId, kVolumeIdLength);
    const auto *id = std::get_if<std::string>(&primary.data);
    return id ? *id : std::string();
}

std::vector<unsigned short> UdfVolume::widePath(const DiscPath &path) const { return libraryWidePath(path); }

Listing UdfVolume::list(const DiscPath &path) { return listOnce(path, false); }

Listing UdfVolume::listPlaced(const DiscPath &path) { return listOnce(path, true); }

// A directory listed before is opened by its descriptor, without walking
// its path from the root again; any other, or one whose descriptor does not
// open, by its path.
void UdfVolume::openDirectory(const DiscPath &path, unsigned long &handle)
{
    const auto listed = listedDirectories_.find(path);
    if (listed != listedDirectories_.end()) {
        const tagDISCFS_UDFS_ENTRY entry = listed->second;
        listedDirectories_.erase(listed);
        if (discfs_udfs_dopen_entry_ex(vol_, &entry, &handle) == 0)
            return;
    }
    check(udfs_dopen_ex(vol_, widePath(path).data(), &handle), "open directory");
}

Listing UdfVolume::listOnce(const DiscPath &path, bool placed)
{
    DirHandle dir{vol_};
    openDirectory(path, dir.handle);
    Listing listing;
    // A File Identifier Descriptor (ECMA-167 4/14.4) with a name takes at
    // least 40 bytes.
    listing.reserveFor(reinterpret_cast<const tagUDFS_DIR *>(dir.handle)->qwSize, 40, placed);
    unsigned long start = 0;
    // Where the directory's data begins tells one directory from another.
    if (udfs_fgetstartlogicaladdress_ex(vol_, dir.handle, &start) == 0)
        listing.identity = start;
    const auto *rec = reinterpret_cast<const tagUDFS_DIR *>(dir.handle);
    for (;;) {
        tagUDFS_DIR_ENTRY_INFO info;
        tagDISCFS_UDFS_ENTRY entry;
        const unsigned long long before = rec->qwIndex;
        const unsigned long status = discfs_udfs_dread_ex(vol_, dir.handle, &info, &entry);
        if (status == DFS_NO_MORE_ENTRIES)
            break;
        if (status == 0) {
            // The parent entry is reported as "..": it is not a child.
            if (info.dwNameLen == 4 && info.abName[1] == '.' && info.abName[3] == '.' && info.abName[0] == 0 &&
                info.abName[2] == 0 && info.bDirectory == 2)
                continue;
            listing.entries.push_back(entryFrom(info));
            // Only a directory, neither deleted nor a parent, is what the
            // walk of its path would find.
            if ((entry.bCharacteristics & ~1u) == 2) {
                DiscPath child = path;
                child.push_back(listing.entries.back().name);
                listedDirectories_.emplace(std::move(child), entry);
            }
            if (placed)
                listing.places.push_back(listing.entries.back().directory ? Placement{}
                                                                          : place(path, listing.entries.back(), entry));
            continue;
        }
        if (rec->qwIndex != before) {
            // The identifier was read, the entry's File Entry was not. An
            // ICB that names no File Entry at all is what a deleted entry
            // keeps (often all zeros), which the directory read does not
            // tell apart: such an entry is passed over. Any other failure is
            // the entry's own, and the reading goes on after it.
            if (status == DFS_NOT_READY)
                continue;
            listing.errors.push_back({entryFrom(info).name, status, statusMeaning(status)});
            continue;
        }
        // The entry could not be read up to its name (the name's character
        // set is not one the library converts, or the bytes could not be
        // read); the position stays on it, so it is stepped over by index.
        listing.errors.push_back({std::string(), status,
                                  status == DFS_NOT_READY
                                      ? "its name is recorded in a character set that cannot be converted"
                                      : statusMeaning(status)});
        if (udfs_dseek_ex(vol_, dir.handle, static_cast<unsigned long>(before + 1)) != 0 || rec->qwIndex == before) {
            listing.partial = true;
            break;
        }
    }
    return listing;
}

Entry UdfVolume::stat(const DiscPath &path)
{
    if (path.empty())
        return root_;
    DiscPath parent(path.begin(), path.end() - 1);
    for (const Entry &e : parentListing(parent).entries)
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
    return placeOpened(handle);
}

// A listed file, opened by its descriptor: placed as locate() places it, or
// kept to be opened again by the descriptor. One that cannot be opened so
// is located by its path (which reports why it cannot be read, if it
// cannot).
Placement UdfVolume::place(const DiscPath &dir, const Entry &listed, const tagDISCFS_UDFS_ENTRY &entry)
{
    unsigned long handle = 0;
    Placement p;
    if (discfs_udfs_fopen_entry_ex(vol_, &entry, &handle) != 0) {
        DiscPath path = dir;
        path.push_back(listed.name);
        try {
            return locate(path);
        } catch (const DiscError &e) {
            p.failure = e.status();
            return p;
        }
    }
    const UdfFile file(vol_, handle);
    p = placeOpened(handle);
    if (!p.direct) {
        unplaced_.push_back(entry);
        p.entry = uint32_t(unplaced_.size());
    }
    return p;
}

std::unique_ptr<File> UdfVolume::openPlaced(const DiscPath &path, const Placement &placement)
{
    if (placement.entry == 0 || placement.entry > unplaced_.size())
        return open(path);
    unsigned long handle = 0;
    check(discfs_udfs_fopen_entry_ex(vol_, &unplaced_[placement.entry - 1], &handle), "open");
    return std::make_unique<UdfFile>(vol_, handle);
}

Placement UdfVolume::placeOpened(unsigned long handle) const
{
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
