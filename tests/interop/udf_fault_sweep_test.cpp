// The failure sweep over UDF images made by independent tools: a genisoimage
// -udf bridge and mkudffs volumes (physical, sparable, virtual) with a few
// files written into them. Every public UDF call of both families runs with
// its n-th host allocation, or its n-th packet command, failing once or from
// then on. Each run must give one of the call's statuses, hand out no handle
// with a failure, leave the volume readable (or cleanly unmountable) and no
// host block once unmounted; the run that meets no failure must succeed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include <discfs/udfs.h>

#include "host_fixture.h"
#include "interop/source_tree.h"
#include "support/udf_tree_builder.h"

namespace {

using namespace interop;
using udfb::Bytes;

constexpr uint32_t kBadHandle = 0xBAD; // a failure that still handed out a handle
constexpr uint32_t B = 2048;

// The files every image carries: a file of five blocks and one byte, a
// directory of 60 entries over two blocks (FIDs straddle), a leaf three
// levels down.
const Bytes &bigBytes()
{
    static const Bytes b = patternBytes(5 * B + 1, 1);
    return b;
}

void writeTree(const fs::path &root)
{
    writeFile(root / "readme", {'o', 'k', '\n'});
    writeFile(root / "big.bin", bigBytes());
    for (int i = 0; i < 60; ++i)
        writeFile(root / "many" / ("f" + std::to_string(10 + i) + ".txt"), patternBytes(size_t(i), unsigned(i)));
    writeFile(root / "sub" / "deep" / "leaf.txt", patternBytes(100, 2));
}

// Writes the same tree into an empty volume made by mkudffs, which records
// only a root directory (udfclient, the tool that would fill it, cannot add
// entries to these formats). New file structures go to unused blocks of the
// file partition: the second half of a physical or sparable partition, or
// new virtual blocks recorded after the last sector with a new VAT behind
// them. The File Set Descriptor is pointed at the new root.
class VolumeFiller {
public:
    explicit VolumeFiller(Bytes &image) : img_(image)
    {
        using udfb::get16;
        using udfb::get32;
        const size_t anchor = 256 * B;
        version_ = get16(img_, anchor + 2);
        const uint32_t vds = get32(img_, anchor + 20), vdsLength = get32(img_, anchor + 16) / B;
        uint32_t fsdBlock = 0;
        for (uint32_t s = vds; s < vds + vdsLength; ++s) {
            const size_t at = size_t(s) * B;
            const uint16_t id = get16(img_, at);
            if (id == 5) {
                partStart_ = get32(img_, at + 188);
                partLength_ = get32(img_, at + 192);
            } else if (id == 6) {
                fsdBlock = get32(img_, at + 248 + 4);
                ref_ = get16(img_, at + 248 + 8);
                const uint32_t mapTable = get32(img_, at + 264);
                for (uint32_t m = 0; m + 2 <= mapTable && img_[at + 440 + m + 1] >= 2;
                     m += img_[at + 440 + m + 1])
                    if (img_[at + 440 + m] == 2 && std::memcmp(&img_[at + 440 + m + 5], "*UDF Virtual", 12) == 0)
                        virtual_ = true;
            }
        }
        if (virtual_) {
            // The VAT is the entry in the last sector; its embedded data
            // (UDF 2.00 2.2.11) is a 152-byte header and the entries.
            vatSector_ = uint32_t(img_.size() / B) - 1;
            const size_t at = size_t(vatSector_) * B;
            const uint32_t lea = get32(img_, at + 208), lad = get32(img_, at + 212);
            const size_t data = at + 216 + lea;
            vatHeader_.assign(img_.begin() + data, img_.begin() + data + 152);
            for (uint32_t k = 152; k + 4 <= lad; k += 4)
                vat_.push_back(get32(img_, data + k));
            nextPhysical_ = vatSector_ + 1 - partStart_;
        } else {
            next_ = partLength_ / 2;
        }
        fsdSector_ = sectorOf(fsdBlock);
    }

    // The tree of writeTree(), then the File Set Descriptor pointed at it.
    void fill()
    {
        const uint32_t readme = file({'o', 'k', '\n'});
        const uint32_t big = file(bigBytes(), 2 * B);
        std::vector<std::pair<std::string, uint32_t>> many;
        for (int i = 0; i < 60; ++i)
            many.push_back({"f" + std::to_string(10 + i) + ".txt", file(patternBytes(size_t(i), unsigned(i)))});
        const uint32_t leaf = file(patternBytes(100, 2));
        const uint32_t root = reserve();
        const uint32_t sub = reserve();
        const uint32_t deep = directory(sub, {{"leaf.txt", leaf, false}});
        directory(root, sub, {{"deep", deep, true}});
        std::vector<Entry> manyEntries;
        for (const auto &m : many)
            manyEntries.push_back({m.first, m.second, false});
        const uint32_t manyDir = directory(root, manyEntries);
        directory(root, root,
                  {{"readme", readme, false}, {"big.bin", big, false}, {"many", manyDir, true}, {"sub", sub, true}});
        // 4/14.1: the Root Directory ICB.
        const size_t at = size_t(fsdSector_) * B;
        udfb::put32(img_, at + 400, B);
        udfb::put32(img_, at + 404, root);
        udfb::put16(img_, at + 408, ref_);
        udfb::resealTag(img_, at);
        if (virtual_)
            writeVat();
    }

private:
    struct Entry {
        std::string name;
        uint32_t block;
        bool directory;
    };

    uint32_t sectorOf(uint32_t block) const { return partStart_ + (virtual_ ? vat_.at(block) : block); }
    uint32_t reserve()
    {
        if (!virtual_)
            return next_++;
        vat_.push_back(nextPhysical_++);
        return uint32_t(vat_.size() - 1);
    }
    void put(uint32_t block, Bytes bytes)
    {
        bytes.resize(B, 0);
        const size_t at = size_t(sectorOf(block)) * B;
        if (img_.size() < at + B)
            img_.resize(at + B, 0);
        std::memcpy(&img_[at], bytes.data(), B);
    }
    uint32_t entry(udfb::EntryShape s, uint32_t at)
    {
        s.extended = version_ >= 3;
        put(at, udfb::fileEntry(s, at, version_));
        return at;
    }
    // A file in extents of at most `extent` bytes over consecutive blocks.
    uint32_t file(const Bytes &bytes, uint32_t extent = 1 << 20)
    {
        const uint32_t blocks = uint32_t((bytes.size() + B - 1) / B);
        std::vector<uint32_t> at;
        for (uint32_t k = 0; k < blocks; ++k) {
            at.push_back(reserve());
            put(at.back(), Bytes(bytes.begin() + k * B, bytes.begin() + std::min<size_t>(bytes.size(), (k + 1) * B)));
        }
        udfb::EntryShape s;
        s.adType = 0;
        s.informationLength = bytes.size();
        for (uint64_t done = 0; done < bytes.size(); done += extent) {
            const Bytes ad = udfb::shortAd(uint32_t(std::min<uint64_t>(extent, bytes.size() - done)),
                                           at[size_t(done / B)]);
            s.descriptors.insert(s.descriptors.end(), ad.begin(), ad.end());
        }
        return entry(s, reserve());
    }
    uint32_t directory(uint32_t parent, const std::vector<Entry> &entries) { return directory(parent, reserve(), entries); }
    // The directory's entry at `self`, its FIDs in blocks of their own.
    uint32_t directory(uint32_t parent, uint32_t self, const std::vector<Entry> &entries)
    {
        std::vector<Bytes> fids;
        size_t bytes = 0;
        auto add = [&](uint8_t characteristics, const Bytes &name, uint32_t icb) {
            fids.push_back(udfb::fileIdentifier(characteristics, name, udfb::longAd(B, icb, ref_), 0, version_));
            bytes += fids.back().size();
        };
        add(0x0A, Bytes(), parent);
        for (const Entry &e : entries)
            add(e.directory ? 0x02 : 0x00, udft::name8(e.name), e.block);
        const uint32_t blocks = uint32_t((bytes + B - 1) / B);
        std::vector<uint32_t> at;
        for (uint32_t k = 0; k < blocks; ++k)
            at.push_back(reserve());
        Bytes data;
        for (Bytes &f : fids) {
            udfb::put32(f, 12, at[data.size() / B]);
            udfb::resealTag(f, 0);
            data.insert(data.end(), f.begin(), f.end());
        }
        for (uint32_t k = 0; k < blocks; ++k)
            put(at[k], Bytes(data.begin() + k * B, data.begin() + std::min<size_t>(data.size(), (k + 1) * B)));
        udfb::EntryShape s;
        s.fileType = 4;
        s.adType = 0;
        s.informationLength = data.size();
        for (uint32_t k = 0; k < blocks; ++k) {
            const Bytes ad = udfb::shortAd(uint32_t(std::min<size_t>(B, data.size() - k * B)), at[k]);
            s.descriptors.insert(s.descriptors.end(), ad.begin(), ad.end());
        }
        return entry(s, self);
    }
    // A new VAT entry (file type 248) after the last sector written, holding
    // the old header and every entry.
    void writeVat()
    {
        Bytes data = vatHeader_;
        for (uint32_t v : vat_) {
            data.resize(data.size() + 4);
            udfb::put32(data, data.size() - 4, v);
        }
        udfb::EntryShape s;
        s.fileType = 248;
        s.adType = 3;
        s.informationLength = data.size();
        s.descriptors = data;
        s.extended = version_ >= 3;
        const uint32_t block = nextPhysical_++;
        Bytes e = udfb::fileEntry(s, block, version_);
        e.resize(B, 0);
        img_.resize(size_t(partStart_ + block + 1) * B, 0);
        std::memcpy(&img_[size_t(partStart_ + block) * B], e.data(), B);
    }

    Bytes &img_;
    uint16_t version_ = 2, ref_ = 0;
    uint32_t partStart_ = 0, partLength_ = 0, fsdSector_ = 0;
    bool virtual_ = false;
    uint32_t next_ = 0;
    uint32_t vatSector_ = 0, nextPhysical_ = 0;
    Bytes vatHeader_;
    std::vector<uint32_t> vat_;
};

struct Image {
    const char *name;
    Bytes bytes;
};

// The calls of one family: the implicit volume (udfs_*) or a created one
// (udfs_*_ex).
struct Family {
    bool ex = false;
    CUdfsVol *vol = nullptr;

    unsigned long mount(tagCDFS_UDF_CALLBACK_TABLE *t)
    {
        if (!ex)
            return udfs_mount(t);
        if (!vol)
            vol = udfs_create_vol();
        return udfs_mount_ex(vol, t);
    }
    bool mounted() const { return ex ? vol && vol->Initialized() : g_UdfsVol != nullptr; }
    void unmount()
    {
        if (ex) {
            udfs_delete_vol(vol);
            vol = nullptr;
        } else {
            udfs_umount();
        }
    }
    unsigned long fopen(unsigned short *p, unsigned long *h) { return ex ? udfs_fopen_ex(vol, p, h) : udfs_fopen(p, h); }
    unsigned long fclose(unsigned long h) { return ex ? udfs_fclose_ex(vol, h) : udfs_fclose(h); }
    unsigned long fread(unsigned long h, unsigned char *b, unsigned long n, unsigned long *got)
    {
        return ex ? udfs_fread_ex(vol, h, b, n, got) : udfs_fread(h, b, n, got);
    }
    unsigned long fseek(unsigned long h, long long o, long origin)
    {
        return ex ? udfs_fseek_ex(vol, h, o, origin) : udfs_fseek(h, o, origin);
    }
    unsigned long ftell(unsigned long h, unsigned long long *p) { return ex ? udfs_ftell_ex(vol, h, p) : udfs_ftell(h, p); }
    unsigned long fsize(unsigned long h, unsigned long long *s) { return ex ? udfs_fsize_ex(vol, h, s) : udfs_fsize(h, s); }
    unsigned long feof(unsigned long h, unsigned long *e) { return ex ? udfs_feof_ex(vol, h, e) : udfs_feof(h, e); }
    unsigned long fstart(unsigned long h, unsigned long *s)
    {
        return ex ? udfs_fgetstartlogicaladdress_ex(vol, h, s) : udfs_fgetstartlogicaladdress(h, s);
    }
    unsigned long fstats(unsigned long h, tagUDFS_FILE_INFO *i) { return ex ? udfs_fstats_ex(vol, h, i) : udfs_fstats(h, i); }
    unsigned long dopen(unsigned short *p, unsigned long *h) { return ex ? udfs_dopen_ex(vol, p, h) : udfs_dopen(p, h); }
    unsigned long dclose(unsigned long h) { return ex ? udfs_dclose_ex(vol, h) : udfs_dclose(h); }
    unsigned long dread(unsigned long h, tagUDFS_DIR_ENTRY_INFO *i) { return ex ? udfs_dread_ex(vol, h, i) : udfs_dread(h, i); }
    unsigned long dseek(unsigned long h, unsigned long i) { return ex ? udfs_dseek_ex(vol, h, i) : udfs_dseek(h, i); }
    unsigned long discStructureCache(unsigned char *b, unsigned long n, unsigned long ahead)
    {
        return ex ? udfs_set_disc_structure_cache(vol, b, n, ahead) : udfs_set_disc_structure_cache(b, n, ahead);
    }
    unsigned long enableCash(unsigned char *b, unsigned long n, unsigned long count)
    {
        return ex ? udfs_enable_cash_ex(vol, b, n, count) : udfs_enable_cash(b, n, count);
    }
    unsigned long threadSafe(tagCDFS_UDF_THREADS_CALLBACK_TABLE *t)
    {
        return ex ? udfs_threadSafe_ex(vol, t) : udfs_threadSafe(t);
    }
};

struct SweepParam {
    const char *image;
    bool ex;
};

// Host locks that only count: created, destroyed, taken, given back.
int g_locksLive = 0, g_lockDepth = 0;
unsigned long createLock() { return unsigned(++g_locksLive); }
void destroyLock(unsigned long) { --g_locksLive; }
void takeLock(unsigned long) { ++g_lockDepth; }
void giveLock(unsigned long) { --g_lockDepth; }

class UdfFaultSweep : public HostFixture, public ::testing::WithParamInterface<SweepParam> {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("udf-fault");
        const fs::path tree = *scratch_ / "tree";
        writeTree(tree);
        images_ = new std::vector<Image>;
        const fs::path bridge = *scratch_ / "bridge.iso";
        make({"genisoimage", "-quiet", "-udf", "-o", bridge.string(), tree.string()}, *scratch_ / "bridge.log");
        images_->push_back({"GenisoimageBridge", readFile(bridge)});
        const struct {
            const char *name, *media;
        } formats[] = {{"MkudffsHd", "hd"}, {"MkudffsCdrwSparing", "cdrw"}, {"MkudffsCdrVat", "cdr"}};
        for (const auto &f : formats) {
            const fs::path image = *scratch_ / (std::string(f.media) + ".udf");
            make({"mkudffs", std::string("--media-type=") + f.media, "--udfrev=2.01", "-b", "2048", "--new-file",
                  image.string(), "3000"},
                 *scratch_ / (std::string(f.media) + ".log"));
            Bytes bytes = readFile(image);
            VolumeFiller(bytes).fill();
            images_->push_back({f.name, bytes});
        }
    }
    static void TearDownTestSuite()
    {
        delete images_;
        delete scratch_;
    }

    void SetUp() override
    {
        for (const Image &i : *images_)
            if (std::string(i.name) == GetParam().image)
                image_ = &i;
        ASSERT_NE(image_, nullptr);
        drive.setImage(image_->bytes);
        fam.ex = GetParam().ex;
    }
    void TearDown() override
    {
        fam.unmount();
        EXPECT_EQ(heap.liveBlocks(), 0u);
        EXPECT_EQ(g_locksLive, 0);
        HostFixture::TearDown();
    }

    std::vector<unsigned short> wide(const std::string &path) const { return udft::widePath(path); }
    void mountIt() { ASSERT_EQ(fam.mount(&table), 0u); }

    // The whole of big.bin in one read; 0xBAD1 when other bytes came back.
    uint32_t readBig(unsigned long h)
    {
        Bytes data(bigBytes().size() + 7, 0);
        unsigned long got = 0;
        const unsigned long status = fam.fread(h, data.data(), unsigned(data.size()), &got);
        if (got > bigBytes().size())
            return 0xBAD0;
        data.resize(got);
        if (status == 0 && data != bigBytes())
            return 0xBAD1;
        return uint32_t(status);
    }

    // After a run: a mounted volume still reads a file whole; then unmount.
    void stillUsableThenUnmount()
    {
        if (fam.mounted()) {
            unsigned long h = 0;
            auto path = wide("/CDROM/big.bin");
            EXPECT_EQ(fam.fopen(path.data(), &h), 0u) << "the volume is no longer usable";
            if (h) {
                EXPECT_EQ(readBig(h), 0u) << "the volume reads other bytes after the failure";
                fam.fclose(h);
            }
        }
        fam.unmount();
    }

    // One call swept under the four fault kinds: `memory` are the statuses
    // a run that met a failed allocation may give, `command` those of a run
    // that met a failed command (an empty set: the call must touch neither).
    // Returns the runs that met a fault.
    unsigned sweep(const char *what, std::function<void()> setup, std::function<uint32_t()> run,
               std::function<void()> release, std::set<uint32_t> memory, std::set<uint32_t> command,
               uint32_t success = 0)
    {
        fake::SweepReport all;
        for (fake::Fault f : {fake::Fault::AllocationOnce, fake::Fault::AllocationFromThen,
                              fake::Fault::CommandOnce, fake::Fault::CommandFromThen}) {
            const bool allocation = f == fake::Fault::AllocationOnce || f == fake::Fault::AllocationFromThen;
            fake::SweepCase c;
            c.setup = setup;
            c.run = run;
            c.cleanup = [&] {
                if (release)
                    release();
                stillUsableThenUnmount();
            };
            c.allowed = allocation ? memory : command;
            c.success = success;
            const fake::SweepReport r = fake::failureSweep(drive, heap, f, c);
            all.runs += r.runs;
            all.problems.insert(all.problems.end(), r.problems.begin(), r.problems.end());
        }
        EXPECT_SWEEP_OK(all) << what;
        return all.runs;
    }

    // An open's status; a failure that leaves a handle is reported as such.
    static uint32_t opened(unsigned long status, unsigned long handle)
    {
        return status != 0 && handle ? kBadHandle : uint32_t(status);
    }

    Family fam;
    const Image *image_ = nullptr;
    static ScratchDir *scratch_;
    static std::vector<Image> *images_;
};

ScratchDir *UdfFaultSweep::scratch_ = nullptr;
std::vector<Image> *UdfFaultSweep::images_ = nullptr;

// A failed command that only read ahead into the disc-structure cache costs
// the call nothing: the blocks it needs are read again on their own (and a
// run that succeeds is checked byte for byte).
const std::set<uint32_t> kMemory{DFS_NO_MEMORY}, kIo{0, DFS_IO_ERROR};

TEST_P(UdfFaultSweep, Mount)
{
    // A failed read in recognition or in the anchor search is "no volume"
    // (15); a failed read of the main sequence is served by the reserve one;
    // a failed Read Capacity, read-ahead or default cache block still mounts.
    EXPECT_GT(sweep("mount", nullptr, [&] { return uint32_t(fam.mount(&table)); }, nullptr, {0, DFS_NO_MEMORY},
                    {0, DFS_IO_ERROR, DFS_UNUSABLE}),
              20u);
}

TEST_P(UdfFaultSweep, FileCalls)
{
    unsigned long h = 0;
    auto closeIt = [&] {
        if (h)
            fam.fclose(h);
        h = 0;
    };
    for (const char *path : {"/CDROM/big.bin", "/CDROM/sub/deep/leaf.txt", "/CDROM/many/f69.txt"}) {
        auto w = wide(path);
        EXPECT_GT(sweep(path, [&] { mountIt(); },
                        [&] {
                            h = 0;
                            return opened(fam.fopen(w.data(), &h), h);
                        },
                        closeIt, kMemory, kIo),
                  2u);
    }
    auto openBig = [&] {
        mountIt();
        auto w = wide("/CDROM/big.bin");
        ASSERT_EQ(fam.fopen(w.data(), &h), 0u);
    };
    // The whole file, then its second half again after a seek back.
    const unsigned reads = sweep("fread, fseek", openBig,
          [&] {
              uint32_t status = readBig(h);
              if (status == 0)
                  status = uint32_t(fam.fseek(h, -3 * int64_t(B), 1));
              if (status == 0) {
                  Bytes tail(3 * B);
                  unsigned long got = 0;
                  status = uint32_t(fam.fread(h, tail.data(), unsigned(tail.size()), &got));
                  if (status == 0 && !std::equal(tail.begin(), tail.begin() + got, bigBytes().end() - 3 * B))
                      status = 0xBAD2;
              }
              return status;
          },
          closeIt, kMemory, kIo);
    EXPECT_GT(reads, 2u);
    // The start address is translated (a device extent list is made and
    // released); positions, sizes and attributes touch neither the heap nor
    // the drive.
    sweep("fgetstartlogicaladdress", openBig,
          [&] {
              unsigned long sector = 0;
              const unsigned long s = fam.fstart(h, &sector);
              return uint32_t(s == 0 && sector == 0 ? 0xBAD : s);
          },
          closeIt, kMemory, {});
    sweep("fseek, ftell, fsize, feof, fstats", openBig,
          [&] {
              unsigned long long at = 0, size = 0;
              unsigned long eof = 0;
              tagUDFS_FILE_INFO info;
              const unsigned long s = fam.fseek(h, 0, 2) | fam.ftell(h, &at) | fam.fsize(h, &size) |
                                      fam.feof(h, &eof) | fam.fstats(h, &info);
              return uint32_t(s == 0 && at == size && size == bigBytes().size() && eof == 1 && info.qwSize == size
                                  ? 0
                                  : 0xBAD);
          },
          closeIt, {}, {});
    sweep("fclose", openBig,
          [&] {
              const unsigned long s = fam.fclose(h);
              h = 0;
              return uint32_t(s);
          },
          closeIt, {}, {});
}

TEST_P(UdfFaultSweep, DirectoryCalls)
{
    unsigned long d = 0;
    auto closeIt = [&] {
        if (d)
            fam.dclose(d);
        d = 0;
    };
    auto many = wide("/CDROM/many");
    for (const char *path : {"/CDROM", "/CDROM/many", "/CDROM/sub/deep"}) {
        auto w = wide(path);
        sweep(path, [&] { mountIt(); },
              [&] {
                  d = 0;
                  return opened(fam.dopen(w.data(), &d), d);
              },
              closeIt, kMemory, kIo);
    }
    // Every entry (the parent and 60 files), then one again after a seek.
    sweep("dread, dseek",
          [&] {
              mountIt();
              ASSERT_EQ(fam.dopen(many.data(), &d), 0u);
          },
          [&] {
              tagUDFS_DIR_ENTRY_INFO info;
              unsigned long status, entries = 0;
              while ((status = fam.dread(d, &info)) == 0)
                  ++entries;
              if (status != DFS_NO_MORE_ENTRIES)
                  return uint32_t(status);
              if (entries != 61)
                  return uint32_t(0xBAD);
              status = fam.dseek(d, 60);
              if (status == 0)
                  status = fam.dread(d, &info);
              if (status == 0 && udft::wideText(info.abName, info.dwNameLen / 2) != u"f69.txt")
                  return uint32_t(0xBAD1);
              return uint32_t(status);
          },
          closeIt, kMemory, kIo);
    sweep("dclose",
          [&] {
              mountIt();
              ASSERT_EQ(fam.dopen(many.data(), &d), 0u);
          },
          [&] {
              const unsigned long s = fam.dclose(d);
              d = 0;
              return uint32_t(s);
          },
          closeIt, {}, {});
}

TEST_P(UdfFaultSweep, CachesAndLocksThenReadThrough)
{
    unsigned long h = 0;
    auto closeIt = [&] {
        if (h)
            fam.fclose(h);
        h = 0;
    };
    auto leaf = wide("/CDROM/sub/deep/leaf.txt");
    // Each setting, then a file opened and read through it.
    auto thenRead = [&](unsigned long status, unsigned long expected) {
        if (status != expected)
            return uint32_t(0xBAD0 + status);
        status = fam.fopen(leaf.data(), &h);
        if (status == 0) {
            unsigned char piece[100];
            unsigned long got = 0;
            status = fam.fread(h, piece, sizeof piece, &got);
        }
        return uint32_t(status);
    };
    std::vector<unsigned char> cache(64 * B);
    sweep("set_disc_structure_cache", [&] { mountIt(); },
          [&] { return thenRead(fam.discStructureCache(cache.data(), unsigned(cache.size()), 8), 0); }, closeIt,
          kMemory, kIo);
    // The caller cache is refused by the implicit volume's family, taken
    // (and not used) by the other.
    sweep("enable_cash", [&] { mountIt(); },
          [&] { return thenRead(fam.enableCash(cache.data(), unsigned(cache.size()), 4), fam.ex ? 0 : DFS_NOT_READY); },
          closeIt, kMemory, kIo);
    tagCDFS_UDF_THREADS_CALLBACK_TABLE locks{createLock, destroyLock, takeLock, giveLock};
    sweep("threadSafe", [&] { mountIt(); },
          [&] {
              const uint32_t status = thenRead(fam.threadSafe(&locks), 0);
              return g_lockDepth == 0 ? status : 0xBAD;
          },
          closeIt, kMemory, kIo);
}

std::vector<SweepParam> params()
{
    std::vector<SweepParam> v;
    for (const char *image : {"GenisoimageBridge", "MkudffsHd", "MkudffsCdrwSparing", "MkudffsCdrVat"})
        for (bool ex : {false, true})
            v.push_back({image, ex});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Images, UdfFaultSweep, ::testing::ValuesIn(params()), [](const auto &info) {
    return std::string(info.param.image) + (info.param.ex ? "_ex" : "");
});

} // namespace
