// cdfs_dread (and discfs_cdfs_dread, which also gives the entry's place): the
// directory entry at the handle's index, as a 540-byte record.
// Every directory record is one entry, except the continuations of a
// multi-extent file (ECMA-119 6.5.1), which belong to the record before them.
#include <stdint.h>

#include <discfs/cdfs.h>

#include "device/media_refusal.h"
#include "dir_cursor.h"
#include "dir_read.h"
#include "dir_resume.h"
#include "ecma119.h"
#include "extent_record.h"
#include "handles.h"
#include "limits.h"
#include "volume.h"

namespace dfs {
namespace iso {
namespace {

namespace dr = ecma119::dr;

// The identity a continuation record must repeat.
struct FileIdentity {
    unsigned char id[255];
    unsigned long idLen = 0;
    unsigned lowFlags = 0;

    void take(const unsigned char *rec)
    {
        idLen = dr::idLength(rec);
        ut_memcpy(id, dr::id(rec), idLen);
        lowFlags = dr::flags(rec) & dr::kLowFlags;
    }
    bool continuedBy(const unsigned char *rec) const
    {
        return dr::idLength(rec) == idLen && ut_memcmp(dr::id(rec), id, idLen) == 0 &&
               (dr::flags(rec) & dr::kLowFlags) == lowFlags;
    }
};

bool continues(const unsigned char *rec)
{
    return (dr::flags(rec) & dr::kMultiExtent) && !dr::isDirectory(rec);
}

unsigned long endIsNoEntry(unsigned long status) { return status == DirCursor::kEnd ? static_cast<unsigned long>(DFS_NO_MORE_ENTRIES) : status; }

// Moves the cursor to the first record of entry `index`.
unsigned long walkTo(DirCursor &c, const unsigned char **rec, unsigned long index)
{
    FileIdentity run;
    bool inRun = false;
    unsigned long next = 0; // index of the entry the next non-continuation record starts
    for (;;) {
        if (inRun) {
            if (!run.continuedBy(*rec))
                return refuseMedium(DFS_BAD_ENTRY);
        } else if (next++ == index) {
            return DFS_OK;
        }
        inRun = continues(*rec);
        if (inRun)
            run.take(*rec);
        c.pass();
        const unsigned long status = c.current(rec);
        if (status != DFS_OK)
            return endIsNoEntry(status);
    }
}

// The records of the file whose first record is at the cursor: their count
// and their data lengths added up. The run is bounded by the directory's
// data length. `atLast`: the cursor stands at the file's last record (not so
// when the directory ends inside the run).
struct RunLength {
    uint64_t bytes;
    unsigned long records;
    bool atLast;
};

unsigned long fileRun(DirCursor &c, const unsigned char *rec, RunLength *length)
{
    length->bytes = dr::dataLength(rec);
    length->records = 1;
    length->atLast = true;
    FileIdentity run;
    while (continues(rec)) {
        run.take(rec);
        c.pass();
        const unsigned long status = c.current(&rec);
        if (status == DirCursor::kEnd) {
            length->atLast = false;
            break; // the directory ends inside the run: the extents it holds
        }
        if (status != DFS_OK)
            return status;
        if (!run.continuedBy(rec))
            return refuseMedium(DFS_BAD_ENTRY);
        length->bytes += dr::dataLength(rec);
        ++length->records;
    }
    return DFS_OK;
}

} // namespace

// The entry's name with "." and ".." for the identifiers 0x00 and 0x01, and a
// file's version number split off after its separator (7.5.1).
void fillEntryName(const unsigned char *rec, bool wide, tagCDFS_DIR_ENTRY_INFO *info)
{
    const unsigned long idLen = dr::idLength(rec);
    const unsigned char *id = dr::id(rec);
    const unsigned u = wide ? 2 : 1;
    if (idLen == 1 && (id[0] == dr::kSelfId || id[0] == dr::kParentId)) {
        const unsigned long dots = id[0] == dr::kSelfId ? 1 : 2;
        for (unsigned long i = 0; i < dots; ++i)
            info->abName[i * u + u - 1] = '.';
        info->dwNameLen = dots * u;
        return;
    }
    ut_memcpy(info->abName, id, idLen);
    info->dwNameLen = idLen;
    if (dr::isDirectory(rec))
        return;
    for (unsigned long i = 0; i + u <= idLen; i += u) {
        if (info->abName[i + u - 1] != dr::kVersionSeparator || (wide && info->abName[i] != 0))
            continue;
        unsigned version = 0;
        for (unsigned long k = i + u; k + u <= idLen; k += u)
            version = version * 10 + static_cast<unsigned>(info->abName[k + u - 1] - '0');
        info->wVersion = static_cast<unsigned short>(version);
        ut_memset(info->abName + i, 0, idLen - i);
        info->dwNameLen = i;
        return;
    }
}

namespace {

void fillDirName(const tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info)
{
    if (dir->bNameLen && dir->pName) {
        ut_memcpy(info->abDirName, dir->pName, dir->bNameLen);
        info->dwDirNameLen = dir->bNameLen;
        return;
    }
    const unsigned u = dir->bWide ? 2 : 1;
    for (unsigned long i = 0; i < kRootNameLength; ++i)
        info->abDirName[i * u + u - 1] = static_cast<unsigned char>(kRootName[i]);
    info->dwDirNameLen = kRootNameLength * u;
}

void fillTimes(const unsigned char *rec, tagCDFS_DIR_ENTRY_INFO *info)
{
    const unsigned char *t = rec + dr::kRecorded;
    namespace rt = ecma119::rec_time;
    info->wYear = static_cast<unsigned short>(rt::kBaseYear + t[rt::kYearsSince1900]);
    info->bMonth = t[rt::kMonth];
    info->bDay = t[rt::kDay];
    info->bHour = t[rt::kHour];
    info->bMinute = t[rt::kMinute];
    info->bSecond = t[rt::kSecond];
    info->bGmtOffset = static_cast<signed char>(t[rt::kGmtOffset]);
}

// Owner, group and permissions of a protected entry from its extended
// attribute record, at the start of its extent (9.5).
unsigned long readAttributes(unsigned long location, unsigned long blockSize, unsigned long sectorSize,
                             tagCDFS_DIR_ENTRY_INFO *info)
{
    unsigned char xar[ecma119::xar::kUsed];
    if (ut_readData(xar, location, 0, sizeof xar, blockSize, sectorSize) != DFS_OK)
        return DFS_IO_ERROR;
    info->wOwner = static_cast<unsigned short>(ecma119::both16(xar, ecma119::xar::kOwner));
    info->wGroup = static_cast<unsigned short>(ecma119::both16(xar, ecma119::xar::kGroup));
    info->wPermissions = static_cast<unsigned short>(ecma119::u16le(xar, ecma119::xar::kPermissions));
    return DFS_OK;
}

// Moves the cursor from the start of the directory to the first record of
// entry `index`.
unsigned long walkFromStart(DirCursor &c, const tagCDFS_DIR *dir, const unsigned char **rec)
{
    const tagCDFS_EXTENT &extent = dir->pExtents[0];
    unsigned long status = c.begin(uint64_t(extent.dwLocation) + extent.dwXarLength);
    if (status != DFS_OK)
        return status;
    status = c.first(rec);
    if (status != DFS_OK)
        return endIsNoEntry(status);
    c.setRemaining(dir->dwSize);
    return walkTo(c, rec, dir->dwPos);
}

// Moves the cursor from the last record of the entry read last to the first
// record of the next entry: the step the walk from the start takes there.
unsigned long walkOn(DirCursor &c, const unsigned char **rec)
{
    c.pass();
    return endIsNoEntry(c.current(rec));
}

// Where the entry at the cursor is recorded: its directory, index and first
// record; the run's length is added once it is known.
void fillPlace(const DirCursor &c, const tagCDFS_DIR *dir, const unsigned char *rec, unsigned long blockSize,
               tagDISCFS_CDFS_ENTRY *entry)
{
    const tagCDFS_EXTENT &extent = dir->pExtents[0];
    const uint64_t start = uint64_t(extent.dwLocation) + extent.dwXarLength;
    const DirCursor::Mark at = c.mark();
    entry->dwDirectory = static_cast<unsigned long>(start);
    entry->dwIndex = dir->dwPos;
    entry->dwOffset = static_cast<unsigned long>((at.window.block - start) * blockSize + at.window.offset);
    fillExtent(rec, &entry->first);
}

unsigned long readEntry(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info, tagDISCFS_CDFS_ENTRY *entry,
                        unsigned char *firstRecord)
{
    const tagCDFS_VOLUME *vol = mounted();
    if (!vol)
        return DFS_NOT_READY;
    unsigned long blockSize;
    unsigned long status = logicalBlockSize(vol, &blockSize);
    if (status != DFS_OK)
        return status;
    DirResume &resume = dirResume();
    const bool resumed = resume.continues(vol, blockSize, dir);
    // Kept again only when this read ends at the last record of its entry.
    resume.forget();
    DirCursor &c = resume.cursor;
    if (!resumed)
        resume.window.reset(blockSize, vol->dwBlockSize);
    const unsigned char *rec;
    status = resumed ? walkOn(c, &rec) : walkFromStart(c, dir, &rec);
    if (status != DFS_OK)
        return status;

    fillTimes(rec, info);
    info->bAttributes = static_cast<unsigned char>(dr::flags(rec) & (dr::kDirectory | dr::kProtection));
    info->bWide = dir->bWide;
    fillEntryName(rec, dir->bWide != 0, info);
    fillDirName(dir, info);
    info->wPermissions = ecma119::xar::kDefaultPermissions;
    const bool attributes = (dr::flags(rec) & dr::kProtection) && dr::xarLength(rec) != 0;
    const unsigned long location = dr::location(rec);
    if (entry)
        fillPlace(c, dir, rec, blockSize, entry);
    // Copied before the run's records move the window on.
    if (firstRecord)
        ut_memcpy(firstRecord, rec, dr::length(rec));
    RunLength run{0, 1, true};
    if (!dr::isDirectory(rec)) {
        status = fileRun(c, rec, &run);
        if (status != DFS_OK)
            return status;
        // dwSize is a 32-bit byte count.
        info->dwSize = run.bytes >= kMaxFileBytes ? 0xFFFFFFFFul : static_cast<unsigned long>(run.bytes);
    }
    if (attributes) {
        status = readAttributes(location, blockSize, vol->dwBlockSize, info);
        if (status != DFS_OK)
            return status;
    }
    if (entry) {
        entry->dwRecordCount = run.records;
        entry->qwSize = run.bytes;
    }
    ++dir->dwPos;
    if (run.atLast)
        resume.remember(vol, blockSize, dir);
    return DFS_OK;
}

} // namespace

unsigned long readDirectory(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info, tagDISCFS_CDFS_ENTRY *entry,
                            unsigned char *firstRecord)
{
    if (entry)
        ut_memset(entry, 0, sizeof *entry);
    if (!info)
        return DFS_NOT_READY;
    ut_memset(info, 0, sizeof *info);
    const unsigned long status = checkDir(dir);
    if (status != DFS_OK) {
        // A handle refused once is walked from its start when it is read again.
        dirResume().forget(dir);
        return status;
    }
    const unsigned long read = readEntry(dir, info, entry, firstRecord);
    if (read != DFS_OK) {
        ut_memset(info, 0, sizeof *info);
        if (entry)
            ut_memset(entry, 0, sizeof *entry);
    }
    return read;
}

} // namespace iso
} // namespace dfs

extern "C" {

// Fills `info` with the entry at the handle's index and advances the index.
// Returns 0; 1 (no entry at the index); 3 (unusable logical block size); 4
// (not a directory handle); 5 (a continuation record that differs, a
// malformed directory record); 13 (read failed); 18 (null argument, not
// mounted). `info` is cleared whatever the result.
unsigned long cdfs_dread(tagCDFS_DIR *dir, tagCDFS_DIR_ENTRY_INFO *info)
{
    return dfs::iso::readDirectory(dir, info, nullptr);
}

} // extern "C"
