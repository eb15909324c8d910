// Fuzz target: the input is a UDF disc, optionally preceded by the harness's
// configuration (fuzz_config.h: disc-structure cache, separator, thread-safe
// mode, drive and heap faults) and by the drive's replies (which also pick a
// 512, 2048 or 4096-byte sector). One function family walks the whole tree
// by names taken from the directories, opening, reading and seeking every
// file it meets and opening entries through the discfs_ extension; the other
// family mounts, makes its configuration calls and a short walk. The
// configuration's flags: 1 the single-volume family walks the whole tree,
// 2 directories are also read with their entries and opened by entry, 4 the
// lock table is installed before the mount, 8 the volume's exported methods
// are called directly, 16 the volume is deleted while mounted. Any
// sanitizer report, leak, foreign status, handle returned with a failure,
// lock left held or work beyond the harness's limits is a finding.
#include <string>

#include <discfs/entries.h>
#include <discfs/udfs.h>

#include "fuzz_config.h"
#include "fuzz_host.h"

namespace {

using fuzz::Config;
using fuzz::Locks;
using fuzz::Work;

using fuzz::kEntryBudget;
using fuzz::kMaxDepth;
using fuzz::kMaxFilesOpened;
using fuzz::kMaxReadPerFile;

unsigned g_entryReads;
unsigned g_filesOpened;
// Directories looked up again in other forms: the first few only, as each
// lookup walks the path from the root (on a deep tree, work that grows with
// the square of the depth).
unsigned g_dirLookups;
constexpr unsigned kMaxDirLookups = 8;
// The open by path walks from the root too, so a chain of directories opened
// by path costs the square of its depth in packet commands (a chain 200 deep,
// over 180,000). Deeper than this, directories are walked through their
// entries alone, an open that reads one File Entry; a walk that reads no
// entries (the input's choice) stops there.
constexpr unsigned kMaxPathDepth = 32;

// Each library call's status, checked against what it may return; the call
// is counted as work and no host lock may be held once it returned.
void check(unsigned long status, std::initializer_list<unsigned long> allowed, const char *call)
{
    Work::count();
    Locks::expectBalanced();
    fuzz::expectStatus(status, allowed, call);
    fuzz::trace(call, status);
}

// An open's result: a status the call may return, and a handle exactly on success.
// (The handle is read through its address, after the open has run.)
bool opened(unsigned long status, const unsigned long *handle, std::initializer_list<unsigned long> allowed,
            const char *call)
{
    check(status, allowed, call);
    if (status != 0 && *handle)
        fuzz::finding("an open returned a handle with a failure", status);
    return status == 0;
}

#define OPEN_STATUSES {0, 2, 3, 5, 6, 7, 11, 13, 14, 15, 16, 17, 18, 19}
#define READ_STATUSES {0, 8, 9, 13, 14, 15, 18}
#define DREAD_STATUSES {0, 1, 2, 3, 4, 5, 13, 14, 15, 16, 17, 18, 19}
#define MOUNT_STATUSES {0, 2, 3, 13, 14, 15, 16, 17, 18, 19}

// The structure-cache geometries an input picks from: bytes (whole 2048-byte
// sectors) and read-ahead. 0 keeps the library's own 64 KiB cache; the
// tool's 64 sectors without read-ahead and the former 511 with 24; one
// sector; more read-ahead than slots; one byte above what the cache takes.
struct StructureCache {
    unsigned long bytes;
    unsigned long readAhead;
};
constexpr StructureCache kStructureCaches[] = {
    {0, 0}, {64 * 2048, 0}, {511 * 2048, 24}, {2048, 0}, {4 * 2048, 7}, {16 * 2048, 1}, {0x100000, 0}, {8 * 2048, 40},
};
// Separators (MSB wide units are made of these): the default, and others.
constexpr char kSeparators[] = {'/', '\\', ':', '|', 'C'};

using Wide = std::vector<unsigned short>;

struct Family {
    // The calls of one family on one volume: the multi-volume family on `vol`,
    // the single-volume family when `vol` is null.
    CUdfsVol *vol;

    unsigned long fopen(unsigned short *p, unsigned long *h) const { return vol ? udfs_fopen_ex(vol, p, h) : udfs_fopen(p, h); }
    unsigned long dopen(unsigned short *p, unsigned long *h) const { return vol ? udfs_dopen_ex(vol, p, h) : udfs_dopen(p, h); }
    unsigned long fclose(unsigned long h) const { return vol ? udfs_fclose_ex(vol, h) : udfs_fclose(h); }
    unsigned long dclose(unsigned long h) const { return vol ? udfs_dclose_ex(vol, h) : udfs_dclose(h); }
    unsigned long fread(unsigned long h, unsigned char *b, unsigned long n, unsigned long *got) const
    {
        return vol ? udfs_fread_ex(vol, h, b, n, got) : udfs_fread(h, b, n, got);
    }
    unsigned long fsize(unsigned long h, unsigned long long *s) const { return vol ? udfs_fsize_ex(vol, h, s) : udfs_fsize(h, s); }
    unsigned long ftell(unsigned long h, unsigned long long *p) const { return vol ? udfs_ftell_ex(vol, h, p) : udfs_ftell(h, p); }
    unsigned long fseek(unsigned long h, long long o, long w) const { return vol ? udfs_fseek_ex(vol, h, o, w) : udfs_fseek(h, o, w); }
    unsigned long feof(unsigned long h, unsigned long *e) const { return vol ? udfs_feof_ex(vol, h, e) : udfs_feof(h, e); }
    unsigned long fstart(unsigned long h, unsigned long *s) const
    {
        return vol ? udfs_fgetstartlogicaladdress_ex(vol, h, s) : udfs_fgetstartlogicaladdress(h, s);
    }
    unsigned long fstats(unsigned long h, tagUDFS_FILE_INFO *i) const { return vol ? udfs_fstats_ex(vol, h, i) : udfs_fstats(h, i); }
    unsigned long dread(unsigned long h, tagUDFS_DIR_ENTRY_INFO *i, tagDISCFS_UDFS_ENTRY *e) const
    {
        if (e)
            return vol ? discfs_udfs_dread_ex(vol, h, i, e) : discfs_udfs_dread(h, i, e);
        return vol ? udfs_dread_ex(vol, h, i) : udfs_dread(h, i);
    }
    unsigned long dseek(unsigned long h, unsigned long i) const { return vol ? udfs_dseek_ex(vol, h, i) : udfs_dseek(h, i); }
    unsigned long fopenEntry(const tagDISCFS_UDFS_ENTRY *e, unsigned long *h) const
    {
        return vol ? discfs_udfs_fopen_entry_ex(vol, e, h) : discfs_udfs_fopen_entry(e, h);
    }
    unsigned long dopenEntry(const tagDISCFS_UDFS_ENTRY *e, unsigned long *h) const
    {
        return vol ? discfs_udfs_dopen_entry_ex(vol, e, h) : discfs_udfs_dopen_entry(e, h);
    }
};

struct Walker {
    Family f;
    unsigned short separator;
    bool byEntry;      // read directories with their entries and open files and directories by entry too
    unsigned budget;
    std::vector<unsigned char> buf = std::vector<unsigned char>(70000);

    Wide root() const
    {
        Wide w{separator};
        for (const char *s = "CDROM"; *s; ++s)
            w.push_back(ut_chr2MSBwchr(*s));
        w.push_back(0);
        return w;
    }

    // Reads at positions derived from the size: the start, odd lengths
    // across the middle and the end, seeks from each origin, past the end.
    void exerciseFile(unsigned long h)
    {
        unsigned long n = 0, eof = 0, start = 0, total = 0;
        unsigned long long size = 0, pos = 0;
        check(f.fsize(h, &size), {0, 8, 18}, "udfs_fsize");
        for (int i = 0; i < 16 && total < kMaxReadPerFile; ++i) {
            const unsigned long st = f.fread(h, buf.data(), 8192, &n);
            check(st, READ_STATUSES, "udfs_fread");
            if (n > 8192)
                fuzz::finding("udfs_fread reported more bytes than asked", n);
            total += n;
            if (st != 0 || n == 0)
                break;
        }
        const long long positions[] = {(long long)(size / 2) - 1, (long long)size - 2049, (long long)(size / 3),
                                       (long long)size - 1, 0};
        const unsigned long lengths[] = {3000, 4097, 1, 65537, 2047};
        for (unsigned i = 0; i < 5; ++i) {
            check(f.fseek(h, positions[i] < 0 ? 0 : positions[i], 0), {0, 8, 9, 18}, "udfs_fseek");
            check(f.fread(h, buf.data(), lengths[i], &n), READ_STATUSES, "udfs_fread");
            if (n > lengths[i])
                fuzz::finding("udfs_fread reported more bytes than asked", n);
        }
        check(f.fseek(h, -100, 1), {0, 8, 9, 18}, "udfs_fseek");
        check(f.fseek(h, 1, 1), {0, 8, 9, 18}, "udfs_fseek");
        check(f.fseek(h, -1, 2), {0, 8, 9, 18}, "udfs_fseek");
        check(f.fseek(h, 0x7FFFFFFFFFFFFFFFll, 2), {0, 8, 9, 18}, "udfs_fseek");
        check(f.fseek(h, 1, 3), {0, 8, 9, 18}, "udfs_fseek");
        check(f.ftell(h, &pos), {0, 8, 18}, "udfs_ftell");
        if (pos > size && size)
            fuzz::finding("position beyond the size", (unsigned long)pos);
        check(f.feof(h, &eof), {0, 8, 18}, "udfs_feof");
        check(f.fstart(h, &start), {0, 6, 8, 13, 14, 15, 18}, "udfs_fgetstartlogicaladdress");
        tagUDFS_FILE_INFO info;
        check(f.fstats(h, &info), {0, 8, 18}, "udfs_fstats");
        // The size, position, end flag and byte count are optional outputs;
        // a null buffer, start address or record is refused.
        // (8: a handle of descriptor type 4 to 7, which holds no descriptors.)
        check(f.fsize(h, nullptr), {0, 8}, "udfs_fsize");
        check(f.ftell(h, nullptr), {0, 8}, "udfs_ftell");
        check(f.feof(h, nullptr), {0, 8}, "udfs_feof");
        check(f.fseek(h, 0, 0), {0, 8, 9}, "udfs_fseek");
        check(f.fread(h, nullptr, 1, &n), {0, 8, 18}, "udfs_fread"); // 0: nothing left to read
        check(f.fread(h, buf.data(), 1, nullptr), READ_STATUSES, "udfs_fread");
        check(f.fstart(h, nullptr), {18}, "udfs_fgetstartlogicaladdress");
        check(f.fstats(h, nullptr), {18}, "udfs_fstats");
        check(f.fclose(h), {0, 8, 18}, "udfs_fclose");
    }

    Wide withTrailingSeparator(const Wide &path) const
    {
        Wide trailing(path.begin(), path.end() - 1);
        trailing.push_back(separator);
        trailing.push_back(0);
        return trailing;
    }

    void openFile(Wide &path)
    {
        unsigned long h = 1;
        if (opened(f.fopen(path.data(), &h), &h, OPEN_STATUSES, "udfs_fopen"))
            exerciseFile(h);
    }

    // The lookups a host makes of a name it was given: the path as listed,
    // with a separator doubled or trailing, without the root name, and with
    // the name's last unit changed.
    void lookUpVariants(const Wide &path)
    {
        std::vector<Wide> variants;
        Wide doubled(path.begin(), path.end() - 1);
        doubled.insert(doubled.begin() + 6, separator);
        doubled.push_back(0);
        variants.push_back(doubled);
        variants.push_back(withTrailingSeparator(path));
        variants.emplace_back(path.begin() + 6, path.end());
        Wide changed = path;
        if (changed.size() >= 2)
            changed[changed.size() - 2] ^= 0x2000;
        variants.push_back(changed);
        for (Wide &v : variants) {
            unsigned long h = 1;
            if (opened(f.fopen(v.data(), &h), &h, OPEN_STATUSES, "udfs_fopen"))
                check(f.fclose(h), {0}, "udfs_fclose");
        }
    }

    // An entry changed after it was read: taken for a directory, without its
    // identifier, with a zero ICB: refused, with no handle.
    void changedEntries(const tagDISCFS_UDFS_ENTRY &entry)
    {
        tagDISCFS_UDFS_ENTRY asDir = entry, unnamed = entry, noIcb = entry;
        asDir.bCharacteristics ^= 0x02;
        unnamed.bIdLength = 0;
        std::memset(noIcb.abIcb, 0, sizeof noIcb.abIcb);
        for (const tagDISCFS_UDFS_ENTRY *e : {&asDir, &unnamed, &noIcb}) {
            unsigned long h = 1;
            const unsigned long o = f.fopenEntry(e, &h);
            check(o, {2, 3, 5, 6, 7, 13, 14, 15, 16, 17, 18, 19}, "discfs_udfs_fopen_entry");
            if (h)
                fuzz::finding("discfs_udfs_fopen_entry returned a handle for a changed entry");
        }
    }

    void walkHandle(unsigned long dir, const Wide &path, unsigned depth)
    {
        tagUDFS_DIR_ENTRY_INFO info;
        tagDISCFS_UDFS_ENTRY entry;
        while (budget) {
            // Taken before the entry's subdirectory is walked, so that a
            // nested walk that uses the budget up ends this loop too.
            --budget;
            ++g_entryReads;
            const unsigned long r = f.dread(dir, &info, byEntry ? &entry : nullptr);
            check(r, DREAD_STATUSES, "udfs_dread");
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
            child.push_back(separator);
            for (unsigned long k = 0; k + 1 < info.dwNameLen; k += 2) {
                unsigned short u;
                std::memcpy(&u, info.abName + k, 2);
                child.push_back(u);
            }
            child.push_back(0);
            if (info.bDirectory == 2) {
                if (depth < kMaxDepth)
                    walk(child, depth + 1, byEntry ? &entry : nullptr);
            } else if (g_filesOpened++ < kMaxFilesOpened) {
                openFile(child);
                if (g_filesOpened <= 4)
                    lookUpVariants(child);
                if (byEntry) {
                    changedEntries(entry);
                    unsigned long h = 1;
                    if (opened(f.fopenEntry(&entry, &h), &h, OPEN_STATUSES, "discfs_udfs_fopen_entry"))
                        exerciseFile(h);
                }
            }
        }
        // The directory handle where a file handle belongs: refused by its
        // marker (the records share their first 58 bytes).
        unsigned long n = 0;
        unsigned long long n64 = 0;
        check(f.fread(dir, buf.data(), 1, &n), {8}, "udfs_fread");
        check(f.fsize(dir, &n64), {8}, "udfs_fsize");
        check(f.fseek(dir, 0, 0), {8}, "udfs_fseek");
        check(f.fclose(dir), {8}, "udfs_fclose");
        // (4: a directory of descriptor type 4 to 7, opened by its entry.)
        check(f.dread(dir, nullptr, nullptr), {4, 18}, "udfs_dread");
        check(f.dread(dir, nullptr, &entry), {4, 18}, "discfs_udfs_dread");
        check(f.dseek(dir, 0), {0, 1, 4, 13, 14, 15, 18}, "udfs_dseek");
        check(f.dread(dir, &info, nullptr), DREAD_STATUSES, "udfs_dread");
        check(f.dseek(dir, 5), {0, 1, 4, 13, 14, 15, 18}, "udfs_dseek");
        check(f.dseek(dir, 0xFFFFFFFFul), {0, 1, 4, 13, 14, 15, 18}, "udfs_dseek");
    }

    // A directory's path with a trailing separator, and as a file.
    void lookUpDirectory(const Wide &path)
    {
        Wide trailing = withTrailingSeparator(path);
        unsigned long dir = 1;
        if (opened(f.dopen(trailing.data(), &dir), &dir, OPEN_STATUSES, "udfs_dopen"))
            check(f.dclose(dir), {0, 4, 18}, "udfs_dclose");
        Wide p = path;
        unsigned long h = 1;
        if (opened(f.fopen(p.data(), &h), &h, OPEN_STATUSES, "udfs_fopen"))
            check(f.fclose(h), {0}, "udfs_fclose");
    }

    // Walks the directory at `path`, opened by path; with `entry`, opened by
    // that entry as well and walked once more that way while budget is left.
    // Deeper than kMaxPathDepth, only the directory opened by its entry is walked.
    void walk(const Wide &path, unsigned depth, const tagDISCFS_UDFS_ENTRY *entry)
    {
        unsigned long dir = 1;
        const bool byPath = depth <= kMaxPathDepth;
        if (byPath) {
            Wide p = path;
            if (opened(f.dopen(p.data(), &dir), &dir, OPEN_STATUSES, "udfs_dopen")) {
                walkHandle(dir, path, depth);
                check(f.dclose(dir), {0, 4, 18}, "udfs_dclose");
            }
            if (g_dirLookups++ < kMaxDirLookups)
                lookUpDirectory(path);
        }
        if (!entry)
            return;
        dir = 1;
        if (!opened(f.dopenEntry(entry, &dir), &dir, OPEN_STATUSES, "discfs_udfs_dopen_entry"))
            return;
        if (!byPath) {
            walkHandle(dir, path, depth);
        } else if (budget) {
            // Only the first entries of a directory opened by entry: the
            // walk by path covered the rest.
            tagUDFS_DIR_ENTRY_INFO info;
            for (int i = 0; i < 3 && budget; ++i, --budget)
                check(f.dread(dir, &info, nullptr), DREAD_STATUSES, "udfs_dread");
        }
        check(f.dclose(dir), {0, 4, 18}, "udfs_dclose");
    }
};

// The exported methods of a mounted volume that a host may call itself
// (they take no lock: the harness is the only thread), with arguments made
// of the input's own bytes: address translation of every descriptor form,
// the entry in force of an ICB, names, and the descriptor tag checks.
// Whatever they return must be a library status and leave nothing behind.
#define ANY_STATUS {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21}

void callMethods(CUdfsVol *vol, const uint8_t *data, size_t size, const Config &c)
{
    if (size < 64)
        return;
    CUdfsHelper *helper = vol->m_pHelper;
    unsigned char b[64];
    for (size_t i = 0; i < sizeof b; ++i)
        b[i] = data[(size_t(c.faultAt) + size / 2 + i * 7) % size];
    // Address translation: an extent_ad, then a short_ad, a long_ad and an
    // ext_ad (ECMA-167 4/14.14) of the input's bytes, through each map.
    tagExtentAd extent;
    std::memcpy(&extent, b, sizeof extent);
    unsigned long sector = 0, count = 0;
    check(vol->GetPhysLoc(&extent, &sector, &count), ANY_STATUS, "GetPhysLoc(extent_ad)");
    tagLogicalVolDesc *lvd = vol->m_dwLogVolDescN && vol->m_ppLogVolDesc ? vol->m_ppLogVolDesc[0] : nullptr;
    tagExtentAd *extents = nullptr;
    unsigned long n = 0, sectors = 0;
    check(vol->GetPhysLoc(reinterpret_cast<tagShortAd *>(b + 8), &extents, &n, &sectors, lvd, uint16_t(b[30] & 3)),
          ANY_STATUS, "GetPhysLoc(short_ad)");
    check(vol->GetPhysLoc(reinterpret_cast<tagLongAd *>(b + 16), &extents, &n, &sectors, nullptr), ANY_STATUS,
          "GetPhysLoc(long_ad)");
    check(vol->GetPhysLoc(reinterpret_cast<tagExtAd *>(b + 32), &extents, &n, &sectors, lvd), ANY_STATUS,
          "GetPhysLoc(ext_ad)");
    check(vol->GetPhysLoc(reinterpret_cast<tagLongAd *>(b + 16), nullptr, nullptr, &sectors, lvd), ANY_STATUS,
          "GetPhysLoc(long_ad, no list)");
    helper->Free(extents);

    // The entry in force of the root's ICB (File Set Descriptor, 4/14.1:
    // Root Directory ICB at byte 400) and of an ICB of the input's bytes.
    unsigned char icbs[2][16];
    std::memcpy(icbs[1], b + 40, 16);
    const bool haveRoot = vol->m_dwFileSetDescN && vol->m_ppFileSetDesc && vol->m_ppFileSetDesc[0];
    if (haveRoot)
        std::memcpy(icbs[0], vol->m_ppFileSetDesc[0] + 400, 16);
    for (int i = haveRoot ? 0 : 1; i < 2; ++i) {
        tagLongAd *icb = reinterpret_cast<tagLongAd *>(icbs[i]);
        tagFileEnt *fe = nullptr;
        tagExtFileEnt *efe = nullptr;
        tagLBA lba;
        check(vol->GetFileEntry(icb, &fe, &efe, &lba), ANY_STATUS, "GetFileEntry");
        helper->Free(fe);
        helper->Free(efe);
        unsigned long bufLen = 2048;
        unsigned char *buf = static_cast<unsigned char *>(helper->Malloc(bufLen));
        if (!buf)
            continue;
        tagExtentAd *direct = nullptr;
        unsigned long directN = 0;
        check(vol->GetLastDirectEntry(icb, &buf, &bufLen, &direct, &directN, &lba), ANY_STATUS, "GetLastDirectEntry");
        helper->Free(direct);
        helper->Free(buf);
    }

    // Names: a dstring of the input's bytes, measured, compared and converted.
    unsigned char name[40];
    std::memcpy(name, b + 8, sizeof name);
    const unsigned long length = 1 + b[0] % sizeof name;
    Work::count();
    const unsigned long chars = vol->GetDStringLength(name, length);
    if (chars > length)
        fuzz::finding("GetDStringLength counted more characters than bytes", chars);
    unsigned short wide[40];
    for (unsigned i = 0; i < 40; ++i)
        wide[i] = ut_chr2MSBwchr(char('A' + i % 26));
    Work::count();
    // As a path walk calls it: for at most the characters the name holds.
    (void)vol->DStringCmp(name, wide, chars < b[1] % 41u ? chars : b[1] % 41u);
    unsigned short *converted = nullptr;
    check(vol->DString2WideChar(name, length, &converted), ANY_STATUS, "DString2WideChar");
    helper->Free(converted);
    check(vol->DString2WideChar(name, length, wide, 1 + b[2] % 40), ANY_STATUS, "DString2WideChar(buffer)");

    // The descriptor tag checks on the input's bytes as a descriptor, with
    // buffers long enough and too short.
    unsigned char desc[512];
    for (size_t i = 0; i < sizeof desc; ++i)
        desc[i] = data[(size_t(c.allocationAt) * 16 + i) % size];
    tagVolStructDesc *d = reinterpret_cast<tagVolStructDesc *>(desc);
    unsigned long bufLen = sizeof desc;
    check(vol->CheckVDTag(d, b[3], &bufLen), ANY_STATUS, "CheckVDTag");
    bufLen = b[4] % 24;
    check(vol->CheckVDTag(d, b[3], &bufLen), ANY_STATUS, "CheckVDTag(short)");
    check(vol->CheckVDType(d, b[5] % 12), ANY_STATUS, "CheckVDType");
    bufLen = sizeof desc;
    check(vol->CheckVD(d, b[5] % 12, b[3], &bufLen), ANY_STATUS, "CheckVD");
    // Null arguments where the methods need them.
    tagFileEnt *fe = nullptr;
    tagExtFileEnt *efe = nullptr;
    tagLBA lba;
    check(vol->GetFileEntry(nullptr, &fe, &efe, &lba), {18}, "GetFileEntry");
    check(vol->GetFileEntry(reinterpret_cast<tagLongAd *>(icbs[1]), nullptr, &efe, &lba), {18}, "GetFileEntry");
    unsigned char *one = nullptr;
    unsigned long oneLen = 2048;
    tagExtentAd *direct = nullptr;
    check(vol->GetLastDirectEntry(reinterpret_cast<tagLongAd *>(icbs[1]), &one, &oneLen, &direct, &n, &lba), {18},
          "GetLastDirectEntry");
    check(vol->DString2WideChar(name, length, static_cast<unsigned short **>(nullptr)), {18}, "DString2WideChar");
    check(vol->DString2WideChar(name, length, static_cast<unsigned short *>(nullptr), 4), {18},
          "DString2WideChar(buffer)");
    tagExtentAd none{};
    check(vol->GetPhysLoc(static_cast<tagExtentAd *>(nullptr), &sector, &count), {18}, "GetPhysLoc(extent_ad)");
    check(vol->GetPhysLoc(&none, nullptr, &count), {0}, "GetPhysLoc(extent_ad)"); // the sector is optional
    extents = nullptr;
    check(vol->GetPhysLoc(static_cast<tagLongAd *>(nullptr), &extents, &n, &sectors, lvd), {18},
          "GetPhysLoc(long_ad)");
    if (extents)
        fuzz::finding("GetPhysLoc gave extents for no descriptor");
    Work::count();
    if (vol->GetDStringLength(nullptr, 4) != 0)
        fuzz::finding("GetDStringLength counted characters of no name");
    Work::count();
    (void)vol->DStringCmp(nullptr, wide, 1);
    bufLen = sizeof desc;
    check(vol->CheckVDTag(nullptr, b[3], &bufLen), {18}, "CheckVDTag");
    check(vol->CheckVDTag(d, b[3], nullptr), {18}, "CheckVDTag");
    check(vol->CheckVD(nullptr, b[5] % 12, b[3], &bufLen), {18}, "CheckVD");
    check(vol->CheckVD(d, b[5] % 12, b[3], nullptr), {18}, "CheckVD");
    bufLen = b[4] % 24;
    check(vol->CheckVD(d, b[5] % 12, b[3], &bufLen), ANY_STATUS, "CheckVD(short)");
    check(vol->CheckVDType(nullptr, 261), {18}, "CheckVDType"); // a File Entry expected
    unsigned char sectorBytes[16];
    check(helper->ReadData(sectorBytes, static_cast<tagExtentAd *>(nullptr), 1, 0, sizeof sectorBytes, 2048), {18},
          "CUdfsHelper::ReadData");
    // The drive's own answers, as a host asks the helper for them.
    unsigned long blockLength = 0, lastAddress = 0, sessionStart = 0, lastRecorded = 0;
    check(helper->GetMediaInfo(&blockLength, &lastAddress, &sessionStart), ANY_STATUS, "CUdfsHelper::GetMediaInfo");
    check(helper->GetMediaInfo(nullptr, nullptr, nullptr), ANY_STATUS, "CUdfsHelper::GetMediaInfo");
    check(helper->GetLastSectorRecorded(&lastRecorded), ANY_STATUS, "CUdfsHelper::GetLastSectorRecorded");
    check(vol->GetLSSize() ? 0 : 0, {0}, "GetLSSize");
    check(vol->Initialized() <= 1 ? 0 : 1, {0}, "Initialized");
}

// Every function of the multi-volume family with no volume, and with a null
// handle or argument on `vol`: refused with a status, never followed.
void nullArguments(CUdfsVol *vol)
{
    unsigned long h = 1, n = 0;
    unsigned long long n64 = 0;
    unsigned char byte = 0;
    tagUDFS_DIR_ENTRY_INFO info;
    tagUDFS_FILE_INFO fileInfo;
    tagDISCFS_UDFS_ENTRY entry = {};
    Wide root{ut_chr2MSBwchr('/'), 0};
    for (CUdfsVol *v : {static_cast<CUdfsVol *>(nullptr), vol}) {
        check(udfs_fopen_ex(v, nullptr, &h), OPEN_STATUSES, "udfs_fopen_ex");
        check(udfs_fopen_ex(v, root.data(), nullptr), OPEN_STATUSES, "udfs_fopen_ex");
        check(udfs_dopen_ex(v, nullptr, &h), OPEN_STATUSES, "udfs_dopen_ex");
        if (h)
            fuzz::finding("udfs_dopen_ex left a handle on a refusal");
        check(udfs_fclose_ex(v, 0), {8, 18}, "udfs_fclose_ex");
        check(udfs_fread_ex(v, 0, &byte, 1, &n), {8, 18}, "udfs_fread_ex");
        check(udfs_fsize_ex(v, 0, &n64), {8, 18}, "udfs_fsize_ex");
        check(udfs_ftell_ex(v, 0, &n64), {8, 18}, "udfs_ftell_ex");
        check(udfs_fseek_ex(v, 0, 0, 0), {8, 18}, "udfs_fseek_ex");
        check(udfs_feof_ex(v, 0, &n), {8, 18}, "udfs_feof_ex");
        check(udfs_fgetstartlogicaladdress_ex(v, 0, &n), {6, 8, 18}, "udfs_fgetstartlogicaladdress_ex");
        check(udfs_fstats_ex(v, 0, &fileInfo), {8, 18}, "udfs_fstats_ex");
        check(udfs_dclose_ex(v, 0), {4, 18}, "udfs_dclose_ex");
        check(udfs_dread_ex(v, 0, &info), {4, 18}, "udfs_dread_ex");
        check(udfs_dseek_ex(v, 0, 0), {4, 18}, "udfs_dseek_ex");
        check(discfs_udfs_dread_ex(v, 0, &info, &entry), {4, 18}, "discfs_udfs_dread_ex");
        check(discfs_udfs_fopen_entry_ex(v, nullptr, &h), {5, 18}, "discfs_udfs_fopen_entry_ex");
        check(discfs_udfs_dopen_entry_ex(v, &entry, nullptr), {5, 18}, "discfs_udfs_dopen_entry_ex");
        check(udfs_set_separator_ex(v, ut_chr2MSBwchr('/')), {0, 18}, "udfs_set_separator_ex");
        check(udfs_enable_cash_ex(v, nullptr, 0, 1), {0, 3, 18}, "udfs_enable_cash_ex");
        check(udfs_threadSafe_ex(v, nullptr), {0, 18}, "udfs_threadSafe_ex");
    }
    check(udfs_set_disc_structure_cache(static_cast<CUdfsVol *>(nullptr), nullptr, 0, 0), {18},
          "udfs_set_disc_structure_cache");
    check(udfs_mount_ex(nullptr, nullptr), {18}, "udfs_mount_ex");
    check(udfs_umount_ex(nullptr), {0, 18}, "udfs_umount_ex");
    udfs_delete_vol(nullptr);
}

// The configuration calls, on a mounted volume (or, for some, on none).
void configure(const Family &f, const Config &c, std::vector<unsigned char> &structure,
               std::vector<unsigned char> &cash, tagCDFS_UDF_THREADS_CALLBACK_TABLE *locks)
{
    const StructureCache &sc = kStructureCaches[c.cache % (sizeof kStructureCaches / sizeof kStructureCaches[0])];
    if (sc.bytes) {
        structure.assign(sc.bytes, 0);
        const unsigned long st = f.vol ? udfs_set_disc_structure_cache(f.vol, structure.data(), sc.bytes, sc.readAhead)
                                       : udfs_set_disc_structure_cache(structure.data(), sc.bytes, sc.readAhead);
        check(st, {0, 3, 18, 21}, "udfs_set_disc_structure_cache");
    }
    // The caller cache the UDF side declines, with and without memory.
    cash.assign(4096, 0);
    const bool none = c.readSize & 1;
    const unsigned long count = 1 + (c.readSize >> 1) % 4;
    check(f.vol ? udfs_enable_cash_ex(f.vol, none ? nullptr : cash.data(), 4096, count)
                : udfs_enable_cash(none ? nullptr : cash.data(), 4096, count),
          {0, 3, 18}, "udfs_enable_cash");
    if (locks)
        check(f.vol ? udfs_threadSafe_ex(f.vol, locks) : udfs_threadSafe(locks), {0, 14, 18}, "udfs_threadSafe");
    if (c.separator)
        check(f.vol ? udfs_set_separator_ex(f.vol, ut_chr2MSBwchr(kSeparators[c.separator % sizeof kSeparators]))
                    : udfs_set_separator(ut_chr2MSBwchr(kSeparators[c.separator % sizeof kSeparators])),
              {0, 18}, "udfs_set_separator");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_filesOpened = 0;
    g_dirLookups = 0;
    g_entryReads = 0;
    Locks::reset();
    const Config config = fuzz::takeConfig(data, size);
    const uint32_t sectorSize = fuzz::sectorSizeFor(data, size, {2048, 512, 4096});
    fake::FakeDrive drive(sectorSize);
    fake::FakeHeap heap;
    heap.failAbove = fuzz::kMaxAllocation;
    fuzz::loadInput(drive, data, size);
    fuzz::applyFaults(config, drive, heap);
    Work::begin(drive);
    tagCDFS_UDF_CALLBACK_TABLE table = drive.table(heap.mallocFunction(), heap.freeFunction());
    tagCDFS_UDF_THREADS_CALLBACK_TABLE lockTable = Locks::table();
    tagCDFS_UDF_THREADS_CALLBACK_TABLE *locks = config.threadSafe ? &lockTable : nullptr;
    const unsigned short separator =
        ut_chr2MSBwchr(config.separator ? kSeparators[config.separator % sizeof kSeparators] : '/');
    const bool singleWalks = config.flags & 1;
    const bool byEntry = config.flags & 2;
    std::vector<unsigned char> structure, cash;

    // A table without callbacks is refused by both mounts.
    tagCDFS_UDF_CALLBACK_TABLE empty;
    std::memset(&empty, 0, sizeof empty);
    check(udfs_mount(&empty), {18}, "udfs_mount");

    // The single-volume family.
    const unsigned long single = udfs_mount(&table);
    check(single, MOUNT_STATUSES, "udfs_mount");
    if (single == 0) {
        Walker w{Family{nullptr}, separator, byEntry, singleWalks ? kEntryBudget : 8u};
        configure(w.f, config, structure, cash, locks);
        w.walk(w.root(), 0, nullptr);
    } else {
        // Nothing mounted: every call is refused.
        unsigned long h = 1;
        Wide p{ut_chr2MSBwchr('/'), 0};
        check(udfs_dopen(p.data(), &h), {18}, "udfs_dopen");
        if (h)
            fuzz::finding("udfs_dopen left a handle with nothing mounted");
    }
    check(udfs_umount(), {0}, "udfs_umount");
    Locks::expectBalanced();
    fuzz::expectClean(drive, heap);

    // The multi-volume family; its lock table installed before the mount,
    // as a host that makes its volumes thread-safe from the start does.
    CUdfsVol *vol = udfs_create_vol();
    if (!vol)
        return 0;
    if (locks && (config.flags & 4))
        check(udfs_threadSafe_ex(vol, locks), {0, 14, 18}, "udfs_threadSafe_ex");
    check(udfs_set_separator_ex(vol, separator), {18}, "udfs_set_separator_ex");
    check(udfs_mount_ex(vol, &empty), {18}, "udfs_mount_ex");
    const unsigned long mounted = udfs_mount_ex(vol, &table);
    check(mounted, MOUNT_STATUSES, "udfs_mount_ex");
    fuzz::trace("udfs_mount_ex", mounted);
    if (mounted == 0) {
        Walker w{Family{vol}, separator, byEntry, singleWalks ? 8u : kEntryBudget};
        configure(w.f, config, structure, cash, (config.flags & 4) ? nullptr : locks);
        w.walk(w.root(), 0, nullptr);
        if (config.flags & 8)
            callMethods(vol, data, size, config);
        nullArguments(vol);
        // Mounted already: the second mount succeeds and changes nothing.
        check(udfs_mount_ex(vol, &table), {0}, "udfs_mount_ex");
    }
#ifndef DISCFS_FUZZ_UNBOUNDED_WALK
    if (g_entryReads > kEntryBudget + 8)
        fuzz::finding("the walks read more entries than their budget", g_entryReads);
#endif
    fuzz::trace("library calls", Work::calls);
    fuzz::trace("directory reads", g_entryReads);
    // With the flag, the volume is deleted while mounted, which unmounts it.
    if (!(config.flags & 16))
        check(udfs_umount_ex(vol), {0}, "udfs_umount_ex");
    udfs_delete_vol(vol);
    Locks::expectBalanced();
    fuzz::expectClean(drive, heap);
    return 0;
}
