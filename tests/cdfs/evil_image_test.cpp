// Malformed ISO 9660 media: each fixture corrupts the one field a guard is
// about and checks the status the library gives instead of reading past a
// record, looping, or handing out a wrong size.
#include <cstring>

#include "iso_fixture.h"

namespace {

// Builds ISO images in memory, overwrites a length, flag, identifier or size in them, and checks
// how the cdfs calls answer. Most tests take the tree below, spoil the built image, and only then
// call mount(), which loads it into the fake drive. The block size test is the exception: it
// changes the primary descriptor held by the mounted volume. Loops over cases unmount at the end
// of each round, and the drive's command log shows which blocks a call touched.
class EvilImage : public IsoFixture {
protected:
    // DIR holds A;1, B;1 (two extents), C;1; each test spoils one field.
    static isob::IsoBuilder tree()
    {
        isob::IsoBuilder b;
        isob::Node &dir = b.root.addDir("DIR");
        dir.addFile("A;1", "aaaa");
        isob::Node &two = dir.addFile("B;1", isob::patternBytes(2058));
        // The sizes add up to the 2058 bytes of data, one directory record each. A run is listed
        // as one entry, so the dread indexes in DIR are 0 for ".", 1 for "..", 2 for A, 3 for B
        // and 4 for C.
        two.extents = {2048, 10};
        dir.addFile("C;1", "cccc");
        return b;
    }
    // The second record of B's run.
    static uint8_t *continuation(isob::IsoImage &img) { return img.recordOf("/DIR/B;1") + img.recordOf("/DIR/B;1")[0]; }
};

TEST_F(EvilImage, DirectoryRecordShorterThanItsFixedPartOrIdentifierEndsTheCall)
{
    // A record's identifier length is at byte 32 and the identifier starts at byte 33, so 34 bytes
    // is the least a record can have. A spoiled "." already fails the dopen; a spoiled later
    // record shows only when the walk gets to it.
    const struct {
        const char *what;
        void (*spoil)(isob::IsoImage &);
        const char *open;        // a file whose open walks over the spoiled record
        unsigned long dirStatus; // cdfs_dopen of /CDROM/DIR
        unsigned long entry;     // cdfs_dread index that meets the spoiled record
    } cases[] = {
        {"'.' record missing", [](isob::IsoImage &i) { i.block(i.dirBlock.at("/DIR"))[0] = 0; }, "/CDROM/DIR/C",
         DFS_BAD_ENTRY, 0},
        {"'.' record of 20 bytes", [](isob::IsoImage &i) { i.block(i.dirBlock.at("/DIR"))[0] = 20; }, "/CDROM/DIR/C",
         DFS_BAD_ENTRY, 0},
        {"'.' identifier longer than the record",
         [](isob::IsoImage &i) { i.block(i.dirBlock.at("/DIR"))[32] = 2; }, "/CDROM/DIR/C", DFS_BAD_ENTRY, 0},
        {"walked record of 33 bytes", [](isob::IsoImage &i) { i.recordOf("/DIR/A;1")[0] = 33; }, "/CDROM/DIR/C", 0,
         2},
        {"walked record whose identifier runs past it",
         [](isob::IsoImage &i) { i.recordOf("/DIR/A;1")[32] = 200; }, "/CDROM/DIR/C", 0, 2},
        {"continuation record of 20 bytes", [](isob::IsoImage &i) { continuation(i)[0] = 20; }, "/CDROM/DIR/B", 0,
         3},
    };
    for (const auto &c : cases) {
        isob::IsoImage img = tree().build();
        c.spoil(img);
        // The mount succeeds because the damage lies in DIR; the error belongs to the call that
        // walks that directory.
        ASSERT_EQ(mount(img), 0u) << c.what;
        tagCDFS_FILE *f = nullptr;
        EXPECT_EQ(cdfs_fopen(c.open, &f), unsigned(DFS_BAD_ENTRY)) << c.what;
        EXPECT_EQ(f, nullptr);
        tagCDFS_DIR *d = nullptr;
        EXPECT_EQ(cdfs_dopen("/CDROM/DIR", &d), c.dirStatus) << c.what;
        // Only cases whose dopen succeeds have a handle to read through; for the "." cases the
        // entry index plays no part.
        if (d) {
            cdfs_dseek(d, c.entry);
            tagCDFS_DIR_ENTRY_INFO e;
            EXPECT_EQ(cdfs_dread(d, &e), unsigned(DFS_BAD_ENTRY)) << c.what;
            cdfs_dclose(d);
        }
        cdfs_umount();
        // Counted per case, so that a block leaked on an error path is reported with the case that
        // lost it, not at TearDown.
        EXPECT_EQ(heap.liveBlocks(), 0u) << c.what;
    }
}

TEST_F(EvilImage, EntriesEndWithTheDirectoryEvenWhenItsFirstRecordIsLong)
{
    // A long "." record (a system use area, as Rock Ridge writes) and, in the
    // block after the directory, bytes that look like a record: they lie
    // outside the directory's data length and are no entry of it.
    isob::IsoBuilder b;
    // A "." record needs 34 bytes, so this one grows to 154. A directory end reckoned from behind
    // it would lie 154 bytes into the next block, enough to take in the 40-byte ghost record.
    b.root.systemUse.assign(120, 'S');
    isob::DirRecord ghost;
    ghost.id = isob::bytesOf("GHOST;1");
    // The ghost record is the content of A;1, which puts it on the medium without making it part
    // of the directory.
    b.root.addFile("A;1", ghost.bytes());
    isob::IsoImage img = b.build();
    ASSERT_EQ(img.fileBlock.at("/A;1"), img.dirBlock.at("/") + 1) << "the file's data follows the directory";
    ASSERT_EQ(mount(img), 0u);
    EXPECT_EQ(names("/CDROM"), (std::vector<std::string>{".", "..", "A"}));
}

TEST_F(EvilImage, ContinuationThatNamesAnotherFileOrFlagsIsRefused)
{
    // Byte 33 is the first identifier character, turning "B;1" into "X;1". Byte 25 holds the
    // flags; 0x01 leaves the 0x80 bit clear, so the record still ends the run and differs from the
    // first one only in being hidden.
    const struct {
        const char *what;
        size_t byte;
        uint8_t value;
    } cases[] = {{"identifier", 33, 'X'}, {"hidden flag", 25, 0x01}};
    for (const auto &c : cases) {
        isob::IsoImage img = tree().build();
        continuation(img)[c.byte] = c.value;
        ASSERT_EQ(mount(img), 0u);
        tagCDFS_FILE *f = nullptr;
        EXPECT_EQ(cdfs_fopen("/CDROM/DIR/B", &f), unsigned(DFS_BAD_ENTRY)) << c.what;
        tagCDFS_DIR_ENTRY_INFO e;
        EXPECT_EQ(dread("/CDROM/DIR", 3, &e), unsigned(DFS_BAD_ENTRY)) << c.what;
        EXPECT_EQ(dread("/CDROM/DIR", 2, &e), 0u) << c.what << ": entries before it are fine";
        cdfs_umount();
    }
}

TEST_F(EvilImage, DirectoryEndingInsideAMultiExtentRunHasNoSuchFile)
{
    isob::IsoImage img = tree().build();
    // C is the last record of DIR, so the walk reaches the directory's end while still waiting for
    // the next extent. The open then finds no file, yet the listing returns the entry with the 4
    // bytes seen so far.
    img.recordOf("/DIR/C;1")[25] |= 0x80; // the last record claims a continuation
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_FILE *f = nullptr;
    EXPECT_EQ(cdfs_fopen("/CDROM/DIR/C", &f), unsigned(DFS_NOT_FOUND));
    tagCDFS_DIR_ENTRY_INFO e;
    ASSERT_EQ(dread("/CDROM/DIR", 4, &e), 0u);
    EXPECT_EQ(e.dwSize, 4u);
}

TEST_F(EvilImage, ExtentsAddingUpToFourGigabytesAreRefusedAndListedAsAllOnes)
{
    // The first two sums are 0x100000000 and 0x1FFFFFFFE, which cut to 32 bits would pass as 0 and
    // 0xFFFFFFFE. The third is exactly 0xFFFFFFFF, the largest size that opens, and it is listed
    // like the refused ones.
    const struct {
        uint32_t first, second;
        unsigned long open;
        unsigned long listed;
    } cases[] = {
        {0x80000000u, 0x80000000u, DFS_SIZE_RANGE, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 0xFFFFFFFFu, DFS_SIZE_RANGE, 0xFFFFFFFFu},
        {0x80000000u, 0x7FFFFFFFu, 0, 0xFFFFFFFFu},
        {0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0xFFFFFFFEu},
    };
    for (const auto &c : cases) {
        isob::IsoImage img = tree().build();
        // The data length is at byte 10 of a record. The image holds far less data than claimed,
        // which is no obstacle here as nothing reads the file.
        isob::put733(img.recordOf("/DIR/B;1") + 10, c.first);
        isob::put733(continuation(img) + 10, c.second);
        ASSERT_EQ(mount(img), 0u);
        tagCDFS_FILE *f = nullptr;
        EXPECT_EQ(cdfs_fopen("/CDROM/DIR/B", &f), c.open) << c.first << " + " << c.second;
        if (f) {
            EXPECT_EQ(f->dwSize, c.listed);
            cdfs_fclose(f);
        }
        tagCDFS_DIR_ENTRY_INFO e;
        ASSERT_EQ(dread("/CDROM/DIR", 3, &e), 0u);
        EXPECT_EQ(e.dwSize, c.listed) << c.first << " + " << c.second;
        cdfs_umount();
    }
}

TEST_F(EvilImage, RunOfMoreThan65535ExtentsIsRefusedBeforeAnyAllocation)
{
    isob::IsoBuilder b;
    isob::Node &f = b.root.addFile("X;1", std::vector<uint8_t>{});
    // One extent more than 65535, all empty: the total size stays 0, so it is the count that
    // causes the refusal.
    f.extents.assign(65536, 0);
    ASSERT_EQ(mount(b), 0u);
    // Taken after the mount, whose own allocations must not count.
    const uint64_t before = heap.allocations();
    tagCDFS_FILE *h = nullptr;
    EXPECT_EQ(cdfs_fopen("/CDROM/X", &h), unsigned(DFS_SIZE_RANGE));
    EXPECT_EQ(heap.allocations(), before);
    tagCDFS_DIR_ENTRY_INFO e;
    ASSERT_EQ(dread("/CDROM", 2, &e), 0u) << "listed all the same";
    EXPECT_EQ(name(e), "X");
}

TEST_F(EvilImage, LogicalBlockSizeOfZeroOrNotAPowerOfTwoIsRefusedEverywhere)
{
    // 4096 is a power of two but larger than the 2048-byte sector, so it is refused too.
    for (unsigned size : {0u, 700u, 1536u, 4096u}) {
        ASSERT_EQ(mount(tree()), 0u);
        tagCDFS_FILE *f = nullptr;
        tagCDFS_DIR *d = nullptr;
        ASSERT_EQ(cdfs_fopen("/CDROM/DIR/B", &f), 0u);
        ASSERT_EQ(cdfs_dopen("/CDROM/DIR", &d), 0u);
        // Bytes 128 to 131 of the descriptor hold the logical block size. It is changed only after
        // both handles are open, since opening them needs a valid size.
        isob::put723(g_pVolHandle->pPrimary + 128, uint16_t(size));
        drive.clearLog();
        tagCDFS_FILE *f2 = nullptr;
        tagCDFS_DIR *d2 = nullptr;
        EXPECT_EQ(cdfs_fopen("/CDROM/DIR/A", &f2), unsigned(DFS_SIZE_RANGE)) << size;
        EXPECT_EQ(cdfs_dopen("/CDROM/DIR", &d2), unsigned(DFS_SIZE_RANGE)) << size;
        unsigned char buf[16];
        // Starts at 9 so that the 0 below can only come from the call.
        unsigned long got = 9;
        EXPECT_EQ(cdfs_fread(f, buf, sizeof buf, &got), unsigned(DFS_SIZE_RANGE)) << size;
        EXPECT_EQ(got, 0u);
        tagCDFS_DIR_ENTRY_INFO e;
        EXPECT_EQ(cdfs_dread(d, &e), unsigned(DFS_SIZE_RANGE)) << size;
        // The size is checked before anything is sent to the drive.
        EXPECT_TRUE(drive.commands.empty());
        cdfs_fclose(f);
        cdfs_dclose(d);
        cdfs_umount();
    }
}

TEST_F(EvilImage, InterleavedBlocksBeyondThirtyTwoBitsStopTheRead)
{
    isob::IsoBuilder b = tree();
    isob::Node &i = b.root.addFile("I;1", isob::patternBytes(3 * 2048));
    i.unitSize = 1;
    i.gap = 1;
    isob::IsoImage img = b.build();
    // The file's units would lie at 0xFFFFFFFE, 0x1'0000'0000, ...: the second
    // must not wrap round to block 0.
    isob::put733(img.recordOf("/I;1") + 2, 0xFFFFFFFEu);
    ASSERT_EQ(mount(img), 0u);
    // Gives the first unit readable data, so the failure can only come from working out the
    // second: 0xFFFFFFFE + 2 is 0x100000000, which does not fit a block number.
    drive.setSector(0xFFFFFFFEu, isob::patternBytes(2048, 9));
    tagCDFS_FILE *f = nullptr;
    ASSERT_EQ(cdfs_fopen("/CDROM/I", &f), 0u);
    drive.clearLog();
    std::vector<uint8_t> buf(3 * 2048);
    unsigned long got = 0;
    EXPECT_EQ(cdfs_fread(f, buf.data(), 3 * 2048, &got), unsigned(DFS_IO_ERROR));
    // The unit read before the failure is still delivered and counted, and the position moves on
    // with it.
    EXPECT_EQ(got, 2048u);
    EXPECT_EQ(f->dwPos, 2048u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 2048), isob::patternBytes(2048, 9));
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(0xFFFFFFFEu, 1)});
    cdfs_fclose(f);
}

TEST_F(EvilImage, PositionDeepInAHugeInterleavedExtentIsReachedByDivision)
{
    isob::IsoBuilder b = tree();
    isob::Node &i = b.root.addFile("I;1", isob::patternBytes(4096));
    i.unitSize = 2;
    i.gap = 1;
    isob::IsoImage img = b.build();
    // Only the recorded length is raised; the image still holds 4096 bytes, so the read below is
    // bound to fail. Its logged address is what matters.
    isob::put733(img.recordOf("/I;1") + 10, 0xF0000000u); // data length
    ASSERT_EQ(mount(img), 0u);
    tagCDFS_FILE *f = nullptr;
    ASSERT_EQ(cdfs_fopen("/CDROM/I", &f), 0u);
    const uint32_t a = f->pExtents[0].dwLocation;
    // 0xE0000800 bytes: 0xE0000 units of two blocks, then one block into the next.
    ASSERT_EQ(cdfs_fseek(f, 0xE0000800u, 0), 0u);
    drive.clearLog();
    unsigned char byte;
    unsigned long got;
    EXPECT_EQ(cdfs_fread(f, &byte, 1, &got), unsigned(DFS_IO_ERROR)) << "beyond the medium";
    // Each unit takes three blocks with its gap, which gives a + 0x2A0001. Walking unit by unit
    // would need 917504 steps to get there.
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(a + 0xE0000u * 3 + 1, 1) + " (failed)"});
    cdfs_fclose(f);
}

TEST_F(EvilImage, PathTableRecordRunningIntoAnUnreadableBlockIsNotReadWhenTheTableEndsFirst)
{
    isob::IsoBuilder b;
    // The root's record takes 10 bytes and each of these 14, in all 2810, so the table runs into a
    // second block.
    for (int k = 0; k < 200; ++k)
        b.root.addDir("D" + std::to_string(1000 + k));
    isob::IsoImage img = b.build();
    ASSERT_GT(img.pathTableSize, 2048u);
    // The recorded size ends the table inside its first block.
    isob::put733(img.descriptor(0) + 132, 100);
    ASSERT_EQ(mount(img), 0u);
    drive.failSectors = {img.pathTableBlock + 1};
    tagCDFS_PATH_TABLE_ENTRY e;
    // Had the search gone by the blocks instead of the recorded size, it would have met the
    // failing sector and not ended in DFS_NOT_FOUND. The 12 is the path's length in characters.
    EXPECT_EQ(CDFS_FindPathTableEntry("/CDROM/D1199", 12, &e), unsigned(DFS_NOT_FOUND));
    EXPECT_EQ(CDFS_FindPathTableEntry("/CDROM/D1001", 12, &e), 0u);
}

} // namespace
