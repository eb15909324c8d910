// Drives that cannot be trusted, under the ISO 9660 side: capacity and
// multi-session replies that lie, a drive that answers a second read of a
// sector with other bytes, one that fails every command from the n-th on, and
// descriptor sets longer than any disc records. Every call must give one of
// its own statuses, hand out no handle with a failure and leave no host block
// once the volume is unmounted.
#include <set>

#include "iso_fixture.h"

namespace {

using Statuses = std::set<unsigned long>;

// The statuses each exported function can return.
const Statuses kMount{0, DFS_BAD_VOLUME, DFS_IO_ERROR, DFS_NO_MEMORY};
const Statuses kLookup{0, DFS_SIZE_RANGE, DFS_NOT_FOUND, DFS_IO_ERROR};
const Statuses kLookupW{0, DFS_SIZE_RANGE, DFS_WIDE_NOT_FOUND, DFS_NO_JOLIET, DFS_IO_ERROR};
const Statuses kOpen{0, DFS_SIZE_RANGE, DFS_BAD_ENTRY, DFS_NOT_FOUND, DFS_WIDE_NOT_FOUND, DFS_IO_ERROR, DFS_NO_MEMORY};
const Statuses kRead{0, DFS_SIZE_RANGE, DFS_BAD_ENTRY, DFS_END_OF_FILE, DFS_IO_ERROR};
const Statuses kDirRead{0, DFS_NO_MORE_ENTRIES, DFS_SIZE_RANGE, DFS_BAD_ENTRY, DFS_IO_ERROR};

class HostileDrive : public IsoFixture {
protected:
    // Joliet; DIR holds a file of three extents, an interleaved one and a
    // directory of a few blocks.
    static isob::IsoBuilder volume()
    {
        isob::IsoBuilder b;
        b.withJoliet();
        isob::Node &dir = b.root.addDir("DIR");
        for (int i = 0; i < 80; ++i)
            dir.addFile("F" + std::to_string(100 + i) + ";1", "f");
        dir.addFile("MULTI;1", isob::patternBytes(2 * 2048 + 7)).extents = {2048, 2048, 7};
        isob::Node &inter = dir.addFile("INTER;1", isob::patternBytes(4 * 2048 + 3));
        inter.unitSize = 1;
        inter.gap = 2;
        return b;
    }

    // Runs one call and checks its work against what the medium allows:
    // `passes` walks over everything the drive holds, `heap` host bytes.
    template <class F> unsigned long bounded(const char *what, F call, uint64_t passes, uint64_t maxHeap)
    {
        const uint64_t before = drive.commandCount();
        const uint64_t base = heap.liveBytes();
        heap.resetPeak();
        const unsigned long status = call();
        EXPECT_LE(drive.commandCount() - before, passes * drive.sectorCount() + kFixedCommands) << what;
        EXPECT_LE(heap.peakBytes() - base, maxHeap) << what;
        return status;
    }
    static constexpr uint64_t kFixedCommands = 4;
    static constexpr uint64_t kHeader = 4; // ut_malloc's offset bytes per block

    // Every public call after a mount; each status must be one its function
    // documents, a failed open leaves no handle, and the work is bounded: a
    // mount reads at most 256 descriptors and 8 supplementary copies and
    // keeps at most 10 blocks; a lookup or a directory read walks the medium
    // at most once, an open at most three times (the lookup, then the run
    // twice) and keeps one extent record per 34 bytes walked. Returns the
    // mount status.
    unsigned long everyCall()
    {
        drive.recording = true;
        const uint64_t mediumBytes = drive.sectorCount() * 2048;
        const uint64_t handleHeap = sizeof(tagCDFS_FILE) + 255 + 2 * kHeader;
        const uint64_t openHeap = handleHeap + (mediumBytes / 34 + 1) * sizeof(tagCDFS_EXTENT) + kHeader;
        const uint64_t before = drive.commandCount();
        heap.resetPeak();
        const unsigned long mounted = cdfs_mount(&table);
        EXPECT_LE(drive.commandCount() - before, 2 + 256 + 8u);
        EXPECT_LE(heap.peakBytes(), 10 * 2048 + sizeof(tagCDFS_VOLUME) + 4 * kHeader);
        EXPECT_TRUE(kMount.count(mounted)) << "cdfs_mount " << mounted;
        if (mounted != 0)
            return mounted;
        std::vector<unsigned char> cache(16 * 2048);
        EXPECT_EQ(cdfs_enable_cash(cache.data(), cache.size(), 4), 0u);
        tagCDFS_PATH_TABLE_ENTRY e;
        const unsigned long narrow =
            bounded("lookup", [&] { return CDFS_FindPathTableEntry("/CDROM/DIR", 10, &e); }, 1, 0);
        EXPECT_TRUE(kLookup.count(narrow)) << "lookup " << narrow;
        const unsigned long wide =
            bounded("wide lookup", [&] { return CDFS_FindPathTableEntryW(W("/CDROM/DIR").data(), 10, &e); }, 1, 0);
        EXPECT_TRUE(kLookupW.count(wide)) << "wide lookup " << wide;
        for (const char *name : {"MULTI", "INTER"}) {
            for (bool w : {false, true}) {
                const std::string path = std::string("/CDROM/DIR/") + name;
                tagCDFS_FILE *f = nullptr;
                const unsigned long opened = bounded(
                    "open", [&] { return w ? cdfs_fopenW(W(path).data(), &f) : cdfs_fopen(path.c_str(), &f); }, 3,
                    openHeap);
                EXPECT_TRUE(kOpen.count(opened)) << path << " open " << opened;
                EXPECT_EQ(f != nullptr, opened == 0) << path;
                if (!f)
                    continue;
                std::vector<unsigned char> buf(f->dwSize + 1);
                unsigned long got = 0;
                const unsigned long read =
                    bounded("read", [&] { return cdfs_fread(f, buf.data(), f->dwSize, &got); }, 2, 0);
                EXPECT_TRUE(kRead.count(read)) << path << " read " << read;
                EXPECT_LE(got, f->dwSize);
                EXPECT_EQ(cdfs_fseek(f, 1, 0), 0u);
                EXPECT_TRUE(kRead.count(cdfs_fread(f, buf.data(), 3, &got)));
                EXPECT_EQ(cdfs_fclose(f), 0u);
            }
        }
        for (bool w : {false, true}) {
            tagCDFS_DIR *d = nullptr;
            const unsigned long opened = bounded(
                "dopen", [&] { return w ? cdfs_dopenW(W("/CDROM/DIR").data(), &d) : cdfs_dopen("/CDROM/DIR", &d); },
                1, handleHeap + sizeof(tagCDFS_EXTENT) + kHeader);
            EXPECT_TRUE(kOpen.count(opened)) << "dopen " << opened;
            EXPECT_EQ(d != nullptr, opened == 0);
            if (!d)
                continue;
            tagCDFS_DIR_ENTRY_INFO info;
            unsigned long status = 0;
            for (int n = 0; status == 0 && n < 200; ++n)
                status = bounded("dread", [&] { return cdfs_dread(d, &info); }, 1, 0);
            EXPECT_TRUE(kDirRead.count(status)) << "dread " << status;
            EXPECT_NE(status, 0u) << "the listing never ended";
            EXPECT_EQ(cdfs_dseek(d, 3), 0u);
            EXPECT_TRUE(kDirRead.count(cdfs_dread(d, &info)));
            EXPECT_EQ(cdfs_dclose(d), 0u);
        }
        cdfs_umount();
        EXPECT_EQ(heap.liveBlocks(), 0u);
        // The ISO 9660 side asks the drive only for its capacity, the
        // multi-session TOC and blocks.
        for (const fake::Command &c : drive.commands)
            EXPECT_TRUE(c.opcode == 0x25 || c.opcode == 0x43 || c.opcode == 0x28) << fake::describe(c);
        return mounted;
    }
};

TEST_F(HostileDrive, SecondReadsAnsweredWithOtherBytesGiveDocumentedStatuses)
{
    const isob::IsoImage img = volume().build();
    isob::IsoBuilder grown = volume();
    grown.root.children[0].children[80].extents = {1024, 1024, 1024, 1024, 7}; // MULTI in five extents
    const std::vector<uint8_t> otherVolume = grown.build().bytes;
    const struct {
        const char *what;
        std::vector<uint8_t> second;
    } drives[] = {
        {"zeros", std::vector<uint8_t>(img.bytes.size(), 0)},
        {"0xFF", std::vector<uint8_t>(img.bytes.size(), 0xFF)},
        {"a pattern", patternImage(img.bytes.size())},
        {"another volume", otherVolume},
    };
    for (const auto &d : drives) {
        SCOPED_TRACE(d.what);
        img.load(drive);
        drive.secondImage = d.second;
        drive.clearLog(); // every sector's first read is of the volume
        EXPECT_EQ(everyCall(), 0u);
    }
}

TEST_F(HostileDrive, ReadCapacityAndMultiSessionRepliesThatLie)
{
    auto toc = [](uint16_t dataLength, uint32_t start) {
        std::vector<uint8_t> r(12, 0);
        r[0] = uint8_t(dataLength >> 8), r[1] = uint8_t(dataLength);
        r[2] = r[3] = r[6] = 1;
        r[8] = uint8_t(start >> 24), r[9] = uint8_t(start >> 16), r[10] = uint8_t(start >> 8), r[11] = uint8_t(start);
        return r;
    };
    const struct {
        const char *what;
        int64_t lastLba, blockLength;
        std::vector<uint8_t> toc;
        unsigned long mount;
        bool lyingTrackReplies = false; // never asked for on this side
    } cases[] = {
        {"last address 0", 0, -1, {}, DFS_BAD_VOLUME},
        {"last address at the primary descriptor", 16, -1, {}, DFS_BAD_VOLUME},
        {"last address 0xFFFFFFFF", 0xFFFFFFFF, -1, {}, 0},
        {"block length 0", -1, 0, {}, 0},
        {"block length 0xFFFFFFFF", -1, 0xFFFFFFFF, {}, 0},
        {"TOC announcing 0 bytes", -1, -1, toc(0, 0), 0},
        {"TOC announcing 0xFFFF bytes", -1, -1, toc(0xFFFF, 0), 0},
        {"last session at 0xFFFFFFFF", -1, -1, toc(10, 0xFFFFFFFF), DFS_BAD_VOLUME},
        {"last session beyond the medium", 0xFFFFFFFF, -1, toc(10, 100000), DFS_IO_ERROR},
        {"disc and track information announcing 0xFFFF bytes and addresses 0", -1, -1, {}, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        volume().build().load(drive);
        drive.lastLbaOverride = c.lastLba;
        drive.blockLengthOverride = c.blockLength;
        drive.tocReply = c.toc;
        if (c.lyingTrackReplies) {
            drive.discInfoReply.assign(34, 0xFF);
            drive.trackInfoReply[1].assign(36, 0);
            drive.trackInfoReply[1][0] = drive.trackInfoReply[1][1] = 0xFF;
        }
        EXPECT_EQ(everyCall(), c.mount);
        EXPECT_EQ(g_pVolHandle, nullptr);
    }
}

TEST_F(HostileDrive, DriveFailingEveryCommandFromTheNthOnLeavesNothingBehind)
{
    volume().build().load(drive);
    for (uint64_t n = 1;; ++n) {
        drive.failFromNth = n;
        drive.clearLog();
        everyCall();
        const bool met = drive.commandCount() >= n;
        drive.failFromNth = 0;
        if (!met)
            break;
        ASSERT_LT(n, 5000u) << "no run without a failed command";
    }
}

// A descriptor set is read for at most 256 descriptors: a longer run of
// boot records is refused where real discs hold a handful, also when the
// capacity is unknown and nothing else bounds the scan.
TEST_F(HostileDrive, DescriptorSetLongerThanTheBoundIsRefusedAfterReadingIt)
{
    using isob::Descriptor;
    const struct {
        size_t bootRecords;
        bool terminator;
        unsigned long mount;
    } cases[] = {
        {254, true, 0},               // 256 descriptors, the terminator last
        {255, true, DFS_BAD_VOLUME},  // the terminator would be the 257th
        {1000, false, DFS_BAD_VOLUME},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bootRecords);
        isob::IsoBuilder b;
        b.descriptors.assign(c.bootRecords, Descriptor::Boot);
        b.descriptors.push_back(Descriptor::Primary);
        if (c.terminator)
            b.descriptors.push_back(Descriptor::Terminator);
        b.build().load(drive);
        drive.failOpcodes = {0x25}; // capacity unknown: no bound from the medium
        drive.clearLog();
        EXPECT_EQ(cdfs_mount(&table), c.mount);
        uint64_t reads = 0;
        for (const fake::Command &cmd : drive.commands)
            reads += cmd.opcode == 0x28;
        EXPECT_LE(reads, 256u);
        cdfs_umount();
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

} // namespace
