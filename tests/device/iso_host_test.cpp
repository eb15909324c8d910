// The ISO 9660 side's host services: table copy, media queries, offset-byte
// allocation.
#include <cstdint>
#include <cstring>

#include <discfs/host.h>

#include "host_fixture.h"

namespace {

// Checks the services the ISO 9660 side builds on the host's callbacks: the table copy, the media
// queries and the aligned allocator. SetUp copies the fixture's table into g_FuncTable, and from
// then on each service goes through that global until a null table clears it. Media queries also
// touch the one-sector buffer shared with the block reader, so some tests watch g_LastSectorRead
// and g_Buffer32.
class IsoHost : public HostFixture {
protected:
    void SetUp() override
    {
        drive.setImage(std::vector<uint8_t>(100 * 2048));
        drive.lastSessionStart = 30000;
        ut_initFunctionTable(&table);
    }
    void TearDown() override
    {
        ut_initFunctionTable(nullptr);
        HostFixture::TearDown();
    }
};

TEST_F(IsoHost, InitFunctionTableCopiesAndNullClears)
{
    EXPECT_EQ(g_FuncTable.pfnPacketCommand, table.pfnPacketCommand);
    EXPECT_EQ(g_FuncTable.pfnFree, table.pfnFree);
    ut_initFunctionTable(nullptr);
    const unsigned char zero[12] = {};
    EXPECT_EQ(std::memcmp(&g_FuncTable, zero, 12), 0);
}

TEST_F(IsoHost, MediaInfoAsksOnlyForWhatIsWanted)
{
    unsigned long start = 0, last = 0, block = 0;
    // A null output pointer means the value is not wanted. The start address needs READ TOC; the
    // last address and the block length share one READ CAPACITY.
    ASSERT_EQ(ut_getMediaInfo(nullptr, nullptr, &start), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{"READTOC len=12"});
    EXPECT_EQ(start, 30000u);

    drive.clearLog();
    ASSERT_EQ(ut_getMediaInfo(nullptr, &last, nullptr), 0u);
    EXPECT_EQ(commandLog(), std::vector<std::string>{"READCAP len=8"});
    EXPECT_EQ(last, 99u);

    drive.clearLog();
    // 512 differs from the 2048 reported when the capacity is unknown, so the check proves that
    // the drive's value came through.
    drive.blockLengthOverride = 512;
    ASSERT_EQ(ut_getMediaInfo(&block, &last, &start), 0u);
    EXPECT_EQ(commandLog(), (std::vector<std::string>{"READCAP len=8", "READTOC len=12"}));
    EXPECT_EQ(block, 512u);

    drive.clearLog();
    ASSERT_EQ(ut_getMediaInfo(nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(drive.commands.empty());
}

TEST_F(IsoHost, FailingReadCapacityReportsUnknownCapacity)
{
    // 0x25 is READ CAPACITY (10). Its failure is not an error to the caller: the status stays 0
    // and the outputs get fallback values.
    drive.failOpcodes = {0x25};
    unsigned long last = 0, block = 0;
    EXPECT_EQ(ut_getMediaInfo(&block, &last, nullptr), 0u);
    EXPECT_EQ(last, 0xFFFFFFFFu);
    EXPECT_EQ(block, 2048u);
}

TEST_F(IsoHost, FailingTocIsAnErrorAndEmptiesTheBuffer)
{
    drive.failOpcodes = {0x43};
    // Nonzero filler and a nonzero marker make the clearing visible. Both must be reset together,
    // or the marker would vouch for a sector the buffer no longer holds.
    std::memset(g_Buffer32, 0x5A, sizeof g_Buffer32);
    g_LastSectorRead = 7;
    unsigned long start = 1234;
    EXPECT_EQ(ut_getMediaInfo(nullptr, nullptr, &start), 13u);
    // On failure the caller's variable keeps its old value.
    EXPECT_EQ(start, 1234u);
    EXPECT_EQ(g_LastSectorRead, 0u);
    for (unsigned char b : g_Buffer32)
        ASSERT_EQ(b, 0);
}

TEST_F(IsoHost, MediaInfoWithoutPacketFunctionIs18AndDropsTheBufferedSector)
{
    ut_initFunctionTable(nullptr);
    g_LastSectorRead = 5;
    unsigned long last;
    EXPECT_EQ(ut_getMediaInfo(nullptr, &last, nullptr), 18u);
    // The marker is reset even though no command could be sent.
    EXPECT_EQ(g_LastSectorRead, 0u);
}

// The result is the host address moved up to the next multiple of 4, with the distance stored in
// the byte before it so that ut_free can find the host block again. An already aligned address
// moves by 4, not 0, because that byte needs room. At modulo 1 the distance is 3. The distance
// never exceeds 4, so 10 bytes cost 14.
TEST_F(IsoHost, MallocHandsOutAlignedBlocksWithTheOffsetByte)
{
    struct Case {
        int modulo;
        unsigned distance;
    } cases[] = {{0, 4}, {1, 3}, {2, 2}, {3, 1}};
    for (const Case &c : cases) {
        heap.addressModulo4 = c.modulo;
        unsigned char *p = static_cast<unsigned char *>(ut_malloc(10));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
        EXPECT_EQ(p[-1], c.distance) << "host block at address modulo 4 = " << c.modulo;
        EXPECT_EQ(heap.liveSizes(), std::vector<uint32_t>{14});
        ut_free(p);
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

TEST_F(IsoHost, MallocRefusesSizesThatWrapWithTheOffsetByte)
{
    // With 4 bytes added, 0xFFFFFFFF wraps to 3 in 32 bits and 0xFFFFFFFC, the smallest size that
    // wraps, to 0.
    for (unsigned long n : {0xFFFFFFFFul, 0xFFFFFFFCul}) {
        EXPECT_EQ(ut_malloc(n), nullptr);
    }
    EXPECT_EQ(heap.allocations(), 0u) << "the host is never asked for a wrapped size";
    // Zero bytes still give a real block, since the host is asked for the 4 extra bytes.
    void *p = ut_malloc(0);
    EXPECT_NE(p, nullptr);
    ut_free(p);
}

TEST_F(IsoHost, FreeIgnoresNullAndAClearedTable)
{
    ut_free(nullptr);
    void *p = ut_malloc(32);
    ut_initFunctionTable(nullptr);
    ut_free(p); // no longer reaches the host
    EXPECT_EQ(heap.liveBlocks(), 1u);
    EXPECT_EQ(ut_malloc(8), nullptr) << "no allocation without pfnMalloc";
    ut_initFunctionTable(&table);
    // The earlier ut_free left the block and its offset byte untouched, so the same pointer can
    // still be released once the table is back.
    ut_free(p);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(IsoHost, MallocFailureSweep)
{
    void *held = nullptr;
    fake::SweepCase c;
    c.run = [&] {
        held = ut_malloc(100);
        return held ? 0u : 14u;
    };
    c.cleanup = [&] {
        ut_free(held);
        // Without the reset, a later cleanup could free the same block twice.
        held = nullptr;
    };
    c.allowed = {14};
    EXPECT_SWEEP_OK(fake::failureSweep(drive, heap, fake::Fault::AllocationOnce, c));
    EXPECT_SWEEP_OK(fake::failureSweep(drive, heap, fake::Fault::AllocationFromThen, c));
}

} // namespace
