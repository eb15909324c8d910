// Fuzz target: the input is an ISO 9660 disc (optionally preceded by the
// drive's replies). Mounts it, resolves narrow and Joliet paths, opens, reads
// and seeks files across their extents, enumerates every directory reached
// (the 8-bit tree with the entries' places, its files opened by entry too,
// and its Rock Ridge view), and unmounts; any sanitizer report, leak, foreign status or handle returned
// with a failure is a finding.
#include <string>

#include <discfs/bigfile.h>
#include <discfs/cdfs.h>
#include <discfs/eltorito.h>
#include <discfs/entries.h>
#include <discfs/rockridge.h>

#include "fuzz_host.h"

namespace {

using fuzz::expectStatus;

constexpr unsigned kMaxDepth = 6;
constexpr unsigned kMaxEntries = 100;
// The work one input may ask for: a mutated directory can name thousands of
// files over the same large extent, and reading each whole would measure the
// harness, not the library.
constexpr unsigned long kMaxReadPerFile = 64ul << 10;
constexpr unsigned kMaxFilesOpened = 64;
// Directory entries read per tree walk: a directory that lists itself would
// otherwise be walked again at every depth, and every ISO 9660 read of an
// entry scans the directory from its start.
constexpr unsigned kEntryBudget = 120;
// Directory reads the walks made for the input, held against the budget.
unsigned g_entryReads;
unsigned g_filesOpened;

std::vector<unsigned short> msb(const std::string &s)
{
    std::vector<unsigned short> v;
    for (unsigned char c : s)
        v.push_back(ut_chr2MSBwchr(char(c)));
    v.push_back(0);
    return v;
}

void exerciseFile(tagCDFS_FILE *file)
{
    std::vector<unsigned char> buf(8192);
    unsigned long size = 0, pos = 0, eof = 0, n = 0, total = 0;
    expectStatus(cdfs_fsize(file, &size), {0}, "cdfs_fsize");
    for (int i = 0; i < 64 && total < kMaxReadPerFile; ++i) {
        const unsigned long st = cdfs_fread(file, buf.data(), unsigned(buf.size()), &n);
        expectStatus(st, {0, 3, 5, 9, 13}, "cdfs_fread");
        if (n > buf.size())
            fuzz::finding("cdfs_fread reported more bytes than asked", n);
        total += n;
        if (st != 0 || n == 0)
            break;
    }
    expectStatus(cdfs_fseek(file, size / 2, 0), {0}, "cdfs_fseek");
    expectStatus(cdfs_fread(file, buf.data(), 3000, &n), {0, 3, 5, 9, 13}, "cdfs_fread");
    expectStatus(cdfs_fseek(file, 0xFFFFFF9C, 1), {0}, "cdfs_fseek");
    expectStatus(cdfs_ftell(file, &pos), {0}, "cdfs_ftell");
    if (pos > size)
        fuzz::finding("position beyond the size", pos);
    expectStatus(cdfs_fseek(file, 0, 2), {0}, "cdfs_fseek");
    expectStatus(cdfs_feof(file, &eof), {0}, "cdfs_feof");
    expectStatus(cdfs_fclose(file), {0}, "cdfs_fclose");
}

// An open's result: a status the call may return, and a handle exactly on success.
template <class Handle>
bool opened(unsigned long status, Handle *const *handle, std::initializer_list<unsigned long> allowed, const char *call)
{
    expectStatus(status, allowed, call);
    if (status != 0 && *handle)
        fuzz::finding("an open returned a handle with a failure", status);
    return status == 0;
}

// The file an entry names, opened by the entry: on success the handle holds
// the entry's records and size.
void openByEntry(const tagCDFS_DIR *dir, const tagCDFS_DIR_ENTRY_INFO &info, const tagDISCFS_CDFS_ENTRY &entry)
{
    tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(1);
    if (!opened(discfs_cdfs_fopen_entry(dir, &entry, &file), &file, {0, 3, 5, 6, 13, 14}, "discfs_cdfs_fopen_entry"))
        return;
    if (file->dwExtentCount != entry.dwRecordCount || file->dwSize != info.dwSize || file->dwSize != entry.qwSize)
        fuzz::finding("a handle opened by entry differs from the entry", file->dwExtentCount);
    expectStatus(cdfs_fclose(file), {0}, "cdfs_fclose");
}

// ---- Files of any size, zisofs and the El Torito catalogue ----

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
    expectStatus(discfs_cdfs_ftell64(file, &pos), {0}, "discfs_cdfs_ftell64");
    tagDISCFS_ZISOFS z;
    const unsigned long st = discfs_cdfs_zisofs_header(file, zfSize, zfLog, &z);
    expectStatus(st, {0, 3, 5, 13}, "discfs_cdfs_zisofs_header");
    if (st != 0)
        return;
    if (z.qwSize != zfSize || uint64_t(z.dwTableOffset) + uint64_t(z.dwBlockCount + 1) * z.bPointerSize > file->qwSize)
        fuzz::finding("a zisofs header past its file", z.dwTableOffset);
    unsigned long length = 0;
    for (unsigned long i = 0; i < z.dwBlockCount && i < 64; ++i) {
        const unsigned long b = discfs_cdfs_zisofs_block(file, &z, i, &at, &length);
        expectStatus(b, {0, 3, 5, 13}, "discfs_cdfs_zisofs_block");
        if (b == 0 && (at + length > file->qwSize || at < z.dwTableOffset))
            fuzz::finding("a zisofs block outside its file", i);
        if (b != 0)
            break;
    }
    expectStatus(discfs_cdfs_zisofs_block(file, &z, z.dwBlockCount, &at, &length), {3}, "discfs_cdfs_zisofs_block");
    unsigned long long after = 0;
    expectStatus(discfs_cdfs_ftell64(file, &after), {0}, "discfs_cdfs_ftell64");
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
    std::vector<unsigned char> buf(8192);
    unsigned long n = 0, total = 0, eof = 0;
    for (int i = 0; i < 64 && total < kMaxReadPerFile; ++i) {
        const unsigned long st = discfs_cdfs_fread64(file, buf.data(), unsigned(buf.size()), &n);
        expectStatus(st, {0, 3, 5, 9, 13}, "discfs_cdfs_fread64");
        if (n > buf.size())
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
        expectStatus(discfs_cdfs_ftell64(file, &before), {0}, "discfs_cdfs_ftell64");
        const unsigned long st = discfs_cdfs_fseek64(file, s.offset, s.whence);
        expectStatus(st, {0, 3}, "discfs_cdfs_fseek64");
        expectStatus(discfs_cdfs_ftell64(file, &pos), {0}, "discfs_cdfs_ftell64");
        if (pos > file->qwSize || (st != 0 && pos != before))
            fuzz::finding("a seek left the position outside the file or moved it on a refusal", st);
        expectStatus(discfs_cdfs_fread64(file, buf.data(), 3001, &n), {0, 3, 5, 9, 13}, "discfs_cdfs_fread64");
    }
    expectStatus(discfs_cdfs_feof64(file, &eof), {0}, "discfs_cdfs_feof64");
    exerciseZisofs(file);
    expectStatus(discfs_cdfs_fclose64(file), {0}, "discfs_cdfs_fclose64");
}

// The boot catalogue, with room for every entry and for one.
void exerciseBootCatalog()
{
    tagDISCFS_BOOT_CATALOG catalog;
    tagDISCFS_BOOT_ENTRY entries[DISCFS_BOOT_MAX_ENTRIES];
    const unsigned long st = discfs_cdfs_boot_catalog(&catalog, entries, DISCFS_BOOT_MAX_ENTRIES);
    expectStatus(st, {0, 3, 5, 6, 13, 14}, "discfs_cdfs_boot_catalog");
    if (st == 0) {
        if (catalog.dwEntryCount == 0 || catalog.dwEntryCount > DISCFS_BOOT_MAX_ENTRIES)
            fuzz::finding("a boot catalogue of impossible size", catalog.dwEntryCount);
        for (unsigned long i = 0; i < catalog.dwEntryCount; ++i)
            if (entries[i].bMedia > DISCFS_BOOT_HARD_DISK || entries[i].dwIndex != i)
                fuzz::finding("a boot entry of unknown media or out of order", i);
    }
    expectStatus(discfs_cdfs_boot_catalog(&catalog, entries, 1), {st}, "discfs_cdfs_boot_catalog");
}

void walkNarrow(const std::string &path, unsigned depth, unsigned &budget)
{
    tagCDFS_DIR *dir = reinterpret_cast<tagCDFS_DIR *>(1);
    if (!opened(cdfs_dopen(path.c_str(), &dir), &dir, {0, 3, 5, 6, 11, 13, 14}, "cdfs_dopen"))
        return;
    tagCDFS_DIR_ENTRY_INFO info;
    tagDISCFS_CDFS_ENTRY entry;
    for (unsigned i = 0; i < kMaxEntries && budget; ++i) {
        // Taken before the entry's subdirectory is walked, so that a nested
        // walk that uses the budget up ends this loop too.
        --budget;
        ++g_entryReads;
        const unsigned long r = discfs_cdfs_dread(dir, &info, &entry);
        expectStatus(r, {0, 1, 3, 5, 13}, "discfs_cdfs_dread");
        if (r != 0)
            break;
        if (info.dwNameLen > sizeof info.abName)
            fuzz::finding("name length beyond the record", info.dwNameLen);
        const std::string name(reinterpret_cast<const char *>(info.abName), info.dwNameLen);
        if (name == "." || name == ".." || name.empty() || name.find('\0') != std::string::npos)
            continue;
        const std::string child = path + "/" + name;
        if (info.bAttributes & 0x02) {
            if (depth < kMaxDepth)
                walkNarrow(child, depth + 1, budget);
        } else if (g_filesOpened++ < kMaxFilesOpened) {
            tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(1);
            if (opened(cdfs_fopen(child.c_str(), &file), &file, {0, 3, 5, 6, 11, 13, 14}, "cdfs_fopen"))
                exerciseFile(file);
            openByEntry(dir, info, entry);
            exerciseBigFile(dir, entry);
        }
    }
    expectStatus(cdfs_dseek(dir, 0), {0}, "cdfs_dseek");
    expectStatus(cdfs_dread(dir, &info), {0, 1, 3, 5, 13}, "cdfs_dread");
    expectStatus(cdfs_dclose(dir), {0}, "cdfs_dclose");
}

void walkWide(const std::vector<unsigned short> &path, unsigned depth, unsigned &budget)
{
    tagCDFS_DIR *dir = reinterpret_cast<tagCDFS_DIR *>(1);
    if (!opened(cdfs_dopenW(path.data(), &dir), &dir, {0, 3, 5, 6, 7, 10, 11, 13, 14}, "cdfs_dopenW"))
        return;
    tagCDFS_DIR_ENTRY_INFO info;
    for (unsigned i = 0; i < kMaxEntries && budget; ++i) {
        // Taken before the entry's subdirectory is walked, so that a nested
        // walk that uses the budget up ends this loop too.
        --budget;
        ++g_entryReads;
        const unsigned long r = cdfs_dread(dir, &info);
        expectStatus(r, {0, 1, 3, 5, 13}, "cdfs_dread");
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
                walkWide(child, depth + 1, budget);
        } else if (g_filesOpened++ < kMaxFilesOpened) {
            tagCDFS_FILE *file = reinterpret_cast<tagCDFS_FILE *>(1);
            if (opened(cdfs_fopenW(child.data(), &file), &file, {0, 3, 5, 6, 7, 10, 11, 13, 14}, "cdfs_fopenW"))
                exerciseFile(file);
        }
    }
    expectStatus(cdfs_dclose(dir), {0}, "cdfs_dclose");
}

// ---- Rock Ridge: the root's SUSP record, every entry's Rock Ridge view, and
// directories (relocated ones at their CL) opened by entry, walked as a host
// walks them: a target among the directories above is not entered. ----
unsigned g_rockRidgeReads;
// Deep enough to reach the placeholders of a tree that genisoimage relocated
// (below the eighth level); the entry budget bounds the work.
constexpr unsigned kMaxRockRidgeDepth = 12;

void walkRockRidge(tagCDFS_DIR *dir, const tagDISCFS_CDFS_SUSP &susp, std::vector<unsigned long> &above,
                   unsigned &budget)
{
    above.push_back(dir->pExtents[0].dwLocation);
    tagCDFS_DIR_ENTRY_INFO info;
    tagDISCFS_CDFS_ENTRY entry;
    static tagDISCFS_CDFS_RR rr;
    for (unsigned i = 0; i < kMaxEntries && budget; ++i) {
        --budget;
        ++g_rockRidgeReads;
        const unsigned long r = discfs_cdfs_dread_rr(dir, &info, &entry, &susp, &rr);
        expectStatus(r, {0, 1, 3, 5, 13, 14}, "discfs_cdfs_dread_rr");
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
        if (!loop && above.size() < kMaxRockRidgeDepth)
            walkRockRidge(sub, susp, above, budget);
        expectStatus(cdfs_dclose(sub), {0}, "cdfs_dclose");
    }
    above.pop_back();
}

void walkRockRidgeTrees()
{
    g_rockRidgeReads = 0;
    tagDISCFS_CDFS_SUSP susp;
    expectStatus(discfs_cdfs_susp(1, &susp), {0, 3, 5, 12, 13, 14}, "discfs_cdfs_susp");
    const unsigned long status = discfs_cdfs_susp(0, &susp);
    expectStatus(status, {0, 3, 5, 13, 14}, "discfs_cdfs_susp");
    if (status != 0)
        return;
    tagCDFS_DIR *root = reinterpret_cast<tagCDFS_DIR *>(1);
    if (!opened(cdfs_dopen("/CDROM", &root), &root, {0, 3, 5, 6, 11, 13, 14}, "cdfs_dopen"))
        return;
    std::vector<unsigned long> above;
    unsigned budget = kEntryBudget;
    walkRockRidge(root, susp, above, budget);
    expectStatus(cdfs_dclose(root), {0}, "cdfs_dclose");
    if (g_rockRidgeReads > kEntryBudget)
        fuzz::finding("the Rock Ridge walk read more entries than its budget", g_rockRidgeReads);
}

const char *const kPaths[] = {"/CDROM",          "/CDROM/",        "/CDROM/A",          "/CDROM/A.TXT",
                              "/CDROM/DIR/FILE.TXT;1", "/CDROM/A/B/C", "/CDROM/;1",     "/CDROMX",
                              "/cdrom/A",        "/CDRO",          "/CDROM//A",         "/CDROM/DIR/"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_filesOpened = 0;
    g_entryReads = 0;
    fake::FakeDrive drive(2048);
    fake::FakeHeap heap;
    heap.failAbove = fuzz::kMaxAllocation;
    fuzz::loadInput(drive, data, size);
    tagCDFS_UDF_CALLBACK_TABLE table = drive.table(heap.mallocFunction(), heap.freeFunction());

    const unsigned long mounted = cdfs_mount(&table);
    expectStatus(mounted, {0, 2, 13, 14}, "cdfs_mount");
    fuzz::trace("cdfs_mount", mounted);
    if (mounted == 0) {
        static unsigned char cache[64 * 2048];
        if (size % 3 == 0)
            expectStatus(cdfs_enable_cash(cache, sizeof cache, 8), {0}, "cdfs_enable_cash");
        tagCDFS_PATH_TABLE_ENTRY entry;
        for (const char *p : kPaths) {
            expectStatus(CDFS_FindPathTableEntry(p, long(std::strlen(p)), &entry), {0, 3, 6, 11, 13},
                         "CDFS_FindPathTableEntry");
            const std::vector<unsigned short> w = msb(p);
            expectStatus(CDFS_FindPathTableEntryW(w.data(), long(w.size() - 1), &entry), {0, 3, 10, 11, 12, 13},
                         "CDFS_FindPathTableEntryW");
            tagCDFS_FILE *file = nullptr;
            if (cdfs_fopen(p, &file) == 0)
                exerciseFile(file);
        }
        exerciseBootCatalog();
        unsigned budget = kEntryBudget;
        walkNarrow("/CDROM", 0, budget);
        budget = kEntryBudget;
        walkWide(msb("/CDROM"), 0, budget);
        if (g_entryReads > 2 * kEntryBudget)
            fuzz::finding("the walks read more entries than their budget", g_entryReads);
        walkRockRidgeTrees();
    }
    expectStatus(cdfs_umount(), {0}, "cdfs_umount");
    fuzz::expectClean(drive, heap);
    return 0;
}
