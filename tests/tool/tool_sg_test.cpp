// discfs on an optical drive, without hardware: the real binary runs with a
// stand-in SG_IO endpoint preloaded (fake_sg/fake_sg.cpp) that checks every
// request and command block byte for byte, serves an image and logs the
// commands. The drive's answers must give what the image file gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include "tool/multisession.h"

namespace {

using namespace tooltest;

// A character device, so that the tool takes it for a drive; the preloaded
// endpoint answers its SG_IO requests.
const char kDrive[] = "/dev/null";

// The variable DISCFS_BINARY_DIR names the build directory: "/b" gives
// "/b/tests/discfs_fake_sg.so". When it is unset the path starts with ".", so the test then has to
// run from the build directory.
std::string fakeLibrary()
{
    const char *build = std::getenv("DISCFS_BINARY_DIR");
    return std::string(build ? build : ".") + "/tests/discfs_fake_sg.so";
}

// Each test gets its own fixture object and so its own scratch directory. onDrive() starts the
// tool, and commands() reads back what the endpoint wrote to the log for that scratch directory.
class Drive : public ::testing::Test {
protected:
    // Runs the tool on the stand-in drive serving `image`.
    ToolResult onDrive(const fs::path &image, const std::vector<std::string> &args,
                       const std::vector<std::string> &environment = {})
    {
        // Going through env sets the variables for the child process alone. The test process is
        // not preloaded, so runTool() in the same test still reads the plain image file and can
        // serve as the reference.
        std::vector<std::string> argv = {"env", "LD_PRELOAD=" + fakeLibrary(), "FAKE_SG_IMAGE=" + image.string(),
                                         "FAKE_SG_LOG=" + log().string()};
        // env takes NAME=value words up to the first word without "=" and runs that as the
        // program, so the extra variables must come before the tool's path.
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.push_back(toolPath());
        argv.insert(argv.end(), args.begin(), args.end());
        return runCapturing(scratch, argv);
    }
    fs::path log() const { return scratch / "commands.log"; }
    std::string commands() const { return readText(log()); }

    ScratchDir scratch{"drive"};
};

TEST_F(Drive, ListsEveryTreeAsTheImageFileDoesWithEveryCommandBlockInPlace)
{
    const fs::path tree = scratch / "tree";
    writeFile(tree / "readme.txt", {'h', 'i', '\n'});
    writeFile(tree / "docs" / "guide.txt", patternBytes(9000, 3));
    writeFile(tree / "docs" / "deep" / "x.bin", patternBytes(70000, 4));
    make({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "DRIVE", "-o", (scratch / "x.iso").string(),
          tree.string()},
         scratch / "make.log");
    // With -udf the image carries an ISO 9660 and a UDF file system side by side, so the cases
    // below can ask for UDF by name or leave the choice to the tool.
    make({"genisoimage", "-quiet", "-udf", "-o", (scratch / "u.iso").string(), tree.string()}, scratch / "make.log");
    struct Case {
        const char *image;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"x.iso", {"--joliet"}}, {"x.iso", {"--fs", "iso"}}, {"u.iso", {"--fs", "udf"}}, {"u.iso", {}}};
    for (const Case &c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"ls", "-l", "-R"});
        // Both runs get the same options and differ in their last argument alone, the image path
        // or the device, so any difference in output comes from the way the sectors were read.
        std::vector<std::string> onImage = args, onDevice = args;
        onImage.push_back((scratch / c.image).string());
        onDevice.push_back(kDrive);
        const ToolResult expected = runTool(scratch, onImage);
        ASSERT_EQ(expected.status, 0) << expected.err;
        // Removed so that the checks below see the commands of this run. In the first round there
        // is no log yet, and fs::remove then just returns false.
        fs::remove(log());
        const ToolResult got = onDrive(scratch / c.image, onDevice);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, expected.out) << c.image;
        const std::string sent = commands();
        EXPECT_EQ(sent.find("refused"), std::string::npos) << sent;
        // 28 and 25 are the hexadecimal operation codes of READ(10) and READ CAPACITY(10).
        EXPECT_NE(sent.find("28 "), std::string::npos) << "reads reach the drive";
        EXPECT_NE(sent.find("25\n"), std::string::npos) << "the sector size comes from the drive";
    }
    // 70000 bytes are 34 full sectors of 2048 and 368 bytes more, so the output must stop inside
    // the 35th sector.
    const ToolResult cat = onDrive(scratch / "u.iso", {"cat", kDrive, "/docs/deep/x.bin"});
    EXPECT_EQ(cat.status, 0) << cat.err;
    const std::vector<uint8_t> bytes = patternBytes(70000, 4);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 binary bytes.
    EXPECT_TRUE(cat.out == std::string(bytes.begin(), bytes.end()));
}

TEST_F(Drive, SessionsComeFromItsTrackInformationAndItsTocPicksTheSessionRead)
{
    const MultiSession m = makeSessions(scratch.path(), "genisoimage", 3);
    // The endpoint is told the session starts that makeSessions() reported. The variable lasts for
    // one child process, so each run on the drive below passes it again.
    const std::string starts = "FAKE_SG_SESSIONS=0," + std::to_string(m.starts[1]) + "," + std::to_string(m.starts[2]);
    const ToolResult fromImage = runTool(scratch, {"sessions", m.image.string()});
    fs::remove(log());
    const ToolResult fromDrive = onDrive(m.image, {"sessions", kDrive}, {starts});
    EXPECT_EQ(fromDrive.status, 0) << fromDrive.err;
    EXPECT_EQ(fromDrive.out, fromImage.out);

    const ToolResult last = onDrive(m.image, {"cat", kDrive, "/FILE3.TXT"}, {starts});
    EXPECT_EQ(last.out, "session 3\n") << "the drive's TOC names the last session";
    const ToolResult second = onDrive(m.image, {"--session-number", "2", "ls", kDrive}, {starts});
    // A later session also lists the files of the earlier ones: session 2 shows FILE1 and FILE2
    // but not FILE3.
    EXPECT_EQ(second.out, "FILE1.TXT\nFILE2.TXT\nREADME.TXT\n") << second.err;
    // --session takes a start sector, while --session-number counts from 1. Sector 0 is therefore
    // session 1.
    const ToolResult first = onDrive(m.image, {"--session", "0", "ls", kDrive}, {starts});
    EXPECT_EQ(first.out, "FILE1.TXT\nREADME.TXT\n") << first.err;
    const ToolResult info = onDrive(m.image, {"info", kDrive}, {starts});
    EXPECT_EQ(infoLine(info.out, "Sessions"), "3 (session 3 is read)") << info.out << info.err;
    const ToolResult chosen = onDrive(m.image, {"--session-number", "2", "info", kDrive}, {starts});
    EXPECT_EQ(infoLine(chosen.out, "Sessions"), "3 (session 2 is read)") << chosen.out << chosen.err;
    const std::string sent = commands();
    EXPECT_EQ(sent.find("refused"), std::string::npos) << sent;
    // 51 and 52 are the hexadecimal codes of READ DISC INFORMATION and READ TRACK INFORMATION.
    EXPECT_NE(sent.find("51 "), std::string::npos);
    EXPECT_NE(sent.find("52 3 "), std::string::npos) << "every track is asked for";
}

TEST_F(Drive, FailuresAreReportedWithTheSenseInPlainWords)
{
    const fs::path tree = scratch / "tree";
    writeFile(tree / "A.TXT", {'a'});
    make({"genisoimage", "-quiet", "-o", (scratch / "a.iso").string(), tree.string()}, scratch / "make.log");
    struct Case {
        std::vector<std::string> args;
        // A whole NAME=value word, handed unchanged to env by onDrive().
        std::string fail;
        std::string message;
    };
    // Without --fs the first command to fail is READ TOC. With --fs iso the error expected is that
    // of the read at sector 16, where the volume descriptors of ISO 9660 begin.
    const std::vector<Case> cases = {
        {{"ls", kDrive}, "FAKE_SG_FAIL=absent",
         "READ TOC: not ready: medium not present (sense key 2, ASC/ASCQ 3A/00)"},
        {{"--fs", "iso", "ls", kDrive}, "FAKE_SG_FAIL=medium:16",
         "READ(10) lba 16 blocks 1: medium error: unrecovered read error (sense key 3, ASC/ASCQ 11/00)"},
        {{"--fs", "iso", "ls", kDrive}, "FAKE_SG_FAIL=range",
         "READ(10) lba 16 blocks 1: illegal request: logical block address out of range (sense key 5, ASC/ASCQ 21/00)"},
    };
    for (const Case &c : cases) {
        const ToolResult r = onDrive(scratch / "a.iso", c.args, {c.fail});
        EXPECT_EQ(r.status, 1) << c.fail;
        EXPECT_NE(r.err.find(std::string("discfs: ") + kDrive + ": " + c.message), std::string::npos) << c.fail << "\n" << r.err;
        EXPECT_NE(r.err.find("cannot mount"), std::string::npos) << r.err;
    }
}

// A sector that cannot be read costs only the file that holds it: the files
// around it, read in the same large request, are read again one by one. The
// sector is also within the first cache segment filled after the
// directories, so the walk itself meets it and goes on without the cache.
TEST_F(Drive, AnUnreadableSectorLosesOnlyTheFileThatHoldsIt)
{
    const fs::path tree = scratch / "tree";
    writeFile(tree / "a.txt", patternBytes(3000, 1));
    writeFile(tree / "b.bin", patternBytes(70000, 2));
    writeFile(tree / "c.txt", patternBytes(5000, 3));
    make({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", (scratch / "x.iso").string(), tree.string()},
         scratch / "make.log");
    // The sector where b.bin's data starts, found by its first bytes.
    const std::vector<uint8_t> image = readFile(scratch / "x.iso"), b = patternBytes(70000, 2);
    // One sector's worth of the pattern is enough to find the file.
    const auto at = std::search(image.begin(), image.end(), b.begin(), b.begin() + 2048);
    ASSERT_NE(at, image.end());
    // File data starts on a sector boundary, so the division is exact, and adding 1 picks the
    // second sector of b.bin. Data at byte 409600 is sector 200, and sector 201 is made to fail.
    const uint64_t bad = uint64_t(at - image.begin()) / 2048 + 1;

    const fs::path dest = scratch / "out";
    for (const char *jobs : {"1", "2"}) {
        const ToolResult r = onDrive(scratch / "x.iso", {"--joliet", "extract", "--jobs", jobs, kDrive, dest.string()},
                                     {"FAKE_SG_FAIL=medium:" + std::to_string(bad)});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("/b.bin"), std::string::npos) << r.err;
        // The file's first sector can be read, yet no partial copy may stay behind.
        EXPECT_FALSE(fs::exists(dest / "b.bin"));
        EXPECT_EQ(readFile(dest / "a.txt"), patternBytes(3000, 1));
        EXPECT_EQ(readFile(dest / "c.txt"), patternBytes(5000, 3));
        // Without this, a.txt and c.txt from the first round would satisfy the checks of the
        // second.
        fs::remove_all(dest);
    }
}

// A node of the drive's device in DEST (the same device number) is the
// drive: a disc file of that name never replaces it.
TEST_F(Drive, ExtractNeverReplacesTheDrivesDeviceNode)
{
    const fs::path tree = scratch / "tree", dest = scratch / "out";
    writeFile(tree / "null", {'x'});
    writeFile(tree / "other.txt", {'o', 'k'});
    make({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", (scratch / "x.iso").string(), tree.string()},
         scratch / "make.log");
    struct stat drive;
    ASSERT_EQ(::stat(kDrive, &drive), 0);
    fs::create_directories(dest);
    // Making a device node usually needs root, so the test is skipped where that is refused. The
    // node copies st_rdev, the device it stands for, not st_dev, the file system it lies on.
    if (::mknod((dest / "null").c_str(), S_IFCHR | 0666, drive.st_rdev) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    // The Joliet names keep their lower case, so the disc's "null" meets the node of the same
    // name.
    const ToolResult r = onDrive(scratch / "x.iso", {"--joliet", "extract", kDrive, dest.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("discfs: /null -> " + (dest / "null").string() + ": "), std::string::npos) << r.err;
    struct stat st;
    // lstat does not follow links, so a symbolic link to the device put in the node's place would
    // fail the check.
    ASSERT_EQ(::lstat((dest / "null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == drive.st_rdev);
    // The refusal makes the exit status 1, but the other file is still extracted.
    EXPECT_EQ(readFile(dest / "other.txt"), (std::vector<uint8_t>{'o', 'k'}));
}

} // namespace
