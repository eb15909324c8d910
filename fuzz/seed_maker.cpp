// Writes UDF seed images of the kinds no independent tool here makes, from
// the test builders: every partition kind (physical, sparable, virtual with
// the VAT embedded, in extents and behind an Allocation Extent Descriptor,
// metadata), and on each a tree of files whose descriptors take every form
// the library reads: short, long and extended allocation descriptors, an
// Allocation Extent Descriptor continuing a file's descriptors, an unrecorded
// extent, embedded data, a strategy 4096 ICB behind an Indirect Entry, an
// embedded directory, a wide directory and a deep one (on the sparable kind
// also a file over several packets, the spared one among them); and volume
// descriptor sequences with prevailing descriptors and with a Volume
// Descriptor Pointer.
// And ISO 9660 seeds of what the tools here write rarely or never: every
// record layout (multi-extent, interleaved, extended attribute records,
// versions, 512-byte blocks), a Rock Ridge tree with names and links across
// entries and continuation areas and a relocated directory, and an El Torito
// catalogue with sections and every emulation.
// Usage: fuzz_seed_maker OUTDIR; fuzz/make_builder_seeds.sh stores the images sparse.
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "support/iso_builder.h"
#include "support/rr_builder.h"
#include "support/udf_builder.h"
#include "support/udf_tree_builder.h"

namespace {

using udfb::Bytes;
using udfb::PartitionKind;
using udft::Ad;
using udft::dirFid;
using udft::fileFid;
using udft::parentFid;

Bytes pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 13 + seed) % 251);
    return b;
}

udfb::UdfImage tree(const udfb::UdfOptions &o, bool acrossPackets = false)
{
    udft::TreeBuilder t(o);
    const uint32_t L = t.L();
    std::vector<udft::Fid> root{parentFid(0)};
    root.push_back(fileFid("short", t.file(pattern(3 * L + 5, 1), Ad::Short, L)));
    root.push_back(fileFid("long", t.file(pattern(2 * L + 7, 2), Ad::Long, L)));
    root.push_back(fileFid("ext", t.file(pattern(L + 1, 3), Ad::Ext)));
    root.push_back(fileFid("embedded", t.embeddedFile(pattern(60, 4))));
    root.push_back(fileFid("empty", t.file(Bytes())));
    // One extent over several packets, the spared one among them (the
    // sparable kind maps packet 64).
    if (acrossPackets)
        root.push_back(fileFid("packets", t.file(pattern(100 * L, 10), Ad::Short)));

    // Descriptors continued in an Allocation Extent Descriptor.
    {
        const Bytes data = pattern(5 * L, 5);
        const uint32_t first = t.data(data);
        const Bytes tail = t.extents(Ad::Long, first + 2, 3 * L, L);
        const uint32_t aed = t.aed(tail);
        udfb::EntryShape s;
        s.adType = 1;
        s.informationLength = data.size();
        s.descriptors = t.extents(Ad::Long, first, 2 * L, L);
        const Bytes next = t.ad(Ad::Long, 24 + uint32_t(tail.size()), aed, 3);
        s.descriptors.insert(s.descriptors.end(), next.begin(), next.end());
        root.push_back(fileFid("continued", t.entry(s)));
    }
    // Descriptors that end before the size: at a zero descriptor, and at the
    // end of the list.
    {
        const uint32_t first = t.data(pattern(2 * L, 12));
        udfb::EntryShape s;
        s.adType = 0;
        s.informationLength = 2 * L;
        s.descriptors = t.ad(Ad::Short, L, first);
        s.descriptors.resize(s.descriptors.size() + 8, 0);
        const Bytes after = t.ad(Ad::Short, L, first + 1);
        s.descriptors.insert(s.descriptors.end(), after.begin(), after.end());
        root.push_back(fileFid("zero-descriptor", t.entry(s)));
        s.informationLength = 3 * L;
        s.descriptors = t.ad(Ad::Short, L, first);
        root.push_back(fileFid("short-descriptors", t.entry(s)));
    }
    // Entries whose ICB Flags give allocation descriptor type 4 (4/14.6.8,
    // reserved): a file opens with no descriptors to read, a directory not.
    {
        udfb::EntryShape s;
        s.adType = 4;
        s.informationLength = 10;
        s.descriptors = pattern(16, 13);
        root.push_back(fileFid("type-4", t.entry(s)));
        s.fileType = 4;
        root.push_back(dirFid("type-4-dir", t.entry(s)));
    }
    // A recorded extent, then an allocated but unrecorded one (read as zeros).
    {
        const uint32_t first = t.data(pattern(L, 6));
        udfb::EntryShape s;
        s.adType = 0;
        s.informationLength = 3 * L;
        s.descriptors = t.ad(Ad::Short, L, first);
        const Bytes gap = t.ad(Ad::Short, 2 * L, 0, 1);
        s.descriptors.insert(s.descriptors.end(), gap.begin(), gap.end());
        root.push_back(fileFid("sparse", t.entry(s)));
    }
    // Strategy 4096: the ICB's Indirect Entry names the entry.
    {
        const uint32_t target = t.entry([&] {
            udfb::EntryShape s;
            s.adType = 3;
            s.strategy = 4096;
            s.descriptors = pattern(70, 7);
            s.informationLength = 70;
            return s;
        }());
        const uint32_t icb = t.reserve(2);
        t.indirect(target, L, icb);
        root.push_back(fileFid("indirect", icb));
    }
    // An ICB of two blocks (4/A.5.2): an Indirect Entry naming the entry in
    // its first block, a Terminal Entry in its second; and ICBs whose Indirect
    // Entry names its own extent, in the first and in the last block.
    {
        const uint32_t target = t.embeddedFile(pattern(40, 11));
        const uint32_t icb = t.reserve(2);
        t.indirect(target, L, icb);
        t.terminal(icb + 1);
        udft::Fid f = fileFid("indirect-terminal", icb);
        f.icbLength = 2 * L;
        root.push_back(f);
        const uint32_t loop = t.reserve(2);
        t.indirect(loop, 2 * L, loop);
        udft::Fid g = fileFid("indirect-nested", loop);
        g.icbLength = 2 * L;
        root.push_back(g);
        const uint32_t self = t.reserve(1);
        t.indirect(self, L, self);
        root.push_back(fileFid("indirect-self", self));
    }
    // An embedded directory, a wide one and a deep chain.
    const uint32_t small = t.embeddedFile(pattern(33, 8));
    // A directory whose descriptors go on in an Allocation Extent Descriptor,
    // with an allocated, unrecorded extent between its two recorded ones.
    {
        std::vector<udft::Fid> list{parentFid(0)};
        for (int i = 0; i < 50; ++i)
            list.push_back(fileFid("c" + std::to_string(i), small));
        const size_t bytes = t.fids(list, 0).size();
        const uint32_t first = t.reserve(uint32_t((bytes + L - 1) / L));
        t.write(first, t.fids(list, first));
        const Bytes tail = t.ad(Ad::Long, uint32_t(bytes - L), first + 1);
        const uint32_t aed = t.aed(tail);
        udfb::EntryShape s;
        s.fileType = 4;
        s.adType = 1;
        s.informationLength = bytes + L;
        s.descriptors = t.ad(Ad::Long, L, first);
        const Bytes gap = t.ad(Ad::Long, L, 0, 1);
        const Bytes next = t.ad(Ad::Long, 24 + uint32_t(tail.size()), aed, 3);
        s.descriptors.insert(s.descriptors.end(), gap.begin(), gap.end());
        s.descriptors.insert(s.descriptors.end(), next.begin(), next.end());
        root.push_back(dirFid("continued-dir", t.entry(s)));
        // The same directory recorded, but with a size beyond its descriptors.
        s.informationLength = bytes + 2 * L;
        s.descriptors = t.ad(Ad::Long, uint32_t(bytes), first);
        root.push_back(dirFid("short-dir", t.entry(s)));
    }
    root.push_back(dirFid("sub", t.directory({parentFid(0), fileFid("tiny", small)}, true)));
    std::vector<udft::Fid> wide{parentFid(0)};
    for (int i = 0; i < 60; ++i)
        wide.push_back(fileFid("entry" + std::to_string(i), small));
    root.push_back(dirFid("wide", t.directory(wide)));
    uint32_t deep = t.directory({parentFid(0), fileFid("bottom", small)});
    for (int i = 0; i < 12; ++i)
        deep = t.directory({parentFid(0), dirFid("d" + std::to_string(i), deep)});
    root.push_back(dirFid("deep", deep));
    t.root(t.directory(root));
    return t.build();
}

// Writes at `to` a copy of the volume descriptor at `from` (as long as its
// tag's CRC length says), its Volume Descriptor Sequence Number (BP 16)
// raised by `later` and `change` applied, sealed there as tag `id`.
void copyDescriptor(udfb::UdfImage &img, uint32_t from, uint32_t to, uint16_t id, uint32_t later,
                    const std::function<void(Bytes &)> &change = nullptr)
{
    const size_t at = img.offset(from);
    const size_t length = 16 + udfb::get16(img.bytes, at + 10);
    Bytes d(img.bytes.begin() + long(at), img.bytes.begin() + long(at + length));
    udfb::put32(d, 16, udfb::get32(d, 16) + later);
    if (change)
        change(d);
    img.writeDescriptor(to, d, id);
}

// A Volume Descriptor Pointer (3/10.3) in the Terminating Descriptor's place,
// whose next sequence extent is `length` bytes at sector `location`.
void pointAt(udfb::UdfImage &img, uint32_t length, uint32_t location)
{
    Bytes vdp(512, 0);
    udfb::put32(vdp, 16, 7); // Volume Descriptor Sequence Number
    udfb::put32(vdp, 20, length);
    udfb::put32(vdp, 24, location);
    img.writeDescriptor(img.layout.td, vdp, 3);
}

// The main Volume Descriptor Sequence reworked (ECMA-167 3/8.4.2): a second
// Primary and a second Logical Volume Descriptor of the same identity with
// higher sequence numbers, which prevail, in the places of the Implementation
// Use and Unallocated Space Descriptors, and a File Set Descriptor that goes
// on in a Next Extent; and, in a second image, a Volume
// Descriptor Pointer (3/10.3) in the Terminating Descriptor's place that
// continues the sequence in the reserve copy, on a file set of CS2 names.
udfb::UdfImage prevailing()
{
    udfb::UdfOptions o;
    o.sectors = uint32_t((2u << 20) / o.sectorSize);
    udfb::UdfImage img = tree(o);
    const udfb::UdfLayout &l = img.layout;
    copyDescriptor(img, l.pvd, l.iuvd, 1, 1);
    copyDescriptor(img, l.lvd, l.usd, 6, 1);
    // In the Terminating Descriptor's place and after it: a later Partition
    // Descriptor of the same number; a Logical Volume Descriptor of the same
    // identity but no later number (not kept); one of another identity (kept
    // beside); one of the same identity, later still, whose map table runs on
    // into the next sector (read again whole, the copy held grown); then the
    // Terminating Descriptor.
    copyDescriptor(img, l.pd, l.td, 5, 1);
    copyDescriptor(img, l.lvd, l.td + 1, 6, 0);
    copyDescriptor(img, l.lvd, l.td + 2, 6, 0, [](Bytes &d) {
        d[84 + 1] = 'X'; // Logical Volume Identifier, BP 84, after its compression ID
    });
    copyDescriptor(img, l.lvd, l.td + 3, 6, 2, [](Bytes &d) {
        d.resize(440 + 1700, 0);
        udfb::put32(d, 264, 1700); // Map Table Length, BP 264
    });
    img.writeDescriptor(l.td + 5, udfb::Bytes(512, 0), 8);
    // The File Set Descriptor goes on (Next Extent, 4/14.1) in three blocks
    // near the partition's end: two later descriptors of the same file set,
    // the second with the higher File Set Descriptor Number, which prevails,
    // and one of another file set.
    const uint32_t fsdSector = l.partitionStart + l.fileSetBlock;
    const uint32_t at = l.partitionLength - 8;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t sector = l.partitionStart + at + k;
        img.copy(fsdSector, sector);
        img.put32(sector, 12, at + k);                             // Tag Location: the logical block
        img.put32(sector, 44, img.get32(fsdSector, 44) + 1 + k);   // File Set Descriptor Number
        if (k == 2)
            img.put32(sector, 40, img.get32(fsdSector, 40) + 1);   // File Set Number: another file set
        img.reseal(sector);
    }
    img.put32(fsdSector, 448, 3 * l.L);                            // Next Extent (long_ad): length,
    img.put32(fsdSector, 452, at);                                 // logical block, partition 0
    img.reseal(fsdSector);
    return img;
}

udfb::UdfImage pointed()
{
    udfb::UdfOptions o;
    o.sectors = uint32_t((2u << 20) / o.sectorSize);
    udfb::UdfImage img = tree(o);
    const udfb::UdfLayout &l = img.layout;
    pointAt(img, o.sectorSize, l.reserveVds + (l.td - l.mainVds)); // to the reserve's terminator
    // Names of 8-bit characters without a compression ID (CS2, UDF 2.1.2):
    // the File Set Character Set's type, BP 240.
    const uint32_t fsdSector = l.partitionStart + l.fileSetBlock;
    img.put8(fsdSector, 240, 2);
    img.reseal(fsdSector);
    return img;
}

// A small volume whose directories go on in Allocation Extent Descriptors
// (ECMA-167 4/14.5) a reader must refuse: an extent too short for the AED's
// header, an extent holding another descriptor, an AED whose L_AD runs past
// its extent, one that continues in itself, and one past the partition.
udfb::UdfImage brokenContinuations()
{
    udfb::UdfOptions o;
    o.sectors = 600;
    udft::TreeBuilder t(o);
    const uint32_t L = t.L();
    const uint32_t small = t.embeddedFile(pattern(20, 14));
    std::vector<udft::Fid> root{parentFid(0)};
    const auto continued = [&](const std::string &name, const Bytes &next) {
        const std::vector<udft::Fid> list{parentFid(0), fileFid("f", small)};
        const uint32_t first = t.reserve(1);
        const Bytes fids = t.fids(list, first);
        t.write(first, fids);
        udfb::EntryShape s;
        s.fileType = 4;
        s.adType = 1;
        s.informationLength = fids.size() + L;
        s.descriptors = t.ad(Ad::Long, uint32_t(fids.size()), first);
        s.descriptors.insert(s.descriptors.end(), next.begin(), next.end());
        root.push_back(dirFid(name, t.entry(s)));
    };
    const Bytes tail = t.ad(Ad::Long, L, t.reserve(1));
    continued("short-extent", t.ad(Ad::Long, 16, t.aed(tail), 3));
    continued("not-an-aed", t.ad(Ad::Long, 40, small, 3));
    continued("length-past-extent", t.ad(Ad::Long, 24 + uint32_t(tail.size()), t.aed(tail, 1000), 3));
    const uint32_t self = t.reserve(1);
    t.aed(t.ad(Ad::Long, 40, self, 3), -1, self);
    continued("continues-in-itself", t.ad(Ad::Long, 40, self, 3));
    continued("past-the-partition", t.ad(Ad::Long, 40, 0x00FFFFF0u, 3));
    t.root(t.directory(root));
    return t.build();
}

// Small volumes (an empty root) whose main Volume Descriptor Sequence a
// reader must take apart (ECMA-167 3/8.4): a later Primary Volume Descriptor
// of too high an interchange level, one of another identity, a Volume
// Descriptor Pointer with an empty next extent, one that points at itself,
// a sequence extent full of descriptors with no Terminating Descriptor, an
// anchor whose main sequence extent is empty; and a VAT in extents, one of
// them unrecorded.
std::vector<std::pair<std::string, udfb::UdfImage>> smallVolumes()
{
    udfb::UdfOptions o;
    o.sectors = 600;
    std::vector<std::pair<std::string, udfb::UdfImage>> out;
    const auto variant = [&](const std::string &name, const std::function<void(udfb::UdfImage &)> &edit) {
        udfb::UdfImage img = udfb::buildImage(o);
        edit(img);
        out.emplace_back(name, std::move(img));
    };
    variant("sequence-interchange-level", [&](udfb::UdfImage &img) {
        copyDescriptor(img, img.layout.pvd, img.layout.iuvd, 1, 1, [](Bytes &d) { udfb::put16(d, 60, 3); }); // BP 60
    });
    variant("sequence-other-primary", [&](udfb::UdfImage &img) {
        copyDescriptor(img, img.layout.pvd, img.layout.iuvd, 1, 1, [](Bytes &d) { d[24 + 1] ^= 0x20; }); // BP 24
    });
    variant("sequence-pointer-empty", [&](udfb::UdfImage &img) { pointAt(img, 0, 0); });
    variant("sequence-pointer-loop", [&](udfb::UdfImage &img) { pointAt(img, img.layout.B, img.layout.td); });
    variant("sequence-no-terminator", [&](udfb::UdfImage &img) {
        const udfb::UdfLayout &l = img.layout;
        for (uint32_t s = l.td; s < l.mainVds + l.vdsSectors; ++s)
            copyDescriptor(img, l.usd, s, 7, 1);
    });
    // A VAT (2.2.11) recorded in extents whose entry lists an unrecorded
    // extent first and a zero-length descriptor last (ECMA-167 4/14.14.1).
    {
        udfb::UdfOptions v = o;
        v.kind = PartitionKind::Virtual;
        v.vatEmbedded = false;
        udfb::UdfImage img = udfb::buildImage(v);
        const uint32_t at = img.layout.vatSector;
        const size_t base = img.offset(at);
        const bool extended = udfb::get16(img.bytes, base) == 266;
        const size_t eaField = extended ? 208 : 168;
        const uint32_t lengthEA = udfb::get32(img.bytes, base + eaField);
        const uint32_t lengthAD = udfb::get32(img.bytes, base + eaField + 4);
        const size_t ads = base + eaField + 8 + lengthEA;
        udfb::Bytes gap(8, 0), zero(8, 0);
        udfb::put32(gap, 0, (1u << 30) | img.layout.L); // allocated, not recorded
        img.bytes.insert(img.bytes.begin() + long(ads + lengthAD), zero.begin(), zero.end());
        img.bytes.insert(img.bytes.begin() + long(ads), gap.begin(), gap.end());
        img.bytes.resize(img.bytes.size() - 16);
        udfb::put32(img.bytes, base + eaField + 4, lengthAD + 16);
        udfb::put16(img.bytes, base + 10, uint16_t(udfb::get16(img.bytes, base + 10) + 16));
        img.reseal(at);
        out.emplace_back("vat-unrecorded", std::move(img));
    }
    // The Logical Volume Descriptor in place (3/10.6): a Logical Block Size
    // the sectors cannot carry, and a domain other than OSTA UDF's.
    variant("sequence-block-size", [&](udfb::UdfImage &img) {
        img.put32(img.layout.lvd, 212, 1000); // Logical Block Size, BP 212
        img.reseal(img.layout.lvd);
    });
    variant("sequence-domain", [&](udfb::UdfImage &img) {
        img.put8(img.layout.lvd, 217 + 1, 'X'); // Domain Identifier, BP 216 (its identifier from BP 217)
        img.reseal(img.layout.lvd);
    });
    // Anchors only at N - 256 and N (2.2.3): the one at 256 is missing.
    {
        udfb::UdfOptions a = o;
        a.anchors = {o.sectors - 1 - 256, o.sectors - 1};
        out.emplace_back("anchors-without-256", udfb::buildImage(a));
    }
    variant("sequence-empty-main-sequence", [&](udfb::UdfImage &img) {
        img.put32(256, 16, 0); // Main Volume Descriptor Sequence Extent: length
        img.reseal(256);
    });
    return out;
}

// A root whose two subdirectories are the root itself: walked by name, the
// tree never ends, and every level doubles the paths.
udfb::UdfImage selfListing()
{
    udft::TreeBuilder t;
    const uint32_t file = t.embeddedFile(pattern(10, 9));
    const uint32_t at = t.reserve(1);
    udfb::EntryShape s;
    s.extended = t.base().options().extendedEntries && t.base().options().revision >= 0x0200;
    s.fileType = 4;
    s.adType = 3;
    s.descriptors = t.fids({parentFid(at), dirFid("a", at), dirFid("b", at), fileFid("f", file)}, at);
    s.informationLength = s.descriptors.size();
    t.entry(s, at);
    t.root(at);
    return t.build();
}

// ---- ISO 9660 ----

isob::IsoImage isoLayouts(uint16_t blockSize)
{
    isob::IsoBuilder b;
    b.blockSize = blockSize;
    b.withJoliet();
    b.root.addFile("A.TXT;1", "version one");
    b.root.addFile("A.TXT;2", "version two");
    isob::Node &multi = b.root.addFile("MULTI.DAT;1", isob::patternBytes(3 * blockSize + 1, 1));
    multi.extents = {blockSize, 2u * blockSize, 1};
    isob::Node &woven = b.root.addFile("WOVEN.DAT;1", isob::patternBytes(5 * blockSize + 3, 2));
    woven.unitSize = 1;
    woven.gap = 1;
    isob::Node &xar = b.root.addFile("XAR.DAT;1", isob::patternBytes(blockSize + 7, 3));
    xar.xar = isob::Xar{100, 200, 0x1455, 1};
    b.root.addFile("HIDDEN.;1", "h").flags = 0x01;
    isob::Node *d = &b.root.addDir("DEEP");
    for (int i = 0; i < 10; ++i)
        d = &d->addDir("D" + std::to_string(i));
    d->addFile("BOTTOM.TXT;1", "bottom");
    isob::Node &wide = b.root.addDir("WIDE");
    for (int i = 0; i < 60; ++i)
        wide.addFile("F" + std::to_string(i) + ".TXT;1", std::string(size_t(i), 'w'));
    return b.build();
}

// Rock Ridge: CE areas holding the rest of long names and links, every
// entry kind, and RR_MOVED/DEEP relocated from PLACE (CL, PL, RE).
isob::IsoBuilder rockRidge(uint32_t child, uint32_t parent)
{
    using namespace rrb;
    constexpr uint32_t kArea = 300;
    isob::IsoBuilder b;
    b.trailingBlocks = 0;
    b.root.systemUse = rootField("IEEE_1282");
    const std::string longName(200, 'n');
    const Spilled spilled = spill({px(0100644, 1, 0, 0, 7), name(longName, 60)}, 120, kArea);
    b.root.addFile("LONG.;1", "long").systemUse = spilled.field;
    const Spilled linked = spill({px(0120777, 1, 0, 0), nm("link"), link("/usr/../a/./b/" + std::string(150, 'c'), 50)},
                                 100, kArea, 1024);
    b.root.addFile("LINK.;1", "").systemUse = linked.field;
    std::vector<uint8_t> area = spilled.area;
    area.resize(1024, 0);
    area.insert(area.end(), linked.area.begin(), linked.area.end());
    b.rawBlocks[kArea] = area;
    b.root.addFile("DEV.;1", "").systemUse = cat({px(020644, 1, 0, 0), pn(8, 1), nm("dev")});
    b.root.addFile("TIMES.;1", "t").systemUse =
        cat({px(0100755, 2, 1000, 1000, 9), nm("times"),
             tf(0x7F, {longStamp(2020, 1, 2, 3, 4, 5, 6, 4), longStamp(1969, 12, 31, 23, 59, 59, 0, -8),
                       longStamp(2040, 6, 1, 0, 0, 0, 50, 0), longStamp(2000, 1, 1, 0, 0, 0, 0, 0),
                       longStamp(2001, 1, 1, 0, 0, 0, 0, 0), longStamp(2002, 1, 1, 0, 0, 0, 0, 0),
                       longStamp(2003, 1, 1, 0, 0, 0, 0, 0)},
                true)});
    b.root.addFile("SPARSE.;1", "s").systemUse = cat({px(0100644, 1, 0, 0), nm("sparse"), sf(1ull << 33, 1)});
    b.root.addFile("SPARSE10.;1", "s").systemUse = cat({px(0100644, 1, 0, 0), nm("sparse10"), sfOld(1u << 30)});
    b.root.addFile("ZIPPED.;1", isob::zisofsData(40000, 15, {isob::patternBytes(100, 4), {}}))
        .systemUse = cat({px(0100644, 1, 0, 0), nm("zipped"), zf("pz", 4, 15, 40000)});
    isob::Node &deep = relocation(b.root, child, parent);
    deep.addFile("LEAF.TXT;1", "leaf").systemUse = cat({px(0100600, 1, 0, 0), nm("leaf.txt"), st(), nm("x")});
    return b;
}

isob::IsoImage rockRidgeImage()
{
    const isob::IsoImage first = rockRidge(0, 0).build();
    return rockRidge(first.dirBlock.at("/RR_MOVED/DEEP"), first.dirBlock.at("/")).build();
}

// Rock Ridge entries a reader must refuse, one a file: PN, NM, SL, TF and ZF
// of impossible lengths, an NM that names nothing, a second SL after a
// finished one, a name and a link (in a continuation area) longer than a
// reader holds, and continuation areas that loop or chain on past a bound.
isob::IsoImage rockRidgeMalformed()
{
    using namespace rrb;
    constexpr uint32_t kArea = 100;
    isob::IsoBuilder b;
    b.trailingBlocks = 0;
    b.root.systemUse = rootField("IEEE_1282");
    const auto cut = [](Bytes e, size_t length) {
        e.resize(length, 0);
        e[2] = uint8_t(length);
        return e;
    };
    const Bytes base = px(0100644, 1, 0, 0);
    b.root.addFile("PN.;1", "").systemUse = cat({base, nm("pn"), cut(pn(1, 2), 12)});
    b.root.addFile("NMEMPTY.;1", "").systemUse = cat({base, nm("")});
    b.root.addFile("NMSHORT.;1", "").systemUse = cat({base, cut(nm("x"), 4)});
    b.root.addFile("SLSHORT.;1", "").systemUse = cat({base, nm("slshort"), cut(link("a"), 4)});
    b.root.addFile("TWOSL.;1", "").systemUse = cat({base, nm("twosl"), link("a"), link("b")});
    b.root.addFile("TFSHORT.;1", "").systemUse = cat({base, nm("tfshort"), cut(tf(0, {}), 4)});
    b.root.addFile("ZFBAD.;1", "").systemUse = cat({base, nm("zfbad"), cut(zf("pz", 4, 15, 10), 12)});
    const Spilled longName = spill({base, name(std::string(300, 'n'), 200)}, 100, kArea);
    b.root.addFile("NAMELONG.;1", "").systemUse = longName.field;
    const Spilled longLink =
        spill({px(0120777, 1, 0, 0), nm("linklong"), link(std::string(4200, 'l'), 250)}, 100, kArea + 1);
    b.root.addFile("LINKLONG.;1", "").systemUse = longLink.field;
    std::vector<uint8_t> area = longName.area;
    area.resize(2048, 0);
    area.insert(area.end(), longLink.area.begin(), longLink.area.end());
    area.resize(4 * 2048, 0);
    // Continuation areas (SUSP 5.1) in block kArea + 3: one that continues in
    // itself, and a chain of 40 areas of 28 bytes, each naming the next.
    const size_t chain = 3 * 2048;
    const Bytes loop = ce(kArea + 3, 0, 28);
    std::copy(loop.begin(), loop.end(), area.begin() + long(chain));
    for (uint32_t k = 1; k <= 40; ++k) {
        const Bytes next = ce(kArea + 3, 28 * (k + 1), 28);
        std::copy(next.begin(), next.end(), area.begin() + long(chain + 28 * k));
    }
    b.root.addFile("CELOOP.;1", "").systemUse = cat({base, nm("celoop"), ce(kArea + 3, 0, 28)});
    b.root.addFile("CECHAIN.;1", "").systemUse = cat({base, nm("cechain"), ce(kArea + 3, 28, 28)});
    b.rawBlocks[kArea] = area;
    return b.build();
}

// El Torito: an initial no-emulation entry, then sections of floppy (1.2,
// 1.44 and 2.88 MB) and hard-disk images with an extension entry, in room
// after the files, and one in the descriptor set, on a disc with Joliet.
isob::IsoImage elTorito()
{
    isob::IsoBuilder b;
    b.descriptors = {isob::Descriptor::Primary, isob::Descriptor::Boot, isob::Descriptor::Joliet,
                     isob::Descriptor::Terminator};
    b.root.addFile("A.TXT;1", "a");
    constexpr uint32_t kRoom = 8;
    b.trailingBlocks = kRoom;
    isob::IsoImage img = b.build();
    const uint32_t cat = uint32_t(img.bytes.size() / isob::kSector) - kRoom;
    isob::putBootCatalog(img, 1, cat,
                         {isob::validationEntry(0), isob::bootEntry(0x88, 0, cat + 1, 4, 0x7C0),
                          isob::sectionHeader(0x90, 0xEF, 3, "UEFI"), isob::bootEntry(0x88, 1, cat + 2, 1),
                          isob::bootEntry(0x88, 2, cat + 2, 1), isob::bootEntry(0x88, 3, cat + 2, 1),
                          isob::sectionHeader(0x90, 0, 2), isob::bootEntry(0x88, 0x24, cat + 4, 1, 0, 0x83),
                          isob::sectionExtension(false), isob::bootEntry(0, 0, cat + 6, 3),
                          // An image inside the volume descriptor set (sector 17, the Boot Record).
                          isob::sectionHeader(0x91, 0, 1), isob::bootEntry(0x88, 0, 17, 1)});
    // The hard-disk image's partition table (a Master Boot Record with one
    // partition of 3 sectors from sector 1, and its signature).
    uint8_t *mbr = img.block(cat + 4);
    mbr[446 + 4] = 0x83;
    mbr[446 + 8] = 1;
    mbr[446 + 12] = 3;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return img;
}

// Catalogues a reader must refuse or cut short: an entry of an unknown boot
// indicator, more entries than a reader holds, an entry announcing an
// extension followed by another kind, and a section that runs past the
// volume's last sector.
std::vector<std::pair<std::string, isob::IsoImage>> elToritoRefused()
{
    const auto image = [](const std::function<std::vector<isob::CatalogEntry>(uint32_t cat)> &entries,
                          uint32_t room) {
        isob::IsoBuilder b;
        b.descriptors = {isob::Descriptor::Primary, isob::Descriptor::Boot, isob::Descriptor::Terminator};
        b.root.addFile("A.TXT;1", "a");
        b.trailingBlocks = room;
        isob::IsoImage img = b.build();
        const uint32_t cat = uint32_t(img.bytes.size() / isob::kSector) - room;
        isob::putBootCatalog(img, 1, cat, entries(cat));
        return img;
    };
    std::vector<std::pair<std::string, isob::IsoImage>> out;
    out.emplace_back("indicator", image([](uint32_t cat) {
        return std::vector<isob::CatalogEntry>{isob::validationEntry(0), isob::bootEntry(0x42, 0, cat + 1, 1)};
    }, 2));
    out.emplace_back("too-many", image([](uint32_t cat) {
        std::vector<isob::CatalogEntry> e{isob::validationEntry(0), isob::bootEntry(0x88, 0, cat + 3, 1),
                                          isob::sectionHeader(0x91, 0, 70)};
        for (int i = 0; i < 70; ++i)
            e.push_back(isob::bootEntry(0x88, 0, cat + 3, 1));
        return e;
    }, 4));
    out.emplace_back("extension", image([](uint32_t cat) {
        return std::vector<isob::CatalogEntry>{isob::validationEntry(0), isob::bootEntry(0x88, 0, cat + 1, 1),
                                               isob::sectionHeader(0x91, 0, 2), isob::bootEntry(0x88, 0x20, cat + 1, 1),
                                               isob::bootEntry(0x88, 0, cat + 1, 1)};
    }, 2));
    out.emplace_back("past-the-volume", image([](uint32_t cat) {
        // 63 section entries fill the catalogue's sector; the header says 66.
        std::vector<isob::CatalogEntry> e{isob::validationEntry(0), isob::bootEntry(0x88, 0, cat, 1),
                                          isob::sectionHeader(0x91, 0, 66)};
        for (int i = 0; i < 61; ++i)
            e.push_back(isob::bootEntry(0x88, 0, cat, 1));
        return e;
    }, 1));
    return out;
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Writes one seed into the output folder and lists it with its sector size
// for make_builder_seeds.sh.
bool emit(const std::string &dir, const std::string &name, const std::vector<uint8_t> &bytes, uint32_t sectorSize)
{
    const std::string path = dir + "/" + name;
    if (!writeFile(path, bytes)) {
        std::fprintf(stderr, "fuzz_seed_maker: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s %u\n", path.c_str(), sectorSize);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--self-listing") {
        return writeFile(argv[2], selfListing().bytes) ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_maker OUTDIR | --self-listing FILE\n");
        return 2;
    }
    struct Kind {
        const char *name;
        PartitionKind kind;
        uint16_t revision;
        uint32_t sectorSize;
        bool vatEmbedded, vatThroughAed;
    };
    const Kind kinds[] = {
        {"physical-102", PartitionKind::Physical, 0x0102, 2048, true, false},
        {"physical-201-512", PartitionKind::Physical, 0x0201, 512, true, false},
        {"sparable-201", PartitionKind::Sparable, 0x0201, 2048, true, false},
        {"virtual-150-embedded", PartitionKind::Virtual, 0x0150, 2048, true, false},
        {"virtual-201-extents", PartitionKind::Virtual, 0x0201, 2048, false, false},
        {"virtual-250-aed", PartitionKind::Virtual, 0x0250, 2048, false, true},
        {"metadata-250", PartitionKind::Metadata, 0x0250, 2048, true, false},
        {"metadata-260-4096", PartitionKind::Metadata, 0x0260, 4096, true, false},
    };
    for (const Kind &k : kinds) {
        udfb::UdfOptions o;
        o.kind = k.kind;
        o.revision = k.revision;
        o.sectorSize = k.sectorSize;
        o.sectors = uint32_t((2u << 20) / k.sectorSize);
        o.metadataBlocks = 200;
        o.vatEmbedded = k.vatEmbedded;
        o.vatThroughAed = k.vatThroughAed;
        if (k.kind == PartitionKind::Sparable)
            o.sparing = {{64, 900}};
        if (!emit(argv[1], std::string("builder-") + k.name + ".udf", tree(o, k.kind == PartitionKind::Sparable).bytes,
                  k.sectorSize))
            return 1;
    }
    std::vector<std::pair<std::string, udfb::UdfImage>> udfs{
        {"builder-prevailing-descriptors.udf", prevailing()}, {"builder-descriptor-pointer.udf", pointed()}};
    udfs.emplace_back("builder-continuations.udf", brokenContinuations());
    for (auto &v : smallVolumes())
        udfs.emplace_back("builder-" + v.first + ".udf", std::move(v.second));
    for (const auto &u : udfs)
        if (!emit(argv[1], u.first, u.second.bytes, 2048))
            return 1;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> isos{
        {"builder-layouts-2048.iso", isoLayouts(2048).bytes},
        {"builder-layouts-512.iso", isoLayouts(512).bytes},
        {"builder-rock-ridge.iso", rockRidgeImage().bytes},
        {"builder-rock-ridge-malformed.iso", rockRidgeMalformed().bytes},
        {"builder-el-torito.iso", elTorito().bytes}};
    for (auto &e : elToritoRefused())
        isos.emplace_back("builder-el-torito-" + e.first + ".iso", std::move(e.second.bytes));
    for (const auto &i : isos)
        if (!emit(argv[1], i.first, i.second, 2048))
            return 1;
    return 0;
}
