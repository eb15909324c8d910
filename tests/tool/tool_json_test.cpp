// info, ls and sessions with --json: every document follows discfs.schema.json
// (checked by python3-jsonschema), and holds the sizes, dates and names of
// the tree the image was made from; names that are not UTF-8 come escaped
// with their bytes in hex.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "tool/multisession.h"
#include "tool/tool_runner.h"

namespace {

using namespace tooltest;
using nlohmann::json;

// Renames the one directory record whose identifier is `from` (same length).
void renameRecord(std::vector<uint8_t> &image, const std::string &from, const std::string &to)
{
    ASSERT_EQ(to.size(), from.size());
    auto it = std::search(image.begin(), image.end(), from.begin(), from.end());
    ASSERT_NE(it, image.end()) << from;
    std::copy(to.begin(), to.end(), it);
}

class ToolJson : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("tool-json");
        const fs::path tree = *scratch_ / "tree";
        writeFile(tree / "readme.txt", patternBytes(1234, 1));
        writeFile(tree / "docs" / "guide.txt", patternBytes(70000, 2));
        writeFile(tree / "zzzzzz.dat", {});
        const std::string when = "2021-03-04 05:06:07 UTC";
        make({"find", tree.string(), "-exec", "touch", "-h", "-d", when, "{}", "+"}, *scratch_ / "touch.log");
        make({"genisoimage", "-quiet", "-udf", "-J", "-V", "JSONVOL", "-o", disc(), tree.string()},
             *scratch_ / "disc.log");
        std::vector<uint8_t> image = readFile(disc());
        renameRecord(image, "ZZZZZZ.DAT", "Z\xFFZ\\ZZ.DAT");
        writeFile(*scratch_ / "odd.iso", image);
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string disc() { return (*scratch_ / "disc.iso").string(); }

    // Runs the tool, checks the document against the schema, and parses it.
    static json document(const std::vector<std::string> &args)
    {
        const ToolResult r = runTool(*scratch_, args);
        EXPECT_EQ(r.status, 0) << r.err;
        const fs::path file = *scratch_ / "doc.json";
        writeFile(file, std::vector<uint8_t>(r.out.begin(), r.out.end()));
        const std::string source = std::getenv("DISCFS_SOURCE_DIR");
        const fs::path log = *scratch_ / "validate.log";
        EXPECT_EQ(run({"/usr/bin/python3", source + "/tests/tool/validate_json.py", source + "/tools/discfs.schema.json",
                       file.string()},
                      log),
                  0)
            << readText(log) << r.out;
        return json::parse(r.out);
    }

    static ScratchDir *scratch_;
};

ScratchDir *ToolJson::scratch_ = nullptr;

TEST_F(ToolJson, InfoDescribesTheSourceAndEitherFileSystem)
{
    const json udf = document({"info", "--json", disc()});
    EXPECT_EQ(udf["source"]["kind"], "image");
    EXPECT_EQ(udf["source"]["sector_size"], 2048);
    EXPECT_EQ(udf["source"]["bytes"].get<uint64_t>(), fs::file_size(disc()));
    EXPECT_EQ(udf["volume"]["file_system"], "udf");
    EXPECT_EQ(udf["volume"]["logical_volume_identifier"], "JSONVOL");

    const json iso = document({"--joliet", "info", "--json", disc()});
    EXPECT_EQ(iso["volume"]["file_system"], "iso9660");
    EXPECT_EQ(iso["volume"]["volume_identifier"], "JSONVOL");
    EXPECT_EQ(iso["volume"]["joliet_level"], 3);
    EXPECT_EQ(iso["volume"]["tree"], "joliet");
    EXPECT_EQ(iso["volume"]["descriptors"], json({"primary", "joliet"}));
    EXPECT_EQ(iso["volume"]["volume_space_blocks"].get<uint64_t>() * 2048, fs::file_size(disc()));

    // ISO 9660 reads the Joliet tree unless the 8-bit tree is asked for.
    EXPECT_EQ(document({"--fs", "iso", "info", "--json", disc()})["volume"]["tree"], "joliet");
    EXPECT_EQ(document({"--primary", "info", "--json", disc()})["volume"]["tree"], "primary");
    EXPECT_EQ(udf["source"]["sector_size_origin"], "default");
    EXPECT_EQ(document({"--block-size", "2048", "info", "--json", disc()})["source"]["sector_size_origin"], "option");
}

// mkudffs images of 512, 1024 and 4096-byte sectors are found without
// --block-size, which forces a size when given; info names the size found.
TEST_F(ToolJson, UdfImagesOfOtherSectorSizesAreFoundByProbing)
{
    for (const std::string size : {"512", "1024", "4096"}) {
        const fs::path image = *scratch_ / ("udf" + size + ".img");
        make({"mkudffs", "--media-type=hd", "--blocksize=" + size, "--label=P" + size, "--new-file", image.string(),
              "3000"},
             *scratch_ / "mkudffs.log");
        const json doc = document({"info", "--json", image.string()});
        EXPECT_EQ(doc["source"]["sector_size"], std::stoi(size));
        EXPECT_EQ(doc["source"]["sector_size_origin"], "probed");
        EXPECT_EQ(doc["source"]["sectors"], 3000);
        EXPECT_EQ(doc["source"]["truncated"], false);
        EXPECT_EQ(doc["volume"]["logical_block_size"], std::stoi(size));
        EXPECT_EQ(doc["volume"]["logical_volume_identifier"], "P" + size);

        const ToolResult info = runTool(*scratch_, {"info", image.string()});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("\nSector size found:         " + size + " (probed: no volume at 2048)\n"),
                  std::string::npos)
            << info.out;
        const ToolResult ls = runTool(*scratch_, {"ls", "-R", image.string()});
        EXPECT_EQ(ls.status, 0) << ls.err;
        EXPECT_EQ(ls.err, "");

        const ToolResult forced = runTool(*scratch_, {"--block-size", size, "info", "--json", image.string()});
        EXPECT_EQ(json::parse(forced.out)["source"]["sector_size_origin"], "option") << forced.err;
        const ToolResult wrong = runTool(*scratch_, {"--block-size", "2048", "ls", image.string()});
        EXPECT_EQ(wrong.status, 1);
        EXPECT_NE(wrong.err.find("cannot mount: UDF: "), std::string::npos) << wrong.err;
        // ISO 9660 is read at 2048 bytes only: no probing for it.
        const ToolResult iso = runTool(*scratch_, {"--fs", "iso", "ls", image.string()});
        EXPECT_EQ(iso.status, 1);
        EXPECT_EQ(iso.err, "discfs: " + image.string() +
                               ": cannot mount: ISO 9660: no usable volume structure on the disc (status 2)\n");
    }
}

// An image cut short (truncate -s) is read as far as it goes: each command
// that reads it warns once where it ends and where the volume says it
// should; info shows it among its facts instead.
TEST_F(ToolJson, ATruncatedImageIsReportedWhereItEnds)
{
    struct Case {
        const char *name;
        std::vector<std::string> maker;
    };
    // The small file lies before the large one, in the part kept.
    const fs::path tree = *scratch_ / "long";
    writeFile(tree / "aaa.txt", {'1', '\n'});
    writeFile(tree / "zzz.bin", patternBytes(3 << 20, 9));
    const std::vector<Case> cases = {
        {"iso", {"xorriso", "-as", "mkisofs", "-quiet", "-J"}},
        {"bridge", {"genisoimage", "-quiet", "-udf"}}, // read as UDF: its partition's end
    };
    for (const Case &c : cases) {
        const fs::path whole = *scratch_ / (std::string(c.name) + "-whole.iso"),
                       cut = *scratch_ / (std::string(c.name) + "-cut.iso");
        std::vector<std::string> argv = c.maker;
        argv.insert(argv.end(), {"-o", whole.string(), tree.string()});
        make(argv, *scratch_ / "long.log");
        const json full = document({"info", "--json", whole.string()});
        EXPECT_EQ(full["source"]["truncated"], false) << c.name;
        const uint64_t volume = full["source"]["volume_sectors"].get<uint64_t>();
        EXPECT_LE(volume, fs::file_size(whole) / 2048) << c.name;
        EXPECT_GT(volume, (3u << 20) / 2048) << c.name;
        const ToolResult plain = runTool(*scratch_, {"ls", whole.string()});
        EXPECT_EQ(plain.err, "") << c.name;

        fs::copy_file(whole, cut, fs::copy_options::overwrite_existing);
        make({"truncate", "-s", "1000000", cut.string()}, *scratch_ / "long.log");
        const std::string ends = "the image ends at sector 489 but the volume says it holds " +
                                 std::to_string(volume) + " sectors";
        const json doc = document({"info", "--json", cut.string()});
        EXPECT_EQ(doc["source"]["truncated"], true) << c.name;
        EXPECT_EQ(doc["source"]["volume_sectors"], volume) << c.name;
        const ToolResult info = runTool(*scratch_, {"info", cut.string()});
        EXPECT_EQ(info.err, "") << c.name;
        EXPECT_NE(info.out.find("\nTruncated:"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("yes: " + ends + "\n"), std::string::npos) << info.out;

        const std::string warning = "discfs: " + cut.string() + ": " + ends + " (truncated?)\n";
        const ToolResult ls = runTool(*scratch_, {"ls", cut.string()});
        EXPECT_EQ(ls.status, 0) << ls.err;
        EXPECT_EQ(ls.err, warning) << c.name;
        const ToolResult cat = runTool(*scratch_, {"cat", cut.string(), "/aaa.txt"});
        EXPECT_EQ(cat.out, "1\n") << c.name << cat.err;
        EXPECT_EQ(cat.err.find(warning), 0u) << cat.err;
    }
}

TEST_F(ToolJson, RecursiveListingsGiveEveryEntryWithItsPathSizeAndUtcDate)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"ls", "-R", "--json", disc()},
                                                 {"--joliet", "ls", "-R", "--json", disc()}}) {
        const json doc = document(args);
        EXPECT_EQ(doc["path"], "/");
        EXPECT_EQ(doc["recursive"], true);
        std::map<std::string, json> byPath;
        for (const json &e : doc["entries"])
            byPath[e["path"]] = e;
        ASSERT_EQ(byPath.size(), 4u) << doc.dump(1);
        EXPECT_EQ(byPath["/readme.txt"]["size"], 1234);
        EXPECT_EQ(byPath["/readme.txt"]["type"], "file");
        EXPECT_EQ(byPath["/docs"]["type"], "directory");
        EXPECT_EQ(byPath["/docs/guide.txt"]["size"], 70000);
        EXPECT_EQ(byPath["/docs/guide.txt"]["name"], "guide.txt");
        EXPECT_EQ(byPath["/docs/guide.txt"]["modified"], "2021-03-04T05:06:07Z");
    }
    const json one = document({"--fs", "iso", "--primary", "ls", "--json", disc(), "/DOCS/GUIDE.TXT"});
    ASSERT_EQ(one["entries"].size(), 1u);
    EXPECT_EQ(one["entries"][0]["path"], "/DOCS/GUIDE.TXT");
    EXPECT_EQ(one["entries"][0]["version"], 1);
}

TEST_F(ToolJson, SeveralPathsAndPatternsGiveOneDocumentWithTheEntriesOfEach)
{
    const json doc = document({"ls", "--json", disc(), "/d*", "/readme.txt"});
    EXPECT_EQ(doc["path"], "/docs");
    EXPECT_EQ(doc["paths"], json({"/docs", "/readme.txt"}));
    std::vector<std::string> paths;
    for (const json &e : doc["entries"])
        paths.push_back(e["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"/docs/guide.txt", "/readme.txt"}));
}

TEST_F(ToolJson, NamesThatAreNotUtf8AreEscapedAndGivenInHex)
{
    const json doc = document({"--primary", "ls", "--json", (*scratch_ / "odd.iso").string()});
    bool found = false;
    for (const json &e : doc["entries"]) {
        if (!e.contains("name_hex"))
            continue;
        found = true;
        EXPECT_EQ(e["name"], "Z\\xFFZ\\\\ZZ.DAT");
        EXPECT_EQ(e["name_hex"], "5aff5a5c5a5a2e444154");
    }
    EXPECT_TRUE(found) << doc.dump(1);
}

TEST_F(ToolJson, SessionsGiveNumberStartSectorsAndVolumeOfEach)
{
    const MultiSession m = makeSessions(scratch_->path(), "genisoimage", 2);
    const json doc = document({"sessions", "--json", m.image.string()});
    ASSERT_EQ(doc["sessions"].size(), 2u) << doc.dump(1);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(doc["sessions"][i]["number"], i + 1);
        EXPECT_EQ(doc["sessions"][i]["start"], m.starts[i]);
        EXPECT_EQ(doc["sessions"][i]["volume_identifier"], "S" + std::to_string(i + 1));
    }
    EXPECT_EQ(doc["sessions"][0]["sectors"], m.starts[1]);
}

} // namespace
