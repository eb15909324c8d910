// Mounting the ISO 9660 side: the descriptor scan of the last session, the
// descriptors kept, refusals of a bad descriptor set, unmount and the cache.
#include <cstring>

#include "iso_fixture.h"

namespace {

using isob::Descriptor;

// Adds nothing to IsoFixture but the suite name. The tests put an image on the fake drive, mount
// it and compare the status with the command log, the global volume record and the heap's live
// blocks.
class Mount : public IsoFixture {};

TEST_F(Mount, ScanStartsAtTheLastSessionStartPlusSixteen)
{
    // The builder and the drive must name the same session start: the image lays its descriptors
    // from 30000 on, and the drive reports 30000 in its TOC reply. The scan then begins at 30000 +
    // 16 = 30016 with the primary and ends at 30017 with the terminator.
    isob::IsoBuilder b;
    b.sessionStart = 30000;
    b.build().load(drive);
    drive.lastSessionStart = 30000;
    ASSERT_EQ(cdfs_mount(&table), 0u);
    EXPECT_EQ(commandLog(), (std::vector<std::string>{"READCAP len=8", "READTOC len=12", read10(30016, 1),
                                                      read10(30017, 1)}));
    ASSERT_NE(g_pVolHandle, nullptr);
    EXPECT_EQ(g_pVolHandle->dwSupplementaryCount, 0u);
    EXPECT_EQ(g_pVolHandle->pSupplementary, nullptr);
    EXPECT_EQ(g_pVolHandle->dwBlockSize, 2048u);
    EXPECT_EQ(std::memcmp(g_pVolHandle->pPrimary, drive.sparse.at(30016).data(), 2048), 0);
}

TEST_F(Mount, SupplementaryDescriptorIsCopiedFromItsSector)
{
    isob::IsoBuilder b;
    b.withJoliet();
    isob::IsoImage img = b.build();
    img.load(drive);
    ASSERT_EQ(cdfs_mount(&table), 0u);
    // Sector 17 shows up twice: the scan runs through to the terminator at 18, then goes back to
    // read the supplementary descriptor for its copy.
    EXPECT_EQ(commandLog(), (std::vector<std::string>{"READCAP len=8", "READTOC len=12", read10(16, 1),
                                                      read10(17, 1), read10(18, 1), read10(17, 1)}));
    ASSERT_EQ(g_pVolHandle->dwSupplementaryCount, 1u);
    EXPECT_EQ(std::memcmp(g_pVolHandle->pSupplementary, img.descriptor(1), 2048), 0);
}

TEST_F(Mount, BootAndPartitionDescriptorsArePassedOverAndOnlyTheFirstPrimaryIsKept)
{
    isob::IsoBuilder b;
    b.descriptors = {Descriptor::Boot, Descriptor::Primary, Descriptor::Partition, Descriptor::Primary,
                     Descriptor::Terminator};
    isob::IsoImage img = b.build();
    // Without this change the two primaries would hold the same bytes, and the comparison below
    // could not tell which one was kept.
    img.descriptor(3)[40] = 'X'; // the second primary's volume identifier differs
    ASSERT_EQ(mount(img), 0u);
    EXPECT_EQ(std::memcmp(g_pVolHandle->pPrimary, img.descriptor(1), 2048), 0);
}

TEST_F(Mount, MoreThanEightSupplementaryDescriptorsKeepTheFirstEight)
{
    isob::IsoBuilder b;
    b.descriptors = {Descriptor::Primary};
    for (int i = 0; i < 8; ++i)
        b.descriptors.push_back(Descriptor::PlainSupplementary);
    b.descriptors.push_back(Descriptor::Joliet); // the ninth: not kept
    b.descriptors.push_back(Descriptor::Terminator);
    isob::IsoImage img = b.build();
    // Marks byte 40 of descriptors 1 to 9 with '1' to '9', so that each copy shows which
    // descriptor it came from.
    for (int i = 1; i <= 9; ++i)
        img.descriptor(size_t(i))[40] = uint8_t('0' + i);
    ASSERT_EQ(mount(img), 0u);
    ASSERT_EQ(g_pVolHandle->dwSupplementaryCount, 8u);
    // The copies lie one after another, 2048 bytes each, in disc order: copy 0 carries '1' and
    // copy 7 carries '8'.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(g_pVolHandle->pSupplementary[i * 2048 + 40], '1' + i) << "copy " << i;
    tagCDFS_PATH_TABLE_ENTRY e;
    EXPECT_EQ(CDFS_FindPathTableEntryW(W("/CDROM").data(), 6, &e), unsigned(DFS_NO_JOLIET));
}

// One byte to overwrite in an otherwise good set. The descriptor index counts from the start of
// the set: 0 is the primary, 1 the Joliet supplementary, 2 the terminator. Byte 0 is the type,
// bytes 1 to 5 the identifier "CD001", byte 6 the version.
struct BadSet {
    const char *what;
    size_t descriptor;
    size_t byte;
    uint8_t value;
};

TEST_F(Mount, BadDescriptorTypeIdentifierOrVersionRefusesTheSet)
{
    const BadSet cases[] = {
        {"type 4", 0, 0, 4},
        {"type 254", 0, 0, 254},
        {"identifier CD002", 0, 5, '2'},
        {"primary of version 2", 0, 6, 2},
        {"supplementary of version 2", 1, 6, 2},
        {"terminator of version 0", 2, 6, 0},
    };
    for (const BadSet &c : cases) {
        isob::IsoBuilder b;
        b.withJoliet();
        isob::IsoImage img = b.build();
        img.descriptor(c.descriptor)[c.byte] = c.value;
        EXPECT_EQ(mount(img), unsigned(DFS_BAD_VOLUME)) << c.what;
        // A refused mount has to look as if none had been tried: no volume record, a cleared table
        // and no block held. The loop relies on this, as it mounts the next case without an
        // unmount.
        EXPECT_EQ(g_pVolHandle, nullptr) << c.what;
        EXPECT_EQ(g_FuncTable.pfnPacketCommand, nullptr) << c.what << ": the table is cleared";
        EXPECT_EQ(heap.liveBlocks(), 0u) << c.what;
    }
}

TEST_F(Mount, SetWithoutPrimaryOrWithoutTerminatorIsRefused)
{
    isob::IsoBuilder b;
    b.descriptors = {Descriptor::Boot, Descriptor::Terminator};
    EXPECT_EQ(mount(b), unsigned(DFS_BAD_VOLUME));

    // The image ends after the primary: the scan reaches the last address.
    b.descriptors = {Descriptor::Primary};
    isob::IsoImage img = b.build();
    // Keeps sectors 0 to 16, so the primary is the last sector of the medium. The expected status
    // is a bad volume and not an I/O error: the scan stops at the reported capacity instead of
    // trying to read sector 17.
    img.bytes.resize(17 * 2048);
    EXPECT_EQ(mount(img), unsigned(DFS_BAD_VOLUME));
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(Mount, FailedReadCapacityLeavesTheScanBoundedByTheTerminatorOnly)
{
    isob::IsoBuilder b;
    b.build().load(drive);
    // 0x25 is READ CAPACITY. The mount goes on without a last address, and the terminator ends the
    // scan.
    drive.failOpcodes = {0x25};
    EXPECT_EQ(cdfs_mount(&table), 0u);
}

TEST_F(Mount, FailedReadTocFailsTheMount)
{
    isob::IsoBuilder b;
    b.build().load(drive);
    // 0x43 is READ TOC. Unlike the capacity, the session start cannot be done without, so the
    // mount fails and clears the function table it had been given.
    drive.failOpcodes = {0x43};
    EXPECT_EQ(cdfs_mount(&table), unsigned(DFS_IO_ERROR));
    EXPECT_EQ(g_FuncTable.pfnMalloc, nullptr);
}

TEST_F(Mount, ScanNeverWrapsPastTheLastAddressableSector)
{
    // Capacity unknown; the session's descriptors are primaries up to sector
    // 0xFFFFFFFF, without a terminator.
    std::vector<uint8_t> primary(2048, 0);
    primary[0] = 1;
    std::memcpy(&primary[1], "CD001", 5);
    primary[6] = 1;
    drive.setSector(0xFFFFFFFEu, primary);
    drive.setSector(0xFFFFFFFFu, primary);
    drive.failOpcodes = {0x25};
    // 0xFFFFFFEE + 16 = 0xFFFFFFFE, the first of the two primaries. After 0xFFFFFFFF a 32-bit
    // address would wrap to sector 0, so the last command logged must be the read of 0xFFFFFFFF.
    drive.lastSessionStart = 0xFFFFFFEEu;
    EXPECT_EQ(cdfs_mount(&table), unsigned(DFS_BAD_VOLUME));
    EXPECT_EQ(commandLog().back(), read10(0xFFFFFFFFu, 1));

    drive.clearLog();
    drive.lastSessionStart = 0xFFFFFFF0u; // session start + 16 lies beyond 32 bits
    EXPECT_EQ(cdfs_mount(&table), unsigned(DFS_BAD_VOLUME));
    // 0xFFFFFFF0 + 16 is 0x100000000, which would be 0 in 32 bits. The mount is refused before it
    // reads a single sector.
    EXPECT_EQ(commandLog(), (std::vector<std::string>{"READCAP len=8 (failed)", "READTOC len=12"}));
}

TEST_F(Mount, NullTableOrMissingEntryIsRefused)
{
    EXPECT_EQ(cdfs_mount(nullptr), unsigned(DFS_NOT_READY));
    for (int missing = 0; missing < 3; ++missing) {
        // Works on a copy, so each pass lacks exactly one entry and the fixture's table stays
        // whole.
        tagCDFS_UDF_CALLBACK_TABLE t = table;
        if (missing == 0)
            t.pfnPacketCommand = nullptr;
        if (missing == 1)
            t.pfnMalloc = nullptr;
        if (missing == 2)
            t.pfnFree = nullptr;
        EXPECT_EQ(cdfs_mount(&t), unsigned(DFS_NOT_READY)) << missing;
    }
    EXPECT_TRUE(drive.commands.empty());
}

TEST_F(Mount, MountingAgainReleasesTheFirstVolumeThroughItsOwnTable)
{
    isob::IsoBuilder b;
    b.withJoliet();
    ASSERT_EQ(mount(b), 0u);
    EXPECT_EQ(heap.liveBlocks(), 3u); // primary, supplementary copies, volume record

    // A second heap makes it visible which free function releases the first volume: its three
    // blocks must go back to the heap they came from, although the new table is already being
    // passed in.
    fake::FakeHeap other;
    tagCDFS_UDF_CALLBACK_TABLE second = drive.table(other.mallocFunction(), other.freeFunction());
    ASSERT_EQ(cdfs_mount(&second), 0u);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(other.liveBlocks(), 3u);
    // The heap is local to this test, so the volume living in it has to be unmounted before it
    // goes out of scope.
    cdfs_umount();
    EXPECT_EQ(other.liveBlocks(), 0u);
    EXPECT_TRUE(other.violations.empty());
}

TEST_F(Mount, UnmountReleasesEverythingAndClearsTheTable)
{
    isob::IsoBuilder b;
    ASSERT_EQ(mount(b), 0u);
    std::vector<unsigned char> cache(64 * 2048);
    ASSERT_EQ(cdfs_enable_cash(cache.data(), cache.size(), 4), 0u);
    EXPECT_EQ(cdfs_umount(), 0u);
    EXPECT_EQ(g_pVolHandle, nullptr);
    EXPECT_EQ(g_pUserCash, nullptr);
    EXPECT_EQ(g_FuncTable.pfnPacketCommand, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    // A second unmount, with nothing mounted, succeeds as well.
    EXPECT_EQ(cdfs_umount(), 0u);
}

TEST_F(Mount, CacheNeedsOneBlockPerSegmentCountedIn64Bits)
{
    std::vector<unsigned char> cache(2097152);
    EXPECT_EQ(cdfs_enable_cash(cache.data(), cache.size(), 4), unsigned(DFS_NOT_READY)) << "nothing mounted";
    isob::IsoBuilder b;
    ASSERT_EQ(mount(b), 0u);
    // 1048576 bytes are 512 blocks of 2048, too few to give each of 600 segments one block.
    EXPECT_EQ(cdfs_enable_cash(cache.data(), 1048576, 600), unsigned(DFS_SIZE_RANGE));
    // 2048 x 0x200001 segments wraps to 2048 in 32 bits.
    EXPECT_EQ(cdfs_enable_cash(cache.data(), 4096, 0x200001ul), unsigned(DFS_SIZE_RANGE));
    EXPECT_EQ(cdfs_enable_cash(cache.data(), 2097152, 600), 0u);
    // 600 segments were asked for and 512 are in use; the 1024 blocks of the buffer then give 1024
    // / 512 = 2 blocks per segment.
    EXPECT_EQ(g_dwSegN, 512u);
    EXPECT_EQ(g_dwUserCashSize, 2u);
    // A null buffer of size 0 turns the cache off and counts as success.
    EXPECT_EQ(cdfs_enable_cash(nullptr, 0, 0), 0u);
    EXPECT_EQ(g_pUserCash, nullptr);
}

} // namespace
