// One tree on every partition kind, revision and block size the builder
// makes (the VAT and metadata volumes no independent tool here can fill):
// every listing and every byte read back as written.
#include "udfs/files_fixture.h"

namespace {

using udft::Ad;
using udft::dirFid;
using udft::fileFid;
using udft::parentFid;

// One volume layout to build. The partition number has a default, so a row of the table gives it
// only where it differs from 0.
struct KindCase {
    udfb::PartitionKind kind;
    uint16_t revision;
    uint32_t sectorSize;
    const char *name;
    uint16_t partitionNumber = 0; // referred to as map 0 (and map 1 by the virtual and metadata maps)
};

class PartitionKinds : public UdfFiles, public ::testing::WithParamInterface<KindCase> {
protected:
    // The base class needs the sector size while it is being constructed. GetParam is usable this
    // early because GoogleTest keeps the parameter in static storage and sets it before the
    // fixture is created.
    PartitionKinds() : UdfFiles(GetParam().sectorSize) {}
};

TEST_P(PartitionKinds, ATreeReadsBackWhole)
{
    const KindCase &c = GetParam();
    udfb::UdfOptions o;
    o.kind = c.kind;
    o.revision = c.revision;
    o.sectorSize = c.sectorSize;
    o.partitionNumber = c.partitionNumber;
    // Each volume is 12 MiB whatever its sector size: 6144 sectors of 2048, 24576 of 512 or 3072
    // of 4096.
    o.sectors = uint32_t((12u << 20) / c.sectorSize);
    if (c.kind == udfb::PartitionKind::Metadata)
        o.metadataBlocks = 1200;
    o.vatEmbedded = false; // a VAT of this many blocks does not fit an entry

    udft::TreeBuilder t(o);

    // The seeds differ, so reading the wrong file shows in the bytes as well as in the size. 60
    // bytes fit behind the entry's fixed part even in a 512-byte block.
    const Bytes big = pattern(1 << 20, 1), small = pattern(777, 2), tiny = pattern(60, 3);
    // 1 MiB in pieces of 128 KiB gives eight long_ads.
    const uint32_t bigEntry = t.file(big, Ad::Long, 128 * 1024);
    const uint32_t smallEntry = t.file(small, Ad::Short);
    const uint32_t tinyEntry = t.embeddedFile(tiny);
    const uint32_t emptyEntry = t.file(Bytes());
    std::vector<udft::Fid> many{parentFid(0)};
    // Odd numbers lead to the small file and even ones to the embedded file. Each FID takes 48
    // bytes with its padding, so with the parent's 40 the directory is 14440 bytes long and spans
    // several blocks at each block size tested.
    for (int i = 0; i < 300; ++i)
        many.push_back(fileFid("entry" + std::to_string(i), i % 2 ? smallEntry : tinyEntry));
    const uint32_t manyDir = t.directory(many);
    udft::Fid unicode = fileFid("", smallEntry);
    // The first two characters do not fit in 8 bits, so the name has to be stored with 16-bit
    // units.
    unicode.name = udft::name16(u"\u65e5\u672c\u00e9");
    const uint32_t sub = t.directory({parentFid(0), unicode, fileFid("tiny", tinyEntry)}, true);
    t.root(t.directory({parentFid(0), fileFid("big.bin", bigEntry), fileFid("empty", emptyEntry),
                        dirFid("many", manyDir), dirFid("sub", sub)}));
    image = t.build();
    ASSERT_EQ(mount(image), 0u);

    const auto root = list("/CDROM");
    // The listing includes the parent entry at index 0, so the four names begin at index 1 in the
    // order they were written.
    ASSERT_EQ(root.size(), 5u);
    EXPECT_EQ(root[1].name, u"big.bin");
    EXPECT_EQ(root[1].size, big.size());
    Bytes got;
    ASSERT_EQ(slurp("/CDROM/big.bin", got, 100000), 0u);
    EXPECT_TRUE(got == big);
    ASSERT_EQ(slurp("/CDROM/empty", got), 0u);
    EXPECT_TRUE(got.empty());

    const auto entries = list("/CDROM/many");
    ASSERT_EQ(entries.size(), 301u);
    // The step is odd, so the samples alternate between the two files: 0 is tiny, 37 is small, 74
    // is tiny. Entry i is found at index i + 1, behind the parent.
    for (int i = 0; i < 300; i += 37) {
        const std::string n = "entry" + std::to_string(i);
        EXPECT_EQ(entries[size_t(i) + 1].name, std::u16string(n.begin(), n.end()));
        ASSERT_EQ(slurp("/CDROM/many/entry" + std::to_string(i), got), 0u);
        EXPECT_EQ(got, i % 2 ? small : tiny);
    }
    const auto inSub = list("/CDROM/sub");
    ASSERT_EQ(inSub.size(), 3u);
    EXPECT_EQ(inSub[1].name, u"\u65e5\u672c\u00e9");
    EXPECT_EQ(inSub[1].dirName, u"sub");
    ASSERT_EQ(slurp("/CDROM/sub/tiny", got), 0u);
    EXPECT_EQ(got, tiny);
    // The listings and reads above must have given back all they took since the mount.
    EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
}

// The last argument turns the `name` of a case into the suffix of its test. GoogleTest wants these
// suffixes unique and made of letters, digits and underscores, so a new row has to keep to that.
INSTANTIATE_TEST_SUITE_P(
    FileKinds, PartitionKinds,
    ::testing::Values(KindCase{udfb::PartitionKind::Physical, 0x0102, 2048, "physical_102"},
                      KindCase{udfb::PartitionKind::Physical, 0x0150, 2048, "physical_150"},
                      KindCase{udfb::PartitionKind::Physical, 0x0201, 512, "physical_201_512"},
                      KindCase{udfb::PartitionKind::Physical, 0x0201, 4096, "physical_201_4096"},
                      KindCase{udfb::PartitionKind::Sparable, 0x0201, 2048, "sparable_201"},
                      KindCase{udfb::PartitionKind::Virtual, 0x0201, 2048, "virtual_201"},
                      KindCase{udfb::PartitionKind::Virtual, 0x0250, 2048, "virtual_250"},
                      KindCase{udfb::PartitionKind::Metadata, 0x0250, 2048, "metadata_250"},
                      KindCase{udfb::PartitionKind::Metadata, 0x0260, 2048, "metadata_260"},
                      // Hard-disk volumes number their partition 8192.
                      KindCase{udfb::PartitionKind::Physical, 0x0201, 512, "physical_201_512_numbered_8192", 8192},
                      KindCase{udfb::PartitionKind::Virtual, 0x0201, 2048, "virtual_201_numbered_8192", 8192},
                      KindCase{udfb::PartitionKind::Metadata, 0x0250, 2048, "metadata_250_numbered_8192", 8192}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
