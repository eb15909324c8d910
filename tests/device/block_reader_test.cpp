// The ISO 9660 block reader: exact packet commands with and without the
// caller cache, and the limits it guards.
#include <cstring>

#include <discfs/host.h>

#include "host_fixture.h"

namespace {

// Drives ut_readData against the fake drive and compares both the returned bytes and the exact
// READ (10) commands. The reader keeps its state in globals, so SetUp installs the callback table
// and removes any caller cache before a test, and TearDown undoes both. Without a cache, a partly
// read sector goes through a one-sector buffer marked by g_LastSectorRead, where 0 means empty.
// CachedReader then installs a caller buffer split into segments, and SmallSectorCache repeats
// that with 512-byte sectors to reach the transfer limit. Status 13 is a failed read and 18 an
// unusable argument or setup.
class BlockReader : public HostFixture {
protected:
    explicit BlockReader(uint32_t sectorSize = 2048) : HostFixture(sectorSize) {}
    void SetUp() override
    {
        // 400 sectors make 399 the last valid address, which the capacity and end-of-medium tests
        // count on.
        drive.setImage(patternImage(400 * drive.sectorSize));
        ut_initFunctionTable(&table);
        ut_initCash(nullptr, 0, 0);
        drive.clearLog();
    }
    void TearDown() override
    {
        // The globals outlive the fixture, so the cache pointer and the callbacks are dropped
        // before the drive, the heap and a derived class's cache vector are destroyed.
        ut_initCash(nullptr, 0, 0);
        ut_initFunctionTable(nullptr);
        HostFixture::TearDown();
    }
    // Reads and checks the bytes against the image.
    unsigned long readAndCheck(unsigned long block, unsigned long offset, unsigned long length,
                               unsigned long blockSize = 2048, unsigned long sectorSize = 2048)
    {
        // The extra byte is a guard: it must still hold 0xEE after the read, which shows that the
        // copy stopped at length.
        std::vector<uint8_t> out(length + 1, 0xEE);
        const unsigned long status = ut_readData(out.data(), block, offset, length, blockSize, sectorSize);
        if (status == 0) {
            // The expected position depends on the block size alone, not on the sector size: block
            // 5 of 512 bytes at offset 600 is byte 3160. The image must reach that far, so reads
            // beyond it call ut_readData directly.
            const size_t at = size_t(block) * blockSize + offset;
            EXPECT_EQ(0, std::memcmp(out.data(), drive.image.data() + at, length)) << "bytes at " << at;
            EXPECT_EQ(out[length], 0xEE) << "nothing past the request is written";
        }
        return status;
    }
};

TEST_F(BlockReader, ReadInsideOneSectorIsOneCommandThenBuffered)
{
    ASSERT_EQ(readAndCheck(10, 100, 100), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(10, 1)});
    drive.clearLog();
    ASSERT_EQ(readAndCheck(10, 1000, 200), 0u);
    EXPECT_TRUE(drive.commands.empty()) << "sector 10 is held in the one-sector buffer";
}

TEST_F(BlockReader, PartialReadOfSectorZeroIsNeverServedFromTheBuffer)
{
    // Sector 0 cannot be told from an empty buffer, because g_LastSectorRead uses 0 for both. The
    // second read therefore has to go to the drive again.
    ASSERT_EQ(readAndCheck(0, 10, 10), 0u);
    ASSERT_EQ(readAndCheck(0, 10, 10), 0u);
    EXPECT_EQ(commandLog(), (std::vector<std::string>{read10(0, 1), read10(0, 1)}));
}

TEST_F(BlockReader, HeadWholeSectorsAndTailAreAtMostThreeCommands)
{
    // 4196 is 2 * 2048 + 100: there is no head, two whole sectors go in one command, and sector 22
    // supplies the 100-byte tail.
    ASSERT_EQ(readAndCheck(20, 0, 4196), 0u);
    EXPECT_EQ(commandLog(), (std::vector<std::string>{read10(20, 2), read10(22, 1)}));
    drive.clearLog();
    // The head takes 1948 bytes of sector 30, sector 31 is read whole, and the remaining 300 bytes
    // come from sector 32.
    ASSERT_EQ(readAndCheck(30, 100, 2 * 2048 + 200), 0u);
    EXPECT_EQ(commandLog(), (std::vector<std::string>{read10(30, 1), read10(31, 1), read10(32, 1)}));
    drive.clearLog();
    // The 48 head bytes end exactly at the sector boundary and the rest is three whole sectors, so
    // no tail command follows.
    ASSERT_EQ(readAndCheck(40, 2000, 48 + 3 * 2048), 0u);
    EXPECT_EQ(commandLog(), (std::vector<std::string>{read10(40, 1), read10(41, 3)}));
}

TEST_F(BlockReader, BlockSizeBelowTheSectorSizeAddressesTheRightSector)
{
    // Block 5 of 512 bytes, offset 10: sector 1, offset 522.
    ASSERT_EQ(readAndCheck(5, 10, 16, 512), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(1, 1)});
    // An offset of a whole block or more moves into the block number.
    drive.clearLog();
    ASSERT_EQ(readAndCheck(5, 600, 16, 512), 0u);
    EXPECT_TRUE(drive.commands.empty()) << "block 6 lies in the buffered sector 1";
    // Byte 5 * 512 + 2000 = 4560 is in sector 2 at offset 464, outside the buffered sector 1.
    ASSERT_EQ(readAndCheck(5, 2000, 16, 512), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(2, 1)});
}

TEST_F(BlockReader, BlockSizeThatDoesNotDivideTheSectorIsNormalised)
{
    // Block 1 of 3000 bytes at offset 1500 is byte 4500: sector 2, offset 404.
    ASSERT_EQ(readAndCheck(1, 1500, 10, 3000), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(2, 1)});
}

TEST_F(BlockReader, ByteAddressesAbove4GiBDoNotWrap)
{
    // Block 0x200000 of 4096 bytes is byte 8 GiB: sector 0x400000.
    std::vector<uint8_t> far(2048);
    // The values run from 255 down to 5, so a zeroed or untouched sector would not pass for this
    // one.
    for (size_t i = 0; i < far.size(); ++i)
        far[i] = uint8_t(255 - i % 251);
    drive.setSector(0x400000, far);
    unsigned char out[16];
    ASSERT_EQ(ut_readData(out, 0x200000, 8, 16, 4096, 2048), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(0x400000, 1)});
    EXPECT_EQ(std::memcmp(out, far.data() + 8, 16), 0);
    // Beyond the last addressable sector: a read failure, no command.
    drive.clearLog();
    // 0xFFFFFFFF * 4096 / 2048 is 0x1FFFFFFFE, which does not fit the 32-bit sector address of
    // READ (10). Cutting it to 32 bits would read a wrong sector and report success.
    EXPECT_EQ(ut_readData(out, 0xFFFFFFFF, 0, 16, 4096, 2048), 13u);
    EXPECT_TRUE(drive.commands.empty());
}

TEST_F(BlockReader, UnusableSizesAreRefusedBeforeAnyCommand)
{
    unsigned char out[16];
    EXPECT_EQ(ut_readData(out, 1, 0, 16, 0, 2048), 18u);
    EXPECT_EQ(ut_readData(out, 1, 0, 16, 2048, 0), 18u);
    EXPECT_EQ(ut_readData(out, 1, 0, 16, 2048, 4096), 18u);
    // An empty request and a null destination count as success with nothing to do, unlike the bad
    // sizes above.
    EXPECT_EQ(ut_readData(out, 1, 0, 0, 2048, 2048), 0u);
    EXPECT_EQ(ut_readData(nullptr, 1, 0, 16, 2048, 2048), 0u);
    EXPECT_TRUE(drive.commands.empty());
    ut_initFunctionTable(nullptr);
    EXPECT_EQ(ut_readData(out, 1, 0, 16, 2048, 2048), 18u);
}

TEST_F(BlockReader, FailedReadsReport13AndDropTheBufferedSector)
{
    ASSERT_EQ(readAndCheck(10, 100, 10), 0u);
    drive.failSectors = {11};
    unsigned char out[8192];
    // The buffer held sector 10 before this read. A failed fill may have overwritten it, so the
    // marker must go to 0 or a later read of sector 10 could return wrong bytes.
    EXPECT_EQ(ut_readData(out, 11, 100, 10, 2048, 2048), 13u);
    EXPECT_EQ(g_LastSectorRead, 0u);
    // A failed middle run leaves the one-sector buffer as it is.
    drive.failSectors = {50};
    ASSERT_EQ(readAndCheck(49, 100, 10), 0u);
    // The buffer supplies 1948 bytes of sector 49, then the whole-sector read of 50 fails before
    // the 4-byte tail in 51. Sector 49 in the buffer is still valid.
    EXPECT_EQ(ut_readData(out, 49, 100, 4000, 2048, 2048), 13u);
    EXPECT_EQ(g_LastSectorRead, 49u);
}

TEST_F(BlockReader, RunsLongerThanTheTransferLengthAreSplit)
{
    const uint32_t sectors = 70000;
    // The image has only 400 sectors; the override raises the reported capacity so that the long
    // run is accepted. Only the commands are checked here, not the bytes.
    drive.capacityOverride = sectors + 10;
    std::vector<uint8_t> out(size_t(sectors) * 2048);
    ASSERT_EQ(ut_readData(out.data(), 0, 0, uint32_t(out.size()), 2048, 2048), 0u);
    // The transfer length of READ (10) has 16 bits, so 70000 sectors become 65535 + 4465.
    EXPECT_EQ(commandLog(), (std::vector<std::string>{read10(0, 65535), read10(65535, sectors - 65535)}));
}

TEST_F(BlockReader, UncachedReadFailureSweep)
{
    fake::SweepCase c;
    // A run that fails after its head leaves sector 60 buffered. Without this reset the next run
    // would skip that command, and the failures would no longer fall on the same steps.
    c.setup = [] { g_LastSectorRead = 0; };
    c.run = [&] {
        std::vector<uint8_t> out(5000);
        return uint32_t(ut_readData(out.data(), 60, 100, 5000, 2048, 2048));
    };
    c.allowed = {13};
    EXPECT_SWEEP_OK(fake::failureSweep(drive, heap, fake::Fault::CommandOnce, c));
    EXPECT_SWEEP_OK(fake::failureSweep(drive, heap, fake::Fault::CommandFromThen, c));
}

// ---- With the caller cache ----

class CachedReader : public BlockReader {
protected:
    explicit CachedReader(uint32_t sectorSize = 2048) : BlockReader(sectorSize) {}
    // Installing the cache sends a READ CAPACITY, so the log is cleared last and a test sees just
    // its own reads.
    void enable(unsigned long blocks, unsigned long segments)
    {
        cache.assign(size_t(blocks) * drive.sectorSize, 0);
        ut_initCash(cache.data(), blocks, segments);
        drive.clearLog();
    }
    // The reader works in this memory through a global pointer, so the vector must not be resized
    // or freed while the cache is installed.
    std::vector<uint8_t> cache;
};

TEST_F(CachedReader, InitCashQueriesCapacityAndSplitsTheBlocks)
{
    cache.assign(64 * 2048, 0);
    ut_initCash(cache.data(), 32, 4);
    EXPECT_EQ(commandLog(), std::vector<std::string>{"READCAP len=8"});
    EXPECT_EQ(g_dwSegN, 4u);
    EXPECT_EQ(g_dwUserCashSize, 8u);
    EXPECT_EQ(g_dwLastAddr, 399u);
    EXPECT_EQ(g_LastSectorRead, 0u);
    std::vector<uint8_t> big(4096 * 2048);
    // The segment count is capped at 512, and the segment size follows from the capped count: 4096
    // / 512 = 8, not 4096 / 600 = 6.
    ut_initCash(big.data(), 4096, 600);
    EXPECT_EQ(g_dwSegN, 512u);
    EXPECT_EQ(g_dwUserCashSize, 4096u / 512);
    // A null buffer turns the cache off whatever the counts are, and the last address becomes
    // 0xFFFFFFFF. It also releases big, which is gone before TearDown runs.
    ut_initCash(nullptr, 4096, 600);
    EXPECT_EQ(g_pUserCash, nullptr);
    EXPECT_EQ(g_dwLastAddr, 0xFFFFFFFFu);
}

TEST_F(CachedReader, RoundRobinReplacementInFillOrder)
{
    enable(32, 4); // N = 4 segments of K = 8 sectors
    ASSERT_EQ(readAndCheck(100, 0, 32 * 2048), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(100, 32)}) << "all four segments in one command";

    drive.clearLog();
    ASSERT_EQ(readAndCheck(132, 0, 8 * 2048), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(132, 8)}) << "replaces segment 0";

    drive.clearLog();
    // This hit does not move the ring position: the next miss still refills segment 1, although it
    // was just used. Replacement follows fill order, not last use.
    ASSERT_EQ(readAndCheck(108, 0, 2048), 0u);
    EXPECT_TRUE(drive.commands.empty()) << "sector 108 is in segment 1";
    ASSERT_EQ(readAndCheck(135, 7, 100), 0u);
    EXPECT_TRUE(drive.commands.empty()) << "sector 135 is in the refilled segment 0";

    // Sector 100 was in segment 0: a miss that refills segment 1 (the ring
    // position), a full segment from sector 100 on.
    ASSERT_EQ(readAndCheck(100, 50, 10), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(100, 8)});
    drive.clearLog();
    ASSERT_EQ(readAndCheck(110, 0, 10), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(110, 8)}) << "segment 1 no longer holds 108-115";
}

TEST_F(CachedReader, AHitContinuesIntoTheNextSegment)
{
    enable(32, 4);
    ASSERT_EQ(readAndCheck(100, 0, 16 * 2048), 0u);
    drive.clearLog();
    // Sectors 104..111 span segments 0 and 1, both held.
    ASSERT_EQ(readAndCheck(104, 30, 8 * 2048), 0u);
    EXPECT_TRUE(drive.commands.empty());
}

TEST_F(CachedReader, LastSegmentIsShortenedAtTheEndOfTheMedium)
{
    enable(32, 4);
    // Sectors 396..399 remain: one shortened read, used once and not kept.
    ASSERT_EQ(readAndCheck(396, 0, 3 * 2048), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(396, 4)});
    drive.clearLog();
    // Asking for sector 396 again costs the same command, which shows that the shortened segment
    // was not kept.
    ASSERT_EQ(readAndCheck(396, 0, 100), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(396, 4)});
    drive.clearLog();
    unsigned char out[3 * 2048];
    EXPECT_EQ(ut_readData(out, 398, 0, 3 * 2048, 2048, 2048), 13u) << "the request runs past sector 399";
    EXPECT_TRUE(drive.commands.empty());
}

TEST_F(CachedReader, OffsetOfAWholeBlockIsRefused)
{
    enable(32, 4);
    unsigned char out[16];
    // With a cache the offset must be below the block size; the uncached path instead carries a
    // larger offset into the block number.
    EXPECT_EQ(ut_readData(out, 10, 2048, 16, 2048, 2048), 18u);
}

TEST_F(CachedReader, FailedSegmentReadClearsItsEntries)
{
    enable(32, 4);
    drive.failSectors = {110};
    std::vector<uint8_t> out(32 * 2048);
    // One command covers all four segments, so the failure at 110 also voids the segment for
    // 100..107. Keeping its entry would serve sector 100 from memory that was never properly
    // filled.
    EXPECT_EQ(ut_readData(out.data(), 100, 0, 32 * 2048, 2048, 2048), 13u);
    drive.failSectors.clear();
    drive.clearLog();
    ASSERT_EQ(readAndCheck(100, 0, 2048), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{read10(100, 8)});
}

TEST_F(CachedReader, CachedReadFailureSweep)
{
    fake::SweepCase c;
    // Installing the cache afresh keeps sectors held from the previous run from hiding commands.
    c.setup = [&] { enable(32, 4); };
    c.run = [&] {
        std::vector<uint8_t> out(40 * 2048);
        // Offset 300 plus 39 sectors touches 100..139. These 40 sectors exceed the 32 the cache
        // holds, so a run needs more than one command and reuses a segment.
        return uint32_t(ut_readData(out.data(), 100, 300, 39 * 2048, 2048, 2048));
    };
    c.allowed = {13};
    EXPECT_SWEEP_OK(fake::failureSweep(drive, heap, fake::Fault::CommandOnce, c));
    EXPECT_SWEEP_OK(fake::failureSweep(drive, heap, fake::Fault::CommandFromThen, c));
}

class SmallSectorCache : public CachedReader {
protected:
    SmallSectorCache() : CachedReader(512) {}
    // Replaces the inherited SetUp rather than extending it, because the 400-sector image is too
    // small for segments of 20000 sectors.
    void SetUp() override
    {
        drive.setImage(patternImage(size_t(90000) * 512));
        ut_initFunctionTable(&table);
        drive.clearLog();
    }
};

TEST_F(SmallSectorCache, SegmentRunsStayWithinTheTransferLength)
{
    enable(80000, 4); // K = 20000: at most 3 segments per command
    ASSERT_EQ(g_dwUserCashSize, 20000u);
    // Four segments would be 80000 sectors, above the 65535 limit, and 65535 / 20000 allows three.
    // Hence 60000 sectors from 1 and 20000 from 60001.
    ASSERT_EQ(readAndCheck(1, 0, 80000u * 512, 512, 512), 0u);
    EXPECT_EQ(commandLog(), (std::vector<std::string>{read10(1, 60000, 512), read10(60001, 20000, 512)}));
    ut_initCash(cache.data(), 80000, 1);
    EXPECT_EQ(g_dwUserCashSize, 65535u) << "one segment is one Read (10)";
}

} // namespace
