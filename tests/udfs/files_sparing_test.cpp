// Files on sparable partitions (UDF 2.2.12) of revisions 1.50 and 2.01: a
// packet listed in the sparing table is read from its replacement packet,
// and a sparing table that cannot be used is handled as each revision asks.
#include "udfs/files_fixture.h"

namespace {

using udft::fileFid;
using udft::parentFid;

// The packet of logical blocks 64 to 95 is recorded at device sectors 2000 to
// 2031; its original place holds stale bytes.
constexpr uint32_t kSparedPacket = 64;
constexpr uint32_t kReplacement = 2000;

enum class Damage { None, Unreadable, Identifier, Crc };

struct SparingCase {
    const char *name;
    uint16_t revision;
    Damage damage;
    unsigned long mountStatus;
    bool sparing; // the table is in use: the file reads back as written
};

class SparedPackets : public UdfFiles, public ::testing::WithParamInterface<SparingCase> {};

TEST_P(SparedPackets, AreReadFromTheirReplacementWhileTheTableIsInUse)
{
    const SparingCase &c = GetParam();
    udfb::UdfOptions o = options(c.revision);
    o.kind = udfb::PartitionKind::Sparable;
    o.sectors = 4096;
    o.sparing = {{kSparedPacket, kReplacement}};
    udft::TreeBuilder t(o);
    // 1 MiB from a block below the spared packet, so the file runs through it.
    const Bytes data = pattern(1 << 20, 7);
    const uint32_t entry = t.file(data, udft::Ad::Short);
    t.root(t.directory({parentFid(0), fileFid("f", entry)}));
    image = t.build();

    const uint32_t table = image.layout.sparingTableSector;
    if (c.damage == Damage::Unreadable)
        drive.failSectors.insert(table);
    if (c.damage == Damage::Identifier) {
        image.put8(table, 17, 'X'); // "*UDF Sparing Table"
        image.reseal(table);
    }
    if (c.damage == Damage::Crc)
        image.put32(table, 60, kReplacement + 1); // the Mapped Location, tag not resealed
    ASSERT_EQ(mount(image), c.mountStatus);
    if (c.mountStatus != 0)
        return;
    EXPECT_EQ(vol->m_pSparingTable != nullptr, c.sparing);

    Bytes got;
    ASSERT_EQ(slurp("/CDROM/f", got, 100000), 0u);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_EQ(got == data, c.sparing);
    const size_t spared = size_t(kSparedPacket) * 2048;
    // Without the table the packet's original place is read, whatever it holds.
    EXPECT_EQ(got[spared] == data[spared], c.sparing);
    EXPECT_EQ(heap.liveBlocks(), mountedBlocks);
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, SparedPackets,
    ::testing::Values(SparingCase{"udf150", 0x0150, Damage::None, 0, true},
                      SparingCase{"udf201", 0x0201, Damage::None, 0, true},
                      // A 1.50 table that cannot be used leaves the partition read in place.
                      SparingCase{"udf150_unreadable_table", 0x0150, Damage::Unreadable, 0, false},
                      SparingCase{"udf150_other_identifier", 0x0150, Damage::Identifier, 0, false},
                      SparingCase{"udf150_damaged_crc", 0x0150, Damage::Crc, 0, false},
                      // From 2.00 on such a table refuses the volume.
                      SparingCase{"udf201_other_identifier", 0x0201, Damage::Identifier, 15, false},
                      SparingCase{"udf201_damaged_crc", 0x0201, Damage::Crc, 17, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
