// Fuzz target: the input is a UDF disc (optionally preceded by the drive's
// replies, which also pick a 512, 2048 or 4096-byte sector). Mounts it through
// both function families, opens, reads and seeks files, asks for their
// information and start address, enumerates every directory reached, and
// unmounts; any sanitizer report, leak, foreign status or handle returned
// with a failure is a finding.
#include <string>

#include <discfs/udfs.h>

#include "fuzz_host.h"

namespace {

using fuzz::expectStatus;

constexpr unsigned kMaxDepth = 6;
constexpr unsigned kMaxEntries = 100;
// The work one input may ask for (see the ISO 9660 target).
constexpr unsigned long kMaxReadPerFile = 64ul << 10;
constexpr unsigned kMaxFilesOpened = 64;
// Directory entries read per tree walk: a directory that lists itself would
// otherwise be walked again at every depth, and every ISO 9660 read of an
// entry scans the directory from its start.
constexpr unsigned kEntryBudget = 120;
// Directory reads the walks made for the input, held against the budget.
unsigned g_entryReads;
unsigned g_filesOpened;

using Wide = std::vector<unsigned short>;

Wide msb(const char *s)
{
    Wide v;
    for (; *s; ++s)
        v.push_back(ut_chr2MSBwchr(*s));
    v.push_back(0);
    return v;
}

#define OPEN_STATUSES {0, 2, 3, 5, 6, 11, 13, 14, 15, 16, 17, 18, 19}

void exerciseFile(CUdfsVol *vol, unsigned long h)
{
    std::vector<unsigned char> buf(8192);
    unsigned long n = 0, eof = 0, start = 0, total = 0;
    unsigned long long size = 0, pos = 0;
    expectStatus(udfs_fsize_ex(vol, h, &size), {0, 8}, "udfs_fsize_ex");
    for (int i = 0; i < 64 && total < kMaxReadPerFile; ++i) {
        const unsigned long st = udfs_fread_ex(vol, h, buf.data(), unsigned(buf.size()), &n);
        expectStatus(st, {0, 8, 9, 13, 14, 15, 18}, "udfs_fread_ex");
        if (n > buf.size())
            fuzz::finding("udfs_fread_ex reported more bytes than asked", n);
        total += n;
        if (st != 0 || n == 0)
            break;
    }
    expectStatus(udfs_fseek_ex(vol, h, (long long)(size / 2), 0), {0, 8, 9}, "udfs_fseek_ex");
    expectStatus(udfs_fread_ex(vol, h, buf.data(), 3000, &n), {0, 8, 9, 13, 14, 15, 18}, "udfs_fread_ex");
    expectStatus(udfs_fseek_ex(vol, h, -100, 1), {0, 8, 9}, "udfs_fseek_ex");
    expectStatus(udfs_fseek_ex(vol, h, 0x7FFFFFFFFFFFFFFFll, 2), {0, 8, 9}, "udfs_fseek_ex");
    expectStatus(udfs_ftell_ex(vol, h, &pos), {0, 8}, "udfs_ftell_ex");
    if (pos > size && size)
        fuzz::finding("position beyond the size", (unsigned long)pos);
    expectStatus(udfs_feof_ex(vol, h, &eof), {0, 8}, "udfs_feof_ex");
    expectStatus(udfs_fgetstartlogicaladdress_ex(vol, h, &start), {0, 6, 8, 13, 14, 15, 18},
                 "udfs_fgetstartlogicaladdress_ex");
    tagUDFS_FILE_INFO info;
    expectStatus(udfs_fstats_ex(vol, h, &info), {0, 8}, "udfs_fstats_ex");
    expectStatus(udfs_fclose_ex(vol, h), {0}, "udfs_fclose_ex");
}

void walk(CUdfsVol *vol, const Wide &path, unsigned depth, unsigned &budget)
{
    unsigned long dir = 1;
    const unsigned long st = udfs_dopen_ex(vol, const_cast<unsigned short *>(path.data()), &dir);
    expectStatus(st, OPEN_STATUSES, "udfs_dopen_ex");
    if (st != 0) {
        if (dir)
            fuzz::finding("udfs_dopen_ex returned a handle with a failure");
        return;
    }
    tagUDFS_DIR_ENTRY_INFO info;
    for (unsigned i = 0; i < kMaxEntries && budget; ++i) {
        // Taken before the entry's subdirectory is walked, so that a nested
        // walk that uses the budget up ends this loop too.
        --budget;
        ++g_entryReads;
        const unsigned long r = udfs_dread_ex(vol, dir, &info);
        expectStatus(r, {0, 1, 2, 3, 4, 13, 14, 15, 16, 17, 18, 19}, "udfs_dread_ex");
        if (r == 1 || r == 4)
            break;
        if (r != 0)
            continue;
        if (info.dwNameLen > sizeof info.abName || info.dwDirNameLen > sizeof info.abDirName)
            fuzz::finding("name length beyond the record", info.dwNameLen);
        const bool parent = info.dwNameLen == 4 && info.abName[1] == '.' && info.abName[3] == '.';
        if (info.dwNameLen < 2 || parent)
            continue;
        Wide child(path.begin(), path.end() - 1);
        child.push_back(ut_chr2MSBwchr('/'));
        for (unsigned long k = 0; k + 1 < info.dwNameLen; k += 2) {
            unsigned short u;
            std::memcpy(&u, info.abName + k, 2);
            child.push_back(u);
        }
        child.push_back(0);
        if (info.bDirectory == 2) {
            if (depth < kMaxDepth)
                walk(vol, child, depth + 1, budget);
        } else if (g_filesOpened++ < kMaxFilesOpened) {
            unsigned long h = 1;
            const unsigned long o = udfs_fopen_ex(vol, child.data(), &h);
            expectStatus(o, OPEN_STATUSES, "udfs_fopen_ex");
            if (o == 0)
                exerciseFile(vol, h);
            else if (h)
                fuzz::finding("udfs_fopen_ex returned a handle with a failure");
        }
    }
    expectStatus(udfs_dseek_ex(vol, dir, 0), {0, 1, 4, 13, 14, 15, 18}, "udfs_dseek_ex");
    expectStatus(udfs_dseek_ex(vol, dir, 5), {0, 1, 4, 13, 14, 15, 18}, "udfs_dseek_ex");
    expectStatus(udfs_dclose_ex(vol, dir), {0}, "udfs_dclose_ex");
}

const char *const kPaths[] = {"/CDROM/A", "/CDROM/A.DAT", "/CDROM/VIDEO/A.DAT", "/CDROM/", "/CDROMXA.DAT",
                              "/CDROM//A", "/CDROM/A/", "/cdrom/A"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_filesOpened = 0;
    g_entryReads = 0;
    const uint32_t sectorSize = fuzz::sectorSizeFor(data, size, {2048, 512, 4096});
    fake::FakeDrive drive(sectorSize);
    fake::FakeHeap heap;
    heap.failAbove = fuzz::kMaxAllocation;
    fuzz::loadInput(drive, data, size);
    tagCDFS_UDF_CALLBACK_TABLE table = drive.table(heap.mallocFunction(), heap.freeFunction());

    // The single-volume family: mount, one lookup, unmount.
    const unsigned long single = udfs_mount(&table);
    expectStatus(single, {0, 2, 3, 13, 14, 15, 16, 17, 18, 19}, "udfs_mount");
    if (single == 0) {
        unsigned long h = 1;
        const Wide p = msb("/CDROM/A");
        if (udfs_fopen(const_cast<unsigned short *>(p.data()), &h) == 0)
            expectStatus(udfs_fclose(h), {0}, "udfs_fclose");
    }
    expectStatus(udfs_umount(), {0}, "udfs_umount");
    fuzz::expectClean(drive, heap);

    // The multi-volume family: everything reachable.
    CUdfsVol *vol = udfs_create_vol();
    if (!vol)
        return 0;
    const unsigned long mounted = udfs_mount_ex(vol, &table);
    expectStatus(mounted, {0, 2, 3, 13, 14, 15, 16, 17, 18, 19}, "udfs_mount_ex");
    fuzz::trace("udfs_mount_ex", mounted);
    if (mounted == 0) {
        for (const char *p : kPaths) {
            Wide w = msb(p);
            unsigned long h = 1;
            const unsigned long o = udfs_fopen_ex(vol, w.data(), &h);
            expectStatus(o, OPEN_STATUSES, "udfs_fopen_ex");
            if (o == 0)
                exerciseFile(vol, h);
        }
        unsigned budget = kEntryBudget;
        walk(vol, msb("/CDROM"), 0, budget);
        if (g_entryReads > kEntryBudget)
            fuzz::finding("the walk read more entries than its budget", g_entryReads);
    }
    expectStatus(udfs_umount_ex(vol), {0}, "udfs_umount_ex");
    udfs_delete_vol(vol);
    fuzz::expectClean(drive, heap);
    return 0;
}
