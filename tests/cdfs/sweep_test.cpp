// The failure sweep over the ISO 9660 side: every allocation and every packet
// command of mount, path lookup, open, read and directory reading fails in
// turn; each run must give the operation's status and leave no host block.
#include <functional>

#include "iso_fixture.h"

namespace {

// Runs the volume's operations through fake::fullSweep, one SweepCase per operation. A case's
// setup brings the volume to its starting state, run returns the status under test, cleanup gives
// back what was obtained, and allowed lists the statuses a run may end with. SetUp loads the image
// into the fake drive before each test, so mounting belongs to the cases. Handles live in test
// locals captured by reference, and cleanup closes them before it unmounts.
class Sweep : public IsoFixture {
protected:
    // A path table and directories of several blocks, a multi-extent file
    // whose run crosses a block end, an interleaved file, an attribute record.
    static isob::IsoBuilder tree(uint16_t blockSize = 2048)
    {
        isob::IsoBuilder b;
        b.blockSize = blockSize;
        b.withJoliet();
        isob::Node &dir = b.root.addDir("DIR");
        // 60 records of 44 bytes (33 plus the 11 of "FILLER100;1") take 2640 bytes, so DIR needs
        // more than one 2048-byte block.
        for (int i = 0; i < 60; ++i)
            dir.addFile("FILLER" + std::to_string(100 + i) + ";1", "x");
        addRunInterleavedAndOwned(dir);
        // The SUB and LEAF entries bring the path table to about 3900 bytes, so a lookup of the
        // late SUB149 has to go past the first block.
        for (int i = 0; i < 150; ++i)
            b.root.addDir("SUB" + std::to_string(i)).addDir("LEAF");
        return b;
    }
    void SetUp() override { tree().build().load(drive); }
    std::function<void()> mountIt()
    {
        return [this] { ASSERT_EQ(cdfs_mount(&table), 0u); };
    }
};

TEST_F(Sweep, MountGivesThirteenOrFourteenAndReleasesEverything)
{
    fake::SweepCase c;
    c.run = [this] { return uint32_t(cdfs_mount(&table)); };
    c.cleanup = [] { cdfs_umount(); };
    c.allowed = {DFS_IO_ERROR, DFS_NO_MEMORY, 0}; // 0: a failed Read Capacity only removes the bound
    EXPECT_SWEEP_OK(fake::fullSweep(drive, heap, c));
}

TEST_F(Sweep, PathLookupAllocatesNothingAndGivesThirteen)
{
    fake::SweepCase c;
    c.setup = mountIt();
    tagCDFS_PATH_TABLE_ENTRY e;
    c.run = [&] {
        // 18 is the length of the path: 6 for /CDROM, 7 for /SUB149, 5 for /LEAF. The wide lookup
        // runs only after the narrow one succeeded, so a failure in either is the status returned.
        const uint32_t narrow = uint32_t(CDFS_FindPathTableEntry("/CDROM/SUB149/LEAF", 18, &e));
        if (narrow != 0)
            return narrow;
        return uint32_t(CDFS_FindPathTableEntryW(W("/CDROM/SUB149/LEAF").data(), 18, &e));
    };
    c.cleanup = [] { cdfs_umount(); };
    // DFS_NO_MEMORY is left out on purpose: a lookup that began to allocate and reported it would
    // fail here.
    c.allowed = {DFS_IO_ERROR};
    EXPECT_SWEEP_OK(fake::fullSweep(drive, heap, c));
}

TEST_F(Sweep, OpeningFilesAndDirectoriesReleasesWhatAFailedOpenHeld)
{
    for (const char *path : {"/CDROM/DIR/MULTI.BIN", "/CDROM/DIR/INTER.BIN"}) {
        fake::SweepCase c;
        c.setup = mountIt();
        tagCDFS_FILE *f = nullptr;
        c.run = [&] { return uint32_t(cdfs_fopen(path, &f)); };
        c.cleanup = [&] {
            if (f)
                cdfs_fclose(f);
            // Reset so that a later run whose open fails does not close the handle of an earlier
            // one.
            f = nullptr;
            cdfs_umount();
        };
        c.allowed = {DFS_IO_ERROR, DFS_NO_MEMORY};
        EXPECT_SWEEP_OK(fake::fullSweep(drive, heap, c)) << path;
    }
    for (bool wide : {false, true}) {
        fake::SweepCase c;
        c.setup = mountIt();
        tagCDFS_DIR *d = nullptr;
        c.run = [&] {
            return uint32_t(wide ? cdfs_dopenW(W("/CDROM/DIR").data(), &d) : cdfs_dopen("/CDROM/DIR", &d));
        };
        c.cleanup = [&] {
            if (d)
                cdfs_dclose(d);
            d = nullptr;
            cdfs_umount();
        };
        c.allowed = {DFS_IO_ERROR, DFS_NO_MEMORY};
        EXPECT_SWEEP_OK(fake::fullSweep(drive, heap, c)) << wide;
    }
}

TEST_F(Sweep, ReadingGivesThirteenWithTheBytesStoredCounted)
{
    for (const char *path : {"/CDROM/DIR/MULTI.BIN", "/CDROM/DIR/INTER.BIN"}) {
        for (bool cached : {false, true}) {
            fake::SweepCase c;
            tagCDFS_FILE *f = nullptr;
            // Declared outside the lambdas because the mounted volume uses this buffer until
            // cleanup unmounts it.
            std::vector<unsigned char> cache(8 * 2048);
            c.setup = [&] {
                ASSERT_EQ(cdfs_mount(&table), 0u);
                if (cached) {
                    ASSERT_EQ(cdfs_enable_cash(cache.data(), cache.size(), 4), 0u);
                }
                ASSERT_EQ(cdfs_fopen(path, &f), 0u);
            };
            c.run = [&] {
                std::vector<uint8_t> data(f->dwSize);
                unsigned long got = 0;
                const unsigned long status = cdfs_fread(f, data.data(), f->dwSize, &got);
                // The byte count must equal the position even when the read fails part way; this
                // holds because setup opens the file anew at position 0. 0xBAD is not in allowed,
                // so a mismatch fails the sweep.
                if (got != f->dwPos)
                    return uint32_t(0xBAD);
                return uint32_t(status);
            };
            c.cleanup = [&] {
                cdfs_fclose(f);
                cdfs_umount();
            };
            c.allowed = {DFS_IO_ERROR};
            EXPECT_SWEEP_OK(fake::fullSweep(drive, heap, c)) << path << " " << cached;
        }
    }
}

TEST_F(Sweep, DirectoryReadingGivesThirteen)
{
    tagCDFS_DIR *d = nullptr;
    EXPECT_SWEEP_OK(fake::fullSweep(drive, heap, listingCase(&d, 65)));
}

} // namespace
