// Damage to the recorded structures of every partition kind (a few bytes of
// one descriptor, sealed again or not) ends the mount with a status, never
// with an access outside a buffer or a block left allocated.
#include <random>

#include "udfs/mount_fixture.h"

namespace {

using udfb::PartitionKind;

TEST_F(UdfMount, DamagedStructuresEndInAStatusAndReleaseEverything)
{
    std::mt19937 rng(20261222);
    for (PartitionKind kind : {PartitionKind::Physical, PartitionKind::Sparable, PartitionKind::Virtual,
                               PartitionKind::Metadata}) {
        for (bool inExtents : {false, true}) {
            udfb::UdfOptions o;
            o.kind = kind;
            o.revision = 0x0250;
            o.sectors = 600;
            o.sparing = {{64, 900}};
            o.vatEmbedded = !inExtents;
            o.vatThroughAed = inExtents;
            const udfb::UdfImage base = udfb::buildImage(o);
            const udfb::UdfLayout &l = base.layout;
            const uint32_t p = l.partitionStart;
            const uint32_t places[] = {l.pvd, l.pd, l.lvd, l.usd, 256, l.lastSector, l.sparingTableSector,
                                       p, p + 1, p + 2, p + 3, p + 4, p + 5};
            for (int run = 0; run < 60; ++run) {
                udfb::UdfImage img = base;
                const uint32_t s = places[rng() % (sizeof places / sizeof places[0])];
                for (unsigned edits = 1 + rng() % 3; edits; --edits)
                    img.bytes[img.offset(s) + rng() % 600] = uint8_t(rng());
                const size_t crcEnd = img.offset(s) + 16 + udfb::get16(img.bytes, img.offset(s) + 10);
                if (rng() % 4 && crcEnd <= img.bytes.size())
                    img.reseal(s);
                mount(img);
                vol.reset();
                helper.reset();
                ASSERT_EQ(heap.liveBlocks(), 0u) << "sector " << s << ", run " << run;
                ASSERT_TRUE(heap.violations.empty()) << heap.violations[0] << ", sector " << s << ", run " << run;
            }
        }
    }
}

} // namespace
