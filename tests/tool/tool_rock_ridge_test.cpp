// What the ISO 9660 volume serves beyond its 8-bit and Joliet names, seen
// through the tool on images made at test time: the Rock Ridge tree chosen
// by default (its names, sizes and dates, relocated directories in their
// real place), zisofs files read decompressed, and El Torito boot images as
// "[BOOT]" files equal to those 7-Zip extracts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include "support/iso_builder.h"
#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

// Names as `ls` prints them for one directory, one a line.
std::set<std::string> lines(const std::string &out)
{
    std::set<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            names.insert(line);
    return names;
}

// The same map of a source tree (links and files alike).
std::map<std::string, std::set<std::string>> sourceListing(const fs::path &root)
{
    std::map<std::string, std::set<std::string>> dirs;
    dirs["/"];
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        const fs::path rel = e.path().lexically_relative(root);
        const std::string parent = rel.parent_path().empty() ? "/" : "/" + rel.parent_path().string();
        dirs[parent].insert(rel.filename().string());
        if (e.is_directory() && !e.is_symlink())
            dirs["/" + rel.string()];
    }
    return dirs;
}

std::string bytesText(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

class ToolRockRidge : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("tool-rock-ridge");
        const fs::path tree = *scratch_ / "tree";
        writeFile(tree / "Mixed Case name with a length well beyond the sixty-four units Joliet keeps.txt",
                  patternBytes(3000, 1));
        writeFile(tree / "lower.txt", patternBytes(10, 2));
        writeFile(tree / "tool", patternBytes(5000, 3));
        ::chmod((tree / "tool").c_str(), 0751);
        writeFile(tree / "docs" / "read.me", patternBytes(70000, 4));
        writeFile(tree / "docs" / "a.b.c.d", patternBytes(1, 5));
        fs::create_symlink("docs/read.me", tree / "link");
        // Deeper than ECMA-119's eight levels: genisoimage relocates it.
        fs::path deep = tree / "deep";
        for (int i = 1; i <= 10; ++i)
            deep /= "level" + std::to_string(i);
        writeFile(deep / "bottom.txt", patternBytes(777, 6));
        // Every entry dated an hour apart, so that each date is its own.
        time_t when = 1000000000;
        std::vector<fs::path> all;
        for (const auto &e : fs::recursive_directory_iterator(tree))
            all.push_back(e.path());
        std::sort(all.begin(), all.end());
        for (const fs::path &p : all) {
            const struct timespec t[2] = {{when, 0}, {when, 0}};
            ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
            when += 3600;
        }
        make({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-joliet-long", "-o", image("xorriso-R.iso"),
              tree.string()},
             *scratch_ / "xorriso-R.log");
        make({"xorriso", "-as", "mkisofs", "-quiet", "-r", "-o", image("xorriso-r.iso"), tree.string()},
             *scratch_ / "xorriso-r.log");
        make({"genisoimage", "-quiet", "-R", "-J", "-o", image("genisoimage-R.iso"), tree.string()},
             *scratch_ / "genisoimage-R.log");
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string image(const std::string &name) { return (*scratch_ / name).string(); }
    static fs::path tree() { return *scratch_ / "tree"; }

    static ToolResult tool(const std::vector<std::string> &args) { return runTool(*scratch_, args); }

    static ScratchDir *scratch_;
};

ScratchDir *ToolRockRidge::scratch_ = nullptr;

// The Rock Ridge tree is the default: every name as the source spells it
// (any length and case, no ;version), the deep directory in its real place
// and the relocation directory hidden; `info` names the tree.
TEST_F(ToolRockRidge, RockRidgeTreeIsTheDefaultWithTheSourceNames)
{
    for (const char *name : {"xorriso-R.iso", "xorriso-r.iso", "genisoimage-R.iso"}) {
        SCOPED_TRACE(name);
        const ToolResult r = tool({"ls", "-R", image(name)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(parseRecursive(r.out), sourceListing(tree()));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(infoLine(tool({"info", image(name)}).out, "Tree shown"), "Rock Ridge (POSIX names and attributes)");
    }
}

// --joliet and --primary choose the other trees: Joliet names (cut at 64
// units without -joliet-long), the 8-bit names as recorded, where
// genisoimage's relocation directory shows and the deep directory does not
// reach its depth.
TEST_F(ToolRockRidge, JolietAndPrimaryChooseTheOtherTrees)
{
    const std::string longName = "Mixed Case name with a length well beyond the sixty-four units Joliet keeps.txt";
    const std::set<std::string> joliet = lines(tool({"--joliet", "ls", image("genisoimage-R.iso")}).out);
    EXPECT_EQ(joliet.count(longName), 0u);
    EXPECT_EQ(joliet.count("lower.txt"), 1u);
    const ToolResult primary = tool({"--primary", "ls", image("genisoimage-R.iso")});
    ASSERT_EQ(primary.status, 0) << primary.err;
    const std::set<std::string> names = lines(primary.out);
    EXPECT_EQ(names.count("RR_MOVED"), 1u) << primary.out;
    EXPECT_EQ(names.count("LOWER.TXT"), 1u) << primary.out;
    EXPECT_EQ(names.count("lower.txt"), 0u) << primary.out;
    for (const auto &[option, tree] : std::vector<std::pair<std::string, std::string>>{
             {"--joliet", "Joliet"}, {"--primary", "primary (8-bit names)"}})
        EXPECT_EQ(infoLine(tool({option, "info", image("genisoimage-R.iso")}).out, "Tree shown"), tree);
    // A path of another tree is named in the message.
    const ToolResult missing = tool({"cat", image("genisoimage-R.iso"), "/LOWER.TXT"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("not found in the Rock Ridge tree"), std::string::npos) << missing.err;
}

// cat and extract give every file's bytes under its Rock Ridge name, the
// relocated ones through their real place; the dates are those of TF.
TEST_F(ToolRockRidge, CatAndExtractGiveTheFilesUnderTheirNames)
{
    const fs::path deep = "deep/level1/level2/level3/level4/level5/level6/level7/level8/level9/level10/bottom.txt";
    for (const char *name : {"xorriso-R.iso", "genisoimage-R.iso"}) {
        SCOPED_TRACE(name);
        for (const fs::path &rel : {fs::path("docs/read.me"), fs::path("tool"), deep}) {
            const ToolResult r = tool({"cat", image(name), "/" + rel.string()});
            ASSERT_EQ(r.status, 0) << rel << r.err;
            EXPECT_EQ(r.out, bytesText(readFile(tree() / rel))) << rel;
        }
        // Each directory named is extracted into DEST (the link is left to
        // the extraction's own tests).
        const fs::path out = *scratch_ / (std::string("out-") + name);
        const ToolResult x = tool({"extract", "-q", image(name), "/docs", "/deep", "/tool", "/lower.txt", out.string()});
        ASSERT_EQ(x.status, 0) << x.err;
        size_t files = 0;
        for (const auto &e : fs::recursive_directory_iterator(tree())) {
            const fs::path rel = e.path().lexically_relative(tree());
            if (!e.is_regular_file() || e.is_symlink() || rel.filename().string().rfind("Mixed", 0) == 0)
                continue;
            const std::string top = rel.begin()->string();
            const fs::path copy = top == "docs" || top == "deep" ? out / rel.lexically_relative(top) : out / rel;
            EXPECT_EQ(readFile(copy), readFile(e.path())) << rel;
            struct stat want, got;
            ASSERT_EQ(::stat(e.path().c_str(), &want), 0);
            ASSERT_EQ(::stat(copy.c_str(), &got), 0) << rel;
            EXPECT_EQ(got.st_mtime, want.st_mtime) << rel;
            ++files;
        }
        EXPECT_EQ(files, 5u);
        fs::remove_all(out);
    }
}

// ls -l shows the recorded permissions (-R keeps them, -r gives rwx to all
// where any has x) and the true size of each file.
TEST_F(ToolRockRidge, LongListingShowsTheRecordedModesAndSizes)
{
    struct Case {
        const char *image;
        const char *mode;
    };
    for (const Case &c : {Case{"xorriso-R.iso", "rwxr-x--x"}, Case{"xorriso-r.iso", "r-xr-xr-x"}}) {
        const ToolResult r = tool({"ls", "-l", image(c.image), "/tool", "/docs/read.me"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream in(r.out);
        std::string toolLine, readLine;
        std::getline(in, toolLine);
        std::getline(in, readLine);
        if (toolLine.find("read.me") != std::string::npos)
            std::swap(toolLine, readLine);
        EXPECT_NE(toolLine.find(c.mode), std::string::npos) << c.image << ": " << toolLine;
        EXPECT_NE(toolLine.find(" 5000 "), std::string::npos) << toolLine;
        EXPECT_NE(readLine.find(" 70000 "), std::string::npos) << readLine;
    }
}

// zisofs files (xorriso's --zisofs filter, zisofs and zisofs2) are served
// decompressed: their size is the uncompressed size, cat and extract give
// the source's bytes; the 8-bit tree, without Rock Ridge, gives the bytes
// as recorded.
TEST_F(ToolRockRidge, ZisofsFilesReadDecompressed)
{
    const fs::path z = *scratch_ / "zsrc";
    std::string text;
    for (int i = 0; i < 30000; ++i)
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    writeFile(z / "text.txt", std::vector<uint8_t>(text.begin(), text.end()));
    writeFile(z / "zeros.bin", std::vector<uint8_t>(200000, 0));
    writeFile(z / "sub" / "exact.bin", std::vector<uint8_t>(32768 * 3, 'a'));
    struct Case {
        std::string name;
        std::vector<std::string> zisofs; // xorriso's option before the mkisofs emulation
        std::string magic;
    };
    const std::vector<Case> cases = {
        {"zisofs", {}, std::string("\x37\xE4\x53\x96\xC9\xDB\xD6\x07", 8)},
        {"zisofs2", {"-zisofs", "version_2=on"}, std::string("\xEF\x22\x55\xA1\xBC\x1B\x95\xA0", 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string iso = image(c.name + ".iso");
        std::vector<std::string> maker = {"xorriso"};
        maker.insert(maker.end(), c.zisofs.begin(), c.zisofs.end());
        maker.insert(maker.end(), {"-as", "mkisofs", "-quiet", "-R", "-o", iso, z.string(), "--", "-set_filter_r",
                                   "--zisofs", "/", "--"});
        make(maker, *scratch_ / (c.name + ".log"));
        EXPECT_EQ(infoLine(tool({"info", iso}).out, "zisofs").rfind("yes", 0), 0u);
        const nlohmann::json info = nlohmann::json::parse(tool({"info", "--json", iso}).out)["volume"];
        EXPECT_EQ(info["zisofs"], true);
        EXPECT_EQ(info["tree"], "rock_ridge");
        EXPECT_EQ(info["rock_ridge_version"], "1.09"); // xorriso registers RRIP_1991A
        for (const char *rel : {"text.txt", "zeros.bin", "sub/exact.bin"}) {
            const std::vector<uint8_t> want = readFile(z / rel);
            const ToolResult r = tool({"cat", iso, std::string("/") + rel});
            ASSERT_EQ(r.status, 0) << rel << r.err;
            EXPECT_EQ(r.out.size(), want.size()) << rel;
            EXPECT_TRUE(r.out == bytesText(want)) << rel;
            const ToolResult l = tool({"ls", "-l", iso, std::string("/") + rel});
            EXPECT_NE(l.out.find(" " + std::to_string(want.size()) + " "), std::string::npos) << l.out;
        }
        const fs::path out = *scratch_ / (c.name + "-out");
        const ToolResult x = tool({"extract", "-q", iso, out.string()});
        ASSERT_EQ(x.status, 0) << x.err;
        for (const char *rel : {"text.txt", "zeros.bin", "sub/exact.bin"})
            EXPECT_TRUE(readFile(out / rel) == readFile(z / rel)) << rel;
        // As recorded: the header's magic, and fewer bytes.
        const ToolResult raw = tool({"--primary", "cat", iso, "/TEXT.TXT"});
        ASSERT_EQ(raw.status, 0) << raw.err;
        EXPECT_EQ(raw.out.substr(0, 8), c.magic);
        EXPECT_LT(raw.out.size(), text.size());
    }
}

// The boot images of El Torito images are the files of "[BOOT]", named and
// sized as 7-Zip names them, each equal to what 7-Zip extracts; a real
// "[BOOT]" in the root wins.
TEST_F(ToolRockRidge, BootImagesAreTheFilesOfBoot)
{
    const fs::path src = *scratch_ / "bootsrc";
    writeFile(src / "boot" / "noemul.img", patternBytes(4096 * 3, 7));
    writeFile(src / "boot" / "efi.img", patternBytes(2048 * 5, 8));
    writeFile(src / "boot" / "floppy.img", patternBytes(1474560, 9));
    writeFile(src / "readme.txt", patternBytes(100, 10));
    const std::vector<std::string> xorriso = {"xorriso", "-as", "mkisofs", "-quiet", "-R"};
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::set<std::string> images;
    };
    const std::vector<Case> cases = {
        {"noemul", {"-b", "boot/noemul.img", "-c", "boot/boot.cat", "-no-emul-boot", "-boot-load-size", "4"},
         {"Boot-NoEmul.img"}},
        {"floppy", {"-b", "boot/floppy.img", "-c", "boot/boot.cat"}, {"Boot-1.44M.img"}},
        {"several",
         {"-b", "boot/noemul.img", "-c", "boot/boot.cat", "-no-emul-boot", "-boot-load-size", "4",
          "-eltorito-alt-boot", "-e", "boot/efi.img", "-no-emul-boot", "-eltorito-alt-boot", "-b",
          "boot/floppy.img"},
         {"1-Boot-NoEmul.img", "2-Boot-NoEmul.img", "3-Boot-1.44M.img"}},
        {"genisoimage",
         {"-eltorito-boot", "boot/noemul.img", "-eltorito-catalog", "boot/boot.cat", "-no-emul-boot"},
         {"Boot-NoEmul.img"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string iso = image("boot-" + c.name + ".iso");
        std::vector<std::string> maker =
            c.name == "genisoimage" ? std::vector<std::string>{"genisoimage", "-quiet", "-R"} : xorriso;
        maker.insert(maker.end(), c.options.begin(), c.options.end());
        maker.insert(maker.end(), {"-o", iso, src.string()});
        make(maker, *scratch_ / (c.name + ".log"));
        const fs::path seven = *scratch_ / ("7zz-" + c.name);
        make({"7zz", "x", "-y", "-o" + seven.string(), iso, "[BOOT]"}, *scratch_ / (c.name + "-7zz.log"));
        // info --json counts the entries and names the images.
        const nlohmann::json info = nlohmann::json::parse(tool({"info", "--json", iso}).out)["volume"];
        EXPECT_EQ(info["el_torito_entries"], c.images.size());
        std::set<std::string> listed;
        for (const auto &name : info["boot_images"])
            listed.insert(name.get<std::string>().substr(std::string("[BOOT]/").size()));
        EXPECT_EQ(listed, c.images);
        const ToolResult ls = tool({"ls", iso, "/[BOOT]"});
        ASSERT_EQ(ls.status, 0) << ls.err;
        EXPECT_EQ(lines(ls.out), c.images);
        EXPECT_EQ(lines(tool({"ls", iso}).out).count("[BOOT]"), 1u);
        for (const std::string &name : c.images) {
            const std::vector<uint8_t> want = readFile(seven / "[BOOT]" / name);
            ASSERT_FALSE(want.empty()) << name;
            const ToolResult cat = tool({"cat", iso, "/[BOOT]/" + name});
            ASSERT_EQ(cat.status, 0) << cat.err;
            EXPECT_TRUE(cat.out == bytesText(want)) << name << ": " << cat.out.size() << " bytes, 7zz " << want.size();
        }
        const fs::path out = *scratch_ / ("boot-out-" + c.name);
        const ToolResult x = tool({"extract", "-q", iso, "/[BOOT]", out.string()});
        ASSERT_EQ(x.status, 0) << x.err;
        for (const std::string &name : c.images)
            EXPECT_TRUE(readFile(out / name) == readFile(seven / "[BOOT]" / name)) << name;
        fs::remove_all(out);
    }
    // The disc's own "[BOOT]" directory is shown instead, and info says so.
    writeFile(src / "[BOOT]" / "mine.txt", {'m'});
    const std::string own = image("boot-own.iso");
    make({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-b", "boot/noemul.img", "-no-emul-boot", "-o", own,
          src.string()},
         *scratch_ / "own.log");
    EXPECT_EQ(lines(tool({"ls", own, "/[BOOT]"}).out), std::set<std::string>{"mine.txt"});
    EXPECT_NE(infoLine(tool({"info", own}).out, "Boot images").find("root holds a [BOOT] of its own"),
              std::string::npos);
}

// System Use entries (SUSP 1.12 5.3 SP, RRIP 1.12 4.1.1 PX, 4.1.4 NM,
// 4.1.5.1 CL) for a crafted tree.
std::vector<uint8_t> suspEntry(const char *signature, std::vector<uint8_t> body)
{
    body.insert(body.begin(), {uint8_t(signature[0]), uint8_t(signature[1]), uint8_t(4 + body.size()), 1});
    return body;
}

std::vector<uint8_t> both(uint32_t v)
{
    std::vector<uint8_t> b(8);
    isob::put733(b.data(), v);
    return b;
}

std::vector<uint8_t> px(uint32_t mode)
{
    std::vector<uint8_t> body;
    for (const uint32_t v : {mode, 1u, 0u, 0u}) {
        const std::vector<uint8_t> b = both(v);
        body.insert(body.end(), b.begin(), b.end());
    }
    return suspEntry("PX", body);
}

std::vector<uint8_t> nm(const std::string &name)
{
    std::vector<uint8_t> body = {0};
    body.insert(body.end(), name.begin(), name.end());
    return suspEntry("NM", body);
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A zlib stream (RFC 1950) holding `data` in one stored deflate block, as
// a zisofs block; `damage` spoils its checksum.
std::vector<uint8_t> storedZlib(const std::vector<uint8_t> &data, bool damage = false)
{
    std::vector<uint8_t> z = {0x78, 0x01, 0x01, uint8_t(data.size()), uint8_t(data.size() >> 8),
                              uint8_t(~data.size()), uint8_t(~data.size() >> 8)};
    z.insert(z.end(), data.begin(), data.end());
    uint32_t a = 1, b = 0;
    for (const uint8_t byte : data)
        a = (a + byte) % 65521, b = (b + a) % 65521;
    const uint32_t adler = (b << 16 | a) ^ (damage ? 1u : 0u);
    for (const int shift : {24, 16, 8, 0})
        z.push_back(uint8_t(adler >> shift));
    return z;
}

std::vector<uint8_t> zf(uint32_t size)
{
    std::vector<uint8_t> body = {'p', 'z', 4, 15};
    const std::vector<uint8_t> b = both(size);
    body.insert(body.end(), b.begin(), b.end());
    return suspEntry("ZF", body);
}

// zisofs blocks are checked as they are inflated: a block recorded with no
// bytes is zeros, and one that inflates to more or fewer bytes than its
// share of the recorded size, or whose stream is damaged, fails the read
// with a reason instead of giving other bytes.
TEST_F(ToolRockRidge, ZisofsBlocksGiveExactlyTheirShareOfTheRecordedSize)
{
    constexpr uint32_t kBlock = 32768;
    const std::vector<uint8_t> first = patternBytes(kBlock, 1), rest = patternBytes(7232, 2);
    struct Case {
        const char *name;
        uint32_t size;
        std::vector<std::vector<uint8_t>> blocks;
        std::string error; // empty: reads as `want`
        std::vector<uint8_t> want;
    };
    std::vector<uint8_t> withZeros = first;
    withZeros.resize(kBlock + 7232, 0);
    std::vector<uint8_t> whole = first;
    whole.insert(whole.end(), rest.begin(), rest.end());
    const std::vector<Case> cases = {
        {"GOOD", kBlock + 7232, {storedZlib(first), storedZlib(rest)}, "", whole},
        {"ZEROS", kBlock + 7232, {storedZlib(first), {}}, "", withZeros},
        {"BOMB", 1000, {storedZlib(first)}, "zisofs block 0 of 1 cannot be decompressed: it inflates to more than its 1000 bytes", {}},
        {"SHORT", kBlock + 7232, {storedZlib(rest), storedZlib(rest)},
         "zisofs block 0 of 2 cannot be decompressed: it inflates to 7232 bytes, not 32768", {}},
        {"DAMAGED", 7232, {storedZlib(rest, true)}, "zisofs block 0 of 1 cannot be decompressed: zlib: incorrect data check", {}},
    };
    isob::IsoBuilder iso;
    iso.root.systemUse = concat({suspEntry("SP", {0xBE, 0xEF, 0}), px(040755)});
    for (const Case &c : cases)
        iso.root.addFile(std::string(c.name) + ";1", isob::zisofsData(c.size, 15, c.blocks)).systemUse =
            concat({px(0100644), zf(c.size)});
    writeFile(*scratch_ / "zisofs-blocks.iso", iso.build().bytes);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult r = tool({"cat", image("zisofs-blocks.iso"), std::string("/") + c.name});
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == bytesText(c.want)) << r.out.size();
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        }
    }
}

// A relocation (CL) that names a directory of its own path is reported
// where it stands and not followed; the rest of the tree is listed.
TEST_F(ToolRockRidge, RelocationLoopIsReportedNotFollowed)
{
    isob::IsoBuilder iso;
    iso.root.systemUse = concat({suspEntry("SP", {0xBE, 0xEF, 0}), px(040755)});
    // CL entries naming the root, from the root and from a directory in it.
    const auto loop = [](const std::string &name, uint32_t root) {
        return concat({px(040755), nm(name), suspEntry("CL", both(root))});
    };
    const auto build = [&](uint32_t root) {
        iso.root.children.clear();
        iso.root.addFile("LOOP;1", std::vector<uint8_t>{}).systemUse = loop("loop", root);
        isob::Node &sub = iso.root.addDir("SUB");
        sub.systemUse = concat({px(040755), nm("sub")});
        sub.addFile("F.TXT;1", patternBytes(100, 1)).systemUse = concat({px(0100644), nm("f.txt")});
        sub.addFile("BACK;1", std::vector<uint8_t>{}).systemUse = loop("back", root);
        return iso.build();
    };
    // The root's place, learnt from a first build of the same layout.
    writeFile(*scratch_ / "loop.iso", build(build(0).dirBlock.at("/")).bytes);

    const ToolResult r = tool({"ls", "-R", image("loop.iso")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(parseRecursive(r.out), (std::map<std::string, std::set<std::string>>{{"/", {"sub"}}, {"/sub", {"f.txt"}}}))
        << r.out;
    for (const char *path : {"/loop", "/sub/back"})
        EXPECT_NE(r.err.find(std::string("discfs: ") + path + ": cannot be read: a relocated directory that is its own "
                                                              "ancestor (a loop), not followed (status 5)"),
                  std::string::npos)
            << r.err;
    EXPECT_EQ(tool({"cat", image("loop.iso"), "/sub/f.txt"}).out, bytesText(patternBytes(100, 1)));
}

} // namespace
