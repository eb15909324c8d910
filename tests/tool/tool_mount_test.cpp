// discfs mount of an xorriso image (Joliet tree) and a genisoimage UDF
// bridge image (UDF tree): the mounted tree equals the source (diff -r),
// with its sizes, dates (the root's too) and the disc's permissions, directories in disc
// order; several threads reading at once get the right bytes; fusermount3 -u
// unmounts and the serving process ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "tool/multisession.h"

namespace {

using namespace tooltest;

struct Image {
    const char *name;
    std::vector<std::string> maker;   // the tool and its options, before -o
    std::vector<std::string> options; // of discfs
};

void writeTree(const fs::path &root)
{
    writeFile(root / "readme.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    writeFile(root / "empty.dat", {});
    writeFile(root / "blockp.bin", patternBytes(2049, 2));
    writeFile(root / "large.bin", patternBytes(3 * 1024 * 1024 + 5, 7));
    writeFile(root / "docs" / "guide.txt", patternBytes(9000, 3));
    writeFile(root / "docs" / "deep" / "er" / "x.bin", patternBytes(70000, 4));
    writeFile(root / "Übersicht.txt", patternBytes(300, 5));
    writeFile(root / "Mixed Case Dir" / "日本語.txt", patternBytes(4000, 6));
    for (int i = 0; i < 30; ++i)
        writeFile(root / "many" / ("m" + std::to_string(i) + ".txt"), patternBytes(size_t(i * 97), unsigned(i)));
    // Dates an hour apart from 2001 on, the root's first.
    std::vector<fs::path> all = {root};
    for (const auto &e : fs::recursive_directory_iterator(root))
        all.push_back(e.path());
    std::sort(all.begin(), all.end());
    time_t when = 981173045;
    for (const fs::path &p : all) {
        struct timespec t[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
        when += 3600;
    }
}

bool mounted(const fs::path &dir)
{
    const std::string table = readText("/proc/self/mountinfo");
    return table.find(" " + dir.string() + " ") != std::string::npos;
}

// A discfs process still serving `dir`.
bool serverAlive(const fs::path &dir)
{
    for (const auto &p : fs::directory_iterator("/proc")) {
        const std::string cmdline = readText(p.path() / "cmdline");
        if (cmdline.find("discfs") != std::string::npos && cmdline.find(dir.string()) != std::string::npos &&
            cmdline.find("mount") != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> readdirNames(const fs::path &dir)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent *e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(d);
    return names;
}

class Mount : public ::testing::TestWithParam<Image> {
protected:
    void SetUp() override
    {
        if (!fs::exists("/dev/fuse"))
            GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    }
    void TearDown() override
    {
        if (mounted(mnt))
            run({"fusermount3", "-u", "-z", mnt.string()}, scratch / "unmount.log");
    }
    ScratchDir scratch{"mount"};
    fs::path mnt = scratch / "mnt";
};

TEST_P(Mount, ServesTheSourceTreeToConcurrentReadersAndUnmountsCleanly)
{
    const Image &image = GetParam();
    const fs::path source = scratch / "source", iso = scratch / image.name;
    writeTree(source);
    std::vector<std::string> maker = image.maker;
    maker.insert(maker.end(), {"-o", iso.string(), source.string()});
    make(maker, scratch / "make.log");
    fs::create_directories(mnt);

    std::vector<std::string> args = image.options;
    args.insert(args.end(), {"mount", iso.string(), mnt.string()});
    const ToolResult r = runTool(scratch, args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(mounted(mnt));

    EXPECT_EQ(run({"diff", "-r", source.string(), mnt.string()}, scratch / "diff.log"), 0)
        << readText(scratch / "diff.log");

    for (const auto &e : fs::recursive_directory_iterator(source)) {
        const fs::path copy = mnt / fs::relative(e.path(), source);
        struct stat s1, s2;
        ASSERT_EQ(::lstat(e.path().c_str(), &s1), 0);
        ASSERT_EQ(::lstat(copy.c_str(), &s2), 0) << copy;
        EXPECT_EQ(S_ISDIR(s2.st_mode), S_ISDIR(s1.st_mode)) << copy;
        if (!S_ISDIR(s1.st_mode)) {
            EXPECT_EQ(s2.st_size, s1.st_size) << copy;
        }
        EXPECT_EQ(s2.st_mtime, s1.st_mtime) << "date of " << copy;
    }
    // The root as its own record (ISO 9660 ".") or File Entry (UDF) dates it.
    struct stat sourceRoot, mountedRoot;
    ASSERT_EQ(::stat(source.c_str(), &sourceRoot), 0);
    ASSERT_EQ(::stat(mnt.c_str(), &mountedRoot), 0);
    EXPECT_EQ(mountedRoot.st_mtime, sourceRoot.st_mtime) << "date of the root";

    // Directories in disc order, with the permissions the disc records, as
    // `discfs ls -l` shows them.
    std::vector<std::string> listArgs = image.options;
    listArgs.insert(listArgs.end(), {"ls", "-l", iso.string(), "/docs"});
    const ToolResult ls = runTool(scratch, listArgs);
    std::istringstream lines(ls.out);
    std::string line;
    std::vector<std::string> order;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(line.rfind(' ') + 1);
        order.push_back(name);
        struct stat st;
        ASSERT_EQ(::stat((mnt / "docs" / name).c_str(), &st), 0);
        std::string mode = S_ISDIR(st.st_mode) ? "d" : "-";
        for (int i = 0; i < 9; ++i)
            mode += (st.st_mode & (0400u >> i)) ? "rwxrwxrwx"[i] : '-';
        EXPECT_EQ(mode, line.substr(0, 10)) << name;
    }
    EXPECT_EQ(readdirNames(mnt / "docs"), order);

    std::vector<fs::path> files;
    for (const auto &e : fs::recursive_directory_iterator(source))
        if (e.is_regular_file())
            files.push_back(fs::relative(e.path(), source));
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            const size_t chunk = 1000 + t * 4093;
            for (size_t k = 0; k < files.size(); ++k) {
                const fs::path &rel = files[(k + t * 7) % files.size()];
                const std::vector<uint8_t> want = readFile(source / rel);
                const int fd = ::open((mnt / rel).c_str(), O_RDONLY);
                if (fd < 0) {
                    ++wrong;
                    continue;
                }
                // From the end backwards, so that every read seeks.
                std::vector<uint8_t> got(want.size());
                for (size_t end = want.size(); end > 0;) {
                    const size_t at = end > chunk ? end - chunk : 0;
                    if (::pread(fd, got.data() + at, end - at, off_t(at)) != ssize_t(end - at))
                        ++wrong;
                    end = at;
                }
                ::close(fd);
                if (got != want)
                    ++wrong;
                ++done;
            }
        });
    }
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(done.load(), int(8 * files.size()));
    EXPECT_LT(::open((mnt / "readme.txt").c_str(), O_WRONLY), 0) << "read-only";

    ASSERT_EQ(run({"fusermount3", "-u", mnt.string()}, scratch / "unmount.log"), 0)
        << readText(scratch / "unmount.log");
    EXPECT_FALSE(mounted(mnt));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (serverAlive(mnt) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(serverAlive(mnt)) << "the serving process ends with the mount";
    EXPECT_TRUE(fs::is_empty(mnt));
}

INSTANTIATE_TEST_SUITE_P(
    Images, Mount,
    ::testing::Values(Image{"xorriso.iso",
                            {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-joliet-long", "-input-charset", "utf-8"},
                            {"--joliet"}},
                      Image{"bridge.iso", {"genisoimage", "-quiet", "-udf", "-input-charset", "utf-8"}, {"--fs", "udf"}}),
    [](const auto &info) { return std::string(info.param.options[0] == "--joliet" ? "IsoJoliet" : "Udf"); });

TEST(MountSession, ServesTheEightBitTreeOfTheSessionChosenByNumber)
{
    if (!fs::exists("/dev/fuse"))
        GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    ScratchDir scratch("mount-session");
    const MultiSession m = makeSessions(scratch.path(), "genisoimage", 3);
    const fs::path mnt = scratch / "mnt";
    fs::create_directories(mnt);
    const ToolResult r = runTool(scratch, {"--session-number", "2", "mount", m.image.string(), mnt.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names = readdirNames(mnt);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"FILE1.TXT", "FILE2.TXT", "README.TXT"}));
    EXPECT_EQ(readText(mnt / "FILE2.TXT"), "session 2\n");
    EXPECT_EQ(run({"fusermount3", "-u", mnt.string()}, scratch / "unmount.log"), 0)
        << readText(scratch / "unmount.log");
    if (mounted(mnt))
        run({"fusermount3", "-u", "-z", mnt.string()}, scratch / "unmount.log");
}

} // namespace
