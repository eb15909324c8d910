// discfs mount of an xorriso image (Joliet tree) and a genisoimage UDF
// bridge image (UDF tree): the mounted tree equals the source (diff -r),
// with its sizes, dates (the root's too) and the disc's permissions, directories in disc
// order; several threads reading at once get the right bytes; fusermount3 -u
// unmounts and the serving process ends. A mount point that is a file or
// already a discfs mount is refused; df names the image and the volume's
// size; --foreground ends with status 0 however the mount is ended; of two
// entries of one name the first is served.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>

#include "support/iso_builder.h"
#include "support/udf_tree_builder.h"
#include "tool/multisession.h"

namespace {

using namespace tooltest;

// One disc image to test: the command that makes it and the discfs options that select the tree to
// serve. Both lists are copied before arguments are added, since the test parameter is const.
struct Image {
    const char *name;
    std::vector<std::string> maker;   // the tool and its options, before -o
    std::vector<std::string> options; // of discfs
};

// Builds the source tree first and dates it last, because creating a file changes the date of its
// directory. The sizes cover an empty file, one byte more than a 2048-byte sector (2049) and a
// file of 3 MiB plus 5 bytes that no sector boundary ends. m0.txt is empty too, since 0 * 97 is 0,
// and m29.txt has 2813 bytes.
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
    // A path sorts before the paths below it, so the root comes first and gets the earliest date.
    // Without the sort the dates would depend on the order in which the directory iterator happens
    // to return entries.
    std::sort(all.begin(), all.end());
    time_t when = 981173045;
    for (const fs::path &p : all) {
        // Whole seconds only, as the test compares st_mtime. Each entry gets its own date, so a
        // date taken from the wrong entry shows up.
        struct timespec t[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
        when += 3600;
    }
}

// Looks for the path with a space on both sides, so that /t/mnt is not found in a line for
// /t/mnt2. The kernel writes a space inside a path as \040, so `dir` must be a path without spaces
// to be found.
bool mounted(const fs::path &dir)
{
    const std::string table = readText("/proc/self/mountinfo");
    return table.find(" " + dir.string() + " ") != std::string::npos;
}

// A discfs process still serving `dir`.
bool serverAlive(const fs::path &dir)
{
    // The server runs in the background and its pid is unknown here, so it is recognised by its
    // command line: the tool's name, the word mount and the mount point must all occur in it.
    for (const auto &p : fs::directory_iterator("/proc")) {
        const std::string cmdline = readText(p.path() / "cmdline");
        if (cmdline.find("discfs") != std::string::npos && cmdline.find(dir.string()) != std::string::npos &&
            cmdline.find("mount") != std::string::npos)
            return true;
    }
    return false;
}

// Waits for the serving process of `mnt` to end (a background one keeps
// its stderr file open until then).
void awaitServerEnd(const fs::path &mnt)
{
    // fusermount3 can return before the serving process has finished, so the end is polled for,
    // every 50 ms and for 10 s at most. The steady clock keeps the limit right if the system time
    // is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (serverAlive(mnt) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(serverAlive(mnt)) << "the serving process ends with the mount";
}

// Returns the names in the order readdir gives them, which the tests compare with the disc order;
// a caller that wants a set of names sorts them itself. A directory that cannot be opened gives an
// empty list, so an expected name is then missing from the comparison.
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

// Skips the test where FUSE is absent and takes down the mount that a failed assertion leaves
// behind. TearDown runs before the members are destroyed, so the mount is gone by the time
// `scratch` goes.
class Mount : public ::testing::TestWithParam<Image> {
protected:
    void SetUp() override
    {
        if (!fs::exists("/dev/fuse"))
            GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    }
    void TearDown() override
    {
        // Lazy unmount (-z) detaches the mount even while something still uses it. After a test
        // that unmounted by itself, or was skipped, nothing is mounted and this does nothing.
        if (mounted(mnt))
            run({"fusermount3", "-u", "-z", mnt.string()}, scratch / "unmount.log");
    }
    ScratchDir scratch{"mount"};
    // Initialised from `scratch`, which therefore has to be declared before it.
    fs::path mnt = scratch / "mnt";
};

// Makes the image, mounts it in the background, compares contents, then metadata, then order and
// permissions, then reads it from eight threads, and unmounts last. A failed ASSERT leaves the
// test early and TearDown unmounts.
TEST_P(Mount, ServesTheSourceTreeToConcurrentReadersAndUnmountsCleanly)
{
    const Image &image = GetParam();
    const fs::path source = scratch / "source", iso = scratch / image.name;
    writeTree(source);
    std::vector<std::string> maker = image.maker;
    maker.insert(maker.end(), {"-o", iso.string(), source.string()});
    make(maker, scratch / "make.log");
    fs::create_directories(mnt);

    // The discfs options come before the command word, as in `discfs --joliet mount IMAGE DIR`.
    std::vector<std::string> args = image.options;
    args.insert(args.end(), {"mount", iso.string(), mnt.string()});
    const ToolResult r = runTool(scratch, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // There is no waiting here: once the command returns with status 0 the mount has to be in
    // place.
    ASSERT_TRUE(mounted(mnt));

    // diff -r compares names and contents in both directions, so an extra entry in the mount fails
    // as well. It ignores dates and permissions, which the checks below cover.
    EXPECT_EQ(run({"diff", "-r", source.string(), mnt.string()}, scratch / "diff.log"), 0)
        << readText(scratch / "diff.log");

    // Walks the source, so an entry absent from the mount fails at lstat with its path.
    for (const auto &e : fs::recursive_directory_iterator(source)) {
        const fs::path copy = mnt / fs::relative(e.path(), source);
        struct stat s1, s2;
        ASSERT_EQ(::lstat(e.path().c_str(), &s1), 0);
        ASSERT_EQ(::lstat(copy.c_str(), &s2), 0) << copy;
        EXPECT_EQ(S_ISDIR(s2.st_mode), S_ISDIR(s1.st_mode)) << copy;
        // The size of a directory depends on the file system that holds it, so sizes are compared
        // for the other entries only.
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
    // The expected order and modes come from `discfs ls -l` on the same image and with the same
    // options, so both commands must read the same tree.
    listArgs.insert(listArgs.end(), {"ls", "-l", iso.string(), "/docs"});
    const ToolResult ls = runTool(scratch, listArgs);
    std::istringstream lines(ls.out);
    std::string line;
    std::vector<std::string> order;
    while (std::getline(lines, line)) {
        // The name is what follows the last space. This works because the names in docs, guide.txt
        // and deep, hold no spaces.
        const std::string name = line.substr(line.rfind(' ') + 1);
        order.push_back(name);
        struct stat st;
        ASSERT_EQ(::stat((mnt / "docs" / name).c_str(), &st), 0);
        std::string mode = S_ISDIR(st.st_mode) ? "d" : "-";
        // 0400 >> i goes through the nine permission bits from the owner's read to the others'
        // execute. A file of mode 0444 has bits set at i = 0, 3 and 6 and gives "-r--r--r--", to
        // be compared with the first ten characters of the ls line.
        for (int i = 0; i < 9; ++i)
            mode += (st.st_mode & (0400u >> i)) ? "rwxrwxrwx"[i] : '-';
        EXPECT_EQ(mode, line.substr(0, 10)) << name;
    }
    // The order must agree too, so neither list is sorted. If ls printed nothing, the loop above
    // would check nothing, but `order` would be empty and this comparison would fail.
    EXPECT_EQ(readdirNames(mnt / "docs"), order);

    std::vector<fs::path> files;
    for (const auto &e : fs::recursive_directory_iterator(source))
        if (e.is_regular_file())
            files.push_back(fs::relative(e.path(), source));
    // The threads share only these two counters and the list of files, which they do not change.
    // They count, and the expectations are checked after the join, when no thread is left to
    // change the numbers.
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and outlives the threads, which are joined in this same
        // scope.
        readers.emplace_back([&, t] {
            // From 1000 bytes for thread 0 to 29651 for thread 7. None of the eight sizes is a
            // multiple of 2048, so reads start and end in the middle of sectors and the threads
            // cut a file at different places.
            const size_t chunk = 1000 + t * 4093;
            for (size_t k = 0; k < files.size(); ++k) {
                // Every thread reads all files but starts at another one: thread 1 at index 7,
                // thread 2 at index 14. The remainder wraps the index round, so different files
                // are being read at the same time.
                const fs::path &rel = files[(k + t * 7) % files.size()];
                const std::vector<uint8_t> want = readFile(source / rel);
                const int fd = ::open((mnt / rel).c_str(), O_RDONLY);
                if (fd < 0) {
                    // A file that cannot be opened is counted as wrong and is not counted as done,
                    // so both expectations after the join fail.
                    ++wrong;
                    continue;
                }
                // From the end backwards, so that every read seeks.
                std::vector<uint8_t> got(want.size());
                // With 2049 bytes and a chunk of 1000 the reads cover 1049 to 2049, 49 to 1049 and
                // 0 to 49. The last one is shorter because `at` stops at 0. An empty file needs no
                // read, and the two empty vectors compare equal.
                for (size_t end = want.size(); end > 0;) {
                    const size_t at = end > chunk ? end - chunk : 0;
                    // A short read counts as wrong: the range lies inside the file, so the mount
                    // has to deliver all of it at once.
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
    // Shows that no thread skipped a file, which a zero in `wrong` alone would not say.
    EXPECT_EQ(done.load(), int(8 * files.size()));
    EXPECT_LT(::open((mnt / "readme.txt").c_str(), O_WRONLY), 0) << "read-only";

    // A plain unmount, without -z, which is refused while a file in the mount is open. All readers
    // have closed theirs by now.
    ASSERT_EQ(run({"fusermount3", "-u", mnt.string()}, scratch / "unmount.log"), 0)
        << readText(scratch / "unmount.log");
    EXPECT_FALSE(mounted(mnt));
    awaitServerEnd(mnt);
    // With the mount gone the path shows the directory underneath, where nothing may have been
    // written.
    EXPECT_TRUE(fs::is_empty(mnt));
}

// Both images go through the same test. The lambda derives the test name from the first discfs
// option, since a parameter name may hold only letters, digits and underscores, so image.name with
// its dot would not do.
INSTANTIATE_TEST_SUITE_P(
    Images, Mount,
    ::testing::Values(Image{"xorriso.iso",
                            {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-joliet-long", "-input-charset", "utf-8"},
                            {"--joliet"}},
                      Image{"bridge.iso", {"genisoimage", "-quiet", "-udf", "-input-charset", "utf-8"}, {"--fs", "udf"}}),
    [](const auto &info) { return std::string(info.param.options[0] == "--joliet" ? "IsoJoliet" : "Udf"); });

// Mounts session 2 of an image made with 3, so that neither the first nor the last session would
// pass. FILE2.TXT has to be there and no FILE3.TXT.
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
    // Sorted because this test is about which names are served, not about their order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"FILE1.TXT", "FILE2.TXT", "README.TXT"}));
    EXPECT_EQ(readText(mnt / "FILE2.TXT"), "session 2\n");
    EXPECT_EQ(run({"fusermount3", "-u", mnt.string()}, scratch / "unmount.log"), 0)
        << readText(scratch / "unmount.log");
    // Tried only if the plain unmount above failed, so that the mount does not outlive the test.
    if (mounted(mnt))
        run({"fusermount3", "-u", "-z", mnt.string()}, scratch / "unmount.log");
}

// ---- the mount point, the mount's name and size, the serving process ----

bool fuseAvailable() { return fs::exists("/dev/fuse"); }

// The mounts /proc/self/mountinfo lists at `dir`, in order: "TYPE SOURCE"
// (the kernel writes a space and a backslash in SOURCE as \040, \134).
std::vector<std::string> mountsAt(const fs::path &dir)
{
    // Returns one string for each mount, so two mounts stacked on one directory give two entries
    // and a test can tell that a second one was added.
    std::vector<std::string> found;
    std::istringstream table(readText("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field, type, source;
        fields >> id >> parent >> device >> root >> point;
        // A number of optional fields that varies from line to line stands between the mount point
        // and a lone "-"; type and source follow it. The line "36 35 0:50 / /t/mnt ro -
        // fuse.discfs discfs:/t/a.iso ro" gives "fuse.discfs discfs:/t/a.iso".
        while (fields >> field && field != "-") {
        }
        fields >> type >> source;
        if (point == dir.string())
            found.push_back(type + " " + source);
    }
    return found;
}

// A failure is recorded without ending the test. The mount is then still there, and the caller's
// LeftoverMount removes it.
void unmount(const ScratchDir &scratch, const fs::path &mnt)
{
    EXPECT_EQ(run({"fusermount3", "-u", mnt.string()}, scratch / "unmount.log"), 0)
        << readText(scratch / "unmount.log");
}

// Removes whatever is still mounted at `mnt` when a test fails half-way.
struct LeftoverMount {
    // Declare the object after the ScratchDir that holds the directory: locals are destroyed in
    // reverse order, so the mount goes before the scratch directory does.
    fs::path mnt;
    ~LeftoverMount()
    {
        // A loop, since a test that goes wrong may stack a second mount on the first. It stops
        // when fusermount3 fails, as it would otherwise run for ever.
        while (mounted(mnt))
            if (run({"fusermount3", "-u", "-z", mnt.string()}, "/dev/null") != 0)
                break;
    }
};

// A small image made by xorriso: /readme.txt holding "hello\n" (its Rock
// Ridge name; README.TXT in the 8-bit tree).
fs::path smallImage(const ScratchDir &scratch, const std::string &name)
{
    // The source folder has a fixed name, so images made in the same scratch directory share one
    // tree.
    const fs::path source = scratch / "small", iso = scratch / name;
    writeFile(source / "readme.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    make({"xorriso", "-as", "mkisofs", "-quiet", "-o", iso.string(), source.string()}, scratch / "make.log");
    return iso;
}

// `discfs mount --foreground` as a child process, its stderr in a file,
// with the default handling of the signals that end it.
class ForegroundMount {
public:
    ForegroundMount(const ScratchDir &scratch, const fs::path &image, const fs::path &mnt)
        : err_(scratch / "foreground.err")
    {
        std::vector<std::string> argv = {toolPath(), "mount", "--foreground", image.string(), mnt.string()};
        std::vector<char *> args;
        // By reference, as `args` keeps pointers into the strings of `argv`, which has to live
        // until posix_spawn has returned. The list ends with a null pointer.
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC empties the file for each new process, so err() shows the output of this one
        // alone. The same file is used by every ForegroundMount in a scratch directory.
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Blocked and ignored signals are inherited by a child. A test run started with SIGHUP or
        // SIGINT ignored would pass that on, and the tool could miss the signal a test sends it.
        sigset_t none, ending;
        sigemptyset(&none);
        sigemptyset(&ending);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&ending, s);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &ending);
        // The mask and the defaults set above take effect only with these flags.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // posix_spawn returns an error number and not -1, so anything but 0 means that there is no
        // child.
        if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // Returns as soon as the mount is listed, or after 10 s without one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && !mounted(mnt) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~ForegroundMount()
    {
        // The test is for a positive pid because kill with -1 would signal every process the user
        // may signal. SIGKILL leaves the mount behind, so a LeftoverMount declared earlier in the
        // test has to remove it.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    std::string err() const { return readText(err_); }
    // The exit status, or -1 when the process has not ended within 10 s.
    int wait()
    {
        // Polls with WNOHANG, because a blocking waitpid would hang the test if the tool did not
        // end. A process ended by a signal gives 128 plus its number, as in a shell: SIGKILL is 9
        // and gives 137.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child has been reaped and its pid may be used again, so the destructor must
                // not signal it. Call wait() no more after it has returned a status.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    fs::path err_;
    // Positive while there is a child that has not been reaped, otherwise -1.
    pid_t pid_ = -1;
};

// Prepares a plain file, a served mount and a mount whose server was killed, then tries to mount
// on each of them and on a missing directory. Every attempt must fail with one line and leave the
// mounts as they were.
TEST(MountPoint, RefusesAFileAMissingDirectoryAndADirectoryAlreadyServedOrLeftBehind)
{
    if (!fuseAvailable())
        GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    ScratchDir scratch("mount-point");
    const fs::path iso = smallImage(scratch, "small.iso");
    struct Case {
        const char *what;
        const char *point;
        const char *reason; // in the one line on stderr
    };
    const Case cases[] = {
        {"a regular file", "file.txt", "not a directory"},
        {"a missing directory", "absent", "No such file or directory"},
        {"a directory a discfs mount already serves", "served", "a discfs mount is already there"},
        {"a mount whose server was killed", "stale", "a mount whose serving process has ended is still there"},
    };
    writeFile(scratch / "file.txt", {'k', 'e', 'e', 'p', '\n'});
    fs::create_directories(scratch / "served");
    fs::create_directories(scratch / "stale");
    // One for each place where something could be mounted, the file included in case the tool
    // accepts it.
    LeftoverMount leftover{scratch / "served"}, onFile{scratch / "file.txt"}, stale{scratch / "stale"};
    ASSERT_EQ(runTool(scratch, {"mount", iso.string(), (scratch / "served").string()}).status, 0);
    ASSERT_TRUE(mounted(scratch / "served"));
    {
        // SIGKILL cannot be caught, so the server has no chance to unmount and its entry stays in
        // the mount table. The block ends the object's life before the cases run.
        ForegroundMount killed(scratch, iso, scratch / "stale");
        ASSERT_TRUE(mounted(scratch / "stale"));
        ::kill(killed.pid(), SIGKILL);
        EXPECT_EQ(killed.wait(), 128 + SIGKILL);
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path point = scratch / c.point;
        // One entry for "served" and one for "stale", none for the other two. Comparing the whole
        // list afterwards also finds a second mount stacked on the first.
        const std::vector<std::string> before = mountsAt(point);
        const ToolResult r = runTool(scratch, {"mount", iso.string(), point.string()});
        EXPECT_EQ(r.status, 1);
        // Exactly one line break: the reason comes as a single line, with no further message from
        // a library.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("cannot mount here: " + std::string(c.reason)), std::string::npos) << r.err;
        EXPECT_EQ(mountsAt(point), before) << "nothing mounted";
    }
    EXPECT_EQ(readText(scratch / "file.txt"), "keep\n") << "the file stays readable";
    // The tool must not create the missing mount point.
    EXPECT_FALSE(fs::exists(scratch / "absent"));
    EXPECT_EQ(readText(scratch / "served" / "readme.txt"), "hello\n") << "the first mount goes on serving";
    // Only this mount is taken down here; the stale one is left to its LeftoverMount.
    unmount(scratch, scratch / "served");
}

// Mounts an ISO 9660 image and a UDF image from a path with awkward characters and compares the
// source in the mount table and the size from statvfs with values computed here.
TEST(MountFileSystem, IsNamedAfterTheImageAndHasTheVolumesSize)
{
    if (!fuseAvailable())
        GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    ScratchDir scratch("mount-df");
    // A comma and a backslash in the image's path: libfuse's option syntax
    // must not cut the name there.
    const fs::path folder = scratch / "a,b\\c d";
    fs::create_directories(folder);
    writeFile(scratch / "tree" / "file.bin", patternBytes(50000, 1));
    struct Case {
        const char *name;
        std::vector<std::string> maker;
        std::vector<std::string> options;
        bool volumeRecordsSize; // else df shows the image's size
    };
    const Case cases[] = {
        {"x,1.iso", {"xorriso", "-as", "mkisofs", "-quiet"}, {}, true},
        {"u\\2.iso", {"genisoimage", "-quiet", "-udf"}, {"--fs", "udf"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = folder / c.name, mnt = scratch / "mnt";
        std::vector<std::string> maker = c.maker;
        maker.insert(maker.end(), {"-o", image.string(), (scratch / "tree").string()});
        make(maker, scratch / "make.log");
        // Bytes past the volume's end: the image is larger than the volume.
        std::vector<uint8_t> bytes = readFile(image);
        // The primary volume descriptor is in sector 16, and bytes 80 to 83 hold the number of
        // blocks, lowest byte first. Bytes 0xB0 0x01 0x00 0x00 give 432 blocks, that is 884736
        // bytes. The last byte is widened before its shift so that a value of 0x80 or more does
        // not turn negative.
        const uint64_t volumeBlocks = bytes[16 * 2048 + 80] | bytes[16 * 2048 + 81] << 8 |
                                      bytes[16 * 2048 + 82] << 16 | uint64_t(bytes[16 * 2048 + 83]) << 24;
        // Twenty more sectors, 40960 bytes, set the file's size apart from the recorded volume
        // size. Without them the two expectations could agree and the test would not show which
        // one was used.
        bytes.resize(bytes.size() + 20 * 2048);
        writeFile(image, bytes);
        fs::create_directories(mnt);
        LeftoverMount leftover{mnt};

        std::vector<std::string> args = {toolPath()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"mount", image.string(), mnt.string()});
        // The background server keeps writing to this file after the command has returned, so each
        // case has its own and it is read again at the end.
        const fs::path err = scratch / (std::string(c.name) + ".err");
        ASSERT_EQ(run(args, scratch / "mount.out", err), 0) << readText(err);

        std::string source;
        // Writes the expected source as the kernel shows it: "b\c d" becomes "b\134c\040d", and
        // commas stay as they are.
        for (char ch : "discfs:" + image.string())
            source += ch == '\\' ? "\\134" : ch == ' ' ? "\\040" : std::string(1, ch);
        EXPECT_EQ(mountsAt(mnt), std::vector<std::string>{"fuse.discfs " + source});
        struct statvfs st;
        ASSERT_EQ(::statvfs(mnt.c_str(), &st), 0);
        const uint64_t want = c.volumeRecordsSize ? volumeBlocks * 2048 : uint64_t(bytes.size());
        // f_blocks counts units of f_frsize, so the product is compared and the block size is left
        // to the mount.
        EXPECT_EQ(uint64_t(st.f_blocks) * st.f_frsize, want);
        EXPECT_EQ(st.f_bfree, 0u);
        EXPECT_EQ(st.f_bavail, 0u);
        EXPECT_TRUE(st.f_flag & ST_RDONLY);
        // xorriso records Rock Ridge: its names are the ones served.
        EXPECT_EQ(readFile(mnt / "file.bin"), patternBytes(50000, 1));

        unmount(scratch, mnt);
        // stderr is read only after the server has ended, since a message could still arrive until
        // then.
        awaitServerEnd(mnt);
        EXPECT_EQ(readText(err), "") << "nothing on stderr while mounting and serving";
    }
}

// Starts a new server on the same directory for each of four ways to end it, so each has to leave
// the directory free for the next.
TEST(MountForeground, EndsWithStatusZeroWhenUnmountedOrInterrupted)
{
    if (!fuseAvailable())
        GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    ScratchDir scratch("mount-fg");
    const fs::path iso = smallImage(scratch, "small.iso"), mnt = scratch / "mnt";
    fs::create_directories(mnt);
    LeftoverMount leftover{mnt};
    struct Case {
        const char *how;
        int signal; // 0: fusermount3 -u
    };
    for (const Case &c : {Case{"fusermount3 -u", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT},
                          Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.how);
        ForegroundMount server(scratch, iso, mnt);
        // Has to come before the kill below, where a pid of -1 would address far more than the
        // server.
        ASSERT_GT(server.pid(), 0);
        ASSERT_TRUE(mounted(mnt)) << server.err();
        EXPECT_EQ(readText(mnt / "readme.txt"), "hello\n");
        if (c.signal)
            ::kill(server.pid(), c.signal);
        else
            unmount(scratch, mnt);
        // 0 means that the tool handled the signal and returned normally. A SIGTERM that simply
        // killed it would give 128 + 15 = 143.
        EXPECT_EQ(server.wait(), 0);
        EXPECT_FALSE(mounted(mnt)) << "the mount is removed";
        EXPECT_EQ(server.err(), "") << "nothing on stderr, from libfuse either";
    }
}

// Two entries of one name in a directory (a damaged disc: the same
// identifier twice), in the root and in a subdirectory, and two versions of
// one file.
fs::path sameNameImage(const ScratchDir &scratch)
{
    // The contents under one name differ in length, 6 and 17 bytes for SAME.TXT and 4 and 12 for
    // V.TXT, so the size alone tells which entry was served.
    isob::IsoBuilder b;
    b.root.addFile("SAME.TXT;1", "first\n");
    b.root.addFile("SAME.TXT;1", "the second entry\n");
    b.root.addFile("OTHER.TXT;1", "other\n");
    isob::Node &dir = b.root.addDir("DIR");
    dir.addFile("X.TXT;1", "x one\n");
    dir.addFile("X.TXT;1", "x two, longer\n");
    // Two versions of a file, the higher first as ECMA-119 9.3 orders them.
    dir.addFile("V.TXT;2", "two\n");
    dir.addFile("V.TXT;1", "version one\n");
    const fs::path image = scratch / "same.iso";
    writeFile(image, b.build().bytes);
    return image;
}

TEST(MountNames, ServesAndListsTheFirstEntryOfANameAndReportsTheOthersOnceAsExtractDoes)
{
    if (!fuseAvailable())
        GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    ScratchDir scratch("mount-names");
    const fs::path image = sameNameImage(scratch), mnt = scratch / "mnt";
    fs::create_directories(mnt);
    LeftoverMount leftover{mnt};
    const fs::path err = scratch / "mount.err";
    ASSERT_EQ(run({toolPath(), "mount", image.string(), mnt.string()}, scratch / "mount.out", err), 0)
        << readText(err);
    // Listed, looked up and read several times: each report comes once.
    for (int pass = 0; pass < 3; ++pass) {
        // The root is sorted before comparing, but DIR is not: X.TXT must come before V.TXT, as
        // they were added.
        std::vector<std::string> root = readdirNames(mnt), sub = readdirNames(mnt / "DIR");
        std::sort(root.begin(), root.end());
        EXPECT_EQ(root, (std::vector<std::string>{"DIR", "OTHER.TXT", "SAME.TXT"}));
        EXPECT_EQ(sub, (std::vector<std::string>{"X.TXT", "V.TXT"}));
        EXPECT_EQ(fs::file_size(mnt / "DIR" / "V.TXT"), 4u);
        EXPECT_EQ(readText(mnt / "DIR" / "V.TXT"), "two\n");
        EXPECT_EQ(fs::file_size(mnt / "SAME.TXT"), 6u);
        EXPECT_EQ(readText(mnt / "SAME.TXT"), "first\n");
        EXPECT_EQ(readText(mnt / "DIR" / "X.TXT"), "x one\n");
    }
    unmount(scratch, mnt);
    awaitServerEnd(mnt);
    const std::string message = ": another entry of this directory has the same name, skipped\n";
    // Compares the whole of stderr, so a repeated report or any other message fails too. Three
    // passes over the tree still give three lines, the root's before those of DIR.
    EXPECT_EQ(readText(err),
              "discfs: /SAME.TXT" + message + "discfs: /DIR/X.TXT" + message + "discfs: /DIR/V.TXT" + message);

    // extract keeps the same entries and says so in the same words.
    const ToolResult x = runTool(scratch, {"extract", image.string(), (scratch / "out").string()});
    EXPECT_EQ(readText(scratch / "out" / "SAME.TXT"), "first\n");
    EXPECT_EQ(readText(scratch / "out" / "DIR" / "X.TXT"), "x one\n");
    EXPECT_EQ(readText(scratch / "out" / "DIR" / "V.TXT"), "two\n");
    std::istringstream lines(x.err);
    std::vector<std::string> reported;
    // Cuts the line after the path: the search starts behind "discfs: ", at index 8, and stops at
    // the next colon or space. "discfs: /SAME.TXT: another entry" gives "discfs: /SAME.TXT". No
    // path in this image holds either character.
    for (std::string line; std::getline(lines, line);)
        if (line.find("another entry of this directory has the same name") != std::string::npos)
            reported.push_back(line.substr(0, line.find_first_of(": ", std::strlen("discfs: "))));
    EXPECT_EQ(reported, (std::vector<std::string>{"discfs: /SAME.TXT", "discfs: /DIR/X.TXT", "discfs: /DIR/V.TXT"}))
        << x.err;
}

// A UDF directory with an entry whose name is recorded in a compression the
// library does not convert (ECMA-167 1/7.2.12 knows 8 and 16 only): the
// mount serves the others and reports that one once, as ls does.
TEST(MountNames, AnEntryThatCannotBeReadIsReportedOnceAndTheOthersServed)
{
    if (!fuseAvailable())
        GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    ScratchDir scratch("mount-unreadable");
    udfb::UdfOptions o;
    o.sectors = 1024;
    udft::TreeBuilder t(o);
    const uint32_t a = t.file({'a'}), b = t.file({'b'});
    // The odd entry points to the same file as b.txt, so its name is the only thing wrong with it.
    // The first byte of a recorded name is its compression, and 0x55 is neither 8 nor 16.
    udft::Fid odd = udft::fileFid("", b);
    odd.name = {0x55, 'o', 'd', 'd'};
    // The odd entry stands between the two good ones, so b.txt shows that reading goes on after
    // it.
    t.root(t.directory({udft::parentFid(0), udft::fileFid("a.txt", a), odd, udft::fileFid("b.txt", b)}));
    const fs::path image = scratch / "odd.udf", mnt = scratch / "mnt", err = scratch / "mount.err";
    writeFile(image, t.build().bytes);
    fs::create_directories(mnt);
    LeftoverMount leftover{mnt};
    ASSERT_EQ(run({toolPath(), "mount", image.string(), mnt.string()}, scratch / "mount.out", err), 0)
        << readText(err);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(readdirNames(mnt), (std::vector<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(readText(mnt / "b.txt"), "b");
    }
    unmount(scratch, mnt);
    awaitServerEnd(mnt);
    // The report names the directory, since the entry has no name that could be printed. Two
    // listings and the lookups of b.txt produce it once.
    EXPECT_EQ(readText(err), "discfs: /: an entry cannot be read: its name is recorded in a character set that "
                             "cannot be converted (status 18)\n");
}

} // namespace
