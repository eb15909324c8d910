// File entries through the ICB hierarchy: strategy 4096 extents, Indirect and
// Terminal Entries, descriptors longer than a block, and the bounds on
// Indirect Entry chains and on entry sizes.
#include "udfs/files_fixture.h"

namespace {

using udft::fileFid;
using udft::parentFid;

class FileEntries : public UdfFiles {
protected:
    // A root directory naming one file "F" whose ICB is `icbBlocks` blocks at `icb`.
    void rootWith(udft::TreeBuilder &t, uint32_t icb, uint32_t icbBlocks)
    {
        udft::Fid f = fileFid("F", icb);
        f.icbLength = icbBlocks * t.L();
        udft::Fid zeroLength = fileFid("Z", icb);
        zeroLength.icbLength = 0;
        t.root(t.directory({parentFid(0), f, zeroLength}));
    }
    udfb::EntryShape embedded(const Bytes &data)
    {
        udfb::EntryShape s;
        s.adType = 3;
        s.descriptors = data;
        s.informationLength = data.size();
        s.strategy = 4096;
        return s;
    }
    unsigned long openF(Bytes *content = nullptr)
    {
        Bytes got;
        const unsigned long status = slurp("/CDROM/F", got);
        if (content)
            *content = got;
        return status;
    }
};

TEST_F(FileEntries, TheNewerOfTwoEntriesInAStrategy4096ExtentIsInForce)
{
    udft::TreeBuilder t(options());
    const uint32_t icb = t.reserve(3);
    t.entry(embedded(pattern(50, 1)), icb);
    t.entry(embedded(pattern(60, 2)), icb + 1);
    rootWith(t, icb, 3); // the third block is unrecorded and fails its tag check
    mountOrFail(t);
    Bytes got;
    ASSERT_EQ(openF(&got), 0u);
    EXPECT_EQ(got, pattern(60, 2));
}

TEST_F(FileEntries, IndirectEntriesLeadToTheExtentTheyName)
{
    for (bool inLastBlock : {false, true}) {
        udft::TreeBuilder t(options());
        // A one-block ICB holds its Indirect Entry in its last block; in a
        // two-block one it is followed by an unrecorded block.
        const uint32_t target = t.entry(embedded(pattern(70, 3)));
        const uint32_t blocks = inLastBlock ? 1 : 2;
        const uint32_t icb = t.reserve(blocks);
        t.indirect(target, t.L(), icb);
        rootWith(t, icb, blocks);
        mountOrFail(t);
        Bytes got;
        ASSERT_EQ(openF(&got), 0u) << inLastBlock;
        EXPECT_EQ(got, pattern(70, 3));
        udfs_umount_ex(vol);
    }
}

TEST_F(FileEntries, IcbsWithoutADirectEntryGive18)
{
    udft::TreeBuilder t(options());
    const uint32_t icb = t.reserve(2);
    t.terminal(icb);
    t.entry(embedded(pattern(10, 4)), icb + 1);
    rootWith(t, icb, 2);
    image = t.build();
    ASSERT_EQ(mount(image), 0u);
    EXPECT_EQ(openF(), 18u) << "a Terminal Entry first ends the walk";
    Bytes got;
    EXPECT_EQ(slurp("/CDROM/Z", got), 18u) << "an ICB of length 0";
    EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
}

TEST_F(FileEntries, AnEntryWhoseCrcCoversMoreThanABlockIsReadWhole)
{
    udft::TreeBuilder t(options());
    const Bytes data = pattern(1900, 5); // 216 + 1900 bytes: past one block
    const uint32_t icb = t.reserve(2);
    Bytes e = udfb::fileEntry(embedded(data), icb, t.tagVersion());
    ASSERT_GT(e.size(), t.L());
    t.write(icb, e);
    rootWith(t, icb, 2);
    mountOrFail(t);
    Bytes got;
    ASSERT_EQ(openF(&got), 0u);
    EXPECT_EQ(got, data);
}

TEST_F(FileEntries, AnIndirectEntryNamingItsOwnExtentEndsWithinTheBudget)
{
    // In the last block: followed as a loop until the budget of Indirect
    // Entries is spent. Elsewhere: nested walks, cut at the nesting depth.
    for (uint32_t blocks : {1u, 2u}) {
        udft::TreeBuilder t(options());
        const uint32_t icb = t.reserve(blocks);
        t.indirect(icb, blocks * t.L(), icb);
        rootWith(t, icb, blocks);
        mountOrFail(t);
        drive.clearLog();
        EXPECT_EQ(openF(), 15u) << blocks;
        EXPECT_LT(drive.commandCount(), 5000u) << "the walk is bounded";
        EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
        udfs_umount_ex(vol);
    }
}

TEST_F(FileEntries, AnEntryFoundBeforeTheBudgetRunsOutIsKept)
{
    udft::TreeBuilder t(options());
    const uint32_t icb = t.reserve(2);
    t.entry(embedded(pattern(30, 6)), icb);
    t.indirect(icb, 2 * t.L(), icb + 1);
    rootWith(t, icb, 2);
    mountOrFail(t);
    Bytes got;
    ASSERT_EQ(openF(&got), 0u);
    EXPECT_EQ(got, pattern(30, 6));
}

TEST_F(FileEntries, EntryLengthsBeyondTheBytesHeldAreRefused)
{
    // L_AD, L_EA (Extended File Entry offsets 212, 208) beyond the block, and
    // a sum that would wrap in 32 bits.
    const struct {
        uint32_t lengthEA, lengthAD;
    } cases[] = {{0, 0x7FFFFFF0}, {0x7FFFFFF0, 10}, {0xFFFFFF00, 0x200}, {0, 2048}};
    for (const auto &c : cases) {
        udft::TreeBuilder t(options());
        const uint32_t e = t.entry(embedded(Bytes(10, 'z')));
        rootWith(t, e, 1);
        image = t.build();
        const uint32_t sector = t.base().physicalSector(e);
        image.put32(sector, 208, c.lengthEA);
        image.put32(sector, 212, c.lengthAD);
        image.reseal(sector);
        ASSERT_EQ(mount(image), 0u);
        EXPECT_EQ(openF(), 15u) << c.lengthEA << " " << c.lengthAD;
        EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
        udfs_umount_ex(vol);
    }
}

// A drive whose answer for one sector changes from its third read on: the
// Extended File Entry there then announces 4 more bytes of descriptors.
fake::FakeDrive *g_drive;
uint32_t g_sector;
int g_reads;
int changingDrive(int unit, const unsigned char *cdb, unsigned char *buffer, unsigned long length)
{
    (void)unit;
    const int status = g_drive->execute(cdb, buffer, length);
    const uint32_t lba = uint32_t(cdb[2]) << 24 | uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5];
    if (status == 0 && cdb[0] == 0x28 && lba == g_sector && ++g_reads >= 3)
        buffer[212] = uint8_t(buffer[212] + 4);
    return status;
}

TEST_F(FileEntries, AnEntryThatChangesBetweenReadsIsRefused)
{
    udft::TreeBuilder t(options());
    const uint32_t e = t.entry(embedded(pattern(40, 8)));
    rootWith(t, e, 1);
    image = t.build();
    drive.setImage(image.bytes);
    g_drive = &drive;
    g_sector = t.base().physicalSector(e);
    g_reads = 0;
    tagCDFS_UDF_CALLBACK_TABLE changing = table;
    changing.pfnPacketCommand = changingDrive;
    vol = udfs_create_vol();
    ASSERT_EQ(udfs_mount_ex(vol, &changing), 0u);
    // No disc-structure cache: every read of the entry reaches the drive.
    unsigned char tooSmall[1000];
    ASSERT_EQ(udfs_set_disc_structure_cache(vol, tooSmall, sizeof tooSmall, 0), 0u);
    mountedBlocks = heap.liveBlocks();
    EXPECT_EQ(openF(), 15u);
    EXPECT_EQ(g_reads, 3);
    EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
}

} // namespace
