// The failure sweep over images made by xorriso and genisoimage: every
// public ISO 9660 call runs with its n-th host allocation, or its n-th packet
// command, failing once or from then on. Each run must give one of the call's
// statuses, hand out no handle with a failure, leave the volume readable (or
// cleanly unmountable) and no host block once unmounted; the run that meets
// no failure must succeed.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include <discfs/cdfs.h>

#include "host_fixture.h"
#include "interop/source_tree.h"

namespace {

using namespace interop;

constexpr uint32_t kBadHandle = 0xBAD; // a failure that still handed out a handle

struct Image {
    const char *name;
    std::vector<uint8_t> bytes;
    uint32_t sessionStart = 0;
    bool joliet = false;
};

// A file of a few blocks and one byte, a directory of several blocks, a
// directory three levels down; the second session adds one file.
void writeTree(const fs::path &root)
{
    writeFile(root / "readme", {'o', 'k', '\n'});
    writeFile(root / "big.bin", patternBytes(5 * 2048 + 1, 1));
    for (int i = 0; i < 60; ++i)
        writeFile(root / "many" / ("f" + std::to_string(10 + i) + ".txt"), patternBytes(size_t(i), unsigned(i)));
    writeFile(root / "sub" / "deep" / "leaf.txt", patternBytes(100, 2));
}

class IsoFaultSweep : public HostFixture, public ::testing::WithParamInterface<const char *> {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("iso-fault");
        const fs::path tree = *scratch_ / "tree", added = *scratch_ / "added";
        writeTree(tree);
        writeFile(added / "second.txt", patternBytes(3000, 3));
        bigBin_ = new std::vector<uint8_t>(readFile(tree / "big.bin"));

        const std::vector<std::string> xorriso = {"xorriso", "-as", "mkisofs", "-iso-level", "1"};
        std::vector<std::string> xorrisoJoliet = xorriso;
        xorrisoJoliet.push_back("-J");
        images_ = new std::vector<Image>;
        images_->push_back({"XorrisoPlain", makeImage(xorriso, tree, "plain.iso"), 0, false});
        images_->push_back({"GenisoimageJoliet",
                            makeImage({"genisoimage", "-iso-level", "1", "-J", "-D"}, tree, "joliet.iso"), 0, true});
        // A second session appended after the first (-M imports its tree).
        std::vector<uint8_t> two = makeImage(xorrisoJoliet, tree, "session1.iso");
        const uint32_t start = uint32_t(two.size() / 2048);
        std::vector<std::string> append = xorrisoJoliet;
        append.insert(append.end(),
                      {"-M", (*scratch_ / "session1.iso").string(), "-C", "0," + std::to_string(start)});
        const std::vector<uint8_t> part = makeImage(append, added, "session2.iso");
        two.insert(two.end(), part.begin(), part.end());
        images_->push_back({"XorrisoSecondSession", two, start, true});
    }
    static void TearDownTestSuite()
    {
        delete images_;
        delete bigBin_;
        delete scratch_;
    }
    static std::vector<uint8_t> makeImage(std::vector<std::string> maker, const fs::path &source,
                                          const std::string &name)
    {
        const fs::path image = *scratch_ / name;
        maker.insert(maker.end(), {"-quiet", "-o", image.string(), source.string()});
        make(maker, *scratch_ / (name + ".log"));
        return readFile(image);
    }

    void SetUp() override
    {
        for (const Image &i : *images_)
            if (std::string(i.name) == GetParam())
                image_ = &i;
        ASSERT_NE(image_, nullptr);
        drive.setImage(image_->bytes);
        drive.lastSessionStart = image_->sessionStart;
    }
    void TearDown() override
    {
        cdfs_umount();
        EXPECT_EQ(heap.liveBlocks(), 0u);
        HostFixture::TearDown();
    }

    // A path as the wide functions take it: Joliet names on a Joliet image,
    // else the primary names the fallback opens.
    std::vector<unsigned short> wide(const std::string &joliet, const std::string &primary) const
    {
        const std::string &s = image_->joliet ? joliet : primary;
        std::vector<unsigned short> v;
        for (unsigned char c : s) {
            const unsigned char b[2] = {0, c};
            unsigned short u;
            std::memcpy(&u, b, 2);
            v.push_back(u);
        }
        v.push_back(0);
        return v;
    }

    void mountIt() { ASSERT_EQ(cdfs_mount(&table), 0u); }

    // After a run: a mounted volume still reads a file whole; then unmount.
    void stillUsableThenUnmount()
    {
        if (g_pVolHandle) {
            tagCDFS_FILE *f = nullptr;
            EXPECT_EQ(cdfs_fopen("/CDROM/BIG.BIN", &f), 0u) << "the volume is no longer usable";
            if (f) {
                std::vector<uint8_t> data(f->dwSize);
                unsigned long got = 0;
                EXPECT_EQ(cdfs_fread(f, data.data(), f->dwSize, &got), 0u);
                EXPECT_EQ(data, *bigBin_) << "the volume reads other bytes after the failure";
                cdfs_fclose(f);
            }
        }
        cdfs_umount();
    }

    // One call swept under all four fault kinds. `setup` runs unfaulted,
    // `release` (unfaulted) closes what the call or the setup opened.
    void sweep(const char *what, std::function<void()> setup, std::function<uint32_t()> run,
               std::function<void()> release, std::set<uint32_t> allowed, uint32_t success = 0)
    {
        fake::SweepCase c;
        c.setup = std::move(setup);
        c.run = std::move(run);
        c.cleanup = [&] {
            if (release)
                release();
            stillUsableThenUnmount();
        };
        const bool faultable = !allowed.empty();
        c.allowed = std::move(allowed);
        c.success = success;
        const fake::SweepReport report = fake::fullSweep(drive, heap, c);
        EXPECT_SWEEP_OK(report) << what;
        EXPECT_EQ(report.runs > 0, faultable) << what << ": " << report.runs << " runs met a fault";
    }

    // An open's status; a failure that leaves a handle is reported as such.
    template <class H> static uint32_t opened(unsigned long status, H *handle)
    {
        return status != 0 && handle ? kBadHandle : uint32_t(status);
    }

    const Image *image_ = nullptr;
    static ScratchDir *scratch_;
    static std::vector<Image> *images_;
    static std::vector<uint8_t> *bigBin_;
};

ScratchDir *IsoFaultSweep::scratch_ = nullptr;
std::vector<Image> *IsoFaultSweep::images_ = nullptr;
std::vector<uint8_t> *IsoFaultSweep::bigBin_ = nullptr;

const std::set<uint32_t> kIo{DFS_IO_ERROR}, kIoOrMemory{DFS_IO_ERROR, DFS_NO_MEMORY};

TEST_P(IsoFaultSweep, MountAndPathLookups)
{
    // A failed Read Capacity only removes the bound on the descriptor scan.
    sweep("cdfs_mount", nullptr, [&] { return uint32_t(cdfs_mount(&table)); }, nullptr,
          {0, DFS_IO_ERROR, DFS_NO_MEMORY});
    tagCDFS_PATH_TABLE_ENTRY e;
    sweep("CDFS_FindPathTableEntry", [&] { mountIt(); },
          [&] { return uint32_t(CDFS_FindPathTableEntry("/CDROM/SUB/DEEP", 15, &e)); }, nullptr, kIo);
    const std::vector<unsigned short> deep = wide("/CDROM/sub/deep", "/CDROM/SUB/DEEP");
    sweep("CDFS_FindPathTableEntryW", [&] { mountIt(); },
          [&] { return uint32_t(CDFS_FindPathTableEntryW(deep.data(), 15, &e)); }, nullptr,
          image_->joliet ? kIo : std::set<uint32_t>{}, image_->joliet ? 0u : unsigned(DFS_NO_JOLIET));
}

TEST_P(IsoFaultSweep, FileCalls)
{
    tagCDFS_FILE *f = nullptr;
    auto closeIt = [&] {
        if (f)
            cdfs_fclose(f);
        f = nullptr;
    };
    const std::vector<unsigned short> bigW = wide("/CDROM/big.bin", "/CDROM/BIG.BIN");
    sweep("cdfs_fopen", [&] { mountIt(); }, [&] { return opened(cdfs_fopen("/CDROM/BIG.BIN", &f), f); }, closeIt,
          kIoOrMemory);
    sweep("cdfs_fopenW", [&] { mountIt(); }, [&] { return opened(cdfs_fopenW(bigW.data(), &f), f); }, closeIt,
          kIoOrMemory);

    std::vector<unsigned char> cache(8 * 2048);
    for (bool cached : {false, true}) {
        auto openIt = [&] {
            mountIt();
            if (cached) {
                ASSERT_EQ(cdfs_enable_cash(cache.data(), cache.size(), 2), 0u);
            }
            ASSERT_EQ(cdfs_fopen("/CDROM/BIG.BIN", &f), 0u);
        };
        // The whole file, then (after a seek back) its second half again.
        sweep(cached ? "cdfs_fread through the caller cache" : "cdfs_fread", openIt,
              [&] {
                  std::vector<uint8_t> data(f->dwSize);
                  unsigned long got = 0;
                  unsigned long status = cdfs_fread(f, data.data(), f->dwSize, &got);
                  if (got != f->dwPos)
                      return uint32_t(0xBAD0);
                  if (status == 0 && data != *bigBin_)
                      return uint32_t(0xBAD1);
                  if (status == 0 && cdfs_fseek(f, 0xFFFFF000ul, 1) == 0)
                      status = cdfs_fread(f, data.data(), f->dwSize, &got);
                  return uint32_t(status);
              },
              closeIt, kIo);
    }
    // Positioning and closing touch neither the drive nor the heap.
    sweep("cdfs_fseek, cdfs_ftell, cdfs_fsize, cdfs_feof", [&] { mountIt(); cdfs_fopen("/CDROM/BIG.BIN", &f); },
          [&] {
              unsigned long at = 0, size = 0, eof = 0;
              const unsigned long s = cdfs_fseek(f, 0, 2) | cdfs_ftell(f, &at) | cdfs_fsize(f, &size) |
                                      cdfs_feof(f, &eof);
              return uint32_t(s == 0 && at == size && eof == 1 ? 0 : 0xBAD);
          },
          closeIt, {});
    sweep("cdfs_fclose", [&] { mountIt(); cdfs_fopen("/CDROM/BIG.BIN", &f); },
          [&] {
              const unsigned long s = cdfs_fclose(f);
              f = nullptr;
              return uint32_t(s);
          },
          closeIt, {});
}

TEST_P(IsoFaultSweep, DirectoryCalls)
{
    tagCDFS_DIR *d = nullptr;
    auto closeIt = [&] {
        if (d)
            cdfs_dclose(d);
        d = nullptr;
    };
    const std::vector<unsigned short> manyW = wide("/CDROM/many", "/CDROM/MANY");
    sweep("cdfs_dopen", [&] { mountIt(); }, [&] { return opened(cdfs_dopen("/CDROM/MANY", &d), d); }, closeIt,
          kIoOrMemory);
    sweep("cdfs_dopenW", [&] { mountIt(); }, [&] { return opened(cdfs_dopenW(manyW.data(), &d), d); }, closeIt,
          kIoOrMemory);
    // Every entry, then one again after a seek: 60 files, "." and "..", in
    // either tree.
    for (bool w : {false, true}) {
        sweep(w ? "cdfs_dread, cdfs_dseek of the Joliet tree" : "cdfs_dread, cdfs_dseek",
              [&] {
                  mountIt();
                  ASSERT_EQ(w ? cdfs_dopenW(manyW.data(), &d) : cdfs_dopen("/CDROM/MANY", &d), 0u);
              },
              [&] {
                  tagCDFS_DIR_ENTRY_INFO info;
                  unsigned long status, entries = 0;
                  while ((status = cdfs_dread(d, &info)) == 0)
                      ++entries;
                  if (status != DFS_NO_MORE_ENTRIES)
                      return uint32_t(status);
                  if (entries != 62)
                      return uint32_t(0xBAD);
                  cdfs_dseek(d, 61);
                  return uint32_t(cdfs_dread(d, &info));
              },
              closeIt, kIo);
    }
    sweep("cdfs_dclose", [&] { mountIt(); cdfs_dopen("/CDROM/MANY", &d); },
          [&] {
              const unsigned long s = cdfs_dclose(d);
              d = nullptr;
              return uint32_t(s);
          },
          closeIt, {});
}

TEST_P(IsoFaultSweep, CallerCacheEnabledThenReadThrough)
{
    std::vector<unsigned char> cache(4 * 2048);
    tagCDFS_FILE *f = nullptr;
    // Enabling asks Read Capacity for the cache's bound; a failed one leaves it unbounded.
    sweep("cdfs_enable_cash", [&] { mountIt(); },
          [&] {
              unsigned long status = cdfs_enable_cash(cache.data(), cache.size(), 2);
              if (status == 0)
                  status = cdfs_fopen("/CDROM/SUB/DEEP/LEAF.TXT", &f);
              if (status == 0) {
                  unsigned char piece[100];
                  unsigned long got = 0;
                  status = cdfs_fread(f, piece, sizeof piece, &got);
              }
              return uint32_t(status);
          },
          [&] {
              if (f)
                  cdfs_fclose(f);
              f = nullptr;
          },
          {0, DFS_IO_ERROR, DFS_NO_MEMORY});
}

INSTANTIATE_TEST_SUITE_P(Images, IsoFaultSweep,
                         ::testing::Values("XorrisoPlain", "GenisoimageJoliet", "XorrisoSecondSession"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
