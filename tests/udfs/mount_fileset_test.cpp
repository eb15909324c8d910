// The File Set Descriptor sequence: kept copies, terminators, Next Extents
// and their bound, the character set mask, logical blocks larger than a sector.
#include <cstring>

#include "udfs/mount_fixture.h"

namespace {

using udfb::Bytes;
using udfb::UdfImage;
using udfb::UdfOptions;

// Each test starts from the default image, edits file set descriptors in it and mounts the result.
// An edit has to leave the tag sealed and naming its own block, unless the damage is the point of
// the test.
class UdfFileSet : public UdfMount {
protected:
    UdfImage img = udfb::buildImage(UdfOptions());
    // Turns a partition-relative block into a sector, which holds while a logical block is one
    // sector.
    uint32_t block(uint32_t lb) const { return img.layout.partitionStart + lb; }
    // Copies block 0 as it is now, so a test must take its copy before it overwrites that block.
    Bytes fsd() const
    {
        const size_t at = img.offset(block(0));
        return Bytes(img.bytes.begin() + at, img.bytes.begin() + at + 512);
    }
    void putFsd(uint32_t lb, Bytes d)
    {
        img.writeDescriptor(block(lb), d, 256);
        fix(lb);
    }
    // writeDescriptor seals with the sector; file structures name their block.
    void fix(uint32_t lb)
    {
        // The tag location at byte 12 is covered by the seal, so it is set before resealing.
        img.put32(block(lb), 12, lb);
        img.reseal(block(lb));
    }
    // Sets the logical volume's file set extent in both sequences.
    void fileSetExtent(uint32_t length, uint32_t lb)
    {
        // The reserve sequence lies vdsSectors after the main one; changing both keeps the two
        // copies in agreement.
        for (uint32_t s : {img.layout.lvd, img.layout.lvd + img.layout.vdsSectors}) {
            img.put32(s, 248, length);
            img.put32(s, 252, lb);
            img.reseal(s);
        }
    }
};

TEST_F(UdfFileSet, OneDescriptorInOneBlockIsKept)
{
    fileSetExtent(2048, 0);
    ASSERT_EQ(mount(img), 0u);
    EXPECT_EQ(vol->m_dwFileSetDescN, 1u);
    EXPECT_EQ(0, std::memcmp(vol->m_ppFileSetDesc[0], fsd().data(), 512));
}

TEST_F(UdfFileSet, AnUnrecordedBlockInTheSequenceFailsTheMount)
{
    img.zero(block(1));
    EXPECT_EQ(mount(img), 2u);
    // The two remaining blocks are the helper's buffer and default cache, so the failed mount
    // itself left nothing behind.
    EXPECT_EQ(heap.liveBlocks(), 2u);
}

TEST_F(UdfFileSet, OfTwoVersionsOfOneFileSetTheHigherNumberIsKept)
{
    Bytes newer = fsd();
    // Byte 44 is the descriptor number. With the file set number unchanged, this is a newer
    // version of the same set and replaces the older one.
    udfb::put32(newer, 44, 1);
    putFsd(1, newer);
    ASSERT_EQ(mount(img), 0u);
    ASSERT_EQ(vol->m_dwFileSetDescN, 1u);
    EXPECT_EQ(osGetDWORD(vol->m_ppFileSetDesc[0] + 44), 1u);

    Bytes other = fsd();
    // Byte 40 is the file set number. A different one makes this a second set, so both descriptors
    // are kept.
    udfb::put32(other, 40, 1);
    putFsd(1, other);
    ASSERT_EQ(mount(img), 0u);
    EXPECT_EQ(vol->m_dwFileSetDescN, 2u);
}

TEST_F(UdfFileSet, ANextExtentIsFollowedWithTagsAtItsOwnBlocks)
{
    Bytes pointer = fsd();
    Bytes target = fsd();
    // Two blocks from block 10: the target descriptor, then the terminating descriptor in block
    // 11. The pointer goes to byte 448, the Next Extent field.
    Bytes next = udfb::longAd(2 * 2048, 10, 0);
    std::copy(next.begin(), next.end(), pointer.begin() + 448);
    putFsd(0, pointer);
    // The 5 tells the target from the descriptor that points to it; only the target is expected to
    // be kept.
    udfb::put32(target, 40, 5);
    putFsd(10, target);
    img.writeDescriptor(block(11), Bytes(512, 0), 8);
    fix(11);
    ASSERT_EQ(mount(img), 0u);
    ASSERT_EQ(vol->m_dwFileSetDescN, 1u);
    EXPECT_EQ(osGetDWORD(vol->m_ppFileSetDesc[0] + 40), 5u);
}

TEST_F(UdfFileSet, ALoopOfNextExtentsEndsAfter64)
{
    Bytes pointer = fsd();
    // Block 0 names itself as its next extent, so only the bound on followed extents ends the
    // mount.
    Bytes self = udfb::longAd(2048, 0, 0);
    std::copy(self.begin(), self.end(), pointer.begin() + 448);
    putFsd(0, pointer);
    EXPECT_EQ(mount(img), 15u);
}

TEST_F(UdfFileSet, ASequenceWithoutFileSetDescriptorsIsUnusable)
{
    img.writeDescriptor(block(0), Bytes(512, 0), 8);
    fix(0);
    EXPECT_EQ(mount(img), 15u);
    img = udfb::buildImage(UdfOptions());
    // The tag names block 3 but sits in block 0. It is resealed, so the location is the only thing
    // wrong with it.
    img.put32(block(0), 12, 3);
    img.reseal(block(0));
    EXPECT_EQ(mount(img), 19u);
}

TEST_F(UdfFileSet, TheCharacterSetGivesTheNameMask)
{
    struct {
        uint8_t type;
        const char *info;
        unsigned long mask;
    } cases[] = {{0, "OSTA Compressed Unicode", 3}, {0, "Something Else", 1}, {2, "", 4}, {33, "", 2}};
    for (auto &c : cases) {
        img = udfb::buildImage(UdfOptions());
        Bytes d = fsd();
        // Clears the whole 64-byte character set field, so no tail of the earlier, longer text
        // remains behind a short one.
        std::fill(d.begin() + 240, d.begin() + 304, 0);
        d[240] = c.type;
        udfb::putText(d, 241, c.info);
        putFsd(0, d);
        ASSERT_EQ(mount(img), 0u);
        EXPECT_EQ(vol->m_dwCharSetMask, c.mask) << int(c.type) << c.info;
    }
}

TEST_F(UdfFileSet, LogicalBlocksOfTwoSectorsAdvanceTwoSectorsPerDescriptor)
{
    UdfOptions o;
    o.blockSize = 4096;
    img = udfb::buildImage(o);
    prepare(img);
    tagExtentAd main{16 * 2048, img.layout.mainVds};
    // Fills m_ppLogVolDesc, which the file set stage takes its input from.
    ASSERT_EQ(vol->ParseVDSequence(&main), 0u);
    drive.clearLog();
    ASSERT_EQ(vol->ParseFSDSequence(vol->m_ppLogVolDesc[0]), 0u);
    // A 4096-byte block is two sectors, so the second descriptor starts at 272 + 2 = 274. Only the
    // first sector of each block is read.
    EXPECT_EQ(commandLog(), reads({272, 274}));
    EXPECT_EQ(vol->ParseFSDSequence(nullptr), 18u);
}

} // namespace
