// The special partitions set up at mount: the metadata file's descriptors,
// the VAT (embedded, in extents, through Allocation Extent Descriptors) and
// the sparing table, with the guards on each of their recorded lengths.
#include <cstring>

#include "udfs/mount_fixture.h"

namespace {

using udfb::Bytes;
using udfb::PartitionKind;
using udfb::UdfImage;
using udfb::UdfOptions;

// Builds UDF images in memory, changes single fields of their descriptors, and compares the mount
// status and the tables kept by the volume object with worked-out values. A test patches a sector
// at a byte offset, reseals it so that its checksums match the new bytes, and then mounts;
// unsealed, the checksum would decide the outcome instead of the field under test. After a
// refusal, the live block count shows whether what was read before the failure has been released.
class UdfSpecial : public UdfMount {
protected:
    UdfImage make(PartitionKind kind, uint16_t revision = 0x0250)
    {
        UdfOptions o;
        o.kind = kind;
        o.revision = revision;
        if (kind == PartitionKind::Sparable)
            o.sparing = {{64, 900}};
        return udfb::buildImage(o);
    }
    // Both copies of the logical volume descriptor.
    static void patchLvd(UdfImage &img, size_t at, uint32_t v, int width = 4)
    {
        // The reserve sequence lies vdsSectors after the main one. A mount can fall back to a
        // sound reserve copy, so changing one copy alone would not show the effect of the field.
        for (uint32_t s : {img.layout.lvd, img.layout.lvd + img.layout.vdsSectors}) {
            patch(img, s, at, v, width);
            img.reseal(s);
        }
    }
    // The offset counts from the start of the kept block, whose first four bytes are the entry
    // count. The VAT header follows at 4, so after a 152-byte header entry 0 lies at 156.
    static uint32_t vatRecord(const CUdfsVol &v, size_t at) { return osGetDWORD(v.m_pVAT + at); }
    // A field of 1, 2 or 4 bytes in a sector.
    static void patch(UdfImage &img, uint32_t sector, size_t at, uint32_t value, int width)
    {
        if (width == 1)
            img.put8(sector, at, uint8_t(value));
        else if (width == 2)
            img.put16(sector, at, uint16_t(value));
        else
            img.put32(sector, at, value);
    }
};

// ---- Metadata partition ----

TEST_F(UdfSpecial, AMetadataVolumeKeepsTheMetadataFileDescriptorsAndRenumbersItsPartition)
{
    UdfOptions o;
    o.kind = PartitionKind::Metadata;
    o.revision = 0x0250;
    o.partitionNumber = 5;
    UdfImage img = udfb::buildImage(o);
    ASSERT_EQ(mount(img), 0u);
    ASSERT_EQ(vol->m_dwMetaADN, 1u);
    const unsigned char *ad = reinterpret_cast<unsigned char *>(vol->m_pMetaADs);
    EXPECT_EQ(osGetDWORD(ad), 32u * 2048);
    EXPECT_EQ(osGetDWORD(ad + 4), img.layout.metadataDataBlock);
    EXPECT_EQ(osGetWORD(vol->m_ppPartDesc[0] + 22), 0u);
}

TEST_F(UdfSpecial, AMetadataVolumeWithoutItsMapIsUnusable)
{
    UdfImage img = make(PartitionKind::Metadata);
    // The maps begin at 440 and the first takes 6 bytes; 5 more reach the first character of the
    // second map's identifier, which then no longer names a metadata map.
    patchLvd(img, 440 + 6 + 5, 'X', 1);
    EXPECT_EQ(mount(img), 15u);
}

TEST_F(UdfSpecial, WriteOnceAndMultiPartitionVolumesSkipTheMetadataStage)
{
    UdfImage img = make(PartitionKind::Metadata);
    for (uint32_t s : {img.layout.pd, img.layout.pd + img.layout.vdsSectors}) {
        img.put32(s, 184, 2);
        img.reseal(s);
    }
    prepare(img);
    tagExtentAd main{16 * 2048, img.layout.mainVds};
    ASSERT_EQ(vol->ParseVDSequence(&main), 0u);
    EXPECT_EQ(vol->m_pMetaADs, nullptr);

    img = make(PartitionKind::Metadata, 0x0260);
    // A copy of the partition descriptor, numbered 7, replaces the unallocated space descriptor,
    // which gives the sequence a second partition without lengthening it.
    Bytes pd(img.bytes.begin() + img.offset(img.layout.pd), img.bytes.begin() + img.offset(img.layout.pd) + 512);
    udfb::put16(pd, 22, 7);
    img.writeDescriptor(img.layout.usd, pd, 5);
    prepare(img);
    ASSERT_EQ(vol->ParseVDSequence(&main), 0u);
    EXPECT_EQ(vol->m_dwPartDescN, 2u);
    EXPECT_EQ(vol->m_pMetaADs, nullptr);
}

TEST_F(UdfSpecial, AMetadataFileEntryOfAnotherTypeOrBeyondItsCheckedBytesIsRefused)
{
    // Offsets count from the start of the metadata file's entry. In the last case 216 + 0xFFFFFFF0
    // gives 200 in 32 bits, which looks like a place inside the block.
    struct {
        size_t at;
        uint32_t value;
        int width;
        unsigned long status;
    } cases[] = {
        {27, 251, 1, 15},   // the mirror's file type
        {0, 260, 2, 15},    // a Terminal Entry
        {212, 4000, 4, 15}, // L_AD past the entry's CRC-covered bytes
        {208, 0xFFFFFFF0u, 4, 15}, // L_EA wrapping the area start
    };
    for (auto &c : cases) {
        UdfImage img = make(PartitionKind::Metadata);
        const uint32_t fe = img.layout.partitionStart + img.layout.metadataFileBlock;
        patch(img, fe, c.at, c.value, c.width);
        img.reseal(fe);
        EXPECT_EQ(mount(img), c.status) << c.at;
        EXPECT_EQ(heap.liveBlocks(), 2u);
    }
}

// ---- VAT ----

TEST_F(UdfSpecial, AnEmbeddedVatCountsItsEntriesAfterTheHeader)
{
    UdfImage img = make(PartitionKind::Virtual, 0x0201);
    ASSERT_EQ(mount(img), 0u);
    ASSERT_NE(vol->m_pVAT, nullptr);
    EXPECT_EQ(vatRecord(*vol, 0), 3u); // file set, terminator, root
    EXPECT_EQ(osGetWORD(vol->m_pVAT + 6), 0u);
    EXPECT_EQ(osGetWORD(vol->m_pVAT + 154), 0u);
    EXPECT_EQ(vatRecord(*vol, 156), 0u);
}

TEST_F(UdfSpecial, AVatWithImplementationUseStoresItsWordCount)
{
    UdfOptions o;
    o.kind = PartitionKind::Virtual;
    o.vatImplementationUse = 32;
    ASSERT_EQ(mount(o), 0u);
    // The header length is 152 + 32 = 184, the word at 6 is 32 / 4 = 8, and the entries start at 4
    // + 184 = 188.
    EXPECT_EQ(osGetWORD(vol->m_pVAT + 4), 184u);
    EXPECT_EQ(osGetWORD(vol->m_pVAT + 6), 8u);
    EXPECT_EQ(vatRecord(*vol, 0), 3u);
    EXPECT_EQ(vatRecord(*vol, 188), 0u); // virtual block 0 lies at block 0
    EXPECT_EQ(vatRecord(*vol, 192), 1u);
}

TEST_F(UdfSpecial, AVatInExtentsAndThroughAnAllocationExtentDescriptorIsRead)
{
    for (bool aed : {false, true}) {
        UdfOptions o;
        o.kind = PartitionKind::Virtual;
        o.vatEmbedded = false;
        o.vatThroughAed = aed;
        // A header of 152 + 4096 bytes and three entries of 4 make 4260 bytes, so the entries fall
        // in the third 2048-byte block and show that the blocks were joined in order.
        o.vatImplementationUse = 4096; // three blocks
        ASSERT_EQ(mount(o), 0u) << aed;
        EXPECT_EQ(vatRecord(*vol, 0), 3u);
        EXPECT_EQ(vatRecord(*vol, 4 + 152 + 4096), 0u);
        EXPECT_EQ(vatRecord(*vol, 4 + 152 + 4096 + 8), 2u);
    }
}

TEST_F(UdfSpecial, AnUnrecordedVatExtentReadsAsZerosAndKeepsTheRestInPlace)
{
    UdfOptions o;
    o.kind = PartitionKind::Virtual;
    o.vatEmbedded = false;
    o.vatImplementationUse = 4096;
    UdfImage img = udfb::buildImage(o);
    const uint32_t fe = img.layout.vatSector;
    img.put32(fe, 216 + 8, img.get32(fe, 216 + 8) | 0x40000000u); // the second block: allocated, unrecorded
    img.reseal(fe);
    ASSERT_EQ(mount(img), 0u);
    EXPECT_EQ(vatRecord(*vol, 4 + 2048), 0u);
    // Entry 1 is byte 4252 of the VAT, in the third block. If the unrecorded block were skipped
    // instead of filled with zeros, the entry would land 2048 bytes too early.
    EXPECT_EQ(vatRecord(*vol, 4 + 152 + 4096 + 4), 1u);
}

TEST_F(UdfSpecial, AContinuationThatIsNoAllocationExtentDescriptorIsRefused)
{
    UdfOptions o;
    o.kind = PartitionKind::Virtual;
    o.vatEmbedded = false;
    o.vatThroughAed = true;
    UdfImage img = udfb::buildImage(o);
    const uint32_t aed = img.layout.partitionStart + img.get32(img.layout.vatSector, 216 + 4);
    img.put16(aed, 0, 257);
    img.reseal(aed);
    EXPECT_EQ(mount(img), 16u);

    // An extent that continues in itself.
    img = udfb::buildImage(o);
    const uint32_t lb = img.get32(img.layout.vatSector, 216 + 4);
    Bytes self = udfb::shortAd(2048, lb, 3);
    // The descriptors in this block start after its 24-byte header. Type 3 marks a continuation,
    // here to the block itself, and the reader must end the chain with 15 instead of following it
    // for ever.
    std::copy(self.begin(), self.end(), img.bytes.begin() + img.offset(img.layout.partitionStart + lb) + 24);
    img.reseal(img.layout.partitionStart + lb);
    EXPECT_EQ(mount(img), 15u);
    EXPECT_EQ(heap.liveBlocks(), 2u);
}

TEST_F(UdfSpecial, MalformedVatsAreRefused)
{
    struct Case {
        const char *what;
        bool embedded;
        size_t at; // in the entry
        uint32_t value;
        int width;
        unsigned long status;
    };
    const size_t hdr = 216; // embedded data: the VAT header
    // The unpatched VAT has a 152-byte header and three entries, 164 bytes in all. A header of 156
    // passes the minimum but disagrees with an L_IU of 0, and 552 lies past the data. The two
    // upper lengths are each one byte over their limit.
    const Case cases[] = {
        {"file type 0 (UDF 1.50 VAT)", true, 27, 0, 1, 15},
        {"header below 152", true, hdr, 150, 2, 15},
        {"header not 152 + L_IU", true, hdr, 156, 2, 15},
        {"L_IU not a multiple of 4", true, hdr + 2, 2, 2, 15},
        {"header above the data", true, hdr, 152 + 400, 2, 15},
        {"descriptor type 4", true, 34, 4, 2, 15},
        {"information length above 256 MiB", false, 56, 0x10000001u, 4, 15},
        {"information length above the medium", false, 56, 1024u * 2048 + 1, 4, 15},
        {"fewer than 152 bytes", false, 56, 100, 4, 15},
        {"entry larger than its block", true, 212, 4000, 4, 15},
    };
    for (const Case &c : cases) {
        UdfOptions o;
        o.kind = PartitionKind::Virtual;
        o.vatEmbedded = c.embedded;
        UdfImage img = udfb::buildImage(o);
        const uint32_t fe = img.layout.vatSector;
        patch(img, fe, c.at, c.value, c.width);
        img.reseal(fe);
        EXPECT_EQ(mount(img), c.status) << c.what;
        EXPECT_EQ(heap.liveBlocks(), 2u) << c.what;
    }
}

TEST_F(UdfSpecial, TheVatIsSoughtAtTheLastRecordedSector)
{
    UdfImage img = make(PartitionKind::Virtual, 0x0201);
    serve(img);
    bind();
    // The VAT is intact one sector further on, yet Init fails, because it looks at the sector the
    // drive reports as last recorded.
    drive.lastRecorded = img.layout.vatSector - 1;
    EXPECT_EQ(vol->Init(), 2u); // an unrecorded sector fails its tag check
    drive.lastRecorded = -1;
    drive.failOpcodes = {0x51};
    EXPECT_EQ(vol->Init(), 13u);
}

TEST_F(UdfSpecial, RecordedExtentsAreReadOnlyUpToTheInformationLength)
{
    UdfOptions o;
    o.kind = PartitionKind::Virtual;
    o.vatEmbedded = false;
    UdfImage img = udfb::buildImage(o);
    // 152 + 8 bytes leave two entries; the third is still in the block but must not be counted.
    img.put32(img.layout.vatSector, 56, 152 + 8); // the extent holds 12 bytes of entries
    img.reseal(img.layout.vatSector);
    ASSERT_EQ(mount(img), 0u);
    EXPECT_EQ(vatRecord(*vol, 0), 2u);
}

TEST_F(UdfSpecial, ThePartitionMapWalkStopsAtAMapThatCannotBeStepped)
{
    // A length of 0 would keep the walk on the same map for ever, 1 does not cover the type and
    // length bytes, and 65 is one more than the 64-byte map.
    for (uint32_t length : {0u, 1u, 65u}) {
        UdfImage img = make(PartitionKind::Sparable, 0x0201);
        patchLvd(img, 440 + 1, length, 1);
        ASSERT_EQ(mount(img), 0u) << length; // served as a physical partition
        EXPECT_EQ(vol->m_pSparingTable, nullptr) << length;
    }
}

// ---- Sparing table ----

TEST_F(UdfSpecial, ASparingTableIsKeptWithItsSizeAndPacketLength)
{
    UdfImage img = make(PartitionKind::Sparable, 0x0201);
    ASSERT_EQ(mount(img), 0u);
    ASSERT_NE(vol->m_pSparingTable, nullptr);
    // The size is 56 + 8 x 1 = 64 and merely equals the original location checked below. The table
    // itself starts at offset 4, so its count at 48 is read at 52.
    EXPECT_EQ(osGetDWORD(vol->m_pSparingTable), 64u);
    EXPECT_EQ(osGetWORD(vol->m_pSparingTable + 52), 1u);
    EXPECT_EQ(osGetWORD(vol->m_pSparingTable + 54), 32u);
    EXPECT_EQ(osGetDWORD(vol->m_pSparingTable + 60), 64u);
    EXPECT_EQ(osGetDWORD(vol->m_pSparingTable + 64), 900u);

    UdfOptions o;
    o.kind = PartitionKind::Sparable;
    ASSERT_EQ(mount(o), 0u); // an empty reallocation table
    EXPECT_EQ(osGetWORD(vol->m_pSparingTable + 52), 0u);
}

TEST_F(UdfSpecial, MalformedSparingTablesAreRefused)
{
    struct Case {
        const char *what;
        bool inMap;
        size_t at;
        uint32_t value;
        int width;
        unsigned long status;
    };
    // With inMap set the offset lies in the logical volume descriptor, otherwise in the table's
    // own sector. The upper size is one entry more than a 16-bit count can reach, and a count of 2
    // needs 56 + 16 = 72 bytes where 64 are given.
    const Case cases[] = {
        {"size below 56", true, 440 + 44, 40, 4, 15},
        {"size above 56 + 8 x 65535", true, 440 + 44, 56 + 8 * 65536, 4, 15},
        {"packet length 0", true, 440 + 40, 0, 2, 15},
        {"reallocation entries beyond the size", false, 48, 2, 2, 15},
        {"another identifier", false, 17, 'X', 1, 15},
        {"identifier flags", false, 16, 1, 1, 15},
        {"a tag identifier", false, 0, 1, 2, 15},
        {"a damaged CRC", false, 60, 901, 4, 17},
    };
    for (const Case &c : cases) {
        UdfImage img = make(PartitionKind::Sparable, 0x0201);
        if (c.inMap) {
            patchLvd(img, c.at, c.value, c.width);
        } else {
            const uint32_t s = img.layout.sparingTableSector;
            patch(img, s, c.at, c.value, c.width);
            // The case expecting 17 keeps its stale CRC, since that is the fault under test; the
            // others must get past the CRC check.
            if (c.status != 17)
                img.reseal(s);
        }
        EXPECT_EQ(mount(img), c.status) << c.what;
        EXPECT_EQ(heap.liveBlocks(), 2u) << c.what;
    }
}

} // namespace
