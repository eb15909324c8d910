// Files of any size (discfs_cdfs_fopen64_entry and the 64-bit handle
// operations): a file of 4 GiB + 1 MiB in two extents on a sparse medium,
// read across the extent boundary at 4 GiB with 64-bit seeks; small files of
// every layout read as the published read gives them; extents that overlap
// or end past the volume refused; the published functions unchanged.
#include <climits>
#include <cstring>
#include <set>

#include "big_file_fixture.h"

namespace {

constexpr uint64_t k4GiB = 0x100000000ull;
constexpr uint32_t kFirstLength = 0xFFFFF800u;       // the largest multiple of 2048 below 4 GiB
constexpr uint32_t kSecondLength = 0x100000u + 2048; // makes the file 4 GiB + 1 MiB
constexpr uint64_t kBigSize = uint64_t(kFirstLength) + kSecondLength;
static_assert(kBigSize == k4GiB + 0x100000u, "4 GiB + 1 MiB");

uint32_t le32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// Byte i of a patterned sector s.
uint8_t patternAt(uint32_t s, size_t i) { return uint8_t((s * 7u + i * 13u + 1u) % 251u); }

class BigFile : public BigFileFixture {
protected:
    // BIG.BIN: two extents, the first of 4 GiB - 2048 bytes, the second of
    // 1 MiB + 2048 bytes right after it; the volume ends with the second.
    // The drive holds the image's blocks and a few patterned sectors at the
    // ends of both extents; every other sector reads as zeros.
    void serveBigFile()
    {
        isob::IsoBuilder b;
        b.root.addFile("SMALL.TXT;1", "small");
        b.root.addFile("BIG.BIN;1", isob::patternBytes(4096)).extents = {2048, 2048};
        isob::IsoImage img = b.build();
        uint8_t *first = img.recordOf("/BIG.BIN;1");
        uint8_t *second = first + first[0];
        first_ = le32(first + 2);
        second_ = first_ + kFirstLength / 2048;
        isob::put733(first + 10, kFirstLength);
        isob::put733(second + 2, second_);
        isob::put733(second + 10, kSecondLength);
        const uint32_t end = second_ + kSecondLength / 2048;
        isob::put733(img.descriptor(0) + 80, end); // the volume space size
        img.load(drive);
        drive.capacityOverride = end;
        for (uint32_t s : {first_, first_ + 1, second_ - 2, second_ - 1, second_, second_ + 1, end - 1}) {
            std::vector<uint8_t> bytes(2048);
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = patternAt(s, i);
            drive.setSector(s, bytes);
            patterned_.insert(s);
        }
    }
    // The bytes of BIG.BIN from `pos` on, as the medium holds them.
    std::vector<uint8_t> expected(uint64_t pos, size_t n) const
    {
        std::vector<uint8_t> v(n);
        for (size_t k = 0; k < n; ++k) {
            const uint64_t p = pos + k;
            const uint64_t abs = p < kFirstLength ? uint64_t(first_) * 2048 + p : uint64_t(second_) * 2048 + p - kFirstLength;
            const uint32_t s = uint32_t(abs / 2048);
            v[k] = patterned_.count(s) ? patternAt(s, size_t(abs % 2048)) : 0;
        }
        return v;
    }

    uint32_t first_ = 0, second_ = 0;
    std::set<uint32_t> patterned_;
};

// The size is the extents' lengths summed in 64 bits; reads of odd lengths
// at positions on both sides of 4 GiB and across the extent boundary give
// the medium's bytes, a read at the end is short, the next one says 9.
TEST_F(BigFile, ReadsAcrossTheExtentBoundaryAtFourGiB)
{
    serveBigFile();
    ASSERT_EQ(cdfs_mount(&table), 0u);
    tagDISCFS_CDFS_FILE64 *f;
    ASSERT_EQ(open64("/CDROM", "BIG.BIN", &f), 0u);
    unsigned long long v = 0;
    EXPECT_EQ(discfs_cdfs_fsize64(f, &v), 0u);
    EXPECT_EQ(v, kBigSize);
    EXPECT_EQ(f->dwExtentCount, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f->pName), f->bNameLen), "BIG.BIN;1");
    struct {
        uint64_t pos;
        size_t length, chunk;
    } reads[] = {
        {0, 4099, 4099},
        {kFirstLength - 2047, 4097, 4097},   // the last block of the first extent into the second
        {kFirstLength - 1, 2, 2},            // one byte each side of the boundary
        {kFirstLength - 4096, 8193, 777},    // in odd pieces across it
        {kFirstLength, 1, 1},
        {k4GiB - 1, 3, 3},                   // across 4 GiB itself
        {k4GiB + 12345, 2049, 2049},
        {kBigSize - 2049, 2049, 1000},       // up to the end
    };
    for (const auto &r : reads) {
        std::vector<uint8_t> got;
        ASSERT_EQ(readAt(f, r.pos, r.length, r.chunk, &got), 0u) << r.pos;
        EXPECT_EQ(got, expected(r.pos, r.length)) << r.pos;
        EXPECT_EQ(discfs_cdfs_ftell64(f, &v), 0u);
        EXPECT_EQ(v, r.pos + r.length);
    }
    unsigned long eof = 0, got = 1;
    EXPECT_EQ(discfs_cdfs_feof64(f, &eof), 0u);
    EXPECT_EQ(eof, 1u);
    uint8_t buf[100];
    EXPECT_EQ(discfs_cdfs_fread64(f, buf, sizeof buf, &got), unsigned(DFS_END_OF_FILE));
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(discfs_cdfs_fseek64(f, -5, 2), 0u);
    EXPECT_EQ(discfs_cdfs_fread64(f, buf, sizeof buf, &got), 0u);
    EXPECT_EQ(got, 5u) << "a short read at the end";
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), expected(kBigSize - 5, 5));
}

// Seeks from the start, the position and the end; a position before the
// start or past the end, or another whence, is refused with 3 and leaves the
// position where it was.
TEST_F(BigFile, SeeksFromEachOriginAndRefusalsLeaveThePosition)
{
    serveBigFile();
    ASSERT_EQ(cdfs_mount(&table), 0u);
    tagDISCFS_CDFS_FILE64 *f;
    ASSERT_EQ(open64("/CDROM", "BIG.BIN", &f), 0u);
    constexpr long long size = static_cast<long long>(kBigSize);
    constexpr uint64_t from = k4GiB - 10; // the position before each seek
    struct {
        long long offset;
        unsigned long whence;
        unsigned long status;
        uint64_t pos;
    } seeks[] = {
        {size, 0, 0, kBigSize},
        {0, 0, 0, 0},
        {static_cast<long long>(k4GiB) + 1, 0, 0, k4GiB + 1},
        {-1, 0, DFS_SIZE_RANGE, from},
        {size + 1, 0, DFS_SIZE_RANGE, from},
        {20, 1, 0, k4GiB + 10},
        {-static_cast<long long>(from), 1, 0, 0},
        {-static_cast<long long>(from) - 1, 1, DFS_SIZE_RANGE, from},
        {size - static_cast<long long>(from), 1, 0, kBigSize},
        {size - static_cast<long long>(from) + 1, 1, DFS_SIZE_RANGE, from},
        {LLONG_MIN, 1, DFS_SIZE_RANGE, from},
        {LLONG_MAX, 1, DFS_SIZE_RANGE, from},
        {-1, 2, 0, kBigSize - 1},
        {-size, 2, 0, 0},
        {-size - 1, 2, DFS_SIZE_RANGE, from},
        {1, 2, DFS_SIZE_RANGE, from},
        {0, 3, DFS_SIZE_RANGE, from},
        {0, 0xFFFFFFFFul, DFS_SIZE_RANGE, from},
    };
    for (const auto &s : seeks) {
        f->qwPos = from;
        EXPECT_EQ(discfs_cdfs_fseek64(f, s.offset, s.whence), s.status) << s.offset << " whence " << s.whence;
        unsigned long long pos = 0;
        EXPECT_EQ(discfs_cdfs_ftell64(f, &pos), 0u);
        EXPECT_EQ(pos, s.pos) << s.offset << " whence " << s.whence;
    }
}

// On the same image the published functions behave as before: the open by
// path and by entry refuse the run with 3, the directory read shows
// 0xFFFFFFFF; the handles of the two kinds are refused by each other's
// functions.
TEST_F(BigFile, ThePublishedFunctionsStillRefuseTheRun)
{
    serveBigFile();
    ASSERT_EQ(cdfs_mount(&table), 0u);
    tagCDFS_FILE *pub = reinterpret_cast<tagCDFS_FILE *>(1);
    EXPECT_EQ(cdfs_fopen("/CDROM/BIG.BIN", &pub), unsigned(DFS_SIZE_RANGE));
    EXPECT_EQ(pub, nullptr);
    tagDISCFS_CDFS_ENTRY e;
    tagCDFS_DIR_ENTRY_INFO info;
    ASSERT_EQ(entryNamed("/CDROM", "BIG.BIN", &e, &info), 0u);
    EXPECT_EQ(info.dwSize, 0xFFFFFFFFul);
    EXPECT_EQ(e.qwSize, kBigSize);
    EXPECT_EQ(e.dwRecordCount, 2u);
    EXPECT_EQ(discfs_cdfs_fopen_entry(dir_, &e, &pub), unsigned(DFS_SIZE_RANGE));
    EXPECT_EQ(pub, nullptr);

    tagDISCFS_CDFS_FILE64 *big;
    ASSERT_EQ(open64("/CDROM", "BIG.BIN", &big), 0u);
    ASSERT_EQ(cdfs_fopen("/CDROM/SMALL.TXT", &pub), 0u);
    tagCDFS_FILE *bigAsPublished = reinterpret_cast<tagCDFS_FILE *>(big);
    tagDISCFS_CDFS_FILE64 *smallAs64 = reinterpret_cast<tagDISCFS_CDFS_FILE64 *>(pub);
    uint8_t buf[8];
    unsigned long n = 0, size = 0;
    unsigned long long v = 0;
    EXPECT_EQ(cdfs_fread(bigAsPublished, buf, 8, &n), unsigned(DFS_NOT_FILE_HANDLE));
    EXPECT_EQ(cdfs_fsize(bigAsPublished, &size), unsigned(DFS_NOT_FILE_HANDLE));
    EXPECT_EQ(cdfs_fclose(bigAsPublished), unsigned(DFS_NOT_FILE_HANDLE));
    EXPECT_EQ(discfs_cdfs_fread64(smallAs64, buf, 8, &n), unsigned(DFS_NOT_FILE_HANDLE));
    EXPECT_EQ(discfs_cdfs_fsize64(smallAs64, &v), unsigned(DFS_NOT_FILE_HANDLE));
    EXPECT_EQ(discfs_cdfs_fseek64(smallAs64, 0, 0), unsigned(DFS_NOT_FILE_HANDLE));
    EXPECT_EQ(discfs_cdfs_fclose64(smallAs64), unsigned(DFS_NOT_FILE_HANDLE));
    EXPECT_EQ(cdfs_fclose(pub), 0u);
    EXPECT_EQ(discfs_cdfs_fread64(nullptr, buf, 8, &n), unsigned(DFS_NOT_READY));
    EXPECT_EQ(discfs_cdfs_fread64(big, nullptr, 8, &n), unsigned(DFS_NOT_READY));
    EXPECT_EQ(discfs_cdfs_ftell64(big, nullptr), unsigned(DFS_NOT_READY));
    EXPECT_EQ(discfs_cdfs_fclose64(nullptr), unsigned(DFS_NOT_READY));
    tagDISCFS_CDFS_FILE64 *none = reinterpret_cast<tagDISCFS_CDFS_FILE64 *>(1);
    EXPECT_EQ(discfs_cdfs_fopen64_entry(dir_, nullptr, &none), unsigned(DFS_NOT_READY));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(discfs_cdfs_fopen64_entry(dir_, &e, nullptr), unsigned(DFS_NOT_READY));
}

// Every file of a tree of every layout (one extent, a run of four, an
// interleaved file, an interleaved file with an extended attribute record,
// an empty file) on 2048- and 512-byte blocks reads through the 64-bit
// handle as cdfs_fread reads it, in pieces of odd sizes.
TEST_F(BigFile, FilesOfEveryLayoutReadAsThePublishedReadGives)
{
    for (uint16_t blockSize : {2048, 512}) {
        isob::IsoBuilder b;
        b.blockSize = blockSize;
        isob::Node &dir = b.root.addDir("DIR");
        addRunInterleavedAndOwned(dir);
        isob::Node &xinter = dir.addFile("XINTER.BIN;1", isob::patternBytes(3 * 2048 + 7, 3));
        xinter.unitSize = 2;
        xinter.gap = 3;
        xinter.xar = isob::Xar{1, 2, 3, 2};
        dir.addFile("EMPTY.TXT;1", std::vector<uint8_t>{});
        ASSERT_EQ(mount(b), 0u);
        for (const char *name : {"MULTI.BIN", "INTER.BIN", "XINTER.BIN", "OWNED", "EMPTY.TXT"}) {
            std::vector<uint8_t> published;
            ASSERT_EQ(readFile(std::string("/CDROM/DIR/") + name, &published), 0u) << name;
            for (size_t chunk : {1u, 7u, 2049u, 5000u}) {
                tagDISCFS_CDFS_FILE64 *f;
                ASSERT_EQ(open64("/CDROM/DIR", name, &f), 0u) << name;
                EXPECT_EQ(f->qwSize, published.size()) << name;
                std::vector<uint8_t> got;
                EXPECT_EQ(readAt(f, 0, published.size(), chunk, &got), 0u) << name << " in pieces of " << chunk;
                EXPECT_EQ(got, published) << name << " in pieces of " << chunk;
                unsigned long n = 1;
                uint8_t byte;
                EXPECT_EQ(discfs_cdfs_fread64(f, &byte, 1, &n), unsigned(DFS_END_OF_FILE)) << name;
            }
        }
        closeAll();
        cdfs_umount();
    }
}

// A run of three extents of one block each with its locations changed:
// extents that share a block or end past the volume space are refused with
// 5; extents in another order that share none are read in file order.
TEST_F(BigFile, ExtentsThatOverlapOrLeaveTheVolumeAreRefused)
{
    struct Case {
        const char *name;
        std::function<void(uint32_t *loc, uint32_t *len, uint32_t volumeEnd)> change;
        unsigned long status;
    };
    const std::vector<Case> cases = {
        {"as written", [](uint32_t *, uint32_t *, uint32_t) {}, 0},
        {"the second on the first", [](uint32_t *loc, uint32_t *, uint32_t) { loc[1] = loc[0]; }, DFS_BAD_ENTRY},
        {"the third inside the first's blocks",
         [](uint32_t *loc, uint32_t *len, uint32_t) {
             len[0] = 2 * 2048;
             loc[1] = loc[0] + 2;
             loc[2] = loc[0] + 1;
         },
         DFS_BAD_ENTRY},
        {"in reverse order", [](uint32_t *loc, uint32_t *, uint32_t) { std::swap(loc[0], loc[2]); }, 0},
        {"in reverse order, sharing a block",
         [](uint32_t *loc, uint32_t *, uint32_t) {
             std::swap(loc[0], loc[2]);
             loc[1] = loc[0];
         },
         DFS_BAD_ENTRY},
        {"the last past the volume", [](uint32_t *loc, uint32_t *, uint32_t end) { loc[2] = end; }, DFS_BAD_ENTRY},
        {"the last ending past the volume",
         [](uint32_t *loc, uint32_t *len, uint32_t end) {
             loc[2] = end - 1;
             len[2] = 2049;
         },
         DFS_BAD_ENTRY},
        {"the last ending with the volume", [](uint32_t *loc, uint32_t *, uint32_t end) { loc[2] = end - 1; }, 0},
        {"an empty extent anywhere",
         [](uint32_t *loc, uint32_t *len, uint32_t) {
             len[1] = 0;
             loc[1] = 0xFFFFFFF0u;
         },
         0},
    };
    for (const Case &t : cases) {
        isob::IsoBuilder b;
        b.root.addFile("RUN.BIN;1", isob::patternBytes(3 * 2048, 5)).extents = {2048, 2048, 2048};
        b.trailingBlocks = 4;
        isob::IsoImage img = b.build();
        const uint32_t end = uint32_t(img.bytes.size() / 2048);
        uint8_t *rec[3];
        uint32_t loc[3], len[3];
        rec[0] = img.recordOf("/RUN.BIN;1");
        for (int k = 0; k < 3; ++k) {
            if (k)
                rec[k] = rec[k - 1] + rec[k - 1][0];
            loc[k] = le32(rec[k] + 2);
            len[k] = le32(rec[k] + 10);
        }
        const std::vector<uint8_t> blocks(img.block(loc[0]), img.block(loc[0]) + 3 * 2048);
        t.change(loc, len, end);
        for (int k = 0; k < 3; ++k) {
            isob::put733(rec[k] + 2, loc[k]);
            isob::put733(rec[k] + 10, len[k]);
        }
        std::vector<uint8_t> content;
        for (int k = 0; k < 3; ++k)
            if (len[k] <= 2048 && loc[k] < end)
                content.insert(content.end(), blocks.begin() + 2048 * k, blocks.begin() + 2048 * k + len[k]);
        // The blocks moved with their locations (an extent past the volume is never read).
        isob::IsoImage moved = img;
        for (int k = 0; k < 3; ++k)
            if (len[k] && uint64_t(loc[k]) < end)
                std::memcpy(moved.block(loc[k]), blocks.data() + 2048 * k, 2048);
        ASSERT_EQ(mount(moved), 0u) << t.name;
        tagDISCFS_CDFS_FILE64 *f = reinterpret_cast<tagDISCFS_CDFS_FILE64 *>(1);
        EXPECT_EQ(open64("/CDROM", "RUN.BIN", &f), t.status) << t.name;
        if (t.status != 0)
            EXPECT_EQ(f, nullptr) << t.name;
        else if (f) {
            std::vector<uint8_t> got;
            EXPECT_EQ(readAt(f, 0, content.size(), 3000, &got), 0u) << t.name;
            EXPECT_EQ(got, content) << t.name;
        }
        closeAll();
        cdfs_umount();
    }
}

// A run of 65535 records opens; one more is refused with 3 by the open of
// any size as by the published opens.
TEST_F(BigFile, ARunOfMoreThan65535RecordsIsRefused)
{
    for (size_t records : {size_t(65535), size_t(65536)}) {
        isob::IsoBuilder b;
        b.root.addFile("MANY.BIN;1", std::vector<uint8_t>{}).extents.assign(records, 0);
        ASSERT_EQ(mount(b), 0u);
        tagDISCFS_CDFS_ENTRY e;
        ASSERT_EQ(entryNamed("/CDROM", "MANY.BIN", &e), 0u) << records;
        EXPECT_EQ(e.dwRecordCount, records);
        tagDISCFS_CDFS_FILE64 *f = nullptr;
        const unsigned long status = discfs_cdfs_fopen64_entry(dir_, &e, &f);
        EXPECT_EQ(status, records > 65535 ? unsigned(DFS_SIZE_RANGE) : 0u) << records;
        if (f) {
            EXPECT_EQ(f->dwExtentCount, records);
            EXPECT_EQ(discfs_cdfs_fclose64(f), 0u);
        }
        tagCDFS_FILE *pub = nullptr;
        EXPECT_EQ(cdfs_fopen("/CDROM/MANY.BIN", &pub), records > 65535 ? unsigned(DFS_SIZE_RANGE) : 0u);
        cdfs_fclose(pub);
        closeAll();
        cdfs_umount();
    }
}

// Every allocation and command of the opens fails in turn, for the big
// file, a run of four and a run in reverse order (whose extents are sorted
// in a block of their own), and of reads across the boundary at 4 GiB:
// 13 or 14, nothing left allocated.
TEST_F(BigFile, FailureSweepOverOpensAndReads)
{
    serveBigFile();
    tagDISCFS_CDFS_ENTRY e;
    tagDISCFS_CDFS_FILE64 *f = nullptr;
    fake::SweepCase open;
    open.setup = [&] {
        ASSERT_EQ(cdfs_mount(&table), 0u);
        ASSERT_EQ(entryNamed("/CDROM", "BIG.BIN", &e), 0u);
    };
    open.run = [&] {
        const unsigned long status = discfs_cdfs_fopen64_entry(dir_, &e, &f);
        if (status == 0 && (f->qwSize != kBigSize || f->dwExtentCount != 2))
            return uint32_t(0xBAD);
        return uint32_t(status == 0 || f == nullptr ? status : 0xBAD);
    };
    open.cleanup = [&] {
        discfs_cdfs_fclose64(f);
        f = nullptr;
        closeAll();
        cdfs_umount();
    };
    open.allowed = {DFS_IO_ERROR, DFS_NO_MEMORY};
    fake::SweepReport report = fake::fullSweep(drive, heap, open);
    EXPECT_SWEEP_OK(report);
    EXPECT_GE(report.runs, 4u) << "three allocations and a read";

    fake::SweepCase read;
    read.setup = [&] {
        ASSERT_EQ(cdfs_mount(&table), 0u);
        ASSERT_EQ(open64("/CDROM", "BIG.BIN", &f), 0u);
        ASSERT_EQ(discfs_cdfs_fseek64(f, kFirstLength - 3000, 0), 0u);
    };
    read.run = [&] {
        std::vector<uint8_t> buf(6001);
        unsigned long n = 0;
        const unsigned long status = discfs_cdfs_fread64(f, buf.data(), 6001, &n);
        unsigned long long pos = 0;
        discfs_cdfs_ftell64(f, &pos);
        buf.resize(n);
        if (pos != uint64_t(kFirstLength) - 3000 + n || buf != expected(kFirstLength - 3000, n))
            return uint32_t(0xBAD); // what was delivered is right, and counted
        return uint32_t(status == 0 && n != 6001 ? 0xBAD : status);
    };
    read.cleanup = [&] {
        closeAll();
        cdfs_umount();
    };
    read.allowed = {DFS_IO_ERROR};
    report = fake::fullSweep(drive, heap, read);
    EXPECT_SWEEP_OK(report);
    EXPECT_GE(report.runs, 2u) << "a read in each extent";

    isob::IsoBuilder b;
    b.root.addFile("RUN.BIN;1", isob::patternBytes(4 * 2048, 5)).extents = {2048, 2048, 2048, 2048};
    isob::IsoImage img = b.build();
    uint8_t *r = img.recordOf("/RUN.BIN;1");
    uint8_t *last = r + 3 * r[0];
    const uint32_t a = le32(r + 2), z = le32(last + 2);
    isob::put733(r + 2, z);
    isob::put733(last + 2, a);
    drive.sparse.clear();
    drive.capacityOverride = -1;
    img.load(drive);
    open.setup = [&] {
        ASSERT_EQ(cdfs_mount(&table), 0u);
        ASSERT_EQ(entryNamed("/CDROM", "RUN.BIN", &e), 0u);
    };
    open.run = [&] {
        const unsigned long status = discfs_cdfs_fopen64_entry(dir_, &e, &f);
        if (status == 0 && (f->qwSize != 4 * 2048 || f->pExtents[0].dwLocation != z))
            return uint32_t(0xBAD);
        return uint32_t(status == 0 || f == nullptr ? status : 0xBAD);
    };
    report = fake::fullSweep(drive, heap, open);
    EXPECT_SWEEP_OK(report);
    EXPECT_GE(report.runs, 5u) << "four allocations (the sort's included) and a read";
}

} // namespace
