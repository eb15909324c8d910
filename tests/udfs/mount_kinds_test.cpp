// Every partition kind mounts, on every device and logical block size the
// builder makes, with the set-up its maps need in place.
#include <tuple>

#include "udfs/mount_fixture.h"

namespace {

using udfb::PartitionKind;
using udfb::UdfOptions;

// L differs from B in just two rows with L set, 4096 over 2048 and 2048 over 512. Elsewhere L is 0
// and is passed on as it stands.
struct KindCase {
    const char *name;
    PartitionKind kind;
    uint16_t revision;
    uint32_t B, L;
};

class UdfMountKinds : public UdfMount, public ::testing::WithParamInterface<KindCase> {};

TEST_P(UdfMountKinds, MountsWithItsTables)
{
    const KindCase &c = GetParam();
    UdfOptions o;
    o.kind = c.kind;
    o.revision = c.revision;
    o.sectorSize = c.B;
    o.blockSize = c.L;
    // The other kinds keep the sparing list that UdfOptions starts with.
    if (c.kind == PartitionKind::Sparable)
        o.sparing = {{64, 900}};
    // A fatal check, because the member checks below mean nothing on a volume that did not mount.
    ASSERT_EQ(mount(o), 0u);
    // The member follows the sector size B, not L: physicalL4096B2048 expects 2048 here.
    EXPECT_EQ(vol->m_dwBlockSize, c.B);
    // These three lines compare two truth values, so a row also fails when a table of another kind
    // appears. A Physical row expects all three pointers to be null.
    EXPECT_EQ(vol->m_pSparingTable != nullptr, c.kind == PartitionKind::Sparable);
    EXPECT_EQ(vol->m_pVAT != nullptr, c.kind == PartitionKind::Virtual);
    EXPECT_EQ(vol->m_pMetaADs != nullptr, c.kind == PartitionKind::Metadata);
    EXPECT_EQ(vol->m_dwFileSetDescN, 1u);
    EXPECT_EQ(vol->m_dwCharSetMask, 3u);
}

// The names become test names, so they must be unique and made of letters and digits alone, or
// GoogleTest rejects the suite.
const KindCase kKinds[] = {
    {"physical102", PartitionKind::Physical, 0x0102, 2048, 0},
    {"physical150", PartitionKind::Physical, 0x0150, 2048, 0},
    {"physical201", PartitionKind::Physical, 0x0201, 2048, 0},
    {"physical512", PartitionKind::Physical, 0x0201, 512, 0},
    {"physical4096", PartitionKind::Physical, 0x0201, 4096, 0},
    {"physicalL4096B2048", PartitionKind::Physical, 0x0201, 2048, 4096},
    {"physicalL2048B512", PartitionKind::Physical, 0x0201, 512, 2048},
    {"sparable200", PartitionKind::Sparable, 0x0200, 2048, 0},
    {"sparable260", PartitionKind::Sparable, 0x0260, 2048, 0},
    {"virtual201", PartitionKind::Virtual, 0x0201, 2048, 0},
    {"virtual250", PartitionKind::Virtual, 0x0250, 2048, 0},
    {"virtual512", PartitionKind::Virtual, 0x0201, 512, 0},
    {"metadata250", PartitionKind::Metadata, 0x0250, 2048, 0},
    {"metadata260", PartitionKind::Metadata, 0x0260, 2048, 0},
    {"metadata512", PartitionKind::Metadata, 0x0250, 512, 0},
    {"metadata4096", PartitionKind::Metadata, 0x0250, 4096, 0},
};

INSTANTIATE_TEST_SUITE_P(Kinds, UdfMountKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase> &i) { return std::string(i.param.name); });

} // namespace
