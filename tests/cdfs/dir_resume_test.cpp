// Reading a directory entry after entry: each cdfs_dread goes on from where
// the previous read of the same handle ended, reading each directory block
// once, and gives exactly the records, statuses and failures of a read that
// walks the directory from its start; whatever else happened in between (a
// seek, another handle, another mount, a refused handle) makes it walk from
// the start again.
#include <cstring>

#include "iso_fixture.h"

namespace {

class DirResume : public IsoFixture {
protected:
    // A directory of several blocks with a multi-extent file, an interleaved
    // file, a protected entry with an extended attribute record, and a
    // subdirectory.
    static isob::IsoBuilder tree(uint16_t blockSize = 2048, const std::string &prefix = "FILLER")
    {
        isob::IsoBuilder b;
        b.blockSize = blockSize;
        b.withJoliet();
        isob::Node &dir = b.root.addDir("DIR");
        for (int i = 0; i < 120; ++i)
            dir.addFile(prefix + std::to_string(100 + i) + ";1", "x");
        addRunInterleavedAndOwned(dir);
        for (int i = 0; i < 120; ++i)
            dir.addFile(prefix + std::to_string(300 + i) + ".TXT;1", "y");
        dir.addDir("SUB");
        return b;
    }

    static bool same(const tagCDFS_DIR_ENTRY_INFO &a, const tagCDFS_DIR_ENTRY_INFO &b)
    {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    // Reads `count` entries through `d`.
    static void skip(tagCDFS_DIR *d, unsigned long count)
    {
        tagCDFS_DIR_ENTRY_INFO e;
        for (unsigned long i = 0; i < count; ++i)
            ASSERT_EQ(cdfs_dread(d, &e), 0u) << i;
    }
};

TEST_F(DirResume, TenThousandEntriesCostOneReadPerDirectoryBlock)
{
    isob::IsoBuilder b;
    isob::Node &big = b.root.addDir("BIG");
    const unsigned long files = 10000;
    for (unsigned long i = 0; i < files; ++i)
        big.addFile("F" + std::to_string(100000 + i) + ".TXT;1", "");
    const isob::IsoImage img = b.build();
    ASSERT_EQ(mount(img), 0u) << "no caller cache";
    const uint32_t blocks = (img.dirSize.at("/BIG") + 2047) / 2048;
    ASSERT_GT(blocks, 200u);

    tagCDFS_DIR *d = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM/BIG", &d), 0u);
    drive.clearLog();
    std::vector<tagCDFS_DIR_ENTRY_INFO> entries;
    ASSERT_EQ(list(d, &entries), 0u);
    EXPECT_LE(drive.commandCount(), blocks + 1u);
    const std::vector<std::string> log = commandLog();
    for (size_t i = 0; i < log.size() && i < blocks; ++i)
        EXPECT_EQ(log[i], read10(img.dirBlock.at("/BIG") + uint32_t(i), 1)) << "each block once, in order";
    cdfs_dclose(d);

    ASSERT_EQ(entries.size(), files + 2);
    for (unsigned long i = 0; i < files; ++i)
        ASSERT_EQ(name(entries[i + 2]), "F" + std::to_string(100000 + i) + ".TXT") << i;
    for (unsigned long i = 0; i < entries.size(); i += i < 100 ? 1 : 97) {
        tagCDFS_DIR_ENTRY_INFO e;
        ASSERT_EQ(dread("/CDROM/BIG", i, &e), 0u) << i;
        EXPECT_TRUE(same(e, entries[i])) << i;
    }
}

TEST_F(DirResume, EveryEntryMatchesTheWalkFromTheStart)
{
    for (uint16_t blockSize : {512, 2048}) {
        ASSERT_EQ(mount(tree(blockSize)), 0u) << blockSize;
        for (bool wide : {false, true}) {
            tagCDFS_DIR *d = nullptr;
            ASSERT_EQ(wide ? cdfs_dopenW(W("/CDROM/DIR").data(), &d) : cdfs_dopen("/CDROM/DIR", &d), 0u);
            std::vector<tagCDFS_DIR_ENTRY_INFO> entries;
            ASSERT_EQ(list(d, &entries), 0u);
            ASSERT_EQ(entries.size(), 246u) << blockSize;
            for (unsigned long i = 0; i < entries.size(); ++i) {
                tagCDFS_DIR_ENTRY_INFO e;
                cdfs_dseek(d, i);
                ASSERT_EQ(cdfs_dread(d, &e), 0u) << blockSize << " " << wide << " " << i;
                EXPECT_TRUE(same(e, entries[i])) << blockSize << " " << wide << " " << i;
            }
            tagCDFS_DIR_ENTRY_INFO e;
            cdfs_dseek(d, entries.size());
            EXPECT_EQ(cdfs_dread(d, &e), unsigned(DFS_NO_MORE_ENTRIES));
            cdfs_dclose(d);
        }
    }
}

// After each of these the next read walks from the directory's start again
// (it reads the directory's first block, long passed) and gives the entry
// that walk gives; a read that follows the previous one does not.
TEST_F(DirResume, AnythingElseInBetweenWalksFromTheStart)
{
    struct Case {
        const char *what;
        std::function<void(tagCDFS_DIR *d)> between;
        bool walks;
    };
    const Case cases[] = {
        {"nothing", [](tagCDFS_DIR *) {}, false},
        {"seek back", [](tagCDFS_DIR *d) { cdfs_dseek(d, 3); }, true},
        {"seek forward", [](tagCDFS_DIR *d) { cdfs_dseek(d, 200); }, true},
        {"seek to the same index", [](tagCDFS_DIR *d) { cdfs_dseek(d, d->dwPos); }, true},
        {"index moved by the host", [](tagCDFS_DIR *d) { ++d->dwPos; }, true},
        {"data length changed by the host", [](tagCDFS_DIR *d) { d->dwSize -= 1; }, true},
        {"another handle read",
         [](tagCDFS_DIR *) {
             tagCDFS_DIR *other = nullptr;
             ASSERT_EQ(cdfs_dopen("/CDROM/DIR", &other), 0u);
             skip(other, 2);
             cdfs_dclose(other);
         },
         true},
        {"marker cleared",
         [](tagCDFS_DIR *d) {
             d->bType = 0;
             tagCDFS_DIR_ENTRY_INFO e;
             EXPECT_EQ(cdfs_dread(d, &e), unsigned(DFS_NOT_DIR_HANDLE));
             d->bType = CDFS_DIR_MARKER;
         },
         true},
    };
    const isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    for (const Case &c : cases) {
        tagCDFS_DIR *d = nullptr;
        ASSERT_EQ(cdfs_dopen("/CDROM/DIR", &d), 0u);
        skip(d, 130);
        c.between(d);
        const unsigned long index = d->dwPos;
        const unsigned long size = d->dwSize;
        drive.clearLog();
        tagCDFS_DIR_ENTRY_INFO e;
        const unsigned long status = cdfs_dread(d, &e);
        const std::vector<std::string> log = commandLog();
        EXPECT_EQ(!log.empty() && log[0] == read10(img.dirBlock.at("/DIR"), 1), c.walks) << c.what;
        // The same through a handle of its own, given the same data length.
        tagCDFS_DIR *own = nullptr;
        ASSERT_EQ(cdfs_dopen("/CDROM/DIR", &own), 0u);
        own->dwSize = size;
        cdfs_dseek(own, index);
        tagCDFS_DIR_ENTRY_INFO expected;
        EXPECT_EQ(status, cdfs_dread(own, &expected)) << c.what;
        EXPECT_TRUE(same(e, expected)) << c.what;
        cdfs_dclose(own);
        cdfs_dclose(d);
    }
}

// A handle kept over cdfs_umount and the mount of another image whose
// directory lies at the same blocks reads that image's entries.
TEST_F(DirResume, AnotherMountWalksTheNewImage)
{
    ASSERT_EQ(mount(tree(2048, "FIRST")), 0u);
    tagCDFS_DIR *d = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM/DIR", &d), 0u);
    skip(d, 5);
    cdfs_umount();
    const isob::IsoImage second = tree(2048, "OTHER").build();
    ASSERT_EQ(mount(second), 0u);
    EXPECT_EQ(d->pExtents[0].dwLocation, second.dirBlock.at("/DIR")) << "the same blocks";
    tagCDFS_DIR_ENTRY_INFO e;
    ASSERT_EQ(cdfs_dread(d, &e), 0u);
    EXPECT_EQ(name(e), "OTHER103");
    tagCDFS_DIR_ENTRY_INFO expected;
    ASSERT_EQ(dread("/CDROM/DIR", 5, &expected), 0u);
    EXPECT_TRUE(same(e, expected));
    cdfs_dclose(d);
}

// A command that fails in a read that goes on from the previous one gives
// what the walk from the start gives when the same block cannot be read; the
// record is cleared, the index stays, and the next read gives the entry.
TEST_F(DirResume, AFailedReadOnGivesTheWalksStatusAndTheNextReadTheEntry)
{
    const isob::IsoImage img = tree().build();
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_DIR *d = nullptr;
    ASSERT_EQ(cdfs_dopen("/CDROM/DIR", &d), 0u);
    // The entries whose read goes into the next directory block.
    const uint32_t first = img.dirBlock.at("/DIR");
    const uint32_t blocks = (img.dirSize.at("/DIR") + 2047) / 2048;
    std::vector<unsigned long> crossing;
    std::vector<tagCDFS_DIR_ENTRY_INFO> entries;
    for (;;) {
        drive.clearLog();
        tagCDFS_DIR_ENTRY_INFO e;
        const unsigned long status = cdfs_dread(d, &e);
        if (status == DFS_NO_MORE_ENTRIES)
            break;
        ASSERT_EQ(status, 0u);
        if (!drive.commands.empty() && entries.size() > 2 && drive.commands[0].lba > first &&
            drive.commands[0].lba < first + blocks)
            crossing.push_back(entries.size());
        entries.push_back(e);
    }
    ASSERT_GE(crossing.size(), 4u);
    cdfs_dclose(d);

    const size_t live = heap.liveBlocks();
    for (unsigned long index : crossing) {
        ASSERT_EQ(cdfs_dopen("/CDROM/DIR", &d), 0u);
        skip(d, index);
        drive.clearLog();
        drive.failNth = 1;
        tagCDFS_DIR_ENTRY_INFO e;
        std::memset(&e, 0x55, sizeof e);
        const unsigned long status = cdfs_dread(d, &e);
        ASSERT_EQ(drive.commands.size(), 1u) << index;
        const uint32_t failed = drive.commands[0].lba;
        EXPECT_EQ(e.dwNameLen, 0u) << "the record is cleared";
        EXPECT_EQ(d->dwPos, index);

        drive.failSectors = {failed};
        tagCDFS_DIR_ENTRY_INFO walked;
        EXPECT_EQ(status, dread("/CDROM/DIR", index, &walked)) << index;
        EXPECT_EQ(status, unsigned(DFS_IO_ERROR)) << index;
        drive.failSectors.clear();

        ASSERT_EQ(cdfs_dread(d, &e), 0u) << index;
        EXPECT_TRUE(same(e, entries[index])) << index;
        cdfs_dclose(d);
        EXPECT_EQ(heap.liveBlocks(), live) << index;
    }
}

// Every allocation and command of the reads that go on from an earlier one
// fails in turn.
TEST_F(DirResume, FailureSweepOverReadsThatGoOn)
{
    tree().build().load(drive);
    tagCDFS_DIR *d = nullptr;
    const fake::SweepCase c = listingCase(&d, 206, [](tagCDFS_DIR *h) { skip(h, 40); });
    const fake::SweepReport report = fake::fullSweep(drive, heap, c);
    EXPECT_SWEEP_OK(report);
    EXPECT_GE(report.runs, 8u) << "the reads that go on make commands";
}

} // namespace
