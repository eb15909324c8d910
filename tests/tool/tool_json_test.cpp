// info, ls and sessions with --json: every document follows discfs.schema.json
// (checked by python3-jsonschema), and holds the sizes, dates and names of
// the tree the image was made from; names that are not UTF-8 come escaped
// with their bytes in hex. info's text lines and fields say what the
// writers recorded: identifiers, dates, Rock Ridge, El Torito, sessions, and
// on UDF the integrity descriptor's facts.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tool/multisession.h"
#include "tool/tool_runner.h"
#include "support/udf_builder.h"

namespace {

using namespace tooltest;
using nlohmann::json;

// Renames the one directory record whose identifier is `from` (same length).
void renameRecord(std::vector<uint8_t> &image, const std::string &from, const std::string &to)
{
    // The new name overwrites the old one in place, so equal lengths keep the record's own length
    // fields and all later offsets valid. A failed ASSERT leaves only this helper; its caller runs
    // on.
    ASSERT_EQ(to.size(), from.size());
    // The search takes the first occurrence of the bytes, wherever in the image it lies, so `from`
    // must be distinctive enough to match the directory record first.
    auto it = std::search(image.begin(), image.end(), from.begin(), from.end());
    ASSERT_NE(it, image.end()) << from;
    std::copy(to.begin(), to.end(), it);
}

// The image is built once for the whole suite and the tests only read it. Tests that need other
// images make them under names of their own in the same scratch directory.
class ToolJson : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // This comes first because disc() and every path below are derived from scratch_.
        scratch_ = new ScratchDir("tool-json");
        const fs::path tree = *scratch_ / "tree";
        writeFile(tree / "readme.txt", patternBytes(1234, 1));
        writeFile(tree / "docs" / "guide.txt", patternBytes(70000, 2));
        // An empty file whose 8-bit name becomes ZZZZZZ.DAT; that is the record renamed below.
        writeFile(tree / "zzzzzz.dat", {});
        const std::string when = "2021-03-04 05:06:07 UTC";
        // The dates are set after the last file is written, since creating an entry changes the
        // date of its directory. find also passes the directories to touch, so they get the same
        // date.
        make({"find", tree.string(), "-exec", "touch", "-h", "-d", when, "{}", "+"}, *scratch_ / "touch.log");
        // One image carries the primary ISO 9660 tree, the Joliet tree and UDF, so the tests
        // choose between them by options alone.
        make({"genisoimage", "-quiet", "-udf", "-J", "-V", "JSONVOL", "-o", disc(), tree.string()},
             *scratch_ / "disc.log");
        // The rename is done on a copy in memory and saved as odd.iso, so disc.iso keeps its
        // regular names for the other tests.
        std::vector<uint8_t> image = readFile(disc());
        // Both names are 10 bytes long: "\xFF" and "\\" are one byte each, and the hex escape ends
        // at the following Z because Z is no hex digit.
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
        // The checks here are EXPECTs because ASSERT cannot be used in a function that returns a
        // value. After a failure the code therefore goes on to the parse, which throws if the
        // output is not JSON.
        const ToolResult r = runTool(*scratch_, args);
        EXPECT_EQ(r.status, 0) << r.err;
        const fs::path file = *scratch_ / "doc.json";
        writeFile(file, std::vector<uint8_t>(r.out.begin(), r.out.end()));
        // DISCFS_SOURCE_DIR must be set in the test's environment, as a std::string cannot be made
        // from a null pointer.
        const std::string source = std::getenv("DISCFS_SOURCE_DIR");
        const fs::path log = *scratch_ / "validate.log";
        // The validator reads a file, so the output was saved to doc.json first. Each call
        // overwrites that file and the log; on failure both the log and the output are printed.
        EXPECT_EQ(run({"/usr/bin/python3", source + "/tests/tool/validate_json.py", source + "/tools/discfs.schema.json",
                       file.string()},
                      log),
                  0)
            << readText(log) << r.out;
        return json::parse(r.out);
    }

    // Static because SetUpTestSuite is static and gtest makes a new fixture object for each test,
    // while the directory has to last for all of them.
    static ScratchDir *scratch_;
};

ScratchDir *ToolJson::scratch_ = nullptr;

TEST_F(ToolJson, InfoDescribesTheSourceAndEitherFileSystem)
{
    // With no option naming a file system, the UDF side of the image is read; --joliet below moves
    // the same command to ISO 9660.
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
    // The braced list makes a JSON array of two strings, so the order of the descriptors is
    // compared as well.
    EXPECT_EQ(iso["volume"]["descriptors"], json({"primary", "joliet"}));
    // The volume's block count times 2048 must give the file size exactly: nothing lies beyond the
    // recorded volume in this image.
    EXPECT_EQ(iso["volume"]["volume_space_blocks"].get<uint64_t>() * 2048, fs::file_size(disc()));

    // ISO 9660 reads the Joliet tree unless the 8-bit tree is asked for.
    EXPECT_EQ(document({"--fs", "iso", "info", "--json", disc()})["volume"]["tree"], "joliet");
    EXPECT_EQ(document({"--primary", "info", "--json", disc()})["volume"]["tree"], "primary");
    // The size is 2048 here and in the next check too; only its origin differs, "default" when
    // nothing was said and "option" when it was given.
    EXPECT_EQ(udf["source"]["sector_size_origin"], "default");
    EXPECT_EQ(document({"--block-size", "2048", "info", "--json", disc()})["source"]["sector_size_origin"], "option");
    // The session facts belong to the source, so they must be the same whichever file system was
    // read.
    for (const json *doc : {&udf, &iso}) {
        EXPECT_EQ((*doc)["source"]["sessions"], 1);
        EXPECT_EQ((*doc)["source"]["session_number"], 1);
    }
}

// mkudffs images of 512, 1024 and 4096-byte sectors are found without
// --block-size, which forces a size when given; info names the size found.
TEST_F(ToolJson, UdfImagesOfOtherSectorSizesAreFoundByProbing)
{
    // 2048 is left out because it is the size tried before any probing, as the "no volume at 2048"
    // text checked below says.
    for (const std::string size : {"512", "1024", "4096"}) {
        const fs::path image = *scratch_ / ("udf" + size + ".img");
        // The last argument is the size in blocks, so each image has 3000 sectors of its own size:
        // at 512 bytes that is 1,536,000 bytes.
        make({"mkudffs", "--media-type=hd", "--blocksize=" + size, "--label=P" + size, "--new-file", image.string(),
              "3000"},
             *scratch_ / "mkudffs.log");
        const json doc = document({"info", "--json", image.string()});
        EXPECT_EQ(doc["source"]["sector_size"], std::stoi(size));
        EXPECT_EQ(doc["source"]["sector_size_origin"], "probed");
        // Sectors are counted in the size found. The 512-byte image would give 750 here if it were
        // still counted at 2048.
        EXPECT_EQ(doc["source"]["sectors"], 3000);
        EXPECT_EQ(doc["source"]["truncated"], false);
        EXPECT_EQ(doc["volume"]["logical_block_size"], std::stoi(size));
        EXPECT_EQ(doc["volume"]["logical_volume_identifier"], "P" + size);

        const ToolResult info = runTool(*scratch_, {"info", image.string()});
        EXPECT_EQ(info.status, 0) << info.err;
        // The newlines at both ends pin the whole line, including the padding after the label.
        EXPECT_NE(info.out.find("\nSector size found:         " + size + " (probed: no volume at 2048)\n"),
                  std::string::npos)
            << info.out;
        const ToolResult ls = runTool(*scratch_, {"ls", "-R", image.string()});
        EXPECT_EQ(ls.status, 0) << ls.err;
        // Probing is no cause for a warning: a listing of such an image leaves stderr empty.
        EXPECT_EQ(ls.err, "");

        // The right size given by hand reports "option", not "probed", although the value is the
        // same.
        const ToolResult forced = runTool(*scratch_, {"--block-size", size, "info", "--json", image.string()});
        EXPECT_EQ(json::parse(forced.out)["source"]["sector_size_origin"], "option") << forced.err;
        // A forced size is not corrected by probing, so 2048 on these images fails to mount with
        // status 1.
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
    // `maker` is the command up to its output and input arguments, which the loop appends for each
    // case.
    struct Case {
        const char *name;
        std::vector<std::string> maker;
    };
    // The small file lies before the large one, in the part kept.
    const fs::path tree = *scratch_ / "long";
    writeFile(tree / "aaa.txt", {'1', '\n'});
    // 3 << 20 is 3,145,728 bytes, or 1536 sectors of 2048, far more than the part that is kept, so
    // the cut falls inside this file.
    writeFile(tree / "zzz.bin", patternBytes(3 << 20, 9));
    // The two cases make the expected end come from different structures: the ISO 9660 volume in
    // the first, the UDF partition in the second.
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
        // The volume may be smaller than the file, which can carry padding after it, but not
        // larger. The lower bound below is the 1536 sectors that zzz.bin fills by itself.
        EXPECT_LE(volume, fs::file_size(whole) / 2048) << c.name;
        EXPECT_GT(volume, (3u << 20) / 2048) << c.name;
        // The uncut image must list without a warning, so that the one expected below is due to
        // the cut alone.
        const ToolResult plain = runTool(*scratch_, {"ls", whole.string()});
        EXPECT_EQ(plain.err, "") << c.name;

        // The cut is made on a copy; the sector count read from the whole image is what the
        // messages are compared with.
        fs::copy_file(whole, cut, fs::copy_options::overwrite_existing);
        make({"truncate", "-s", "1000000", cut.string()}, *scratch_ / "long.log");
        // 1000000 / 2048 is 488.28, so the image ends at sector 489: the partly kept last sector
        // is counted.
        const std::string ends = "the image ends at sector 489 but the volume says it holds " +
                                 std::to_string(volume) + " sectors";
        const json doc = document({"info", "--json", cut.string()});
        EXPECT_EQ(doc["source"]["truncated"], true) << c.name;
        // The volume's own size is unchanged by the cut, because it is read from what the volume
        // records and not from the file's length.
        EXPECT_EQ(doc["source"]["volume_sectors"], volume) << c.name;
        const ToolResult info = runTool(*scratch_, {"info", cut.string()});
        // info reports the cut on stdout among its facts, so stderr has to stay empty; the other
        // commands do the reverse.
        EXPECT_EQ(info.err, "") << c.name;
        EXPECT_NE(info.out.find("\nTruncated:"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("yes: " + ends + "\n"), std::string::npos) << info.out;

        const std::string warning = "discfs: " + cut.string() + ": " + ends + " (truncated?)\n";
        const ToolResult ls = runTool(*scratch_, {"ls", cut.string()});
        EXPECT_EQ(ls.status, 0) << ls.err;
        // Equality, not a search, proves that the warning comes once and that nothing else is
        // written.
        EXPECT_EQ(ls.err, warning) << c.name;
        const ToolResult cat = runTool(*scratch_, {"cat", cut.string(), "/aaa.txt"});
        // aaa.txt is read whole because its data lies before the cut. For stderr only the
        // beginning is fixed: position 0 means the warning comes first.
        EXPECT_EQ(cat.out, "1\n") << c.name << cat.err;
        EXPECT_EQ(cat.err.find(warning), 0u) << cat.err;
    }
}

// A fact as `info` writes it (label and text) and as `info --json` gives it
// (key and value, in "volume" or else in "source"); an empty label or key is
// not checked.
struct Fact {
    // The text and the JSON value are checked separately, so a fact can differ in form between
    // them, as "yes (RRIP_1991A)" and true do.
    std::string label, text, key;
    json value;
};

// One image to make and the facts expected of it; a new case needs only a new row in the table
// below.
struct InfoCase {
    std::string name;
    std::vector<std::string> maker; // "{image}" and "{tree}" stand for the paths
    std::function<void(const fs::path &)> alter; // changes the image afterwards, or null
    std::vector<Fact> facts;
};

// The integrity descriptor mkudffs writes, its type made Open (0).
void openIntegrity(const fs::path &image)
{
    std::vector<uint8_t> bytes = readFile(image);
    // The bound admits whole sectors only, so the reads at offsets 12 and 28 stay inside the
    // buffer.
    for (size_t sector = 0; (sector + 1) * 2048 <= bytes.size(); ++sector) {
        const size_t at = sector * 2048;
        // Tag identifier 9 marks a logical volume integrity descriptor. The tag also records its
        // own sector at offset 12, and comparing that keeps file data that happens to begin with 9
        // from matching.
        if (udfb::get16(bytes, at) == 9 && udfb::get32(bytes, at + 12) == sector) {
            // The integrity type follows the 16-byte tag and the 12-byte recording time: 16 + 12 =
            // 28. The time itself is left alone, so the check of "recorded" also holds for this
            // image.
            udfb::put32(bytes, at + 28, 0);
            // The tag carries checks over the descriptor's contents, so it is resealed after the
            // type has changed, not before.
            udfb::resealTag(bytes, at);
            writeFile(image, bytes);
            return;
        }
    }
    FAIL() << "no integrity descriptor in " << image;
}

TEST_F(ToolJson, InfoGivesIdentifiersDatesRockRidgeElToritoAndUdfIntegrity)
{
    const fs::path tree = *scratch_ / "info-tree";
    writeFile(tree / "a.txt", {'a', '\n'});
    writeFile(tree / "sub" / "b.txt", {'b', '\n'});
    // Zeros will do as a boot image, since nothing here boots it; the file also counts among the
    // three files of the UDF case.
    writeFile(tree / "boot.img", std::vector<uint8_t>(4096, 0));
    const std::vector<std::string> xorrisoAsMkisofs = {"xorriso", "-as", "mkisofs", "-quiet"};
    // `a` is taken by value, so the shared command prefix stays unchanged for the next case.
    const auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A null value in a fact means that the key is present and holds null, as "expires" does when
    // no date is recorded; it does not stand for a missing key.
    const std::vector<InfoCase> cases = {
        {"identifiers-rr-boot",
         with(xorrisoAsMkisofs, {"-R", "-V", "VOLX", "-sysid", "SYSX", "-publisher", "PUBX", "-p", "PREPX", "-A", "APPX",
                                 "-volset", "SETX", "-b", "boot.img", "-no-emul-boot", "-o", "{image}", "{tree}"}),
         nullptr,
         {{"System identifier", "SYSX", "system_identifier", "SYSX"},
          {"Volume identifier", "VOLX", "volume_identifier", "VOLX"},
          {"Volume set identifier", "SETX", "volume_set_identifier", "SETX"},
          {"Publisher", "PUBX", "publisher_identifier", "PUBX"},
          {"Data preparer", "PREPX", "data_preparer_identifier", "PREPX"},
          {"Application", "APPX", "application_identifier", "APPX"},
          {"Rock Ridge", "yes (RRIP_1991A)", "rock_ridge", true},
          {"", "", "rock_ridge_identifier", "RRIP_1991A"},
          {"", "", "el_torito", true},
          {"Expires", "not recorded", "expires", nullptr},
          {"Sessions", "1 (session 1 is read)", "sessions", 1}}},
        {"no-rr-no-boot", with(xorrisoAsMkisofs, {"--norock", "-o", "{image}", "{tree}"}), nullptr,
         {{"Rock Ridge", "no", "rock_ridge", false},
          {"", "", "rock_ridge_identifier", nullptr},
          {"El Torito", "no", "el_torito", false},
          {"Volume set identifier", "(blank)", "volume_set_identifier", ""}}},
        {"genisoimage-rr", {"genisoimage", "-quiet", "-R", "-o", "{image}", "{tree}"}, nullptr,
         {{"Rock Ridge", "yes (RRIP_1991A)", "rock_ridge", true}, {"El Torito", "no", "el_torito", false}}},
        {"genisoimage-plain", {"genisoimage", "-quiet", "-o", "{image}", "{tree}"}, nullptr,
         {{"Rock Ridge", "no", "rock_ridge", false}}},
        // xorriso reads the dates as local time: in UTC they are recorded as written.
        {"four-dates",
         {"env", "TZ=UTC", "xorriso", "-outdev", "{image}", "-volume_date", "c", "2001010203040500", "-volume_date", "m",
          "2002020304050600", "-volume_date", "x", "2030030405060700", "-volume_date", "f", "2003040506070800", "-map",
          "{tree}", "/", "-commit"},
         nullptr,
         {{"Created", "2001-01-02 03:04:05 UTC", "created", "2001-01-02T03:04:05Z"},
          {"Modified", "2002-02-03 04:05:06 UTC", "modified", "2002-02-03T04:05:06Z"},
          {"Expires", "2030-03-04 05:06:07 UTC", "expires", "2030-03-04T05:06:07Z"},
          {"Effective", "2003-04-05 06:07:08 UTC", "effective", "2003-04-05T06:07:08Z"}}},
        // Three files and two directories (the root and sub).
        {"udf-bridge", {"genisoimage", "-quiet", "-udf", "-o", "{image}", "{tree}"}, nullptr,
         {{"File system", "UDF", "file_system", "udf"},
          {"Integrity", "closed", "integrity", "closed"},
          {"Files", "3", "files", 3},
          {"Directories", "2", "directories", 2},
          {"Implementation", "*genisoimage", "implementation_identifier", "*genisoimage"}}},
        {"mkudffs", {"mkudffs", "--new-file", "-b", "2048", "--media-type=hd", "--lvid=EMPTY", "{image}", "3000"}, nullptr,
         {{"Integrity", "closed", "integrity", "closed"},
          {"Files", "0", "files", 0},
          {"Directories", "1", "directories", 1},
          {"Implementation", "*Linux UDFFS", "implementation_identifier", "*Linux UDFFS"},
          {"Sessions", "1 (session 1 is read)", "sessions", 1}}},
        {"mkudffs-open", {"mkudffs", "--new-file", "-b", "2048", "--media-type=hd", "{image}", "3000"}, openIntegrity,
         {{"Integrity", "open (not closed by its writer)", "integrity", "open"}}},
    };
    for (const InfoCase &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = *scratch_ / (c.name + ".img");
        std::vector<std::string> maker;
        // A placeholder is replaced only when it is the whole argument; one inside a longer string
        // would reach the program as it stands.
        for (const std::string &a : c.maker)
            maker.push_back(a == "{image}" ? image.string() : a == "{tree}" ? tree.string() : a);
        // Taken before the image is made, as the lower bound for the recording time checked at the
        // end.
        const time_t before = std::time(nullptr);
        make(maker, *scratch_ / (c.name + ".log"));
        // The change has to come after the image is written and before the first info reads it.
        if (c.alter)
            c.alter(image);
        const ToolResult text = runTool(*scratch_, {"info", image.string()});
        // A failed ASSERT ends the test, so the remaining cases are not run; the failed EXPECTs
        // below let the loop go on.
        ASSERT_EQ(text.status, 0) << text.err;
        const json doc = document({"info", "--json", image.string()});
        for (const Fact &f : c.facts) {
            if (!f.label.empty()) {
                EXPECT_EQ(infoLine(text.out, f.label), f.text) << text.out;
            }
            if (!f.key.empty()) {
                // A key found in "volume" wins over the same key in "source"; "sessions", for
                // example, is found in "source".
                const json &where = doc["volume"].contains(f.key) ? doc["volume"] : doc["source"];
                // A missing key yields "(absent)", which keeps it apart from a key that is present
                // with null and makes the failure readable.
                EXPECT_EQ(where.value(f.key, json("(absent)")), f.value) << f.key << " in " << doc.dump(1);
            }
        }
        // The integrity descriptor is recorded while the image is made.
        if (doc["volume"]["file_system"] == "udf") {
            // The type is checked first because get<std::string>() throws on any other type.
            ASSERT_TRUE(doc["volume"]["recorded"].is_string()) << doc.dump(1);
            struct tm t = {};
            ASSERT_NE(strptime(doc["volume"]["recorded"].get<std::string>().c_str(), "%Y-%m-%dT%H:%M:%SZ", &t), nullptr);
            // timegm takes the fields as UTC, which the Z in the format stands for; mktime would
            // shift them by the local time zone.
            const time_t recorded = timegm(&t);
            // Two seconds of slack on either side allow for times recorded in whole seconds.
            EXPECT_GE(recorded, before - 2);
            EXPECT_LE(recorded, std::time(nullptr) + 2);
        }
    }
}

TEST_F(ToolJson, RecursiveListingsGiveEveryEntryWithItsPathSizeAndUtcDate)
{
    // The same entries are expected of UDF and of Joliet. The first list names its type so that
    // the type of the whole braced list can be deduced.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"ls", "-R", "--json", disc()},
                                                 {"--joliet", "ls", "-R", "--json", disc()}}) {
        const json doc = document(args);
        EXPECT_EQ(doc["path"], "/");
        EXPECT_EQ(doc["recursive"], true);
        // Keyed by path, so the order of the entries does not matter here. A path that is missing
        // yields null and fails its comparison.
        std::map<std::string, json> byPath;
        for (const json &e : doc["entries"])
            byPath[e["path"]] = e;
        // The four are readme.txt, docs, docs/guide.txt and zzzzzz.dat; the root is not listed as
        // an entry of its own.
        ASSERT_EQ(byPath.size(), 4u) << doc.dump(1);
        EXPECT_EQ(byPath["/readme.txt"]["size"], 1234);
        EXPECT_EQ(byPath["/readme.txt"]["type"], "file");
        EXPECT_EQ(byPath["/docs"]["type"], "directory");
        EXPECT_EQ(byPath["/docs/guide.txt"]["size"], 70000);
        EXPECT_EQ(byPath["/docs/guide.txt"]["name"], "guide.txt");
        // This is the time given to touch in SetUpTestSuite, now in ISO 8601 form and still in
        // UTC.
        EXPECT_EQ(byPath["/docs/guide.txt"]["modified"], "2021-03-04T05:06:07Z");
    }
    // The 8-bit tree holds the names in upper case, and a path that names a file gives that file
    // as the only entry.
    const json one = document({"--fs", "iso", "--primary", "ls", "--json", disc(), "/DOCS/GUIDE.TXT"});
    ASSERT_EQ(one["entries"].size(), 1u);
    EXPECT_EQ(one["entries"][0]["path"], "/DOCS/GUIDE.TXT");
    EXPECT_EQ(one["entries"][0]["version"], 1);
}

TEST_F(ToolJson, SeveralPathsAndPatternsGiveOneDocumentWithTheEntriesOfEach)
{
    const json doc = document({"ls", "--json", disc(), "/d*", "/readme.txt"});
    // "path" repeats the first of "paths", and both hold the name that the pattern /d* matched,
    // not the pattern.
    EXPECT_EQ(doc["path"], "/docs");
    EXPECT_EQ(doc["paths"], json({"/docs", "/readme.txt"}));
    std::vector<std::string> paths;
    for (const json &e : doc["entries"])
        paths.push_back(e["path"]);
    // The order follows the arguments. A directory contributes what it contains and a file
    // contributes itself, so /docs is no entry here.
    EXPECT_EQ(paths, (std::vector<std::string>{"/docs/guide.txt", "/readme.txt"}));
}

TEST_F(ToolJson, NamesThatAreNotUtf8AreEscapedAndGivenInHex)
{
    // --primary is needed because the name was changed in the 8-bit tree.
    const json doc = document({"--primary", "ls", "--json", (*scratch_ / "odd.iso").string()});
    // Without this flag the test would pass when no entry had name_hex, as the loop would then
    // check nothing.
    bool found = false;
    for (const json &e : doc["entries"]) {
        // Entries without the field are skipped, but any that has it must be the renamed one, so
        // an ordinary name given in hex fails the test.
        if (!e.contains("name_hex"))
            continue;
        found = true;
        // The text is Z\xFFZ\\ZZ.DAT: the byte FF is written as \xFF and a real backslash is
        // doubled, so the two cannot be confused.
        EXPECT_EQ(e["name"], "Z\\xFFZ\\\\ZZ.DAT");
        // Ten bytes give twenty digits: ff is the invalid byte and 5c the backslash. No version
        // suffix is included.
        EXPECT_EQ(e["name_hex"], "5aff5a5c5a5a2e444154");
    }
    EXPECT_TRUE(found) << doc.dump(1);
}

TEST_F(ToolJson, SessionsGiveNumberStartSectorsAndVolumeOfEach)
{
    const MultiSession m = makeSessions(scratch_->path(), "genisoimage", 2);
    const json doc = document({"sessions", "--json", m.image.string()});
    ASSERT_EQ(doc["sessions"].size(), 2u) << doc.dump(1);
    // Sessions are numbered from 1 and the array from 0, so entry 0 is session 1 with the volume
    // name S1.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(doc["sessions"][i]["number"], i + 1);
        EXPECT_EQ(doc["sessions"][i]["start"], m.starts[i]);
        EXPECT_EQ(doc["sessions"][i]["volume_identifier"], "S" + std::to_string(i + 1));
    }
    // The first session's sector count is compared with the start of the second, not with a length
    // of its own.
    EXPECT_EQ(doc["sessions"][0]["sectors"], m.starts[1]);

    const json info = document({"info", "--json", m.image.string()});
    EXPECT_EQ(info["source"]["sessions"], 2);
    EXPECT_EQ(info["source"]["session_number"], 2) << "the last session is read";
    EXPECT_EQ(info["source"]["session_start"], m.starts[1]);
    // --session-number overrides the choice of the last session, on the same image.
    const json first = document({"--session-number", "1", "info", "--json", m.image.string()});
    EXPECT_EQ(first["source"]["session_number"], 1);
}

} // namespace
