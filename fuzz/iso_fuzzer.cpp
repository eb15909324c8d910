// Fuzz target: the input is an ISO 9660 disc, optionally preceded by the
// harness's configuration (fuzz_config.h: caller cache geometry, read sizes,
// drive and heap faults) and by the drive's replies. Mounts it, walks the
// 8-bit tree (with the entries' places; files opened by path and by entry)
// and the Joliet tree by names taken from the directories, looks those names
// up again in the forms hosts write them (with and without the version and
// the root name, in the path tables), opens, reads and seeks files at
// positions derived from their sizes with reads of odd lengths, opens them
// as files of any size with their zisofs block tables, reads the El Torito
// catalogue, walks the Rock Ridge view with directories (relocated ones at
// their CL) opened by entry, and unmounts. The configuration's flags: 1 a
// cache too small is offered, 2 the cache is turned off after the walks, 4
// the disc is mounted twice. Any sanitizer report, leak, foreign status,
// handle returned with a failure or work beyond the harness's limits is a
// finding.
#include <string>

#include <discfs/bigfile.h>
#include <discfs/cdfs.h>
#include <discfs/eltorito.h>
#include <discfs/entries.h>
#include <discfs/rockridge.h>

#include "fuzz_config.h"
#include "fuzz_host.h"

namespace {

using fuzz::Config;
using fuzz::Work;

using fuzz::kEntryBudget;
using fuzz::kMaxDepth;
using fuzz::kMaxFilesOpened;
using fuzz::kMaxReadPerFile;
constexpr unsigned kMaxLookups = 24;

unsigned g_entryReads;
unsigned g_filesOpened;
unsigned g_lookups;

void check(unsigned long status, std::initializer_list<unsigned long> allowed, const char *call)
{
    Work::count();
    fuzz::expectStatus(status, allowed, call);
    fuzz::trace(call, status);
}

// An open's result: a status the call may return, and a handle exactly on success.
template <class Handle>
bool opened(unsigned long status, Handle *const *handle, std::initializer_list<unsigned long> allowed, const char *call)
{
    check(status, allowed, call);
    if (status != 0 && *handle)
        fuzz::finding("an open returned a handle with a failure", status);
    return status == 0;
}

void closeHandle(tagCDFS_FILE *file) { check(cdfs_fclose(file), {0}, "cdfs_fclose"); }
void closeHandle(tagCDFS_DIR *dir) { check(cdfs_dclose(dir), {0}, "cdfs_dclose"); }

// An open that is only looked at: `open` receives the handle's address, the
// result is checked as `opened` checks it, and a handle it gives is closed.
template <class Handle, class Open>
void openAndClose(Open open, std::initializer_list<unsigned long> allowed, const char *call)
{
    Handle *handle = reinterpret_cast<Handle *>(1);
    if (opened(open(&handle), &handle, allowed, call))
        closeHandle(handle);
}

#define OPEN_STATUSES {0, 3, 5, 6, 11, 13, 14}
#define OPENW_STATUSES {0, 3, 5, 6, 7, 10, 11, 12, 13, 14}
#define OPENW_STATUSES_OR_UNMOUNTED {0, 3, 5, 6, 7, 10, 11, 12, 13, 14, 18}
#define READ_STATUSES {0, 3, 5, 9, 13, 14}
#define DREAD_STATUSES {0, 1, 3, 5, 13, 14}

// Caller-cache geometries an input picks from: bytes and segments. 0: none.
struct Cache {
    unsigned long bytes;
    unsigned long segments;
};
constexpr Cache kCaches[] = {{0, 0},          {64 * 2048, 8},  {16 * 2048, 1},   {256 * 2048, 16},
                             {4 * 2048, 4},   {2048, 1},       {128 * 2048, 600}, {1u << 20, 3}};
// Read lengths an input picks from: whole sectors, odd lengths, and reads of
// more than a cache segment (which take the block reader's whole-segment path).
constexpr unsigned long kReadSizes[] = {8192, 1, 2047, 65536, 200000, 2049, 32768, 4097};

std::vector<unsigned char> g_buf(200000);

void exerciseFile(tagCDFS_FILE *file, unsigned long readSize)
{
    unsigned long size = 0, pos = 0, eof = 0, n = 0, total = 0;
    check(cdfs_fsize(file, &size), {0}, "cdfs_fsize");
    for (int i = 0; i < 64 && total < kMaxReadPerFile; ++i) {
        const unsigned long st = cdfs_fread(file, g_buf.data(), readSize, &n);
        check(st, READ_STATUSES, "cdfs_fread");
        if (n > readSize)
            fuzz::finding("cdfs_fread reported more bytes than asked", n);
        total += n;
        if (st != 0 || n == 0)
            break;
    }
    const unsigned long positions[] = {size / 2, size ? size - 1 : 0, size / 3 + 2047, 0, size};
    const unsigned long lengths[] = {3000, 2, 4097, 65537, 1};
    for (unsigned i = 0; i < 5; ++i) {
        check(cdfs_fseek(file, positions[i], 0), {0, 3}, "cdfs_fseek");
        check(cdfs_fread(file, g_buf.data(), lengths[i], &n), READ_STATUSES, "cdfs_fread");
        if (n > lengths[i])
            fuzz::finding("cdfs_fread reported more bytes than asked", n);
    }
    check(cdfs_fseek(file, 0xFFFFFF9C, 1), {0, 3}, "cdfs_fseek");
    check(cdfs_fseek(file, 1, 2), {0, 3}, "cdfs_fseek");
    check(cdfs_fseek(file, 0, 7), {0, 3}, "cdfs_fseek");
    check(cdfs_ftell(file, &pos), {0}, "cdfs_ftell");
    if (pos > size)
        fuzz::finding("position beyond the size", pos);
    check(cdfs_fseek(file, 0, 2), {0}, "cdfs_fseek");
    check(cdfs_feof(file, &eof), {0}, "cdfs_feof");
    if (eof != 1)
        fuzz::finding("not at the end after a seek to the end", eof);
    // A null output with the handle open is refused as well.
    check(cdfs_fsize(file, nullptr), {18}, "cdfs_fsize");
    check(cdfs_ftell(file, nullptr), {18}, "cdfs_ftell");
    check(cdfs_feof(file, nullptr), {18}, "cdfs_feof");
    check(cdfs_fread(file, nullptr, 1, &n), {18}, "cdfs_fread");
    check(cdfs_fread(file, g_buf.data(), 1, nullptr), {18}, "cdfs_fread");
    // Where a directory handle belongs, the file handle is refused by its
    // marker (both handles share one layout).
    tagCDFS_DIR *asDir = reinterpret_cast<tagCDFS_DIR *>(file);
    tagCDFS_DIR_ENTRY_INFO info;
    tagDISCFS_CDFS_ENTRY entry = {};
    check(cdfs_dread(asDir, &info), {4}, "cdfs_dread");
    check(cdfs_dseek(asDir, 0), {4}, "cdfs_dseek");
    check(cdfs_dclose(asDir), {4}, "cdfs_dclose");
    openAndClose<tagCDFS_FILE>([&](tagCDFS_FILE **h) { return discfs_cdfs_fopen_entry(asDir, &entry, h); }, {4},
                               "discfs_cdfs_fopen_entry");
    openAndClose<tagCDFS_DIR>([&](tagCDFS_DIR **h) { return discfs_cdfs_dopen_entry(asDir, &entry, nullptr, h); }, {4},
                              "discfs_cdfs_dopen_entry");
    check(cdfs_fclose(file), {0}, "cdfs_fclose");
}

std::vector<unsigned short> msb(const std::string &s)
{
    std::vector<unsigned short> v;
    for (unsigned char c : s)
        v.push_back(ut_chr2MSBwchr(char(c)));
    v.push_back(0);
    return v;
}

// The zisofs parameters a ZF entry would give, taken from the file's own
// header (zisofs or zisofs2 magic), so that mutated headers reach the checks.
void zisofsGuess(tagDISCFS_CDFS_FILE64 *file, unsigned long long *zfSize, unsigned char *zfLog)
{
    unsigned char h[24] = {};
    unsigned long n = 0;
    *zfSize = file->qwSize;
    *zfLog = 15;
    if (discfs_cdfs_fseek64(file, 0, 0) != 0 || discfs_cdfs_fread64(file, h, sizeof h, &n) != 0)
        return;
    if (n >= 16 && h[0] == 0x37 && h[1] == 0xE4) {
        *zfSize = osGetDWORD(h + 8);
        *zfLog = h[13];
    } else if (n >= 24 && h[0] == 0xEF && h[1] == 0x22) {
        *zfSize = osGetDWORD(h + 12) | (unsigned long long)osGetDWORD(h + 16) << 32;
        *zfLog = h[11];
    }
}

// The header and up to 64 block pointers; every block found lies within the file.
void exerciseZisofs(tagDISCFS_CDFS_FILE64 *file)
{
    unsigned long long zfSize, pos = 0, at = 0;
    unsigned char zfLog;
    zisofsGuess(file, &zfSize, &zfLog);
    check(discfs_cdfs_ftell64(file, &pos), {0}, "discfs_cdfs_ftell64");
    tagDISCFS_ZISOFS z;
    const unsigned long st = discfs_cdfs_zisofs_header(file, zfSize, zfLog, &z);
    check(st, {0, 3, 5, 13}, "discfs_cdfs_zisofs_header");
    if (st != 0)
        return;
    if (z.qwSize != zfSize || uint64_t(z.dwTableOffset) + uint64_t(z.dwBlockCount + 1) * z.bPointerSize > file->qwSize)
        fuzz::finding("a zisofs header past its file", z.dwTableOffset);
    unsigned long length = 0;
    for (unsigned long i = 0; i < z.dwBlockCount && i < 64; ++i) {
        const unsigned long b = discfs_cdfs_zisofs_block(file, &z, i, &at, &length);
        check(b, {0, 3, 5, 13}, "discfs_cdfs_zisofs_block");
        if (b == 0 && (at + length > file->qwSize || at < z.dwTableOffset))
            fuzz::finding("a zisofs block outside its file", i);
        if (b != 0)
            break;
    }
    check(discfs_cdfs_zisofs_block(file, &z, z.dwBlockCount, &at, &length), {3}, "discfs_cdfs_zisofs_block");
    // A record that is not the header's (another version, block size, table
    // place or block count) is refused whatever the file holds.
    tagDISCFS_ZISOFS version = z, block = z, table = z, count = z;
    version.bVersion = 3;
    block.dwBlockSize ^= 1;
    table.dwTableOffset += 4;
    count.dwBlockCount += 1;
    for (const tagDISCFS_ZISOFS *other : {&version, &block, &table, &count})
        check(discfs_cdfs_zisofs_block(file, other, 0, &at, &length), {5}, "discfs_cdfs_zisofs_block");
    check(discfs_cdfs_zisofs_block(file, &z, 0, nullptr, &length), {18}, "discfs_cdfs_zisofs_block");
    check(discfs_cdfs_zisofs_block(file, nullptr, 0, &at, &length), {18}, "discfs_cdfs_zisofs_block");
    check(discfs_cdfs_zisofs_header(file, zfSize, zfLog, nullptr), {18}, "discfs_cdfs_zisofs_header");
    unsigned long long after = 0;
    check(discfs_cdfs_ftell64(file, &after), {0}, "discfs_cdfs_ftell64");
    if (after != pos)
        fuzz::finding("the zisofs functions moved the position", (unsigned long)after);
}

// The entry opened as a file of any size: its size is the entry's, reads
// stay within the harness's per-file bound, seeks at positions taken from
// the size land there or are refused without moving.
void exerciseBigFile(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY &entry)
{
    tagDISCFS_CDFS_FILE64 *file = reinterpret_cast<tagDISCFS_CDFS_FILE64 *>(1);
    if (!opened(discfs_cdfs_fopen64_entry(dir, &entry, &file), &file, {0, 3, 5, 6, 13, 14},
                "discfs_cdfs_fopen64_entry"))
        return;
    if (file->qwSize != entry.qwSize || file->dwExtentCount != entry.dwRecordCount)
        fuzz::finding("a file of any size differs from its entry", file->dwExtentCount);
    unsigned long long size64 = 0;
    check(discfs_cdfs_fsize64(file, &size64), {0}, "discfs_cdfs_fsize64");
    if (size64 != entry.qwSize)
        fuzz::finding("discfs_cdfs_fsize64 differs from the entry", (unsigned long)size64);
    unsigned long n = 0, total = 0, eof = 0;
    for (int i = 0; i < 64 && total < kMaxReadPerFile; ++i) {
        const unsigned long st = discfs_cdfs_fread64(file, g_buf.data(), 8192u, &n);
        check(st, {0, 3, 5, 9, 13}, "discfs_cdfs_fread64");
        if (n > 8192)
            fuzz::finding("discfs_cdfs_fread64 reported more bytes than asked", n);
        total += n;
        if (st != 0 || n == 0)
            break;
    }
    const long long size = static_cast<long long>(file->qwSize);
    const struct {
        long long offset;
        unsigned long whence;
    } seeks[] = {{size / 2, 0}, {size ? size - 1 : 0, 0}, {-(size / 3), 2}, {1, 1}, {size + 1, 0}, {-1, 0}, {1, 2}};
    for (const auto &s : seeks) {
        unsigned long long before = 0, pos = 0;
        check(discfs_cdfs_ftell64(file, &before), {0}, "discfs_cdfs_ftell64");
        const unsigned long st = discfs_cdfs_fseek64(file, s.offset, s.whence);
        check(st, {0, 3}, "discfs_cdfs_fseek64");
        check(discfs_cdfs_ftell64(file, &pos), {0}, "discfs_cdfs_ftell64");
        if (pos > file->qwSize || (st != 0 && pos != before))
            fuzz::finding("a seek left the position outside the file or moved it on a refusal", st);
        check(discfs_cdfs_fread64(file, g_buf.data(), 3001, &n), {0, 3, 5, 9, 13}, "discfs_cdfs_fread64");
    }
    check(discfs_cdfs_feof64(file, &eof), {0}, "discfs_cdfs_feof64");
    check(discfs_cdfs_fseek64(file, 0, 7), {3}, "discfs_cdfs_fseek64");
    check(discfs_cdfs_fsize64(file, nullptr), {18}, "discfs_cdfs_fsize64");
    check(discfs_cdfs_ftell64(file, nullptr), {18}, "discfs_cdfs_ftell64");
    check(discfs_cdfs_feof64(file, nullptr), {18}, "discfs_cdfs_feof64");
    check(discfs_cdfs_fread64(file, nullptr, 1, &n), {18}, "discfs_cdfs_fread64");
    check(discfs_cdfs_fread64(file, g_buf.data(), 1, nullptr), {18}, "discfs_cdfs_fread64");
    exerciseZisofs(file);
    check(discfs_cdfs_fclose64(file), {0}, "discfs_cdfs_fclose64");
}

// The boot catalogue, with room for every entry and for one: the second
// read gives the first one's status, unless the drive or the heap fails.
void exerciseBootCatalog(bool faults)
{
    tagDISCFS_BOOT_CATALOG catalog;
    tagDISCFS_BOOT_ENTRY entries[DISCFS_BOOT_MAX_ENTRIES];
    const unsigned long st = discfs_cdfs_boot_catalog(&catalog, entries, DISCFS_BOOT_MAX_ENTRIES);
    check(st, {0, 3, 5, 6, 13, 14}, "discfs_cdfs_boot_catalog");
    if (st == 0) {
        if (catalog.dwEntryCount == 0 || catalog.dwEntryCount > DISCFS_BOOT_MAX_ENTRIES)
            fuzz::finding("a boot catalogue of impossible size", catalog.dwEntryCount);
        for (unsigned long i = 0; i < catalog.dwEntryCount; ++i)
            if (entries[i].bMedia > DISCFS_BOOT_HARD_DISK || entries[i].dwIndex != i)
                fuzz::finding("a boot entry of unknown media or out of order", i);
    }
    const unsigned long again = discfs_cdfs_boot_catalog(&catalog, entries, 1);
    if (faults)
        check(again, {0, 3, 5, 6, 13, 14}, "discfs_cdfs_boot_catalog");
    else
        check(again, {st}, "discfs_cdfs_boot_catalog");
}

// Every function with a null handle or a null argument where one is
// required: refused with a status, never followed.
void nullArguments()
{
    tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(1);
    tagCDFS_DIR *dir = reinterpret_cast<tagCDFS_DIR *>(1);
    unsigned long n = 0;
    unsigned long long n64 = 0;
    unsigned char byte = 0;
    tagCDFS_DIR_ENTRY_INFO info;
    tagDISCFS_CDFS_ENTRY entry = {};
    tagCDFS_PATH_TABLE_ENTRY pte;
    check(cdfs_fopen(nullptr, &file), {11, 18}, "cdfs_fopen");
    check(cdfs_fopen("/CDROM/A", nullptr), {18}, "cdfs_fopen");
    check(cdfs_fopenW(nullptr, &file), {11, 18}, "cdfs_fopenW");
    check(cdfs_dopen(nullptr, &dir), {11, 18}, "cdfs_dopen");
    check(cdfs_dopen("/CDROM", nullptr), {18}, "cdfs_dopen");
    check(cdfs_dopenW(nullptr, &dir), {11, 18}, "cdfs_dopenW");
    // Empty paths: no name at all; a wide name without a separator.
    const unsigned short none[1] = {0};
    const unsigned short bare[2] = {ut_chr2MSBwchr('A'), 0};
    openAndClose<tagCDFS_FILE>([&](tagCDFS_FILE **h) { return cdfs_fopenW(bare, h); }, OPENW_STATUSES_OR_UNMOUNTED,
                               "cdfs_fopenW");
    // A unit above 0xFF, which no 8-bit name holds.
    std::vector<unsigned short> ideograph = msb("/CDROM/A");
    ideograph[ideograph.size() - 2] = 0x004E; // U+4E00, in the MSB-first units
    openAndClose<tagCDFS_FILE>([&](tagCDFS_FILE **h) { return cdfs_fopenW(ideograph.data(), h); },
                               OPENW_STATUSES_OR_UNMOUNTED, "cdfs_fopenW");
    // A path longer than the narrow fallback takes.
    const std::vector<unsigned short> longPath = msb("/CDROM/" + std::string(300, 'L'));
    openAndClose<tagCDFS_FILE>([&](tagCDFS_FILE **h) { return cdfs_fopenW(longPath.data(), h); },
                               OPENW_STATUSES_OR_UNMOUNTED, "cdfs_fopenW");
    const std::vector<unsigned short> root = msb("/CDROM");
    check(cdfs_fopenW(root.data(), nullptr), {18}, "cdfs_fopenW");
    check(cdfs_dopenW(root.data(), nullptr), {18}, "cdfs_dopenW");
    check(cdfs_fopen("", &file), {3, 11, 18}, "cdfs_fopen");
    check(cdfs_dopen("", &dir), {3, 11, 18}, "cdfs_dopen");
    check(cdfs_fopenW(none, &file), {3, 11, 18}, "cdfs_fopenW");
    check(cdfs_dopenW(none, &dir), {3, 11, 18}, "cdfs_dopenW");
    check(CDFS_FindPathTableEntry(nullptr, 6, &pte), {18}, "CDFS_FindPathTableEntry");
    check(CDFS_FindPathTableEntry("/CDROM", 6, nullptr), {18}, "CDFS_FindPathTableEntry");
    check(CDFS_FindPathTableEntryW(nullptr, 6, &pte), {18}, "CDFS_FindPathTableEntryW");
    check(cdfs_fclose(nullptr), {18}, "cdfs_fclose");
    check(cdfs_fread(nullptr, &byte, 1, &n), {18}, "cdfs_fread");
    check(cdfs_fsize(nullptr, &n), {18}, "cdfs_fsize");
    check(cdfs_ftell(nullptr, &n), {18}, "cdfs_ftell");
    check(cdfs_fseek(nullptr, 0, 0), {18}, "cdfs_fseek");
    check(cdfs_feof(nullptr, &n), {18}, "cdfs_feof");
    check(cdfs_dclose(nullptr), {18}, "cdfs_dclose");
    check(cdfs_dread(nullptr, &info), {18}, "cdfs_dread");
    check(cdfs_dseek(nullptr, 0), {18}, "cdfs_dseek");
    check(discfs_cdfs_dread(nullptr, &info, &entry), {18}, "discfs_cdfs_dread");
    file = reinterpret_cast<tagCDFS_FILE *>(1);
    check(discfs_cdfs_fopen_entry(nullptr, &entry, &file), {18}, "discfs_cdfs_fopen_entry");
    if (file)
        fuzz::finding("discfs_cdfs_fopen_entry left a handle on a refusal");
    tagDISCFS_CDFS_FILE64 *big = reinterpret_cast<tagDISCFS_CDFS_FILE64 *>(1);
    check(discfs_cdfs_fopen64_entry(nullptr, &entry, &big), {18}, "discfs_cdfs_fopen64_entry");
    if (big)
        fuzz::finding("discfs_cdfs_fopen64_entry left a handle on a refusal");
    check(discfs_cdfs_fclose64(nullptr), {18}, "discfs_cdfs_fclose64");
    check(discfs_cdfs_fread64(nullptr, &byte, 1, &n), {18}, "discfs_cdfs_fread64");
    check(discfs_cdfs_fsize64(nullptr, &n64), {18}, "discfs_cdfs_fsize64");
    check(discfs_cdfs_ftell64(nullptr, &n64), {18}, "discfs_cdfs_ftell64");
    check(discfs_cdfs_feof64(nullptr, &n), {18}, "discfs_cdfs_feof64");
    check(discfs_cdfs_fseek64(nullptr, 0, 0), {18}, "discfs_cdfs_fseek64");
    tagDISCFS_ZISOFS z = {};
    unsigned long long at = 0;
    check(discfs_cdfs_zisofs_header(nullptr, 0, 15, &z), {18}, "discfs_cdfs_zisofs_header");
    check(discfs_cdfs_zisofs_block(nullptr, &z, 0, &at, &n), {18}, "discfs_cdfs_zisofs_block");
    check(discfs_cdfs_susp(0, nullptr), {18}, "discfs_cdfs_susp");
    tagDISCFS_CDFS_SUSP susp = {};
    check(discfs_cdfs_dread_rr(nullptr, &info, &entry, &susp, nullptr), {18}, "discfs_cdfs_dread_rr");
    dir = reinterpret_cast<tagCDFS_DIR *>(1);
    check(discfs_cdfs_dopen_entry(nullptr, &entry, &susp, &dir), {18}, "discfs_cdfs_dopen_entry");
    if (dir)
        fuzz::finding("discfs_cdfs_dopen_entry left a handle on a refusal");
    check(discfs_cdfs_boot_catalog(nullptr, nullptr, 0), {18}, "discfs_cdfs_boot_catalog");
}

// With a directory open, every read and open by entry refuses a null
// output or a null entry, and leaves no handle.
void nullOutputs(tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY &entry)
{
    tagDISCFS_CDFS_ENTRY e;
    tagDISCFS_CDFS_SUSP susp{};
    check(cdfs_dread(dir, nullptr), {18}, "cdfs_dread");
    check(discfs_cdfs_dread(dir, nullptr, &e), {18}, "discfs_cdfs_dread");
    check(discfs_cdfs_dread_rr(dir, nullptr, &e, &susp, nullptr), {18}, "discfs_cdfs_dread_rr");
    tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(1);
    check(discfs_cdfs_fopen_entry(dir, nullptr, &file), {18}, "discfs_cdfs_fopen_entry");
    if (file)
        fuzz::finding("discfs_cdfs_fopen_entry left a handle with no entry");
    check(discfs_cdfs_fopen_entry(dir, &entry, nullptr), {18}, "discfs_cdfs_fopen_entry");
    tagDISCFS_CDFS_FILE64 *big = reinterpret_cast<tagDISCFS_CDFS_FILE64 *>(1);
    check(discfs_cdfs_fopen64_entry(dir, nullptr, &big), {18}, "discfs_cdfs_fopen64_entry");
    if (big)
        fuzz::finding("discfs_cdfs_fopen64_entry left a handle with no entry");
    check(discfs_cdfs_fopen64_entry(dir, &entry, nullptr), {18}, "discfs_cdfs_fopen64_entry");
    tagCDFS_DIR *sub = reinterpret_cast<tagCDFS_DIR *>(1);
    check(discfs_cdfs_dopen_entry(dir, nullptr, &susp, &sub), {18}, "discfs_cdfs_dopen_entry");
    if (sub)
        fuzz::finding("discfs_cdfs_dopen_entry left a handle with no entry");
    check(discfs_cdfs_dopen_entry(dir, &entry, &susp, nullptr), {18}, "discfs_cdfs_dopen_entry");
}

// An entry changed after it was read (another location, one record more, a
// place past its directory) is refused by both opens by entry; a file entry
// does not open as a directory without Rock Ridge, nor a directory entry as
// a file.
void changedEntries(const tagCDFS_DIR *dir, const tagDISCFS_CDFS_ENTRY &entry, bool directory)
{
    tagDISCFS_CDFS_ENTRY moved = entry, more = entry, past = entry;
    moved.first.dwLocation ^= 1;
    more.dwRecordCount += 1;
    past.dwOffset = 0xFFFFFFF0u;
    for (const tagDISCFS_CDFS_ENTRY *e : {&moved, &more, &past}) {
        openAndClose<tagCDFS_FILE>([&](tagCDFS_FILE **h) { return discfs_cdfs_fopen_entry(dir, e, h); },
                                   {3, 5, 6, 13, 14}, "discfs_cdfs_fopen_entry");
    }
    openAndClose<tagCDFS_DIR>([&](tagCDFS_DIR **h) { return discfs_cdfs_dopen_entry(dir, &moved, nullptr, h); },
                              {3, 5, 6, 13, 14}, "discfs_cdfs_dopen_entry");
    if (directory) {
        openAndClose<tagCDFS_FILE>([&](tagCDFS_FILE **h) { return discfs_cdfs_fopen_entry(dir, &entry, h); },
                                   {3, 5, 6, 13, 14}, "discfs_cdfs_fopen_entry");
    } else {
        // Also as if Rock Ridge were in use: only a record with CL opens.
        tagDISCFS_CDFS_SUSP rr{};
        rr.bPresent = 1;
        rr.bRockRidge = 1;
        const tagDISCFS_CDFS_SUSP *views[] = {nullptr, &rr};
        for (const tagDISCFS_CDFS_SUSP *s : views) {
            openAndClose<tagCDFS_DIR>([&](tagCDFS_DIR **h) { return discfs_cdfs_dopen_entry(dir, &entry, s, h); },
                                      {0, 3, 5, 6, 13, 14}, "discfs_cdfs_dopen_entry");
        }
    }
}

struct Walker {
    unsigned budget;
    unsigned long readSize;

    // A name as hosts write it: as listed, with its version, with ";1",
    // without the root name, in lower case, with a trailing separator; and a
    // directory's path through the path tables, narrow and wide.
    void lookUp(const std::string &path, unsigned version, bool directory)
    {
        if (g_lookups++ >= kMaxLookups)
            return;
        std::vector<std::string> forms{path, path + ";1", path.substr(6), path + "/"};
        if (version)
            forms.push_back(path + ";" + std::to_string(version));
        std::string lower = path;
        for (char &ch : lower)
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch - 'A' + 'a');
        forms.push_back(lower);
        for (const std::string &p : forms) {
            openAndClose<tagCDFS_FILE>([&](tagCDFS_FILE **h) { return cdfs_fopen(p.c_str(), h); }, OPEN_STATUSES,
                                       "cdfs_fopen");
        }
        // The same path as a wide one: looked up in the Joliet tree, or, on
        // a disc without one, in the 8-bit tree.
        std::vector<unsigned short> wide = msb(path);
        if (directory) {
            openAndClose<tagCDFS_DIR>([&](tagCDFS_DIR **h) { return cdfs_dopenW(wide.data(), h); }, OPENW_STATUSES,
                                      "cdfs_dopenW");
        } else {
            openAndClose<tagCDFS_FILE>([&](tagCDFS_FILE **h) { return cdfs_fopenW(wide.data(), h); }, OPENW_STATUSES,
                                       "cdfs_fopenW");
        }
        if (directory) {
            tagCDFS_PATH_TABLE_ENTRY entry;
            check(CDFS_FindPathTableEntry(path.c_str(), long(path.size()), &entry), {0, 3, 6, 11, 13, 18},
                  "CDFS_FindPathTableEntry");
            check(CDFS_FindPathTableEntry(path.c_str(), long(path.size()) - 1, &entry), {0, 3, 6, 11, 13, 18},
                  "CDFS_FindPathTableEntry");
            const std::vector<unsigned short> w = msb(path);
            check(CDFS_FindPathTableEntryW(w.data(), long(w.size() - 1), &entry), {0, 3, 10, 11, 12, 13, 18},
                  "CDFS_FindPathTableEntryW");
        }
    }

    // The file an entry names, opened by the entry: on success the handle
    // holds the entry's records and size.
    void openByEntry(const tagCDFS_DIR *dir, const tagCDFS_DIR_ENTRY_INFO &info, const tagDISCFS_CDFS_ENTRY &entry)
    {
        tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(1);
        if (!opened(discfs_cdfs_fopen_entry(dir, &entry, &file), &file, {0, 3, 5, 6, 13, 14},
                    "discfs_cdfs_fopen_entry"))
            return;
        if (file->dwExtentCount != entry.dwRecordCount || file->dwSize != info.dwSize ||
            file->dwSize != entry.qwSize)
            fuzz::finding("a handle opened by entry differs from the entry", file->dwExtentCount);
        exerciseFile(file, readSize);
    }

    void walkNarrow(const std::string &path, unsigned depth)
    {
        tagCDFS_DIR *dir = reinterpret_cast<tagCDFS_DIR *>(1);
        if (!opened(cdfs_dopen(path.c_str(), &dir), &dir, OPEN_STATUSES, "cdfs_dopen"))
            return;
        tagCDFS_DIR_ENTRY_INFO info;
        tagDISCFS_CDFS_ENTRY entry;
        while (budget) {
            // Taken before the entry's subdirectory is walked, so that a
            // nested walk that uses the budget up ends this loop too.
            --budget;
            ++g_entryReads;
            const unsigned long r = discfs_cdfs_dread(dir, &info, &entry);
            check(r, DREAD_STATUSES, "discfs_cdfs_dread");
            if (r != 0)
                break;
            if (info.dwNameLen > sizeof info.abName)
                fuzz::finding("name length beyond the record", info.dwNameLen);
            const std::string name(reinterpret_cast<const char *>(info.abName), info.dwNameLen);
            if (name == "." || name == ".." || name.empty() || name.find('\0') != std::string::npos)
                continue;
            const std::string child = path + "/" + name;
            if (info.bAttributes & 0x02) {
                lookUp(child, 0, true);
                if (g_lookups < kMaxLookups)
                    changedEntries(dir, entry, true);
                if (depth < kMaxDepth)
                    walkNarrow(child, depth + 1);
            } else if (g_filesOpened++ < kMaxFilesOpened) {
                tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(1);
                if (opened(cdfs_fopen(child.c_str(), &file), &file, OPEN_STATUSES, "cdfs_fopen"))
                    exerciseFile(file, readSize);
                openByEntry(dir, info, entry);
                exerciseBigFile(dir, entry);
                if (g_lookups < kMaxLookups)
                    changedEntries(dir, entry, false);
                lookUp(child, info.wVersion, false);
            }
        }
        nullOutputs(dir, entry);
        // And the directory handle where a file handle belongs.
        tagCDFS_FILE *asFile = reinterpret_cast<tagCDFS_FILE *>(dir);
        unsigned long n = 0;
        check(cdfs_fread(asFile, g_buf.data(), 1, &n), {8}, "cdfs_fread");
        check(cdfs_fsize(asFile, &n), {8}, "cdfs_fsize");
        check(cdfs_fclose(asFile), {8}, "cdfs_fclose");
        check(cdfs_dseek(dir, 0), {0}, "cdfs_dseek");
        check(cdfs_dread(dir, &info), DREAD_STATUSES, "cdfs_dread");
        check(cdfs_dseek(dir, 3), {0}, "cdfs_dseek");
        check(cdfs_dread(dir, &info), DREAD_STATUSES, "cdfs_dread");
        check(cdfs_dclose(dir), {0}, "cdfs_dclose");
    }

    void walkWide(const std::vector<unsigned short> &path, unsigned depth)
    {
        tagCDFS_DIR *dir = reinterpret_cast<tagCDFS_DIR *>(1);
        if (!opened(cdfs_dopenW(path.data(), &dir), &dir, OPENW_STATUSES, "cdfs_dopenW"))
            return;
        tagCDFS_DIR_ENTRY_INFO info;
        while (budget) {
            --budget;
            ++g_entryReads;
            const unsigned long r = cdfs_dread(dir, &info);
            check(r, DREAD_STATUSES, "cdfs_dread");
            if (r != 0)
                break;
            if (info.dwNameLen > sizeof info.abName)
                fuzz::finding("name length beyond the record", info.dwNameLen);
            if (info.dwNameLen < 2 || info.dwNameLen % 2 || info.bWide != 1)
                continue;
            std::vector<unsigned short> child(path.begin(), path.end() - 1);
            child.push_back(ut_chr2MSBwchr('/'));
            for (unsigned long k = 0; k + 1 < info.dwNameLen; k += 2) {
                unsigned short u;
                std::memcpy(&u, info.abName + k, 2);
                child.push_back(u);
            }
            child.push_back(0);
            if (info.bAttributes & 0x02) {
                const bool dots = info.dwNameLen <= 4 && info.abName[1] == '.';
                if (!dots && depth < kMaxDepth)
                    walkWide(child, depth + 1);
            } else if (g_filesOpened++ < kMaxFilesOpened) {
                tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(1);
                if (opened(cdfs_fopenW(child.data(), &file), &file, OPENW_STATUSES, "cdfs_fopenW"))
                    exerciseFile(file, readSize);
                // The wide path with a version, and without the root name.
                std::vector<unsigned short> versioned(child.begin(), child.end() - 1);
                for (char ch : std::string(";1"))
                    versioned.push_back(ut_chr2MSBwchr(ch));
                versioned.push_back(0);
                std::vector<unsigned short> rootless(child.begin() + 6, child.end());
                for (auto *p : {&versioned, &rootless}) {
                    openAndClose<tagCDFS_FILE>([&](tagCDFS_FILE **h) { return cdfs_fopenW(p->data(), h); },
                                               OPENW_STATUSES, "cdfs_fopenW");
                }
            }
        }
        check(cdfs_dclose(dir), {0}, "cdfs_dclose");
    }
};

// ---- Rock Ridge: the root's SUSP record, every entry's Rock Ridge view, and
// directories (relocated ones at their CL) opened by entry, walked as a host
// walks them: a target among the directories above is not entered. ----
unsigned g_rockRidgeReads;

void walkRockRidge(tagCDFS_DIR *dir, const tagDISCFS_CDFS_SUSP &susp, std::vector<unsigned long> &above,
                   unsigned &budget)
{
    above.push_back(dir->pExtents[0].dwLocation);
    tagCDFS_DIR_ENTRY_INFO info;
    tagDISCFS_CDFS_ENTRY entry;
    static tagDISCFS_CDFS_RR rr;
    while (budget) {
        --budget;
        ++g_rockRidgeReads;
        const unsigned long r = discfs_cdfs_dread_rr(dir, &info, &entry, &susp, &rr);
        check(r, {0, 1, 3, 5, 13, 14}, "discfs_cdfs_dread_rr");
        if (r == 1)
            break;
        if (r != 0)
            continue; // the index has moved past the entry
        if (rr.dwNameLen > DISCFS_RR_NAME_MAX || rr.abName[rr.dwNameLen] != 0)
            fuzz::finding("Rock Ridge name beyond its bound", rr.dwNameLen);
        if (rr.dwLinkLen > DISCFS_RR_LINK_MAX || rr.abLink[rr.dwLinkLen] != 0)
            fuzz::finding("Rock Ridge link beyond its bound", rr.dwLinkLen);
        if (!(info.bAttributes & 0x02) && !(rr.dwFields & DISCFS_RR_CL))
            continue;
        tagCDFS_DIR *sub = reinterpret_cast<tagCDFS_DIR *>(1);
        if (!opened(discfs_cdfs_dopen_entry(dir, &entry, &susp, &sub), &sub, {0, 3, 5, 6, 13, 14},
                    "discfs_cdfs_dopen_entry"))
            continue;
        if (sub->bType != CDFS_DIR_MARKER || sub->dwPos != 0 || sub->dwExtentCount != 1)
            fuzz::finding("a directory opened by entry is not a fresh handle", sub->dwExtentCount);
        const unsigned long at = sub->pExtents[0].dwLocation;
        bool loop = false;
        for (unsigned long a : above)
            loop = loop || a == at;
        if (!loop && above.size() < kMaxDepth)
            walkRockRidge(sub, susp, above, budget);
        check(cdfs_dclose(sub), {0}, "cdfs_dclose");
    }
    above.pop_back();
}

void walkRockRidgeTrees()
{
    g_rockRidgeReads = 0;
    tagDISCFS_CDFS_SUSP susp;
    check(discfs_cdfs_susp(1, &susp), {0, 3, 5, 12, 13, 14}, "discfs_cdfs_susp");
    const unsigned long status = discfs_cdfs_susp(0, &susp);
    check(status, {0, 3, 5, 13, 14}, "discfs_cdfs_susp");
    if (status != 0)
        return;
    tagCDFS_DIR *root = reinterpret_cast<tagCDFS_DIR *>(1);
    if (!opened(cdfs_dopen("/CDROM", &root), &root, {0, 3, 5, 6, 11, 13, 14}, "cdfs_dopen"))
        return;
    std::vector<unsigned long> above;
    unsigned budget = kEntryBudget;
    walkRockRidge(root, susp, above, budget);
    check(cdfs_dclose(root), {0}, "cdfs_dclose");
#ifndef DISCFS_FUZZ_UNBOUNDED_WALK
    if (g_rockRidgeReads > kEntryBudget)
        fuzz::finding("the Rock Ridge walk read more entries than its budget", g_rockRidgeReads);
#endif
}

const char *const kPaths[] = {"/CDROM", "/CDROM/", "/CDROM/;1", "/CDROMX", "/cdrom", "/CDRO", "/CDROM//A", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_filesOpened = 0;
    g_entryReads = 0;
    g_lookups = 0;
    const Config config = fuzz::takeConfig(data, size);
    fake::FakeDrive drive(2048);
    fake::FakeHeap heap;
    heap.failAbove = fuzz::kMaxAllocation;
    fuzz::loadInput(drive, data, size);
    fuzz::applyFaults(config, drive, heap);
    Work::begin(drive);
    tagCDFS_UDF_CALLBACK_TABLE table = drive.table(heap.mallocFunction(), heap.freeFunction());

    // Nothing mounted yet: every call is refused.
    check(cdfs_enable_cash(nullptr, 0, 0), {18}, "cdfs_enable_cash");
    nullArguments();
    {
        tagCDFS_DIR *dir = reinterpret_cast<tagCDFS_DIR *>(1);
        check(cdfs_dopen("/CDROM", &dir), {18}, "cdfs_dopen");
        tagDISCFS_CDFS_SUSP susp;
        check(discfs_cdfs_susp(0, &susp), {18}, "discfs_cdfs_susp");
        tagDISCFS_BOOT_CATALOG catalog;
        check(discfs_cdfs_boot_catalog(&catalog, nullptr, 0), {18}, "discfs_cdfs_boot_catalog");
    }
    tagCDFS_UDF_CALLBACK_TABLE empty;
    std::memset(&empty, 0, sizeof empty);
    check(cdfs_mount(&empty), {18}, "cdfs_mount");
    check(cdfs_mount(nullptr), {18}, "cdfs_mount");
    // With flag 4 the disc is mounted twice: the second mount unmounts the first.
    if (config.flags & 4)
        check(cdfs_mount(&table), {0, 2, 13, 14}, "cdfs_mount");
    const unsigned long mounted = cdfs_mount(&table);
    check(mounted, {0, 2, 13, 14}, "cdfs_mount");
    if (mounted == 0) {
        static unsigned char cache[1u << 20];
        const Cache &c = kCaches[config.cache % (sizeof kCaches / sizeof kCaches[0])];
        if (c.bytes)
            check(cdfs_enable_cash(cache, c.bytes, c.segments), {0, 3}, "cdfs_enable_cash");
        if (config.flags & 1)
            check(cdfs_enable_cash(cache, 100, 1), {0, 3}, "cdfs_enable_cash");
        tagCDFS_PATH_TABLE_ENTRY entry;
        for (const char *p : kPaths) {
            check(CDFS_FindPathTableEntry(p, long(std::strlen(p)), &entry), {0, 3, 6, 11, 13, 18},
                  "CDFS_FindPathTableEntry");
            const std::vector<unsigned short> w = msb(p);
            check(CDFS_FindPathTableEntryW(w.data(), long(w.size() - 1), &entry), {0, 3, 10, 11, 12, 13, 18},
                  "CDFS_FindPathTableEntryW");
        }
        nullArguments();
        exerciseBootCatalog(config.driveFault != Config::kNoDriveFault || config.heapFault != Config::kNoHeapFault);
        Walker w{kEntryBudget, kReadSizes[config.readSize % (sizeof kReadSizes / sizeof kReadSizes[0])]};
        w.walkNarrow("/CDROM", 0);
        w.budget = kEntryBudget;
        w.walkWide(msb("/CDROM"), 0);
        walkRockRidgeTrees();
        if (config.flags & 2)
            check(cdfs_enable_cash(nullptr, 0, 0), {0}, "cdfs_enable_cash");
#ifndef DISCFS_FUZZ_UNBOUNDED_WALK
        if (g_entryReads > 2 * kEntryBudget)
            fuzz::finding("the walks read more entries than their budget", g_entryReads);
#endif
    }
    check(cdfs_umount(), {0}, "cdfs_umount");
    fuzz::expectClean(drive, heap);
    return 0;
}
