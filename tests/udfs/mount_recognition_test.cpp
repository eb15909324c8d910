// Volume recognition (the NSR descriptor), the anchor search, and the
// descriptor tag check with its buffer-length protocol.
#include <cstring>

#include "udfs/mount_fixture.h"

namespace {

using Log = std::vector<std::string>;
using udfb::UdfImage;
using udfb::UdfOptions;

// The identifiers go into consecutive volume structure descriptors, the first of them at byte
// 32768, which is sector 16 when B is 2048.
UdfImage withRecognition(std::vector<std::string> ids, uint32_t B = 2048)
{
    UdfOptions o;
    o.recognition = std::move(ids);
    o.sectorSize = B;
    return udfb::buildImage(o);
}

// The search ends at the NSR descriptor, so the TEA01 behind it is not read.
TEST_F(UdfMount, RecognitionFindsNSRAfterBEA01)
{
    prepare(withRecognition({"BEA01", "NSR03", "TEA01"}));
    EXPECT_EQ(vol->CheckForNSR(), 0u);
    EXPECT_EQ(commandLog(), reads({16, 17}));
}

TEST_F(UdfMount, RecognitionOfABridgeDiscSkipsTheIsoDescriptors)
{
    prepare(withRecognition({"CD001", "CD001", "BEA01", "NSR02"}));
    EXPECT_EQ(vol->CheckForNSR(), 0u);
    EXPECT_EQ(commandLog(), reads({16, 17, 18, 19}));
}

TEST_F(UdfMount, RecognitionSkipsAnNSROfAnotherVersionAndStopsAtAnUnknownIdentifier)
{
    UdfImage img = withRecognition({"BEA01", "NSR03", "XXXXX"});
    // Byte 6 is the structure version, after the type byte and the five identifier characters.
    // With version 2 the descriptor is passed over, and the search goes on to sector 18, where
    // XXXXX ends it.
    img.bytes[17 * 2048 + 6] = 2;
    prepare(img);
    EXPECT_EQ(vol->CheckForNSR(), 15u);
    EXPECT_EQ(commandLog(), reads({16, 17, 18}));
}

// A cleared sector has no known identifier, so the one read is enough to give up, although a valid
// NSR03 follows in sector 17.
TEST_F(UdfMount, RecognitionOfAnEmptySector16FailsAtOnce)
{
    UdfImage img = withRecognition({"BEA01", "NSR03"});
    img.zero(16);
    prepare(img);
    EXPECT_EQ(vol->CheckForNSR(), 15u);
    EXPECT_EQ(commandLog(), reads({16}));
}

// The area starts at byte 32768 and the step is 2048 bytes but at least one sector. With 512-byte
// sectors that gives 32768 / 512 = 64 and then 64 + 4 = 68; with 4096-byte sectors it gives 8 and
// then 9.
TEST_F(UdfMount, RecognitionStepsBy2048BytesOnOtherSectorSizes)
{
    prepare(withRecognition({"BEA01", "NSR03"}, 512));
    EXPECT_EQ(vol->CheckForNSR(), 0u);
    EXPECT_EQ(commandLog(), reads({64, 68}, 512));
    prepare(withRecognition({"BEA01", "NSR03"}, 4096));
    EXPECT_EQ(vol->CheckForNSR(), 0u);
    EXPECT_EQ(commandLog(), reads({8, 9}, 4096));
}

TEST_F(UdfMount, RecognitionOfAMediumOfUnknownCapacityStopsAtSector32768)
{
    UdfImage img = withRecognition({"BEA01"});
    img.bytes.resize(size_t(32800) * 2048);
    // Every sector from 16 on holds a valid BEA01, so no identifier ends the search and the fixed
    // limit has to.
    for (uint32_t s = 16; s < 32800; ++s)
        std::memcpy(img.bytes.data() + size_t(s) * 2048, "\0BEA01\1", 7);
    prepare(img);
    // Set after prepare, to stand for a drive that gave no capacity; the limit then cannot come
    // from the medium's size.
    vol->m_dwLastSector = 0xFFFFFFFF;
    EXPECT_EQ(vol->CheckForNSR(), 15u);
    // Sectors 16 to 32768 inclusive make 32753 reads, one command each.
    EXPECT_EQ(drive.commands.size(), 32768u - 16 + 1);
    EXPECT_EQ(drive.commands.back().lba, 32768u);
}

// ---- Anchors ----

struct AnchorFixture : UdfMount {
    // An image whose anchors lie only at the given sectors.
    UdfImage image(std::vector<uint32_t> anchors, uint32_t sectors = 1024)
    {
        UdfOptions o;
        o.sectors = sectors;
        o.anchors = std::move(anchors);
        return udfb::buildImage(o);
    }
    // Sets the length of the main extent to 0. The new seal keeps the tag valid, so the anchor is
    // still counted as one but offers no sequence to read.
    void emptyMain(UdfImage &img, uint32_t sector)
    {
        img.put32(sector, 16, 0);
        img.reseal(sector);
    }
};

// A sound anchor with a main sequence needs no second witness: the quick path stops after one
// read.
TEST_F(AnchorFixture, TheAnchorAt256IsTakenAtOnce)
{
    UdfImage img = image({256});
    prepare(img);
    ASSERT_EQ(vol->GetAnchorVDPointerInfo(), 0u);
    EXPECT_EQ(commandLog(), reads({256}));
    EXPECT_EQ(vol->m_MainVDS.dwLocation, img.layout.mainVds);
    EXPECT_EQ(vol->m_MainVDS.dwLength, 16u * 2048);
    EXPECT_EQ(vol->m_ReserveVDS.dwLocation, img.layout.reserveVds);
}

TEST_F(AnchorFixture, AnchorsAt256AndTheLastSectorAreAcceptedAfterTheThirdProbe)
{
    UdfImage img = image({256, 1023});
    emptyMain(img, 256); // not taken by the quick path
    // Offset 20 is the location of the main extent. The value 40 differs from the one at 256, so
    // the last check can tell which anchor supplied the extents.
    img.put32(1023, 20, 40); // the last sector's main extent
    img.reseal(1023);
    prepare(img);
    ASSERT_EQ(vol->GetAnchorVDPointerInfo(), 0u);
    // The second probe of 256 is served from the one-sector buffer.
    EXPECT_EQ(commandLog(), reads({256, 767, 1023}));
    EXPECT_EQ(vol->m_MainVDS.dwLocation, 40u);
}

// The scan ends at 1020 because that is 60 times 17, and the next step, 1037, would pass the last
// sector.
TEST_F(AnchorFixture, ALoneAnchorAtNMinus256IsNotEnough)
{
    prepare(image({767}));
    EXPECT_EQ(vol->GetAnchorVDPointerInfo(), 15u);
    // 256 (probed twice, read once), N - 256, N, then the scan in steps of
    // 1023 / 59 = 17 up to 1020; one anchor counted, and not at 256.
    EXPECT_EQ(drive.commands.size(), 3u + 60);
    EXPECT_EQ(drive.commands.back().lba, 1020u);
}

TEST_F(AnchorFixture, ALoneAnchorAt256IsReadAgainAndAcceptedAfterAFailedQuickPath)
{
    prepare(image({256}));
    // The first command is the quick path's read of 256. Its failure sends the search through the
    // other places, and a single anchor found at 256 is then confirmed by one more read, which is
    // the last command.
    drive.failNth = 1;
    EXPECT_EQ(vol->GetAnchorVDPointerInfo(), 0u);
    EXPECT_EQ(drive.commands.back().lba, 256u);
}

TEST_F(AnchorFixture, TheSecondReadingOfALoneAnchorAt256MustBeSoundToo)
{
    UdfImage img = image({256});
    prepare(img);
    drive.secondImage = img.bytes;
    // The second image differs from the first in sector 256 alone, so the confirming read finds no
    // anchor and the search is refused.
    std::memset(drive.secondImage.data() + 256 * 2048, 0, 2048);
    drive.failNth = 1;
    EXPECT_EQ(vol->GetAnchorVDPointerInfo(), 15u);
}

// The last command shows that the search stops at 512, which is no multiple of the scan step 17
// and so was probed as a place of its own.
TEST_F(AnchorFixture, AnAnchorAt512AloneIsAccepted)
{
    prepare(image({512}));
    EXPECT_EQ(vol->GetAnchorVDPointerInfo(), 0u);
    EXPECT_EQ(drive.commands.back().lba, 512u);
}

// With 513 sectors N is 512 and N - 256 is 256 again. The two places fall together and cost one
// read.
TEST_F(AnchorFixture, AMediumEndingAtSector512Probes256OnceAmongTheFixedPlaces)
{
    UdfImage img = image({256, 512}, 513);
    emptyMain(img, 256);
    prepare(img);
    EXPECT_EQ(vol->GetAnchorVDPointerInfo(), 0u);
    EXPECT_EQ(commandLog(), reads({256, 512}));
}

// Two valid tags are enough to accept the anchors, but the extent they give is still checked, and
// an empty one leads to 15.
TEST_F(AnchorFixture, AnAcceptedAnchorWithoutAMainSequenceIsRefused)
{
    UdfImage img = image({256, 1023});
    emptyMain(img, 256);
    emptyMain(img, 1023);
    prepare(img);
    EXPECT_EQ(vol->GetAnchorVDPointerInfo(), 15u);
}

TEST_F(AnchorFixture, ATinyScanLimitSkipsTheScan)
{
    prepare(image({600}));
    // N - 256 would fall below zero here, so that probe is left out. A scan step of 0 would not
    // move forward, so no scan is started either.
    vol->m_dwLastSector = 40; // 40 / 59 is 0
    EXPECT_EQ(vol->GetAnchorVDPointerInfo(), 15u);
    EXPECT_EQ(commandLog(), reads({256, 40, 512}));
}

TEST_F(AnchorFixture, WithoutAHelperRecognitionAndAnchorsAnswer18)
{
    CUdfsVol unbound;
    EXPECT_EQ(unbound.CheckForNSR(), 18u);
    EXPECT_EQ(unbound.GetAnchorVDPointerInfo(), 18u);
}

// ---- Tag check ----

struct TagCase {
    const char *what;
    size_t crcLength;
    // CheckVDTag takes the buffer length through a pointer and may replace it; storedLength is
    // what must stand there afterwards.
    unsigned long bufLen;
    // Applied after the tag is sealed, so an edit breaks the seal unless it repairs it itself.
    void (*edit)(std::vector<uint8_t> &d);
    unsigned long status;
    unsigned long storedLength;
};

class UdfTagCheck : public UdfMount, public ::testing::WithParamInterface<TagCase> {};

TEST_P(UdfTagCheck, ReturnsItsStatusAndTheNeededLength)
{
    const TagCase &c = GetParam();
    // The memory is larger than any length in the table, so the length passed in is what limits
    // the check.
    std::vector<uint8_t> d(4096, 0x5A);
    udfb::sealTag(d, 0, d.size(), 5, 77, 3, int(c.crcLength));
    if (c.edit)
        c.edit(d);
    CUdfsVol v;
    unsigned long len = c.bufLen;
    EXPECT_EQ(v.CheckVDTag(reinterpret_cast<tagVolStructDesc *>(d.data()), 77, &len), c.status);
    EXPECT_EQ(len, c.storedLength);
}

// Sets the reserved byte and then recomputes the checksum, the sum of the other 15 tag bytes
// modulo 256, so that the reserved byte is the one thing left to refuse.
void reserved(std::vector<uint8_t> &d)
{
    d[5] = 1;
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum += d[i];
    d[4] = uint8_t(sum);
}
// The checksum is not repaired, yet the expected status is 2 and not 17: the version is tested
// before the checksum.
void version4(std::vector<uint8_t> &d) { d[2] = 4; }
void checksum(std::vector<uint8_t> &d) { d[4] ^= 1; }
// Byte 100 lies behind the 16-byte tag and inside the 496 bytes the CRC covers.
void body(std::vector<uint8_t> &d) { d[100] ^= 1; }
// The tag is sealed again and valid in itself; it merely names block 78 where 77 is expected.
void location(std::vector<uint8_t> &d)
{
    udfb::put32(d, 12, 78);
    udfb::resealTag(d, 0);
}

// The needed length is 16 plus the CRC length: 2032 + 16 = 2048. A shorter buffer gets status 3
// with that length stored, and the call repeated with it succeeds. Below 16 bytes the CRC length
// cannot be read, so 16 is asked for first.
const TagCase kTags[] = {
    {"sound", 496, 512, nullptr, 0, 512},
    {"crcOver512", 2032, 512, nullptr, 3, 2048},
    {"crcOver512Again", 2032, 2048, nullptr, 0, 2048},
    {"noCrc", 0, 16, nullptr, 0, 16},
    {"bufferBelowTheTag", 496, 15, nullptr, 3, 16},
    {"bufferZero", 496, 0, nullptr, 3, 16},
    {"reservedByte", 496, 512, reserved, 17, 512},
    {"version", 496, 512, version4, 2, 512},
    {"checksum", 496, 512, checksum, 17, 512},
    {"crc", 496, 512, body, 17, 512},
    {"location", 496, 512, location, 19, 512},
};

INSTANTIATE_TEST_SUITE_P(Tags, UdfTagCheck, ::testing::ValuesIn(kTags),
                         [](const ::testing::TestParamInfo<TagCase> &i) { return std::string(i.param.what); });

TEST_F(UdfMount, CheckVDAsksFor512BytesThenChecksTypeAndTag)
{
    std::vector<uint8_t> d = udfb::descriptor(512, 2, 9, 2);
    tagVolStructDesc *p = reinterpret_cast<tagVolStructDesc *>(d.data());
    CUdfsVol v;
    // The first call fails but leaves 512 in len, which the following calls rely on.
    unsigned long len = 100;
    EXPECT_EQ(v.CheckVD(p, 2, 9, &len), 3u);
    EXPECT_EQ(len, 512u);
    EXPECT_EQ(v.CheckVD(p, 2, 9, &len), 0u);
    EXPECT_EQ(v.CheckVD(p, 261, 9, &len), 16u);
    EXPECT_EQ(v.CheckVD(nullptr, 2, 9, &len), 18u);
}

TEST_F(UdfMount, CheckVDTypeKnowsWhichIdentifiersItCompares)
{
    std::vector<uint8_t> d = udfb::descriptor(512, 261, 0, 3);
    tagVolStructDesc *p = reinterpret_cast<tagVolStructDesc *>(d.data());
    CUdfsVol v;
    // Apart from 261, which matches, these identifiers are accepted although the descriptor is of
    // another type, so a result of 0 does not prove the type.
    for (unsigned long id : {0ul, 1ul, 3ul, 9ul, 256ul, 258ul, 262ul, 266ul, 261ul})
        EXPECT_EQ(v.CheckVDType(p, id), 0u) << id;
    for (unsigned long id : {2ul, 259ul, 260ul})
        EXPECT_EQ(v.CheckVDType(p, id), 16u) << id;
    // These values lie just outside the known ranges: 9 is accepted and 10 refused, 255 refused
    // and 256 accepted, 266 accepted and 267 refused.
    for (unsigned long id : {10ul, 255ul, 267ul, 0xFFFFFFFFul})
        EXPECT_EQ(v.CheckVDType(p, id), 18u) << id;
}

} // namespace
