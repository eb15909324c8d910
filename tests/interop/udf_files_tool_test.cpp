// The discfs tool on UDF, as a new user runs it: `info`, `ls -R` and
// `extract` on a genisoimage bridge (UDF chosen by default, ISO 9660 on
// request), on builder images of the VAT and metadata kinds no independent
// tool here fills, and on 512- and 4096-byte images made by mkudffs.
#include <sys/stat.h>

#include <set>

#include "support/udf_tree_builder.h"
#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

// Every path below `root`, "/a/b" style, and the files' bytes and seconds.
struct TreeFacts {
    // Directories appear in paths only; bytes and mtimes have entries for regular files alone, so
    // the times of directories are never compared.
    std::set<std::string> paths;
    std::map<std::string, std::vector<uint8_t>> bytes;
    std::map<std::string, int64_t> mtimes;
};

TreeFacts facts(const fs::path &root)
{
    TreeFacts t;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        // Made relative to the root so that a source tree and its extracted copy give equal keys:
        // src/media/big.bin becomes "/media/big.bin".
        const std::string p = "/" + fs::relative(e.path(), root).string();
        t.paths.insert(p);
        if (e.is_regular_file()) {
            t.bytes[p] = readFile(e.path());
            struct stat st;
            ::stat(e.path().c_str(), &st);
            // Whole seconds only; any fraction the host file system keeps is left out of the
            // comparison.
            t.mtimes[p] = st.st_mtime;
        }
    }
    return t;
}

// The paths `discfs ls -R` prints: "DIR:" headers, then one name a line.
std::set<std::string> listed(const std::string &out)
{
    // For example "/:", "media", a blank line, "/media:", "big.bin" gives the paths "/media" and
    // "/media/big.bin".
    std::set<std::string> paths;
    // Names printed before any header count as entries of the root.
    std::string dir = "/";
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // A last line without a newline is still taken; at then moves past the end and the loop
        // stops.
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        // A trailing colon is what tells a header from a name, so no file in the source trees may
        // have a name ending in one.
        if (line.back() == ':') {
            dir = line.substr(0, line.size() - 1);
            continue;
        }
        // The root contributes an empty prefix, since "/" + "/" + name would give a double slash
        // and match nothing.
        paths.insert((dir == "/" ? "" : dir) + "/" + line);
    }
    return paths;
}

// Runs the tool twice on one image, first listing and then extracting, and holds both results
// against the source tree. Options in pre go ahead of the command word. Pass dates as true only
// where the image took its times from the source files.
void expectReproduced(const ScratchDir &scratch, const std::vector<std::string> &pre, const fs::path &image,
                      const fs::path &source, bool dates)
{
    std::vector<std::string> ls = pre;
    ls.insert(ls.end(), {"ls", "-R", image.string()});
    const ToolResult list = runTool(scratch, ls);
    ASSERT_EQ(list.status, 0) << list.err;
    const TreeFacts want = facts(source);
    EXPECT_EQ(listed(list.out), want.paths);

    const fs::path out = scratch / "extracted";
    // A test may call this more than once with the same scratch directory; files left by an
    // earlier extraction would otherwise hide ones the tool failed to write.
    fs::remove_all(out);
    std::vector<std::string> ex = pre;
    ex.insert(ex.end(), {"extract", image.string(), out.string()});
    const ToolResult extract = runTool(scratch, ex);
    ASSERT_EQ(extract.status, 0) << extract.err;
    const TreeFacts got = facts(out);
    EXPECT_EQ(got.paths, want.paths);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of file contents, as
    // EXPECT_EQ would.
    EXPECT_TRUE(got.bytes == want.bytes) << "every byte of every file";
    if (dates) {
        EXPECT_EQ(got.mtimes, want.mtimes) << "the recorded modification times";
    }
}

void writeSource(const fs::path &root)
{
    writeFile(root / "readme.txt", patternBytes(1234, 1));
    writeFile(root / "empty", {});
    // 2097157 bytes, five past a block boundary; the long listing is later searched for this
    // number.
    writeFile(root / "media" / "big.bin", patternBytes(2 * 1024 * 1024 + 5, 2));
    writeFile(root / "media" / "\xC5\xBC\xC3\xB3\xC5\x82w.txt", patternBytes(99, 3));
    // n0 is empty and n199 has 199 bytes, so this directory tests the number of entries and not
    // the size of files.
    for (int i = 0; i < 200; ++i)
        writeFile(root / "many" / ("n" + std::to_string(i)), patternBytes(size_t(i), i));
}

TEST(UdfTool, ABridgeDiscShowsItsUdfTreeByDefaultAndItsIsoTreeOnRequest)
{
    ScratchDir scratch("udf-tool-bridge");
    writeSource(scratch / "src");
    const fs::path image = scratch / "bridge.iso";
    make({"genisoimage", "-quiet", "-udf", "-J", "-input-charset", "utf-8", "-o", image.string(),
          (scratch / "src").string()},
         scratch / "log");
    // The image is given without --fs here, so these lines also show that UDF is picked although
    // the disc carries an ISO 9660 tree too.
    const ToolResult info = runTool(scratch, {"info", image.string()});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("UDF revision:              1.02"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Logical block size:        2048"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Volume identifier:"), std::string::npos) << info.out;
    expectReproduced(scratch, {}, image, scratch / "src", true);
    // Naming UDF explicitly must give the same tree as the default choice did.
    expectReproduced(scratch, {"--fs", "udf"}, image, scratch / "src", true);

    const ToolResult iso = runTool(scratch, {"--fs", "iso", "info", image.string()});
    EXPECT_NE(iso.out.find("ISO 9660"), std::string::npos);
    const ToolResult joliet = runTool(scratch, {"--joliet", "ls", image.string(), "/media"});
    ASSERT_EQ(joliet.status, 0) << joliet.err;
    EXPECT_NE(joliet.out.find("big.bin"), std::string::npos);
    const ToolResult longList = runTool(scratch, {"ls", "-l", image.string(), "/media"});
    ASSERT_EQ(longList.status, 0);
    // The size has to appear in plain decimal, as 2097157.
    EXPECT_NE(longList.out.find(std::to_string(2 * 1024 * 1024 + 5)), std::string::npos) << longList.out;
}

// The builder's volumes written out as image files.
class UdfToolKinds : public ::testing::TestWithParam<udfb::PartitionKind> {};

TEST_P(UdfToolKinds, ListsAndExtractsTheTreeOfEveryPartitionKind)
{
    ScratchDir scratch("udf-tool-kinds");
    udfb::UdfOptions o;
    o.kind = GetParam();
    // Revisions from 2.50 on require a metadata partition on a single-partition volume.
    const bool special = GetParam() == udfb::PartitionKind::Virtual || GetParam() == udfb::PartitionKind::Metadata;
    // The revision is written as hexadecimal digits: 0x0250 is 2.50 and 0x0201 is 2.01.
    o.revision = special ? 0x0250 : 0x0201;
    o.sectors = 4096;
    o.vatEmbedded = false;
    o.metadataBlocks = 400;
    udft::TreeBuilder t(o);
    const auto a = patternBytes(300000, 5), b = patternBytes(10, 6);
    // The tree is built from the leaves up: a directory entry needs the number returned for its
    // target, so files come first, then sub, then the root directory.
    const uint32_t ae = t.file(a, udft::Ad::Long, 64 * 2048), be = t.embeddedFile(b);
    const uint32_t sub = t.directory({udft::parentFid(0), udft::fileFid("b.txt", be)});
    t.root(t.directory({udft::parentFid(0), udft::fileFid("a.bin", ae), udft::dirFid("sub", sub)}));
    writeFile(scratch / "image.udf", t.build().bytes);
    // The same two byte vectors are written out as host files under the same names, which gives
    // expectReproduced a source to compare with.
    writeFile(scratch / "src" / "a.bin", a);
    writeFile(scratch / "src" / "sub" / "b.txt", b);
    const ToolResult info = runTool(scratch, {"info", (scratch / "image.udf").string()});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("File system:               UDF"), std::string::npos) << info.out;
    // Dates are left out because the host files were written just now and their times have no link
    // to those in the built image.
    expectReproduced(scratch, {}, scratch / "image.udf", scratch / "src", false);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UdfToolKinds,
                         ::testing::Values(udfb::PartitionKind::Physical, udfb::PartitionKind::Sparable,
                                           udfb::PartitionKind::Virtual, udfb::PartitionKind::Metadata));

TEST(UdfTool, DeletedEntriesArePassedOverAndAnUnreadableNameIsReported)
{
    ScratchDir scratch("udf-tool-deleted");
    udfb::UdfOptions o;
    o.sectors = 1024;
    udft::TreeBuilder t(o);
    const auto a = patternBytes(100, 7);
    const uint32_t ae = t.file(a);
    udft::Fid gone = udft::fileFid("gone", 0);
    // Bit 2 of the characteristics is the deleted mark in a UDF file identifier. Such an entry
    // must produce neither a line of output nor an error.
    gone.characteristics = 4;
    gone.zeroIcb = true;
    udft::Fid odd = udft::fileFid("", ae);
    // The first byte of a recorded name selects its coding, normally 8 or 16 for the bits per
    // character. With 254 the name cannot be converted, though the entry points to a good file.
    odd.name = {254, 'x'};
    t.root(t.directory({udft::parentFid(0), gone, odd, udft::fileFid("a.bin", ae)}));
    writeFile(scratch / "image.udf", t.build().bytes);
    const ToolResult ls = runTool(scratch, {"ls", (scratch / "image.udf").string()});
    // The unreadable entry stands before a.bin, so seeing a.bin proves that the listing carries on
    // after the error; the failure still shows in the exit status.
    EXPECT_EQ(ls.status, 1) << ls.err;
    EXPECT_EQ(ls.out, "a.bin\n");
    EXPECT_EQ(ls.err, "discfs: /: an entry cannot be read: its name is recorded in a character set that cannot be "
                      "converted (status 18)\n");
}

TEST(UdfTool, BlockSizesOf512And4096BytesAreRead)
{
    // The size is passed to mkudffs and again to each tool call, so both sides agree on it. Each
    // pass has its own scratch directory.
    for (const char *size : {"512", "4096"}) {
        ScratchDir scratch("udf-tool-blocks");
        const fs::path image = scratch / "image.udf";
        make({"mkudffs", "-b", size, "--media-type=hd", "--new-file", image.string(), "20000"}, scratch / "log");
        const ToolResult info = runTool(scratch, {"--block-size", size, "info", image.string()});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(std::string("Logical block size:        ") + size), std::string::npos) << info.out;
        // No files were added to this volume, so only the exit status of the listing is checked,
        // not its text.
        const ToolResult ls = runTool(scratch, {"--block-size", size, "ls", "-l", image.string()});
        EXPECT_EQ(ls.status, 0) << ls.err;
    }
}

} // namespace
