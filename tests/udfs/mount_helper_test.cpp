// CUdfsHelper: the disc-structure cache and its read-ahead, the sector and
// extent readers, the media queries and their replies, the heap service.
#include <cstring>

#include "host_fixture.h"

#include <discfs/udfs.h>

namespace {

using Log = std::vector<std::string>;

// The drive holds 1000 patterned sectors, 0 to 999, and sector() returns the bytes a read of them
// must give. The tests mostly check the command log as well, since it shows whether data came from
// the cache or the drive.
class UdfHelper : public HostFixture {
protected:
    void SetUp() override { drive.setImage(patternImage(1000 * 2048)); }
    void TearDown() override
    {
        // The helper goes first, because its blocks would otherwise still count as live.
        helper.reset();
        EXPECT_EQ(heap.liveBlocks(), 0u);
        HostFixture::TearDown();
    }
    CUdfsHelper &make()
    {
        helper.reset(new CUdfsHelper(&table));
        // Leaves only the commands of the test's own calls in the log.
        drive.clearLog();
        return *helper;
    }
    std::vector<uint8_t> sector(uint32_t s, uint32_t n = 1, uint32_t size = 2048) const
    {
        return std::vector<uint8_t>(drive.image.begin() + size_t(s) * size, drive.image.begin() + size_t(s + n) * size);
    }
    std::unique_ptr<CUdfsHelper> helper;
};

TEST_F(UdfHelper, ConstructionCopiesTheTableAndSetsUpTheDefaultCache)
{
    CUdfsHelper &h = make();
    EXPECT_EQ(h.m_Callbacks.pfnPacketCommand, table.pfnPacketCommand);
    EXPECT_NE(h.m_pBuffer, nullptr);
    EXPECT_NE(h.m_pDefaultCache, nullptr);
    EXPECT_EQ(h.m_pCache, h.m_pDefaultCache);
    EXPECT_EQ(h.m_dwSlotCount, 32u);
    EXPECT_EQ(h.m_dwReadAhead, 24u);
    // The last address is unknown until GetMediaInfo() stores it; tests that need read-ahead set
    // it by hand.
    EXPECT_EQ(h.m_dwLastAddr, 0xFFFFFFFFu);
    EXPECT_EQ(h.m_dwCacheEnabled, 0u);
    // One block for the buffer and one for the default cache.
    EXPECT_EQ(heap.liveBlocks(), 2u);
    EXPECT_TRUE(drive.commands.empty());
}

TEST_F(UdfHelper, AMissReadsTheSectorAndTheNext24IntoTheFollowingSlotsInOneCommand)
{
    CUdfsHelper &h = make();
    // Read-ahead from 300 needs 300 + 24 to lie below the last address.
    h.m_dwLastAddr = 999;
    h.EnableInternalCache(1);
    std::vector<uint8_t> buf(2048);
    ASSERT_EQ(h.ReadData(buf.data(), 300, 0, 2048, 2048), 0u);
    EXPECT_EQ(buf, sector(300));
    EXPECT_EQ(commandLog(), (Log{read10(300, 1), read10(301, 24)}));
    // In a slot, the first value marks it as valid and the second is the sector it holds.
    EXPECT_EQ(h.m_aSlots[0][1], 300u);
    for (unsigned i = 1; i <= 24; ++i) {
        EXPECT_EQ(h.m_aSlots[i][0], 1u);
        EXPECT_EQ(h.m_aSlots[i][1], 300u + i);
    }
    // The next slot moves on by one and not by 25, so the next miss reuses slot 1, the first one
    // filled by read-ahead.
    EXPECT_EQ(h.m_dwNextSlot, 1u);

    drive.clearLog();
    std::vector<uint8_t> part(100);
    // Sector 310 was read ahead into slot 10, so this partial read from byte 5 needs no command.
    ASSERT_EQ(h.ReadData(part.data(), 310, 5, 100, 2048), 0u);
    EXPECT_TRUE(drive.commands.empty());
    EXPECT_EQ(0, std::memcmp(part.data(), sector(310).data() + 5, 100));
}

TEST_F(UdfHelper, AMissWithFewSlotsLeftReadsAheadOnlyIntoThem)
{
    CUdfsHelper &h = make();
    std::vector<uint8_t> cache(30 * 2048);
    ASSERT_EQ(h.InitDiscStructureCache(cache.data(), cache.size(), 24), 0u);
    // Marks the 30 slots as holding other sectors, so the two replaced below can be told apart.
    for (unsigned i = 0; i < 30; ++i) {
        h.m_aSlots[i][0] = 1;
        h.m_aSlots[i][1] = 10 + i;
    }
    // Sector 500 takes slot 28, which leaves only slot 29: one sector is read ahead instead of 24.
    h.m_dwNextSlot = 28;
    h.m_dwLastAddr = 999;
    std::vector<uint8_t> src = sector(500);
    h.CacheSector(src.data(), 500, 2048);
    EXPECT_EQ(commandLog(), Log{read10(501, 1)});
    EXPECT_EQ(h.m_aSlots[28][1], 500u);
    EXPECT_EQ(h.m_aSlots[29][1], 501u);
    EXPECT_EQ(h.m_dwNextSlot, 29u);
    EXPECT_EQ(0, std::memcmp(cache.data() + 29 * 2048, sector(501).data(), 2048));
}

TEST_F(UdfHelper, ASectorNearTheEndIsStoredWithoutReadAhead)
{
    CUdfsHelper &h = make();
    h.m_dwLastAddr = 324; // 300 + 24 is not below it
    std::vector<uint8_t> src = sector(300);
    h.CacheSector(src.data(), 300, 2048);
    EXPECT_TRUE(drive.commands.empty());
    EXPECT_EQ(h.m_aSlots[0][1], 300u);
    EXPECT_EQ(h.m_aSlots[1][0], 0u);
}

TEST_F(UdfHelper, AFailedReadAheadLeavesItsSlotsInvalid)
{
    CUdfsHelper &h = make();
    h.m_dwLastAddr = 999;
    h.EnableInternalCache(1);
    // The first command reads the wanted sector and the second is the read-ahead. Its failure is
    // not passed on, since the caller's data has already arrived.
    drive.failNth = 2;
    std::vector<uint8_t> buf(2048);
    ASSERT_EQ(h.ReadData(buf.data(), 300, 0, 2048, 2048), 0u);
    EXPECT_EQ(h.m_aSlots[0][0], 1u);
    EXPECT_EQ(h.m_aSlots[1][0], 0u);
}

TEST_F(UdfHelper, CacheSizesAreBoundedAndTheCallerCacheIsRefused)
{
    CUdfsHelper &h = make();
    std::vector<uint8_t> mem(1000);
    // A refused size changes nothing: the default cache stays in force.
    EXPECT_EQ(h.InitDiscStructureCache(mem.data(), 0x100000, 4), 21u);
    EXPECT_EQ(h.m_pCache, h.m_pDefaultCache);
    // 1000 bytes hold no 2048-byte slot. The call succeeds with 0 slots, after which the cache
    // cannot be enabled and reads go straight to the drive.
    EXPECT_EQ(h.InitDiscStructureCache(mem.data(), 1000, 4), 0u);
    EXPECT_EQ(h.m_dwSlotCount, 0u);
    h.EnableInternalCache(1);
    EXPECT_EQ(h.m_dwCacheEnabled, 0u);
    std::vector<uint8_t> buf(2048);
    EXPECT_EQ(h.ReadData(buf.data(), 300, 0, 2048, 2048), 0u);
    EXPECT_EQ(commandLog(), Log{read10(300, 1)});
    EXPECT_EQ(h.SectorCached(buf.data(), 300, 2048), -1);
    // A null cache brings back the default one with its 32 slots.
    EXPECT_EQ(h.InitDiscStructureCache(nullptr, 0, 0), 0u);
    EXPECT_EQ(h.m_dwSlotCount, 32u);
    EXPECT_EQ(h.InitCash(mem.data(), 1, 1), 18u);
    EXPECT_EQ(h.InitCash(nullptr, 0, 0), 18u);
}

TEST_F(UdfHelper, TheExtentReaderSkipsWholeExtentsAndCutsShortRequests)
{
    CUdfsHelper &h = make();
    tagExtentAd ext[2] = {{4096, 10}, {8192, 100}};
    std::vector<uint8_t> buf(3000);
    // Offset 5000 skips the 4096 bytes of the first extent and starts 904 bytes into the second.
    // The request ends at 904 + 3000 = 3904, inside sector 101, so both sectors are read in part,
    // one command each.
    ASSERT_EQ(h.ReadData(buf.data(), ext, 2, 5000, 3000, 2048), 0u);
    EXPECT_EQ(commandLog(), (Log{read10(100, 1), read10(101, 1)}));
    EXPECT_EQ(0, std::memcmp(buf.data(), sector(100, 2).data() + 904, 3000));

    drive.clearLog();
    std::vector<uint8_t> all(20000, 0xAA);
    // The extents hold 4096 + 8192 = 12288 bytes. A longer request succeeds but is cut there, and
    // the 0xAA fill shows that the byte behind it stays untouched.
    ASSERT_EQ(h.ReadData(all.data(), ext, 2, 0, 20000, 2048), 0u);
    EXPECT_EQ(commandLog(), (Log{read10(10, 2), read10(100, 4)}));
    EXPECT_EQ(all[12288], 0xAA);
    // An offset right at the end of the extents succeeds without any data.
    EXPECT_EQ(h.ReadData(all.data(), ext, 2, 12288, 10, 2048), 0u);
    EXPECT_EQ(h.ReadData(all.data(), nullptr, 2, 0, 10, 2048), 18u);
}

TEST_F(UdfHelper, OffsetsOfASectorOrMoreMoveWholeSectors)
{
    CUdfsHelper &h = make();
    std::vector<uint8_t> buf(10);
    // The offset is two sectors and 7 bytes, so sector 42 is read and copied from byte 7.
    ASSERT_EQ(h.ReadLBs(buf.data(), 40, 2 * 2048 + 7, 10, 2048), 0u);
    EXPECT_EQ(commandLog(), Log{read10(42, 1)});
    EXPECT_EQ(0, std::memcmp(buf.data(), sector(42).data() + 7, 10));
}

TEST_F(UdfHelper, RunsAbove65535SectorsAreSplit)
{
    drive.sectorSize = 512;
    drive.image.clear();
    // Only the commands matter here, so the drive reports a capacity without holding an image that
    // large.
    drive.capacityOverride = 80000;
    CUdfsHelper &h = make();
    std::vector<uint8_t> buf(size_t(70000) * 512);
    ASSERT_EQ(h.ReadLBs(buf.data(), 0, 0, 70000 * 512, 512), 0u);
    // READ(10) has a 16-bit transfer length, so 70000 sectors become 65535 + 4465.
    EXPECT_EQ(commandLog(), (Log{read10(0, 65535, 512), read10(65535, 4465, 512)}));
}

TEST_F(UdfHelper, OtherSectorSizesBypassTheCache)
{
    for (uint32_t size : {512u, 4096u}) {
        drive.sectorSize = size;
        CUdfsHelper &h = make();
        h.m_dwLastAddr = 100;
        h.EnableInternalCache(1);
        // One whole sector plus 10 bytes, so both a full and a partial sector are read at each
        // size.
        std::vector<uint8_t> buf(size + 10);
        ASSERT_EQ(h.ReadLBs(buf.data(), 20, 0, size + 10, size), 0u);
        EXPECT_EQ(commandLog(), (Log{read10(20, 1, size), read10(21, 1, size)})) << size;
        EXPECT_EQ(0, std::memcmp(buf.data(), sector(20, 2, size).data(), size + 10));
        // The cache was enabled, yet no slot is taken for a sector size other than 2048.
        EXPECT_EQ(h.m_aSlots[0][0], 0u);
    }
    EXPECT_EQ(make().ReadLBs(std::vector<uint8_t>(16).data(), 0, 0, 16, 8192), 18u);
}

TEST_F(UdfHelper, MallocRefusesSizesThatWrap)
{
    CUdfsHelper &h = make();
    const uint64_t before = heap.allocations();
    // Adding 3 to this size already gives 0 in 32 bits. It is turned down before the heap is
    // asked, which the unchanged allocation count shows.
    EXPECT_EQ(h.Malloc(0xFFFFFFFDul), nullptr);
    EXPECT_EQ(heap.allocations(), before);
    void *p = h.Malloc(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
    h.Free(p);
    h.Free(nullptr);
}

TEST_F(UdfHelper, MediaInfoStoresTheLastAddressAndToleratesAFailedReadCapacity)
{
    CUdfsHelper &h = make();
    unsigned long block = 0, last = 0, start = 0;
    // Set to a value other than 0 so that its reset by the query can be seen.
    h.m_dwBufferedSector = 5;
    ASSERT_EQ(h.GetMediaInfo(&block, &last, nullptr), 0u);
    EXPECT_EQ(commandLog(), Log{"READCAP len=8"});
    EXPECT_EQ(block, 2048u);
    EXPECT_EQ(last, 999u);
    EXPECT_EQ(h.m_dwLastAddr, 999u);
    EXPECT_EQ(h.m_dwBufferedSector, 0u);

    // With READ CAPACITY failing, the call still succeeds and reports 2048-byte blocks and an
    // unknown end, while the address stored earlier is kept.
    drive.failOpcodes = {0x25};
    ASSERT_EQ(h.GetMediaInfo(&block, &last, &start), 0u);
    EXPECT_EQ(block, 2048u);
    EXPECT_EQ(last, 0xFFFFFFFFu);
    EXPECT_EQ(h.m_dwLastAddr, 999u);
    // Asking for the start address needs the table of contents, and a failure there does fail the
    // call.
    drive.failOpcodes = {0x43};
    EXPECT_EQ(h.GetMediaInfo(nullptr, nullptr, &start), 13u);
}

TEST_F(UdfHelper, LastSectorRecordedAsksDiscThenTrackInformationTwiceEach)
{
    CUdfsHelper &h = make();
    // 0x0102 is track 258, so both the high and the low byte of the track number must be used.
    drive.lastTrack = 0x0102;
    drive.lastRecorded = 777;
    unsigned long s = 0;
    ASSERT_EQ(h.GetLastSectorRecorded(&s), 0u);
    EXPECT_EQ(s, 777u);
    // For each kind of information, a 2-byte request fetches the announced length and a second one
    // the reply itself.
    EXPECT_EQ(commandLog(), (Log{"DISCINFO alloc=2", "DISCINFO alloc=32", "TRACKINFO track=258 alloc=2",
                                 "TRACKINFO track=258 alloc=34"}));
    EXPECT_EQ(h.GetLastSectorRecorded(nullptr), 0u);
}

TEST_F(UdfHelper, RepliesAreCutToTheBufferAndShortOnesRefused)
{
    CUdfsHelper &h = make();
    unsigned long s = 0;
    drive.discInfoReply.assign(4096, 0);
    drive.discInfoReply[0] = 0x10; // announces 4096 bytes
    drive.discInfoReply[6] = 1;
    ASSERT_EQ(h.GetLastSectorRecorded(&s), 0u);
    // The second request asks for 2048 bytes although 4096 are announced.
    EXPECT_EQ(drive.commands[1].allocation, 2048u);

    drive.discInfoReply.assign(34, 0);
    drive.discInfoReply[1] = 10; // ends before byte 11
    drive.clearLog();
    EXPECT_EQ(h.GetLastSectorRecorded(&s), 13u);
    // The announced length alone settles it, so the second request is not sent.
    EXPECT_EQ(commandLog(), Log{"DISCINFO alloc=2"});

    drive.discInfoReply.clear();
    drive.trackInfoReply[1] = std::vector<uint8_t>(36, 0);
    drive.trackInfoReply[1][1] = 20; // ends before bytes 28-31
    EXPECT_EQ(h.GetLastSectorRecorded(&s), 13u);
    drive.trackInfoReply.clear();
    drive.failOpcodes = {0x52};
    EXPECT_EQ(h.GetLastSectorRecorded(&s), 13u);
}

TEST_F(UdfHelper, AHelperWithoutItsBufferAnswers14)
{
    // The buffer is the helper's first allocation, so failing that one leaves m_pBuffer null. It
    // must be arranged before make().
    heap.failNth = 1;
    CUdfsHelper &h = make();
    EXPECT_EQ(h.m_pBuffer, nullptr);
    unsigned long v = 0;
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(h.GetMediaInfo(&v, &v, nullptr), 14u);
    EXPECT_EQ(h.GetLastSectorRecorded(&v), 14u);
    EXPECT_EQ(h.ReadLBs(buf.data(), 1, 0, 16, 2048), 14u);
    EXPECT_TRUE(drive.commands.empty());
}

TEST_F(UdfHelper, WithoutAPacketCommandTheDeviceCallsAnswer18)
{
    // The helper copies the table when it is constructed, so the entry is cleared before make().
    table.pfnPacketCommand = nullptr;
    CUdfsHelper &h = make();
    unsigned long v = 0;
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(h.GetMediaInfo(&v, &v, nullptr), 18u);
    EXPECT_EQ(h.GetLastSectorRecorded(&v), 18u);
    EXPECT_EQ(h.ReadLBs(buf.data(), 1, 0, 16, 2048), 18u);
}

TEST_F(UdfHelper, DestructionReleasesItsOwnBlocksOnly)
{
    std::vector<uint8_t> mine(4096);
    {
        CUdfsHelper h(&table);
        h.InitDiscStructureCache(mine.data(), mine.size(), 1);
        // The default cache is kept while the caller's memory is in use, so the helper still owns
        // two blocks.
        EXPECT_EQ(heap.liveBlocks(), 2u);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

} // namespace
