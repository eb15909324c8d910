// Address translation of short_ad, long_ad and ext_ad through physical,
// metadata, virtual and sparable partitions, with the list-ownership rules.
#include <cstring>

#include "udfs/mount_fixture.h"

namespace {

using udfb::Bytes;
using udfb::PartitionKind;
using udfb::UdfOptions;

// Mounts a volume of one partition kind, encodes an allocation descriptor, passes it to GetPhysLoc
// and compares the extents that come back with expected pairs of length and device sector. The
// fixture keeps the returned list and its count and hands them in again, so a later call meets the
// list of an earlier one; what is left is freed at tear-down. Several tests change the tables held
// by the mounted volume, which affects the next translation without a new mount.
struct Extents {
    std::vector<std::pair<unsigned long, unsigned long>> v; // length, location
    bool operator==(const Extents &o) const { return v == o.v; }
};
std::ostream &operator<<(std::ostream &os, const Extents &e)
{
    for (auto &p : e.v)
        os << "{" << p.first << ", " << p.second << "} ";
    return os;
}

class UdfTranslation : public UdfMount {
protected:
    // The list is freed through the helper, so this has to come before the base tear-down; the
    // helper can be null if no mount was made.
    void TearDown() override
    {
        if (helper)
            helper->Free(list);
        UdfMount::TearDown();
    }
    // A failed ASSERT returns from this method alone; the calling test goes on.
    void mountKind(UdfOptions o) { ASSERT_EQ(mount(o), 0u); }
    Extents got() const
    {
        Extents e;
        for (unsigned long i = 0; i < n; ++i)
            e.v.push_back({list[i].dwLength, list[i].dwLocation});
        return e;
    }
    // A short_ad carries no partition reference, so it is passed separately; mapLong puts it in
    // the descriptor.
    unsigned long mapShort(uint32_t length, uint32_t block, uint16_t ref, unsigned long *sectors = nullptr)
    {
        Bytes a = udfb::shortAd(length, block);
        return vol->GetPhysLoc(reinterpret_cast<tagShortAd *>(a.data()), &list, &n, sectors, nullptr, ref);
    }
    unsigned long mapLong(uint32_t length, uint32_t block, uint16_t ref, unsigned long *sectors = nullptr)
    {
        Bytes a = udfb::longAd(length, block, ref);
        return vol->GetPhysLoc(reinterpret_cast<tagLongAd *>(a.data()), &list, &n, sectors, nullptr);
    }
    tagExtentAd *list = nullptr;
    unsigned long n = 0;
};

Extents one(unsigned long length, unsigned long location) { return Extents{{{length, location}}}; }

TEST_F(UdfTranslation, APhysicalBlockMapsByTheLogicalToDeviceBlockRatio)
{
    UdfOptions o;
    o.partitionStart = 257;
    mountKind(o);
    ASSERT_EQ(mapLong(2048, 100, 0), 0u);
    EXPECT_EQ(got(), one(2048, 357));
    // A logical block now spans two device sectors, while the partition start stays in sectors:
    // 257 + 100 x 2 = 457.
    o.blockSize = 4096;
    mountKind(o);
    ASSERT_EQ(mapLong(4096, 100, 0), 0u);
    EXPECT_EQ(got(), one(4096, 457));
    Bytes e = udfb::extAd(4096, 100, 0);
    ASSERT_EQ(vol->GetPhysLoc(reinterpret_cast<tagExtAd *>(e.data()), &list, &n, nullptr, nullptr), 0u);
    EXPECT_EQ(got(), one(4096, 457));
}

TEST_F(UdfTranslation, SectorCountsAreInDeviceBlocksAndTheFirstExtentMustEndByTheLastSector)
{
    mountKind(UdfOptions());
    unsigned long sectors = 0;
    ASSERT_EQ(mapShort(2049, 0, 0, &sectors), 0u);
    EXPECT_EQ(sectors, 2u);
    // Partition start 272, last sector 1023: 749 + 2 = 1023 passes, 750 + 2 fails.
    ASSERT_EQ(mapShort(4096, 749, 0, &sectors), 0u);
    EXPECT_EQ(mapShort(4096, 750, 0, &sectors), 15u);
    EXPECT_EQ(got(), one(4096, 1022)); // kept for the caller to release
    // No sector count is asked for, so the end check that refused block 750 above does not apply.
    EXPECT_EQ(mapShort(0xC0000000u | 4096, 750, 0), 0u); // the extent type is not looked at
}

TEST_F(UdfTranslation, WithoutAListOnlyThePartitionIsResolved)
{
    mountKind(UdfOptions());
    const size_t blocks = heap.liveBlocks();
    Bytes a = udfb::shortAd(4096, 5);
    EXPECT_EQ(vol->GetPhysLoc(reinterpret_cast<tagShortAd *>(a.data()), nullptr, nullptr, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(heap.liveBlocks(), blocks);
    EXPECT_EQ(vol->GetPhysLoc(reinterpret_cast<tagShortAd *>(a.data()), &list, nullptr, nullptr, nullptr, 0), 18u);
    EXPECT_EQ(vol->GetPhysLoc(static_cast<tagShortAd *>(nullptr), &list, &n, nullptr, nullptr, 0), 18u);
    EXPECT_EQ(mapShort(2048, 5, 3), 18u); // no partition numbered 3, no VAT
    vol->m_dwLogVolIndex = 4;
    EXPECT_EQ(mapShort(2048, 5, 0), 18u);
}

TEST_F(UdfTranslation, TheMetadataPartitionServesReferenceOneAndPhysicalBlocksReferenceZero)
{
    UdfOptions o;
    o.kind = PartitionKind::Metadata;
    o.revision = 0x0250;
    mountKind(o);
    ASSERT_EQ(mapShort(2048, 4, 0), 0u);
    EXPECT_EQ(got(), one(2048, 272 + 4));
    ASSERT_EQ(mapShort(2048, 4, 1), 0u);
    EXPECT_EQ(got(), one(2048, 272 + 2 + 4)); // the metadata file starts at block 2
    EXPECT_EQ(mapShort(2048, 4, 2), 18u);
    EXPECT_EQ(mapShort(2048, 32, 1), 15u); // past the 32-block metadata file
    EXPECT_EQ(mapShort(2048, 0x200000, 1), 15u); // t x L is 4 GiB, not 0
}

TEST_F(UdfTranslation, DeviceBlocksBeyond32BitsAreRefused)
{
    UdfOptions o;
    o.blockSize = 4096;
    mountKind(o);
    // Block 0x80000000 doubled is 2^32, just past 32 bits; 0x7FFFFF00 doubled plus 272 is
    // 0xFFFFFF10 and still fits.
    EXPECT_EQ(mapLong(4096, 0x80000000u, 0), 15u);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(mapLong(4096, 0x7FFFFF00u, 0), 0u); // 0xFFFFFE00 + 272: no range given, no check
    EXPECT_EQ(got(), one(4096, 0xFFFFFE00u + 272));
}

TEST_F(UdfTranslation, AMetadataRangeAcrossTwoOfItsExtentsIsSplit)
{
    UdfOptions o;
    o.kind = PartitionKind::Metadata;
    o.revision = 0x0250;
    mountKind(o);
    // File blocks 0 and 1 lie at 10 and 11, blocks 2 to 5 at 50 to 53. Three blocks from block 1
    // therefore split after the first, four from block 2 fill the second extent exactly, and six
    // from block 1 would need a block 6 that the file lacks.
    Bytes ads = udfb::shortAd(2 * 2048, 10);
    Bytes second = udfb::shortAd(4 * 2048, 50);
    ads.insert(ads.end(), second.begin(), second.end());
    helper->Free(vol->m_pMetaADs);
    // The volume takes over this list, so it comes from the same helper as the one it replaces,
    // and m_dwMetaADN has to change with it.
    vol->m_pMetaADs = static_cast<tagShortAd *>(helper->Malloc(16));
    std::memcpy(vol->m_pMetaADs, ads.data(), 16);
    vol->m_dwMetaADN = 2;
    ASSERT_EQ(mapShort(3 * 2048, 1, 1), 0u);
    EXPECT_EQ(got(), (Extents{{{2048, 272 + 11}, {4096, 272 + 50}}}));
    ASSERT_EQ(mapShort(4 * 2048, 2, 1), 0u);
    EXPECT_EQ(got(), one(4 * 2048, 272 + 50));
    EXPECT_EQ(mapShort(6 * 2048, 1, 1), 15u);
    EXPECT_EQ(n, 0u);
}

TEST_F(UdfTranslation, VirtualBlocksMapThroughTheVat)
{
    UdfOptions o;
    o.kind = PartitionKind::Virtual;
    mountKind(o);
    ASSERT_EQ(mapLong(2048, 2, 1), 0u);
    EXPECT_EQ(got(), one(2048, 272 + 2));
    EXPECT_EQ(mapLong(2048, 3, 1), 15u); // three entries
    // Entry 1 becomes unmapped, which gives 18, whereas a block past the end of the table gives
    // 15.
    osSetDWORD(vol->m_pVAT + 156 + 4, 0xFFFFFFFF);
    EXPECT_EQ(mapLong(2048, 1, 1), 18u);
    // The word at 154 selects the partition descriptor that the entries are resolved against.
    osSetWORD(vol->m_pVAT + 154, 1); // no such partition descriptor
    EXPECT_EQ(mapLong(2048, 0, 1), 18u);
    osSetWORD(vol->m_pVAT + 154, 0xFFFF);
    EXPECT_EQ(mapLong(2048, 0, 1), 18u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(list, nullptr);
}

// A partition reference indexes the logical volume's partition maps: a
// volume numbering its one partition 8192, as hard-disk volumes are made,
// refers to it as map 0. The number itself keeps resolving as it always did,
// and on a VAT volume an unmatched reference stays a virtual block.
TEST_F(UdfTranslation, AReferenceNoPartitionIsNumberedNamesTheType1MapItIndexes)
{
    UdfOptions o;
    o.sectorSize = 512;
    o.sectors = 4096;
    o.partitionNumber = 8192;
    mountKind(o);
    ASSERT_EQ(mapLong(512, 5, 0), 0u);
    EXPECT_EQ(got(), one(512, 272 + 5));
    ASSERT_EQ(mapShort(1024, 6, 0), 0u);
    EXPECT_EQ(got(), one(1024, 272 + 6));
    ASSERT_EQ(mapLong(512, 7, 8192), 0u);
    EXPECT_EQ(got(), one(512, 272 + 7));
    EXPECT_EQ(mapLong(512, 5, 1), 18u); // the volume has one map
    // The partition maps start at 440 in the kept descriptor, so changing the type byte acts on
    // the next call; it is put back before the next mount.
    unsigned char *map0 = reinterpret_cast<unsigned char *>(vol->m_ppLogVolDesc[vol->m_dwLogVolIndex]) + 440;
    map0[0] = 2; // not a type 1 map: nothing to name
    EXPECT_EQ(mapLong(512, 5, 0), 18u);
    map0[0] = 1;

    o = UdfOptions();
    o.kind = PartitionKind::Virtual;
    o.partitionNumber = 8192;
    mountKind(o);
    ASSERT_EQ(mapLong(2048, 2, 1), 0u);
    EXPECT_EQ(got(), one(2048, 272 + 2));
    EXPECT_EQ(mapLong(2048, 3, 0), 15u); // a virtual block past the VAT's three entries, as before
    ASSERT_EQ(mapLong(2048, 2, 0), 0u);
    EXPECT_EQ(got(), one(2048, 272 + 2));
}

class UdfSparable : public UdfTranslation {
protected:
    // The spared packet is 32 blocks long: blocks 64 to 95 are served from sectors 900 to 931, the
    // others from 272 + block.
    void SetUp() override
    {
        UdfOptions o;
        o.kind = PartitionKind::Sparable;
        o.sparing = {{64, 900}};
        mountKind(o);
    }
    uint32_t sector(uint32_t t) const { return 272 + t; }
};

TEST_F(UdfSparable, ARangeOverASparedPacketIsSplitInThree)
{
    // The request covers blocks 60 to 99: four before the packet, its 32, and four after it.
    // Further down, block 70 is 6 past the packet's start and maps to 900 + 6.
    ASSERT_EQ(mapShort(40 * 2048, 60, 0), 0u);
    EXPECT_EQ(got(), (Extents{{{4 * 2048, sector(60)}, {32 * 2048, 900}, {4 * 2048, sector(96)}}}));
    ASSERT_EQ(mapShort(4 * 2048, 60, 0), 0u);
    EXPECT_EQ(got(), one(4 * 2048, sector(60)));
    ASSERT_EQ(mapShort(2048, 70, 0), 0u);
    EXPECT_EQ(got(), one(2048, 906));
}

TEST_F(UdfSparable, AnEmptyRangeGivesAnEmptyList)
{
    ASSERT_EQ(mapShort(0, 60, 0), 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0u);
}

TEST_F(UdfSparable, OverlappingEntriesCannotOverrunTheWorkingList)
{
    // Unsorted, overlapping packets: each splits off one more extent.
    unsigned char *t = vol->m_pSparingTable;
    const unsigned count = 8;
    helper->Free(t);
    // Room for the four-byte size, the 56-byte header and 8 bytes for each entry. The recorded
    // size leaves out its own four bytes: 56 + 64 = 120.
    t = static_cast<unsigned char *>(helper->Malloc(60 + 8 * count));
    std::memset(t, 0, 60 + 8 * count);
    osSetDWORD(t, 56 + 8 * count);
    osSetWORD(t + 52, count);
    osSetWORD(t + 54, 32);
    // Original locations 60 to 67 each claim 32 blocks, so all eight packets lie inside the
    // requested blocks 60 to 99.
    for (unsigned k = 0; k < count; ++k) {
        osSetDWORD(t + 60 + 8 * k, 60 + k);
        osSetDWORD(t + 64 + 8 * k, 2000 + 100 * k);
    }
    vol->m_pSparingTable = t;
    EXPECT_EQ(mapShort(40 * 2048, 60, 0), 15u);
    EXPECT_EQ(list, nullptr);
    // In 32 bits 0xFFFFFFF0 + 32 would wrap to 16. The count of 2 set below hides the remaining
    // overlapping entries, so the range must come back whole.
    osSetDWORD(t + 60, 0xFFFFFFF0u); // Original Locations near the top do not wrap
    osSetDWORD(t + 68, 0xFFFFFFFFu);
    osSetWORD(t + 52, 2);
    ASSERT_EQ(mapShort(40 * 2048, 60, 0), 0u);
    EXPECT_EQ(got(), one(40 * 2048, sector(60)));
}

} // namespace
