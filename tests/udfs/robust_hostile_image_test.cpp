// The classic hostile UDF images, one table: each row the smallest change to
// one small volume that shows the fault. Every public call is run on each
// (robust_fixture.h: documented statuses, no handle with a failure, commands
// and host bytes bounded by the medium, nothing left once the volume is
// gone), and the row's own call must give the row's status.
//
// Rows shown elsewhere, by the test that changes exactly that field:
// - descriptor pointer loops: UdfSequence.APointerLoopEndsAfter64Pointers;
// - file set descriptor loops: UdfFileSet.ALoopOfNextExtentsEndsAfter64;
// - the map walk at a zero-length map: UdfSpecial.ThePartitionMapWalkStopsAtAMapThatCannotBeStepped
//   (the row here adds a map count of 65535);
// - map tables above 64 KiB: UdfSequence.ALogicalVolumeDescriptorLongerThan64KiBIsRefused;
// - logical block size 0 or not a multiple of the device block:
//   UdfSequence.UnusableLogicalBlockSizesAreRefusedBeforeAnyDivision;
// - sparing packet length 0, tables whose Z and RT_L disagree:
//   UdfSpecial.MalformedSparingTablesAreRefused;
// - VAT lengths that wrap or exceed the medium, header lengths beyond the
//   data: UdfSpecial.MalformedVatsAreRefused;
// - indirect ICB loops: FileEntries.AnIndirectEntryNamingItsOwnExtentEndsWithinTheBudget;
// - entry lengths (L_EA, L_AD) beyond the bytes held: FileEntries.EntryLengthsBeyondTheBytesHeldAreRefused;
// - allocation extent descriptor loops and walks: FileGuards.AllocationExtentDescriptorChainsAreBounded,
//   FileGuards.AWalkFollowsAtMost1024AllocationExtentDescriptors;
// - FIDs past their block or the directory: FileGuards.AFidLongerThanALogicalBlockIsMalformed,
//   FileGuards.AFidRunningPastTheDirectoryDataIsMalformed;
// - directories of descriptor types 4 to 7: FileGuards.ADirectoryOfDescriptorTypeFourToSevenIsNotWalked;
// - names of odd length and reserved compression IDs, name by name:
//   Names.CompressionSixteenStopsAtAZeroPairAndIgnoresAnOddByte,
//   Names.UnsupportedCharacterSetsAndCompressionIdsMeasureZeroAndFailConversion.
#include <functional>

#include "udfs/robust_fixture.h"

namespace {

using udfb::PartitionKind;

// A small volume and where its structures lie.
struct Volume {
    udfb::UdfImage img{Bytes(), udfb::UdfLayout()};
    UdfRobust::Blocks at;
    uint32_t sector(uint32_t block) const
    {
        return img.layout.partitionStart + block * (img.layout.L / img.layout.B);
    }
    // Changes both copies of a main-sequence descriptor (the reserve one at
    // the same distance from its sequence) and reseals them.
    template <class F> void editBothCopies(uint32_t mainSector, F edit)
    {
        for (uint32_t s : {mainSector, img.layout.reserveVds + (mainSector - img.layout.mainVds)}) {
            edit(s);
            img.reseal(s);
        }
    }
};

struct HostileCase {
    std::string what;
    std::function<void(Volume &)> spoil;
    UdfRobust::Statuses mount;
    const char *path = nullptr;     // opened, then read whole
    UdfRobust::Statuses open{};
    UdfRobust::Statuses read{};
    udfb::PartitionKind kind = PartitionKind::Physical;
};

const UdfRobust::Statuses kOk{0}, kUnusable{15}, kOkOrUnusable{0, 15};

// The chain of `depth` Indirect Entries, each alone in its one-block ICB
// extent, before BIG's entry.
void indirectChain(Volume &v, uint32_t depth)
{
    udfb::UdfOptions o = UdfRobust::volumeOptions(PartitionKind::Physical);
    o.sectors = 4096;
    udft::TreeBuilder t = UdfRobust::smallVolume(o, &v.at);
    const uint32_t first = t.reserve(depth);
    for (uint32_t k = 0; k < depth; ++k)
        t.indirect(k + 1 < depth ? first + k + 1 : v.at.big, t.L(), first + k);
    // BIG's FID in the root names the chain's first block.
    udft::Fid big = udft::fileFid("BIG", first);
    const uint32_t root = t.directory({udft::parentFid(0), udft::dirFid("DIR", v.at.dir), big,
                                       udft::fileFid("EMB", v.at.emb)});
    t.root(root);
    v.img = t.build();
}

// A VAT recorded in extents whose list continues through `depth` Allocation
// Extent Descriptors, each holding one 4-byte extent (an unmapped entry) and
// the next: never two in a row, `depth` in the walk. The chain, a block of
// 0xFF bytes and the new VAT entry follow the last sector.
void vatChain(Volume &v, uint32_t depth)
{
    udfb::UdfOptions o = UdfRobust::volumeOptions(PartitionKind::Virtual);
    o.vatEmbedded = false;
    v.img = UdfRobust::smallVolume(o, &v.at).build();
    const uint32_t B = v.img.layout.B, P = v.img.layout.partitionStart, version = v.img.layout.tagVersion;
    const size_t old = v.img.offset(v.img.layout.vatSector);
    const uint32_t lengthEA = udfb::get32(v.img.bytes, old + 208), lengthAD = udfb::get32(v.img.bytes, old + 212);
    const uint32_t first = uint32_t(v.img.bytes.size() / B), unmapped = first + depth, entry = unmapped + 1;
    v.img.bytes.resize(size_t(entry + 1) * B, 0);
    std::fill(v.img.bytes.begin() + v.img.offset(unmapped), v.img.bytes.begin() + v.img.offset(unmapped + 1), 0xFF);
    for (uint32_t k = 0; k < depth; ++k) {
        Bytes aed(24, 0);
        const Bytes data = udfb::shortAd(4, unmapped - P), next = udfb::shortAd(24 + 16, first + k + 1 - P, 3);
        aed.insert(aed.end(), data.begin(), data.end());
        if (k + 1 < depth)
            aed.insert(aed.end(), next.begin(), next.end());
        udfb::put32(aed, 20, uint32_t(aed.size() - 24));
        udfb::sealTag(aed, 0, aed.size(), 258, first + k - P, uint16_t(version));
        std::copy(aed.begin(), aed.end(), v.img.bytes.begin() + v.img.offset(first + k));
    }
    Bytes e(v.img.bytes.begin() + old, v.img.bytes.begin() + old + 216 + lengthEA + lengthAD);
    const Bytes next = udfb::shortAd(24 + 16, first - P, 3);
    e.insert(e.end(), next.begin(), next.end());
    udfb::put32(e, 212, lengthAD + 8);
    const uint64_t information = udfb::get32(e, 56) + 4ull * depth;
    udfb::put64(e, 56, information);
    udfb::put64(e, 64, information);
    udfb::sealTag(e, 0, e.size(), 266, entry - P, uint16_t(version));
    std::copy(e.begin(), e.end(), v.img.bytes.begin() + v.img.offset(entry));
}

std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases;
    // ---- Volume structures ----
    cases.push_back({"anchors whose checksums are wrong",
                     [](Volume &v) {
                         for (uint32_t s : {256u, v.img.layout.lastSector})
                             v.img.put8(s, 4, uint8_t(v.img.bytes[v.img.offset(s) + 4] + 1));
                     },
                     kUnusable});
    cases.push_back({"anchors naming another location",
                     [](Volume &v) {
                         for (uint32_t s : {256u, v.img.layout.lastSector}) {
                             v.img.put32(s, 12, s + 1);
                             v.img.reseal(s);
                         }
                     },
                     kUnusable});
    // MT_L of 3000 in a one-block descriptor: the descriptor is read for
    // 440 + MT_L bytes over two sectors; the maps are walked within MT_L.
    cases.push_back({"partition map table longer than the block",
                     [](Volume &v) {
                         v.editBothCopies(v.img.layout.lvd, [&](uint32_t s) {
                             v.img.put32(s, 264, 3000);
                         });
                     },
                     kOkOrUnusable, "/CDROM/BIG", {0}, {0}});
    cases.push_back({"partition map of length 0 with its count at 65535",
                     [](Volume &v) {
                         v.editBothCopies(v.img.layout.lvd, [&](uint32_t s) {
                             v.img.put8(s, 441, 0);
                             v.img.put32(s, 268, 0xFFFF);
                         });
                     },
                     {0, 15}});
    cases.push_back({"partition start and length beyond 2^32",
                     [](Volume &v) {
                         v.editBothCopies(v.img.layout.pd, [&](uint32_t s) {
                             v.img.put32(s, 188, 0xFFFFFF00u);
                             v.img.put32(s, 192, 0x200);
                         });
                     },
                     {13, 15}});
    cases.push_back({"partition length beyond 2^32 from a sound start",
                     [](Volume &v) {
                         v.editBothCopies(v.img.layout.pd, [&](uint32_t s) {
                             v.img.put32(s, 192, 0xFFFFFFFFu);
                         });
                     },
                     kOk, "/CDROM/BIG", {0}, {0}});
    // Packet lengths that are no power of two still divide (UDF 2.2.9 asks
    // for 32; a mapping by any non-zero length stays in bounds).
    for (uint16_t packet : {1, 3, 24, 0xFFFF})
        cases.push_back({"sparing packet length " + std::to_string(packet),
                         [packet](Volume &v) {
                             v.editBothCopies(v.img.layout.lvd, [&](uint32_t s) {
                                 v.img.put16(s, 440 + 40, packet);
                             });
                         },
                         {0, 15}, "/CDROM/BIG", {0, 15}, {0, 15}, PartitionKind::Sparable});
    // ---- Chains: the VAT's continuations (the file side's are shown by
    // FileGuards.AWalkFollowsAtMost1024AllocationExtentDescriptors) ----
    cases.push_back({"VAT continued through 1000 allocation extent descriptors", [](Volume &v) { vatChain(v, 1000); },
                     kOk, "/CDROM/BIG", {0}, {0}, PartitionKind::Virtual});
    cases.push_back({"VAT continued through 1030 allocation extent descriptors", [](Volume &v) { vatChain(v, 1030); },
                     kUnusable, nullptr, {}, {}, PartitionKind::Virtual});
    // ---- File entries ----
    cases.push_back({"1000 indirect entries before the file's entry", [](Volume &v) { indirectChain(v, 1000); },
                     kOk, "/CDROM/BIG", {0}, {0}});
    cases.push_back({"1100 indirect entries before the file's entry", [](Volume &v) { indirectChain(v, 1100); },
                     kOk, "/CDROM/BIG", {15}});
    // A CRC Length of 0xFFFF: the entry is read for 16 + 65535 bytes, and
    // the CRC over the blocks after it fails.
    cases.push_back({"file entry whose CRC Length is 0xFFFF",
                     [](Volume &v) {
                         const uint32_t s = v.sector(v.at.big);
                         v.img.put16(s, 10, 0xFFFF);
                         v.img.put8(s, 4, 0);
                         uint8_t sum = 0;
                         for (int k = 0; k < 16; ++k)
                             sum = uint8_t(sum + (k == 4 ? 0 : v.img.bytes[v.img.offset(s) + k]));
                         v.img.put8(s, 4, sum);
                     },
                     kOk, "/CDROM/BIG", {17}});
    cases.push_back({"file entry whose L_EA and L_AD wrap to a small sum",
                     [](Volume &v) {
                         const uint32_t s = v.sector(v.at.big);
                         v.img.put32(s, 208, 0xFFFFFFF0u); // extended file entry: L_EA, L_AD
                         v.img.put32(s, 212, 0x20);
                         v.img.reseal(s);
                     },
                     kOk, "/CDROM/BIG", {15}});
    cases.push_back({"embedded data shorter than the Information Length",
                     [](Volume &v) {
                         const uint32_t s = v.sector(v.at.emb);
                         v.img.put32(s, 56, 5000);
                         v.img.put32(s, 64, 5000);
                         v.img.reseal(s);
                     },
                     kOk, "/CDROM/EMB", {0, 15}, {0, 9, 15}});
    cases.push_back({"embedded data longer than the entry's block",
                     [](Volume &v) {
                         const uint32_t s = v.sector(v.at.emb);
                         v.img.put32(s, 212, 4000);
                         v.img.reseal(s);
                     },
                     kOk, "/CDROM/EMB", {15}});
    // The file opens (as directories on a path do not) and every method that
    // positions or reads refuses its handle.
    for (uint16_t type : {4, 5, 7})
        cases.push_back({"file of allocation descriptor type " + std::to_string(type),
                         [type](Volume &v) {
                             const uint32_t s = v.sector(v.at.big);
                             v.img.put16(s, 16 + 18, type);
                             v.img.reseal(s);
                         },
                         kOk, "/CDROM/BIG", {0}, {8}});
    // ---- Allocation descriptors ----
    // Past the partition and the medium: the drive refuses the read.
    cases.push_back({"extent past the partition and the medium",
                     [](Volume &v) {
                         const uint32_t s = v.sector(v.at.big);
                         v.img.put32(s, 216 + 4, v.img.layout.partitionLength + 10);
                         v.img.reseal(s);
                     },
                     kOk, "/CDROM/BIG", {0}, {13, 15}});
    cases.push_back({"extent at block 0xFFFFFFFF",
                     [](Volume &v) {
                         const uint32_t s = v.sector(v.at.big);
                         v.img.put32(s, 216 + 4, 0xFFFFFFFFu);
                         v.img.reseal(s);
                     },
                     kOk, "/CDROM/BIG", {0}, {15}});
    cases.push_back({"extent of 2^30 - 1 bytes in a file of five blocks",
                     [](Volume &v) {
                         const uint32_t s = v.sector(v.at.big);
                         v.img.put32(s, 216, 0x3FFFFFFF);
                         v.img.reseal(s);
                     },
                     kOk, "/CDROM/BIG", {0}, {0, 13, 15}});
    cases.push_back({"directory whose Information Length is 2^40",
                     [](Volume &v) {
                         const uint32_t s = v.sector(v.at.dir);
                         udfb::put64(v.img.bytes, v.img.offset(s) + 56, 1ull << 40);
                         udfb::put64(v.img.bytes, v.img.offset(s) + 64, 1ull << 40);
                         v.img.reseal(s);
                     },
                     kOk, "/CDROM/DIR/F139", {0}, {0}});
    // ---- Names ----
    auto renameF139 = [](uint8_t compression, uint8_t length) {
        return [compression, length](Volume &v) {
            // F139, the last FID of DIR: 40 + 39 x 44 bytes in.
            const size_t fid = v.img.offset(v.sector(v.at.dirData)) + 40 + 39 * 44;
            v.img.bytes[fid + 19] = length;
            v.img.bytes[fid + 38] = compression;
            udfb::resealTag(v.img.bytes, fid);
        };
    };
    cases.push_back({"FID whose ICB lies at block 0xFFFFFFFF",
                     [](Volume &v) {
                         const size_t fid = v.img.offset(v.sector(v.at.dirData)) + 40 + 39 * 44;
                         udfb::put32(v.img.bytes, fid + 20 + 4, 0xFFFFFFFFu);
                         udfb::resealTag(v.img.bytes, fid);
                     },
                     kOk, "/CDROM/DIR/F139", {13, 15}});
    cases.push_back({"name of compression 16 and odd length", renameF139(16, 5), kOk, "/CDROM/DIR/F139", {6}});
    for (uint8_t id : {0, 1, 9, 254, 255})
        cases.push_back({"name of compression id " + std::to_string(id), renameF139(id, 5), kOk, "/CDROM/DIR/F139",
                         {6}});
    return cases;
}

class HostileImage : public UdfRobust {};

// Each row on 2048-byte logical blocks over device blocks of 2048 and of 512
// bytes (rows that build a volume of their own keep 2048-byte sectors).
TEST_F(HostileImage, EveryCallGivesItsStatusWithinTheWorkTheMediumAllows)
{
    for (const HostileCase &c : hostileCases()) {
        for (uint32_t B : {2048u, 512u}) {
            SCOPED_TRACE(c.what + ", device blocks of " + std::to_string(B));
            Volume v;
            v.img = smallVolume(volumeOptions(c.kind, B, 2048), &v.at).build();
            c.spoil(v);
            serve(v.img);
            drive.clearLog();
            const unsigned long mounted = everyCall();
            EXPECT_TRUE(c.mount.count(mounted)) << "udfs_mount_ex " << mounted;
            if (mounted != 0 || !c.path)
                continue;
            ASSERT_EQ(mount(v.img), 0u);
            unsigned long h = 0;
            const unsigned long opened = open(c.path, h);
            EXPECT_TRUE(c.open.count(opened)) << "udfs_fopen_ex " << opened;
            if (h) {
                Bytes data;
                udfs_fclose_ex(vol, h);
                const unsigned long read = slurp(c.path, data);
                EXPECT_TRUE(c.read.count(read)) << "read " << read;
            }
            udfs_delete_vol(vol);
            vol = nullptr;
            EXPECT_EQ(heap.liveBlocks(), 0u);
        }
    }
}

} // namespace
