// The failure sweep over Init on sparable (2.01 and 1.50), VAT and metadata volumes:
// every failing allocation or packet command gives a status of its kind,
// leaves nothing allocated, and the next Init with nothing failing mounts.
#include "udfs/mount_fixture.h"

namespace {

using udfb::PartitionKind;
using udfb::UdfOptions;

struct SweepKind {
    const char *name;
    PartitionKind kind;
    uint16_t revision;
    bool vatInExtents;
};

class UdfMountSweep : public UdfMount, public ::testing::WithParamInterface<SweepKind> {};

TEST_P(UdfMountSweep, EveryFailureIsReportedAndReleased)
{
    const SweepKind &k = GetParam();
    UdfOptions o;
    o.kind = k.kind;
    o.revision = k.revision;
    o.sparing = {{64, 900}};
    o.vatEmbedded = !k.vatInExtents;
    o.vatThroughAed = k.vatInExtents;
    serve(udfb::buildImage(o));

    fake::SweepCase c;
    c.setup = [&] { bind(); };
    c.run = [&] { return uint32_t(vol->Init()); };
    c.cleanup = [&] {
        // A later Init with nothing failing mounts the same volume.
        EXPECT_EQ(vol->Init(), 0u);
        EXPECT_EQ(vol->Uninit(), 0u);
        vol.reset();
        helper.reset();
    };
    // A failed read-ahead or Read Capacity, a failing main sequence with a
    // sound reserve one, a failed probe of a fixed anchor place: all mount.
    c.allowed = {0, 13, 14};
    fake::SweepReport r = fake::fullSweep(drive, heap, c);
    EXPECT_SWEEP_OK(r);
    EXPECT_GT(r.runs, 10u);
}

const SweepKind kSweeps[] = {
    {"sparable", PartitionKind::Sparable, 0x0201, false},
    {"sparable150", PartitionKind::Sparable, 0x0150, false},
    {"vatEmbedded", PartitionKind::Virtual, 0x0201, false},
    {"vatThroughAed", PartitionKind::Virtual, 0x0250, true},
    {"metadata", PartitionKind::Metadata, 0x0250, false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, UdfMountSweep, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<SweepKind> &i) { return std::string(i.param.name); });

} // namespace
