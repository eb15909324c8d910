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
    const json one = document({"--fs", "iso", "ls", "--json", disc(), "/DOCS/GUIDE.TXT"});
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
    const json doc = document({"--fs", "iso", "ls", "--json", (*scratch_ / "odd.iso").string()});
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
