// Opening the files of a directory one after another: a lookup goes on from
// where the previous lookup in the same directory matched when the records
// before that place are proven not to match, so opening a directory's files
// in disc order reads each directory block once; every open gives exactly the
// handle, status and allocations of an open that walks the directory from its
// start, whatever the order of the directory and of the names asked.
#include <algorithm>
#include <iostream>
#include <random>
#include <sstream>

#include "iso_fixture.h"

namespace {

class LookupHint : public IsoFixture {
protected:
    // What an open gives: its status, the handle's fields and extents, and
    // the host blocks it holds.
    std::string open(const std::string &path, bool wide)
    {
        const size_t live = heap.liveBlocks();
        tagCDFS_FILE *f = nullptr;
        const unsigned long status =
            wide ? cdfs_fopenW(W(path).data(), &f) : cdfs_fopen(path.c_str(), &f);
        std::ostringstream s;
        s << "status " << status << " blocks " << heap.liveBlocks() - live;
        if (f) {
            s << " flags " << unsigned(f->bFlags) << " wide " << unsigned(f->bWide) << " size " << f->dwSize
              << " pos " << f->dwPos << " name " << std::string(reinterpret_cast<char *>(f->pName), f->bNameLen);
            for (unsigned long k = 0; k < f->dwExtentCount; ++k) {
                const tagCDFS_EXTENT &e = f->pExtents[k];
                s << " [" << e.dwXarLength << " " << e.dwLocation << " " << e.dwDataLength << " "
                  << unsigned(e.bFlags) << " " << unsigned(e.bUnitSize) << " " << unsigned(e.bGapSize) << " "
                  << e.wVolumeSeq << "]";
            }
            cdfs_fclose(f);
        }
        return s.str();
    }
    // The same open on a fresh mount: a walk from the directory's start.
    std::string openFresh(const isob::IsoImage &img, const std::string &path, bool wide)
    {
        cdfs_umount();
        EXPECT_EQ(mount(img), 0u);
        return open(path, wide);
    }
};

TEST_F(LookupHint, TenThousandFilesOpenedInDiscOrderCostAReadPerDirectoryBlock)
{
    isob::IsoBuilder b;
    isob::Node &big = b.root.addDir("BIG");
    const unsigned long files = 10000;
    auto nameOf = [](unsigned long i) { return "F" + std::to_string(100000 + i) + ".TXT"; };
    for (unsigned long i = 0; i < files; ++i)
        big.addFile(nameOf(i) + ";1", "");
    const isob::IsoImage img = b.build();
    ASSERT_EQ(mount(img), 0u) << "no caller cache";
    const uint32_t first = img.dirBlock.at("/BIG");
    const uint32_t blocks = (img.dirSize.at("/BIG") + 2047) / 2048;
    ASSERT_GT(blocks, 200u);

    // The commands of an open that do not read the directory (the path table's).
    ASSERT_EQ(open("/CDROM/BIG/" + nameOf(0), false).substr(0, 8), "status 0");
    const size_t perOpen = drive.commands.size() - 1;
    drive.clearLog();
    for (unsigned long i = 0; i < files; ++i) {
        tagCDFS_FILE *f = nullptr;
        ASSERT_EQ(cdfs_fopen(("/CDROM/BIG/" + nameOf(i)).c_str(), &f), 0u) << i;
        ASSERT_EQ(std::string(reinterpret_cast<char *>(f->pName), f->bNameLen), nameOf(i) + ";1");
        cdfs_fclose(f);
    }
    std::vector<uint32_t> dirReads;
    for (const fake::Command &c : drive.commands)
        if (c.lba >= first && c.lba < first + blocks)
            dirReads.push_back(c.lba);
    std::cout << "[ figure   ] " << files << " opens in disc order: " << drive.commandCount() << " commands, "
              << dirReads.size() << " of them directory reads, for " << blocks << " directory blocks and "
              << perOpen << " other commands per open\n";
    EXPECT_LE(drive.commandCount(), files * perOpen + blocks);
    for (size_t i = 1; i < dirReads.size(); ++i)
        EXPECT_EQ(dirReads[i], dirReads[i - 1] + 1) << "each block once, in order";
}

// Every name of each directory asked in several orders, each open compared
// with the same open walking the directory from its start.
TEST_F(LookupHint, EveryOpenGivesWhatTheWalkFromTheStartGives)
{
    struct Dir {
        const char *what;
        std::vector<std::string> records; // file identifiers in disc order; "/NAME": a directory
        std::vector<std::string> extra;   // names asked that are no file's
    };
    auto numbered = [](const std::string &prefix, int n, const std::string &suffix) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i)
            v.push_back(prefix + std::to_string(100 + i) + suffix);
        return v;
    };
    std::vector<std::string> shuffled = numbered("S", 90, ".TXT;1");
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::vector<std::string> sortedWithDirs = numbered("F", 90, ".TXT;1");
    sortedWithDirs.insert(sortedWithDirs.begin() + 30, "/F130.TXT");
    sortedWithDirs.insert(sortedWithDirs.begin() + 60, "/SUB");
    std::vector<std::string> multi = numbered("M", 40, ".BIN;1");
    multi.insert(multi.begin() + 20, "M119X.BIN;1*"); // '*': four extents
    multi.insert(multi.begin() + 5, "M104A;1*");
    const Dir dirs[] = {
        {"sorted, with directories among the files", sortedWithDirs, {"F130.TXT", "SUB", "F999.TXT", "A"}},
        {"unsorted", shuffled, {"S000.TXT", "ZZZ"}},
        {"sorted, then one out of order",
         {"A;1", "B;1", "C;1", "E;1", "D;1", "F;1", "G;1", "AA;1", "H;1"},
         {"CC", "DD"}},
        {"duplicates", {"A;1", "B;1", "DUP;1", "DUP;1", "E;1", "F;1", "B;1", "G;1"}, {}},
        {"several versions",
         {"A.TXT;1", "V.TXT;3", "V.TXT;2", "V.TXT;1", "W.TXT;2", "W.TXT;1", "X.TXT;1"},
         {"V.TXT;1", "W.TXT;1", "X.TXT;7"}},
        {"multi-extent files", multi, {"M104", "M119X"}},
        {"names that begin others",
         {"A;1", "A.;1", "A.B;1", "A.BC;1", "AB;1", "ABC;1", "ABCD.E;1", "B;1"},
         {"AB.", "ABCD", "ABCD.", "ABCD.EF", "A.BCD", ""}},
        {"without versions", {"N1", "N2", "N3.X", "N4;", "N5;1", "N6"}, {"N4;", "N7"}},
    };
    for (uint16_t blockSize : {512, 2048}) {
        for (const Dir &d : dirs) {
            isob::IsoBuilder b;
            b.blockSize = blockSize;
            b.withJoliet();
            isob::Node &dir = b.root.addDir("DIR");
            std::vector<std::string> names = d.extra;
            int seed = 0;
            for (std::string r : d.records) {
                if (r[0] == '/') {
                    dir.addDir(r.substr(1));
                    continue;
                }
                const bool run = r.back() == '*';
                if (run)
                    r.pop_back();
                isob::Node &f = dir.addFile(r, isob::patternBytes(run ? 3 * blockSize + 7 : size_t(++seed)));
                if (run)
                    f.extents = {blockSize, blockSize, blockSize, 7};
                names.push_back(r.substr(0, r.find(';')));
            }
            // Fill the directory to several blocks.
            for (const std::string &r : numbered("ZFILL", blockSize == 512 ? 20 : 60, ";1"))
                dir.addFile(r, "z");
            // The same records in a second directory, for files of their own.
            isob::Node other = dir;
            other.name = "OTHER";
            b.root.children.push_back(other);
            std::vector<std::string> sorted = names;
            std::sort(sorted.begin(), sorted.end());
            std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
            std::vector<std::string> random = names;
            std::shuffle(random.begin(), random.end(), std::mt19937(blockSize));
            std::vector<std::string> twice, alternating;
            for (const std::string &n : names)
                twice.insert(twice.end(), {"/CDROM/DIR/" + n, "/CDROM/DIR/" + n});
            for (size_t i = 0; i < sorted.size(); ++i)
                alternating.push_back((i % 2 ? "/CDROM/OTHER/" : "/CDROM/DIR/") + sorted[i]);
            std::vector<std::vector<std::string>> orders = {twice, alternating};
            for (const std::vector<std::string> *order : {&names, &sorted, &reversed, &random}) {
                orders.emplace_back();
                for (const std::string &n : *order)
                    orders.back().push_back("/CDROM/DIR/" + n);
            }
            const isob::IsoImage img = b.build();
            ASSERT_EQ(mount(img), 0u);
            for (bool wide : {false, true}) {
                for (const std::vector<std::string> &order : orders) {
                    std::vector<std::string> hinted;
                    for (const std::string &path : order)
                        hinted.push_back(open(path, wide));
                    for (size_t i = 0; i < order.size(); ++i)
                        EXPECT_EQ(hinted[i], openFresh(img, order[i], wide))
                            << d.what << ", block size " << blockSize << (wide ? ", Joliet" : "") << ": "
                            << order[i] << " (" << i << " in order " << (&order - &orders[0]) << ")";
                    cdfs_umount();
                    ASSERT_EQ(mount(img), 0u);
                }
            }
            cdfs_umount();
        }
    }
}

// An unmount and the mount of another image whose directory lies at the same
// blocks: the next open reads the new image's records.
TEST_F(LookupHint, AnotherMountLooksUpInTheNewImage)
{
    auto image = [](const std::string &content) {
        isob::IsoBuilder b;
        isob::Node &dir = b.root.addDir("DIR");
        for (int i = 0; i < 200; ++i)
            dir.addFile("F" + std::to_string(100 + i) + ";1", content);
        return b.build();
    };
    const isob::IsoImage one = image("a"), two = image("bb");
    ASSERT_EQ(mount(one), 0u);
    ASSERT_EQ(open("/CDROM/DIR/F150", false).substr(0, 8), "status 0");
    cdfs_umount();
    ASSERT_EQ(mount(two), 0u);
    ASSERT_EQ(one.dirBlock.at("/DIR"), two.dirBlock.at("/DIR")) << "the same blocks";
    const std::string got = open("/CDROM/DIR/F190", false);
    EXPECT_NE(got.find("size 2 "), std::string::npos) << got;
    EXPECT_EQ(got, openFresh(two, "/CDROM/DIR/F190", false));
}

// Lookups that go on from an earlier one, each allocation and each command
// failing in turn: an allocation failure gives 14 and a command failure 13,
// as in the walk from the start, and nothing stays allocated. The blocks
// such a lookup skips are not read, so they cannot fail.
TEST_F(LookupHint, FailureSweepOverLookupsThatGoOn)
{
    isob::IsoBuilder b;
    isob::Node &dir = b.root.addDir("DIR");
    for (int i = 0; i < 300; ++i)
        dir.addFile("F" + std::to_string(100 + i) + ".TXT;1", "x");
    addRunInterleavedAndOwned(dir);
    const isob::IsoImage img = b.build();
    img.load(drive);
    const std::vector<std::string> asked = {"F150.TXT", "F151.TXT", "F290.TXT", "MULTI.BIN", "OWNED"};
    fake::SweepCase c;
    c.setup = [this] {
        ASSERT_EQ(cdfs_mount(&table), 0u);
        ASSERT_EQ(open("/CDROM/DIR/F120.TXT", false).substr(0, 8), "status 0");
    };
    c.run = [&asked] {
        for (const std::string &n : asked) {
            tagCDFS_FILE *f = nullptr;
            const unsigned long status = cdfs_fopen(("/CDROM/DIR/" + n).c_str(), &f);
            if (status != 0)
                return uint32_t(f ? 0xBAD : status);
            cdfs_fclose(f);
        }
        return uint32_t(0);
    };
    c.cleanup = [] { cdfs_umount(); };
    for (fake::Fault fault : {fake::Fault::AllocationOnce, fake::Fault::AllocationFromThen, fake::Fault::CommandOnce,
                              fake::Fault::CommandFromThen}) {
        const bool command = fault == fake::Fault::CommandOnce || fault == fake::Fault::CommandFromThen;
        c.allowed = {command ? uint32_t(DFS_IO_ERROR) : uint32_t(DFS_NO_MEMORY)};
        const fake::SweepReport report = fake::failureSweep(drive, heap, fault, c);
        EXPECT_SWEEP_OK(report) << fake::faultName(fault);
        EXPECT_GE(report.runs, command ? 3u : 15u) << fake::faultName(fault);
    }

    ASSERT_EQ(mount(img), 0u);
    ASSERT_EQ(open("/CDROM/DIR/F120.TXT", false).substr(0, 8), "status 0");
    drive.failSectors = {img.dirBlock.at("/DIR")};
    EXPECT_EQ(open("/CDROM/DIR/F121.TXT", false).substr(0, 8), "status 0") << "the first block is not read";
    EXPECT_EQ(openFresh(img, "/CDROM/DIR/F121.TXT", false).substr(0, 9), "status 13");
    drive.failSectors.clear();
}

} // namespace
