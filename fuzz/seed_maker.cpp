// Writes UDF seed images of the kinds no independent tool here makes, from
// the test builders: every partition kind (physical, sparable, virtual with
// the VAT embedded, in extents and behind an Allocation Extent Descriptor,
// metadata), and on each a tree of files whose descriptors take every form
// the library reads: short, long and extended allocation descriptors, an
// Allocation Extent Descriptor continuing a file's descriptors, an unrecorded
// extent, embedded data, a strategy 4096 ICB behind an Indirect Entry, an
// embedded directory, a wide directory and a deep one.
// Usage: fuzz_seed_maker OUTDIR; fuzz/make_corpus.sh stores the images sparse.
#include <cstdio>
#include <fstream>
#include <string>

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

udfb::UdfImage tree(const udfb::UdfOptions &o)
{
    udft::TreeBuilder t(o);
    const uint32_t L = t.L();
    std::vector<udft::Fid> root{parentFid(0)};
    root.push_back(fileFid("short", t.file(pattern(3 * L + 5, 1), Ad::Short, L)));
    root.push_back(fileFid("long", t.file(pattern(2 * L + 7, 2), Ad::Long, L)));
    root.push_back(fileFid("ext", t.file(pattern(L + 1, 3), Ad::Ext)));
    root.push_back(fileFid("embedded", t.embeddedFile(pattern(60, 4))));
    root.push_back(fileFid("empty", t.file(Bytes())));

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
    // An embedded directory, a wide one and a deep chain.
    const uint32_t small = t.embeddedFile(pattern(33, 8));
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

bool write(const std::string &path, const udfb::UdfImage &image)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.bytes.data()), std::streamsize(image.bytes.size()));
    return bool(out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--self-listing") {
        return write(argv[2], selfListing()) ? 0 : 1;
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
        const udfb::UdfImage image = tree(o);
        const std::string path = std::string(argv[1]) + "/builder-" + k.name + ".udf";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(image.bytes.data()), std::streamsize(image.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "fuzz_seed_maker: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s %u\n", path.c_str(), k.sectorSize);
    }
    return 0;
}
