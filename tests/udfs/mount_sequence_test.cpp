// The volume descriptor sequence: both passes, pointers, the identity rules of
// primary, logical volume and partition descriptors, the domain and revision
// gates, the logical block size, and the extent_ad mapping.
#include <cstring>

#include "udfs/mount_fixture.h"

namespace {

using Log = std::vector<std::string>;
using udfb::Bytes;
using udfb::UdfImage;
using udfb::UdfOptions;

// Tests edit img, usually by copying a descriptor with at, changing it and writing it back with
// writeDescriptor, and then call parse, which serves the image as it stands at that moment. Edits
// made after parse do not reach the drive.
class UdfSequence : public UdfMount {
protected:
    UdfImage img = udfb::buildImage(UdfOptions());
    // The length comes first and is in bytes: 16 sectors of 2048.
    tagExtentAd main() const { return {16 * 2048, img.layout.mainVds}; }
    Bytes at(uint32_t sector, size_t n = 512) const
    {
        return Bytes(img.bytes.begin() + img.offset(sector), img.bytes.begin() + img.offset(sector) + n);
    }
    unsigned long parse(tagExtentAd e)
    {
        prepare(img);
        return vol->ParseVDSequence(&e);
    }
    unsigned long parse() { return parse(main()); }
    // The descriptor's length varies: 440 fixed bytes plus the map table length stored at offset
    // 264.
    uint32_t lvdBytes() const { return 440 + img.get32(img.layout.lvd, 264); }
};

// The descriptors are read twice from the disc, and the terminating descriptor in sector 37 ends
// both passes well before the 16 sectors of the extent are used up.
TEST_F(UdfSequence, SixDescriptorsEndAtTheTerminatingDescriptorInBothPasses)
{
    ASSERT_EQ(parse(), 0u);
    EXPECT_EQ(commandLog(), reads({32, 33, 34, 35, 36, 37, 32, 33, 34, 35, 36, 37}));
    ASSERT_NE(vol->m_pPVD, nullptr);
    EXPECT_EQ(vol->m_dwPartDescN, 1u);
    EXPECT_EQ(vol->m_dwLogVolDescN, 1u);
    EXPECT_EQ(0, std::memcmp(vol->m_ppLogVolDesc[0], at(img.layout.lvd, lvdBytes()).data(), lvdBytes()));
}

// The first pass treats the extent as at least 16 sectors long and runs on to the terminator in
// 37. The second keeps to the given 4 sectors, 32 to 35, which still hold the descriptors a volume
// needs.
TEST_F(UdfSequence, AShortExtentIsReadFor16SectorsFirstAndForItsOwnLengthThen)
{
    ASSERT_EQ(parse({4 * 2048, img.layout.mainVds}), 0u);
    EXPECT_EQ(commandLog(), reads({32, 33, 34, 35, 36, 37, 32, 33, 34, 35}));
}

TEST_F(UdfSequence, OfTwoPartitionDescriptorCopiesTheHigherSequenceNumberIsKept)
{
    // Both orders are tried, so that neither "first wins" nor "last wins" can pass. The start
    // location at offset 188 marks which copy was kept.
    for (int order = 0; order < 2; ++order) {
        img = udfb::buildImage(UdfOptions());
        Bytes pd = at(img.layout.pd);
        Bytes newer = pd, older = pd;
        udfb::put32(older, 16, 1);
        udfb::put32(older, 188, 111);
        udfb::put32(newer, 16, 2);
        udfb::put32(newer, 188, 222);
        img.writeDescriptor(img.layout.pd, order ? newer : older, 5);
        img.writeDescriptor(img.layout.usd, order ? older : newer, 5);
        ASSERT_EQ(parse(), 0u);
        ASSERT_EQ(vol->m_dwPartDescN, 1u);
        EXPECT_EQ(udfb::get32(Bytes(vol->m_ppPartDesc[0], vol->m_ppPartDesc[0] + 512), 188), 222u) << order;
    }
}

TEST_F(UdfSequence, LogicalVolumesOfAnotherIdentityAreAllKeptInOrder)
{
    Bytes second = at(img.layout.lvd, lvdBytes());
    // Another name makes another identity, so this one is added behind the first instead of
    // replacing it.
    udfb::putText(second, 85, "SECOND");
    img.writeDescriptor(img.layout.usd, second, 6);
    ASSERT_EQ(parse(), 0u);
    ASSERT_EQ(vol->m_dwLogVolDescN, 2u);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<unsigned char *>(vol->m_ppLogVolDesc[1]) + 85, "SECOND", 6));
    EXPECT_EQ(reinterpret_cast<unsigned char *>(vol->m_ppLogVolDesc[0])[85], 'D');
}

TEST_F(UdfSequence, ANewerCopyOfALogicalVolumeWithMoreMapsReplacesTheKeptBlock)
{
    Bytes newer = at(img.layout.lvd, lvdBytes());
    // The new copy is 64 bytes longer than the kept one, so the kept block cannot simply be
    // overwritten. The map table length below has to grow by the same 64 bytes.
    newer.resize(lvdBytes() + 64, 0);
    udfb::put32(newer, 16, 9);
    udfb::put32(newer, 264, lvdBytes() + 64 - 440);
    img.writeDescriptor(img.layout.usd, newer, 6);
    ASSERT_EQ(parse(), 0u);
    ASSERT_EQ(vol->m_dwLogVolDescN, 1u);
    EXPECT_EQ(osGetDWORD(reinterpret_cast<unsigned char *>(vol->m_ppLogVolDesc[0]) + 16), 9u);
}

TEST_F(UdfSequence, PrimaryVolumeDescriptorsMustShareOneIdentity)
{
    Bytes pvd = at(img.layout.pvd);
    // The same identity with a higher sequence number: this copy replaces the first one.
    udfb::put32(pvd, 16, 7);
    img.writeDescriptor(img.layout.usd, pvd, 1);
    ASSERT_EQ(parse(), 0u);
    EXPECT_EQ(osGetDWORD(vol->m_pPVD + 16), 7u);

    // Under another name the descriptor is no longer a copy but a second primary volume, and the
    // whole sequence is refused with 2.
    udfb::putText(pvd, 25, "OTHER");
    img.writeDescriptor(img.layout.usd, pvd, 1);
    EXPECT_EQ(parse(), 2u);

    pvd = at(img.layout.pvd);
    udfb::put16(pvd, 60, 3);
    img.writeDescriptor(img.layout.pvd, pvd, 1);
    EXPECT_EQ(parse(), 2u);
}

TEST_F(UdfSequence, OnlyNsrPartitionDescriptorsCount)
{
    Bytes pd = at(img.layout.pd);
    udfb::putText(pd, 25, "+FDC01");
    img.writeDescriptor(img.layout.pd, pd, 5);
    EXPECT_EQ(parse(), 15u);
    pd = at(img.layout.pd);
    udfb::putText(pd, 25, "+NSR02");
    // The identifier is right this time, but the flags byte before it is not 0, so the partition
    // is still not counted.
    pd[24] = 1;
    img.writeDescriptor(img.layout.pd, pd, 5);
    EXPECT_EQ(parse(), 15u);
}

TEST_F(UdfSequence, WithoutAPrimaryOrLogicalVolumeDescriptorTheSequenceIsUnusable)
{
    for (uint32_t s : {img.layout.pvd, img.layout.lvd}) {
        img = udfb::buildImage(UdfOptions());
        // A type 4 descriptor takes the place, so the sequence reads through to its end and fails
        // because something required is absent, not because of a bad tag.
        img.writeDescriptor(s, Bytes(512, 0), 4);
        EXPECT_EQ(parse(), 15u) << s;
    }
}

TEST_F(UdfSequence, PointersAreFollowedAndAnEmptyOneEndsThePass)
{
    // The zeroed body gives a next extent of length 0, which ends the pass at sector 36, before
    // the terminator.
    Bytes vdp(512, 0);
    img.writeDescriptor(img.layout.usd, vdp, 3);
    ASSERT_EQ(parse(), 0u);
    EXPECT_EQ(commandLog(), reads({32, 33, 34, 35, 36, 32, 33, 34, 35, 36}));

    // The partition and logical volume descriptors moved to sector 200.
    img = udfb::buildImage(UdfOptions());
    img.copy(img.layout.pd, 200, 2);
    img.reseal(200);
    // A tag records its own sector, so moved descriptors need a new location at offset 12 and a
    // new seal, or the tag check refuses them.
    img.put32(200, 12, 200);
    img.reseal(200);
    img.put32(201, 12, 201);
    img.reseal(201);
    img.writeDescriptor(202, Bytes(512, 0), 8);
    // Offsets 20 and 24 hold the length and location of the next extent. Three sectors cover the
    // partition descriptor, the logical volume descriptor and the terminator at 202.
    udfb::put32(vdp, 20, 3 * 2048);
    udfb::put32(vdp, 24, 200);
    img.writeDescriptor(img.layout.pd, vdp, 3);
    ASSERT_EQ(parse(), 0u);
    // The pointer takes effect at once: sector 35 and what follows it in the old extent are not
    // read.
    EXPECT_EQ(commandLog(), reads({32, 33, 34, 200, 201, 202, 32, 33, 34, 200, 201, 202}));
    EXPECT_EQ(vol->m_dwPartDescN, 1u);
}

TEST_F(UdfSequence, APointerLoopEndsAfter64Pointers)
{
    Bytes vdp(512, 0);
    udfb::put32(vdp, 20, 2048);
    // The pointer leads to its own sector, so without a limit the pass would not end. Sectors 32
    // to 36 take five reads, and following 64 pointers takes 64 more.
    udfb::put32(vdp, 24, img.layout.usd);
    img.writeDescriptor(img.layout.usd, vdp, 3);
    EXPECT_EQ(parse(), 15u);
    EXPECT_EQ(drive.commands.size(), 5u + 64);
}

TEST_F(UdfSequence, AnUnrecordedSectorBeforeTheTerminatorFailsItsTagCheck)
{
    img.zero(img.layout.usd);
    EXPECT_EQ(parse(), 2u);
}

TEST_F(UdfSequence, AnExtentMayEndAtTheLastSectorNumberButNotBeyond)
{
    prepare(img);
    struct {
        // The count is the length rounded up to whole sectors, 2049 bytes giving 2. It and the
        // sector are stored even when the extent is refused with 15.
        unsigned long length, location, status, count;
    } cases[] = {
        {2049, 1021, 0, 2}, // 1021 + 2 equals the last sector number
        {2049, 1022, 15, 2},
        {0, 1023, 0, 0},
        {1, 1024, 15, 1},
    };
    for (auto &c : cases) {
        unsigned long sector = 0, count = 0;
        tagExtentAd e{c.length, c.location};
        EXPECT_EQ(vol->GetPhysLoc(&e, &sector, &count), c.status) << c.location;
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(sector, c.location);
    }
    unsigned long sector = 0, count = 0;
    tagExtentAd e{2048, 5000};
    // Without a place for the sector the range is not tested, so location 5000 passes; a missing
    // count, in contrast, is an error.
    EXPECT_EQ(vol->GetPhysLoc(&e, nullptr, &count), 0u);
    EXPECT_EQ(vol->GetPhysLoc(&e, &sector, nullptr), 15u);
    EXPECT_EQ(vol->GetPhysLoc(nullptr, &sector, &count), 18u);
    e.dwLength = 0;
    EXPECT_EQ(vol->ParseVDSequence(&e), 18u);
    // Without a block size no count can be worked out, and the answer is 18 instead of a division
    // by zero.
    vol->m_dwBlockSize = 0;
    EXPECT_EQ(vol->GetPhysLoc(&e, &sector, &count), 18u);
}

TEST_F(UdfSequence, ALogicalVolumeDescriptorLongerThan64KiBIsRefused)
{
    // In 32 bits 440 + 0xFFFFFFF0 wraps to 424, which would look like a short descriptor; the
    // length must be refused before such a sum is relied on.
    img.put32(img.layout.lvd, 264, 0xFFFFFFF0u);
    img.reseal(img.layout.lvd);
    EXPECT_EQ(parse(), 15u);
}

TEST_F(UdfSequence, AMapTableLengthThatChangesOnTheSecondReadIsRefused)
{
    img.put32(img.layout.lvd, 264, 2000); // the descriptor then needs two sectors
    img.reseal(img.layout.lvd);
    // The long table is accepted while both readings agree, so the refusal below comes from the
    // change alone.
    ASSERT_EQ(parse(), 0u);
    drive.secondImage = img.bytes;
    udfb::put32(drive.secondImage, img.offset(img.layout.lvd) + 264, 2004);
    drive.clearLog();
    tagExtentAd e = main();
    EXPECT_EQ(vol->ParseVDSequence(&e), 15u);
}

TEST_F(UdfSequence, TheSecondPassKeepsNoMorePartitionsThanTheFirstCounted)
{
    prepare(img);
    Bytes other = at(img.layout.pd);
    // Partition number 9 makes this a different partition, which appears in the second image
    // alone. The first pass has counted one, and the second must not store more than that.
    udfb::put16(other, 22, 9);
    udfb::sealTag(other, 0, 512, 5, img.layout.usd, 3);
    drive.secondImage = img.bytes;
    std::copy(other.begin(), other.end(), drive.secondImage.begin() + img.offset(img.layout.usd));
    tagExtentAd e = main();
    ASSERT_EQ(vol->ParseVDSequence(&e), 0u);
    EXPECT_EQ(vol->m_dwPartDescN, 1u);

    // Now the opposite case: the partition counted by the first pass is no longer an NSR one when
    // read again, so none is left to keep.
    drive.secondImage = img.bytes;
    udfb::putText(other, 25, "+FDC01");
    udfb::put16(other, 22, 0);
    udfb::sealTag(other, 0, 512, 5, img.layout.pd, 3);
    std::copy(other.begin(), other.end(), drive.secondImage.begin() + img.offset(img.layout.pd));
    bind();
    // A freshly bound volume has not run Init, so the geometry that Init would read is set by
    // hand.
    vol->m_dwBlockSize = 2048;
    vol->m_dwLastSector = 1023;
    drive.clearLog();
    EXPECT_EQ(vol->ParseVDSequence(&e), 15u);
}

TEST_F(UdfSequence, UnusableLogicalBlockSizesAreRefusedBeforeAnyDivision)
{
    // With 2048-byte sectors these are zero, less than a sector, no whole number of sectors, and
    // too large.
    for (uint32_t L : {0u, 1024u, 3072u, 131072u}) {
        img = udfb::buildImage(UdfOptions());
        img.put32(img.layout.lvd, 212, L);
        img.reseal(img.layout.lvd);
        EXPECT_EQ(parse(), 15u) << L;
        // The kept descriptor is still there after the failed parse, and ParseFSDSequence refuses
        // the size by itself, without relying on the earlier check.
        EXPECT_EQ(vol->ParseFSDSequence(vol->m_ppLogVolDesc[0]), 15u) << L;
    }
}

TEST_F(UdfSequence, ALogicalVolumeIndexBeyondTheDescriptorsIsRefused)
{
    prepare(img);
    // The sequence holds one logical volume, so index 0 is the one valid value.
    vol->m_dwLogVolIndex = 1;
    tagExtentAd e = main();
    EXPECT_EQ(vol->ParseVDSequence(&e), 18u);
}

TEST_F(UdfSequence, WithoutTheOstaDomainOrBeforeUdf150TypeTwoMapsAreNotInterpreted)
{
    UdfOptions o;
    o.kind = udfb::PartitionKind::Sparable;
    img = udfb::buildImage(o);
    // Offset 218 lies inside the domain identifier. The volume still mounts, but its sparable map
    // is left alone and no sparing table is loaded.
    img.put8(img.layout.lvd, 218, 'X');
    img.reseal(img.layout.lvd);
    ASSERT_EQ(mount(img), 0u);
    EXPECT_EQ(vol->m_pSparingTable, nullptr);

    o.revision = 0x0102;
    ASSERT_EQ(mount(o), 0u);
    EXPECT_EQ(vol->m_pSparingTable, nullptr);
}

TEST_F(UdfSequence, AUdf150SparableMapHasItsSparingTableLoaded)
{
    UdfOptions o;
    o.kind = udfb::PartitionKind::Sparable;
    // The lowest revision at which the map is interpreted; the test above shows 0x0102 mounting
    // without the table.
    o.revision = 0x0150;
    ASSERT_EQ(mount(o), 0u);
    EXPECT_NE(vol->m_pSparingTable, nullptr);
}

} // namespace
