// extract takes each file from its directory's listing: a file recorded as
// one plain extent is read as a range, every other one (several extents,
// interleaved, an extended attribute record; UDF descriptors in several
// extents, data embedded in the entry) is opened by its listed entry. Either
// way each file comes out with the bytes `cat` gives for its path, the
// first of two entries of one name is the one extracted, and `ls -l -R`
// reads the directories only.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/iso_builder.h"
#include "support/udf_tree_builder.h"
#include "tool/tool_runner.h"

namespace {

using namespace tooltest;
using isob::patternBytes;

using Files = std::map<std::string, std::vector<uint8_t>>; // path on the disc (and in DEST) -> bytes

class ToolEntries : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("tool-entries");

        // ISO 9660 with Joliet: every way a file's data can be recorded, in
        // the root and in two directories, and two versions of one name.
        isob::IsoBuilder iso;
        iso.withJoliet();
        iso.root.addFile("PLAIN.TXT;1", patternBytes(3000, 1));
        iso.root.addFile("MULTI.BIN;1", patternBytes(9692, 2)).extents = {4096, 4096, 1500};
        isob::Node &interleaved = iso.root.addFile("INTER.BIN;1", patternBytes(7000, 3));
        interleaved.unitSize = 1, interleaved.gap = 2;
        iso.root.addFile("XAR.TXT;1", patternBytes(2500, 4)).xar = isob::Xar{};
        iso.root.addFile("DUP.TXT;2", patternBytes(1200, 5));
        iso.root.addFile("DUP.TXT;1", patternBytes(800, 6));
        isob::Node &sub = iso.root.addDir("SUB");
        sub.addFile("MULTI2.BIN;1", patternBytes(2148, 7)).extents = {2048, 100};
        sub.addFile("B.TXT;1", patternBytes(10, 8));
        isob::Node &other = iso.root.addDir("OTHER");
        isob::Node &inter2 = other.addFile("INTER2.BIN;1", patternBytes(5000, 9));
        inter2.unitSize = 2, inter2.gap = 1;
        other.addFile("C.TXT;1", patternBytes(4097, 10));
        iso.trailingBlocks = 2;
        isob::IsoImage built = iso.build();
        // MULTI.BIN's second extent moves to the end of the image, so that
        // its extents are not one run.
        const uint32_t moved = uint32_t(built.bytes.size() / isob::kSector) - 2,
                       secondExtent = built.fileBlock.at("/MULTI.BIN;1") + 2;
        std::copy_n(built.block(secondExtent), 2 * isob::kSector, built.block(moved));
        std::fill_n(built.block(secondExtent), 2 * isob::kSector, 0);
        for (const char *tree : {"/MULTI.BIN;1", "J/MULTI.BIN;1"}) {
            uint8_t *record = built.at(built.record.at(tree));
            isob::put733(record + *record + 2, moved); // 9.1.3 of the second record
        }
        writeFile(*scratch_ / "kinds.iso", built.bytes);
        isoFiles_ = {{"PLAIN.TXT", patternBytes(3000, 1)},     {"MULTI.BIN", patternBytes(9692, 2)},
                     {"INTER.BIN", patternBytes(7000, 3)},     {"XAR.TXT", patternBytes(2500, 4)},
                     {"DUP.TXT", patternBytes(1200, 5)},       {"SUB/MULTI2.BIN", patternBytes(2148, 7)},
                     {"SUB/B.TXT", patternBytes(10, 8)},       {"OTHER/INTER2.BIN", patternBytes(5000, 9)},
                     {"OTHER/C.TXT", patternBytes(4097, 10)}};

        // UDF: one extent, several extents, data in the entry, long_ads, and
        // two identifiers of one name.
        udft::TreeBuilder udf;
        const uint32_t plain = udf.file(patternBytes(5000, 11));
        const uint32_t split = udf.file(patternBytes(7000, 12), udft::Ad::Short, 2048);
        const uint32_t embedded = udf.embeddedFile(patternBytes(300, 13));
        const uint32_t longAds = udf.file(patternBytes(4100, 14), udft::Ad::Long, 4096);
        const uint32_t first = udf.file(patternBytes(100, 15)), second = udf.file(patternBytes(200, 16));
        const uint32_t inner = udf.file(patternBytes(3000, 17), udft::Ad::Short, 2048);
        const uint32_t dir = udf.directory({udft::parentFid(0), udft::fileFid("split.bin", inner),
                                            udft::fileFid("small", udf.embeddedFile(patternBytes(40, 18)))});
        udf.root(udf.directory({udft::parentFid(0), udft::fileFid("plain.bin", plain),
                                udft::fileFid("split.bin", split), udft::fileFid("embedded.txt", embedded),
                                udft::fileFid("long.bin", longAds), udft::fileFid("dup", first),
                                udft::fileFid("dup", second), udft::dirFid("dir", dir)}));
        writeFile(*scratch_ / "kinds.udf", udf.build().bytes);
        udfFiles_ = {{"plain.bin", patternBytes(5000, 11)},    {"split.bin", patternBytes(7000, 12)},
                     {"embedded.txt", patternBytes(300, 13)},  {"long.bin", patternBytes(4100, 14)},
                     {"dup", patternBytes(100, 15)},           {"dir/split.bin", patternBytes(3000, 17)},
                     {"dir/small", patternBytes(40, 18)}};
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string image(const char *name) { return (*scratch_ / name).string(); }

    static ScratchDir *scratch_;
    static Files isoFiles_, udfFiles_;
};

ScratchDir *ToolEntries::scratch_ = nullptr;
Files ToolEntries::isoFiles_, ToolEntries::udfFiles_;

// Every regular file below `root`, by its path relative to it.
Files filesBelow(const fs::path &root)
{
    Files all;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            all[fs::relative(e.path(), root).string()] = readFile(e.path());
    return all;
}

TEST_F(ToolEntries, ExtractGivesEachFileTheBytesCatGivesForItsPath)
{
    struct Case {
        const char *image;
        std::vector<std::string> options; // before the command
        std::vector<std::string> extractOptions;
        const Files &files;
    };
    const Case cases[] = {
        {"kinds.iso", {"--joliet"}, {}, isoFiles_},
        {"kinds.iso", {"--primary"}, {}, isoFiles_},
        {"kinds.iso", {"--primary", "--cache", "0"}, {"--jobs", "1"}, isoFiles_},
        {"kinds.udf", {}, {}, udfFiles_},
        {"kinds.udf", {}, {"--jobs", "1"}, udfFiles_},
    };
    const fs::path dest = *scratch_ / "extracted";
    for (const Case &c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("extract");
        args.insert(args.end(), c.extractOptions.begin(), c.extractOptions.end());
        args.insert(args.end(), {image(c.image), dest.string()});
        const ToolResult r = runTool(*scratch_, args);
        const std::string what = joined(args);
        // The second entry of the duplicated name is passed over and said so.
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        EXPECT_NE(r.err.find("another entry of this directory has the same name, skipped"), std::string::npos)
            << what << "\n" << r.err;
        EXPECT_EQ(filesBelow(dest), c.files) << what << "\n" << r.err;
        for (const auto &[path, bytes] : c.files) {
            std::vector<std::string> cat = c.options;
            cat.insert(cat.end(), {"cat", image(c.image), "/" + path});
            const ToolResult read = runTool(*scratch_, cat);
            ASSERT_EQ(read.status, 0) << joined(cat) << "\n" << read.err;
            EXPECT_EQ(std::vector<uint8_t>(read.out.begin(), read.out.end()), bytes) << joined(cat);
        }
        fs::remove_all(dest);
    }
}

// A long recursive listing reads each directory, not the files: without a
// cache, no more commands than the directories' blocks and the volume's
// descriptors and path tables need, however many files there are.
TEST_F(ToolEntries, LsLongRecursiveReadsTheDirectoriesOnly)
{
    isob::IsoBuilder iso;
    iso.withJoliet();
    isob::Node &many = iso.root.addDir("MANY");
    for (int i = 0; i < 400; ++i)
        many.addFile("F" + std::to_string(i) + ".TXT;1", patternBytes(size_t(i % 7) * 100 + 1, unsigned(i)));
    isob::Node &deep = iso.root.addDir("DEEP");
    deep.addDir("INNER").addFile("LAST.TXT;1", "last");
    const isob::IsoImage built = iso.build();
    writeFile(*scratch_ / "many.iso", built.bytes);
    uint64_t directoryBlocks = 0;
    for (const auto &[dir, size] : built.dirSize)
        directoryBlocks += (size + isob::kSector - 1) / isob::kSector;
    for (const char *tree : {"--joliet", "--primary"}) {
        const ToolResult r = runTool(*scratch_, {"--cache", "0", "--stats", tree, "ls", "-l", "-R", image("many.iso")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("F399.TXT"), std::string::npos) << r.out;
        // The volume descriptors, the path table, the root once more for its
        // own record: a handful, whatever the tree's size.
        constexpr uint64_t kVolumeReads = 12;
        EXPECT_LE(statsField(r.err, "reads"), directoryBlocks + kVolumeReads) << tree << "\n" << r.err;
        EXPECT_LT(statsField(r.err, "heap-peak"), 16384u) << tree;
    }
}

} // namespace
