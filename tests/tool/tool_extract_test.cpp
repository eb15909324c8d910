// Extraction never loses what the user has: the image being read is never
// replaced, an interrupted or failing extraction leaves only complete files
// (no partial file under a real name, no temporary file), --keep-old-files
// keeps what DEST holds, and the permission bits the disc records come out
// under the umask. Also several PATHs, -v and -q, and the count of files
// that a truncated image cannot give.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "support/iso_builder.h"
#include "support/udf_tree_builder.h"
#include "tool/tool_runner.h"

namespace {

using namespace tooltest;

using Files = std::map<std::string, std::vector<uint8_t>>; // relative path -> bytes

void writeFiles(const fs::path &root, const Files &files)
{
    for (const auto &[name, bytes] : files)
        writeFile(root / name, bytes);
}

// Every entry below `root` (relative paths), directories included.
std::set<std::string> entriesBelow(const fs::path &root)
{
    std::set<std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(root))
        all.insert(fs::relative(e.path(), root).string());
    return all;
}

// DEST holds no temporary file, and each file in it is one of `files`,
// complete; returns the files it holds.
std::set<std::string> onlyCompleteFiles(const fs::path &dest, const Files &files)
{
    std::set<std::string> held;
    for (const std::string &rel : entriesBelow(dest)) {
        EXPECT_EQ(fs::path(rel).filename().string().rfind(".discfs-", 0), std::string::npos) << "left behind: " << rel;
        if (!fs::is_regular_file(dest / rel))
            continue;
        const auto want = files.find(rel);
        if (want == files.end()) {
            ADD_FAILURE() << "unexpected file " << rel;
            continue;
        }
        EXPECT_EQ(readFile(dest / rel), want->second) << rel << " is not complete";
        held.insert(rel);
    }
    return held;
}

// The tool run by `sh -c SCRIPT sh ARGS...`, where the script ends with
// `exec "$@"`-style use of its arguments ($1 is the tool).
ToolResult runScript(const ScratchDir &scratch, const std::string &script, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"sh", "-c", script, "sh", toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCapturing(scratch, argv);
}

class ToolExtract : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("tool-extract");
        writeFiles(*scratch_ / "tree", tree());
        make({"genisoimage", "-quiet", "-o", image("plain.iso"), (*scratch_ / "tree").string()},
             *scratch_ / "plain.log");
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string image(const char *name) { return (*scratch_ / name).string(); }

    // The source tree; on the 8-bit tree of plain.iso the names are upper case.
    static Files tree()
    {
        return {{"a.txt", patternBytes(3000, 1)},
                {"big.bin", patternBytes(300000, 2)},
                {"docs/guide.txt", patternBytes(9000, 3)},
                {"docs/more.txt", patternBytes(100, 4)},
                {"z.txt", patternBytes(5000, 5)}};
    }
    static Files plainTree()
    {
        Files upper;
        for (const auto &[name, bytes] : tree()) {
            std::string u = name;
            for (char &c : u)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            upper[u] = bytes;
        }
        return upper;
    }

    static ScratchDir *scratch_;
};

ScratchDir *ToolExtract::scratch_ = nullptr;

// A disc holding a file named like the image, extracted into the image's
// folder, however the image or DEST is reached: the image stays, the other
// files come out, and the skipped file is reported with both paths.
TEST_F(ToolExtract, TheImageIsNeverReplaced)
{
    const fs::path folder = *scratch_ / "self";
    writeFiles(folder / "src", {{"self.iso", {'x'}}, {"other.txt", {'o', 'k'}}});
    make({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", (folder / "self.iso").string(), (folder / "src").string()},
         *scratch_ / "self.log");
    fs::create_directory_symlink(folder, *scratch_ / "linked-folder");
    fs::create_symlink(folder / "self.iso", *scratch_ / "linked.iso");
    const std::vector<uint8_t> before = readFile(folder / "self.iso");
    struct Case {
        fs::path image, dest;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {folder / "self.iso", folder, {}},
        {folder / "self.iso", *scratch_ / "linked-folder", {"--jobs", "1"}},
        {*scratch_ / "linked.iso", folder, {"--copy-range"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--joliet", "extract", c.image.string(), c.dest.string()};
        args.insert(args.begin() + 2, c.options.begin(), c.options.end());
        const ToolResult r = runTool(*scratch_, args);
        EXPECT_EQ(r.status, 1) << joined(args) << r.err;
        EXPECT_EQ(readFile(folder / "self.iso"), before) << joined(args);
        EXPECT_NE(r.err.find("discfs: /self.iso -> " + (c.dest / "self.iso").string() + ": "), std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(folder / "other.txt"), (std::vector<uint8_t>{'o', 'k'}));
        fs::remove(folder / "other.txt");
    }
}

// Runs the tool (as a prefix of its argv) where it cannot write files
// unnamed: its /proc/PID/fd, through which it links them, hidden in a mount
// namespace (the shell's PID is the tool's after exec). The shell exits 99
// when the namespace cannot be had (no user namespaces on the machine).
const std::vector<std::string> kWithoutProc = {
    "sh", "-c",
    "unshare -rm true 2>/dev/null || exit 99; "
    "exec unshare -rm sh -c 'mount -t tmpfs none /proc/$$/fd || exit 99; exec \"$@\"' sh \"$@\"",
    "sh"};

// Extracts IMAGE into DEST in the background; the signal is sent as soon as
// a file is being written: the tool holds a file of DEST open that has no
// name yet (O_TMPFILE), or one under a temporary name.
int interruptWhileWriting(const ScratchDir &scratch, const std::vector<std::string> &prefix,
                          const std::vector<std::string> &args, const fs::path &dest, int signal, std::string &err)
{
    std::vector<std::string> argv;
    const std::vector<char *> cargs = toolArgv(argv, args, prefix);
    const fs::path errFile = scratch / "interrupted.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The signals at their defaults, as from a terminal, even where this
    // test runs with them ignored (a background job of a script).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    const int rc = posix_spawnp(&pid, cargs[0], &actions, &attributes, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return -1;
    const std::string inDest = fs::canonical(dest).string() + "/", unnamed = " (deleted)";
    const auto writing = [&] {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const std::string target = fs::read_symlink(e.path(), ec).string();
            const bool noName = target.size() > unnamed.size() &&
                                target.compare(target.size() - unnamed.size(), unnamed.size(), unnamed) == 0;
            if (target.rfind(inDest, 0) == 0 && (noName || target.find("/.discfs-") != std::string::npos))
                return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool seen = false; // a file was being written: the signal comes while one is
    while (!(seen = writing()) && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (::waitpid(pid, &status, WNOHANG) == pid) { // ended before writing
        err = readText(errFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    ::kill(pid, seen ? signal : SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    err = readText(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A signal by pid during a large extract: the writers stop, the temporary
// files go, DEST holds only complete files, and the exit status is
// 128 + the signal; also where files are written under temporary names.
// The large file is 4 GiB of a sparse image, so that it is still being
// written whenever the signal comes.
TEST_F(ToolExtract, ASignalLeavesOnlyCompleteFiles)
{
    std::vector<uint8_t> bytes = readFile(image("plain.iso"));
    const std::string name = "BIG.BIN;1";
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    uint8_t *record = &*at - 33; // the record starts 33 bytes before its identifier
    const uint32_t size = 0xFFF00000u;
    const uint32_t extent = record[2] | record[3] << 8 | record[4] << 16 | uint32_t(record[5]) << 24;
    isob::put733(record + 10, size);
    const fs::path sparse = *scratch_ / "sparse.iso";
    writeFile(sparse, bytes);
    fs::resize_file(sparse, uint64_t(extent) * 2048 + size);

    struct Case {
        int signal;
        std::vector<std::string> options;
        std::vector<std::string> prefix;
    };
    const std::vector<Case> cases = {{SIGINT, {}, {}},
                                     {SIGTERM, {"--jobs", "1"}, {}},
                                     {SIGHUP, {"--copy-range"}, {}},
                                     {SIGTERM, {"--jobs", "2"}, kWithoutProc}};
    for (const Case &c : cases) {
        const fs::path dest = *scratch_ / "interrupted";
        fs::create_directories(dest);
        std::vector<std::string> args = {"extract", sparse.string(), dest.string()};
        args.insert(args.begin() + 1, c.options.begin(), c.options.end());
        std::string err;
        const int status = interruptWhileWriting(*scratch_, c.prefix, args, dest, c.signal, err);
        if (status == 99 && !c.prefix.empty())
            continue; // no mount namespace here
        EXPECT_EQ(status, 128 + c.signal) << joined(c.prefix) << joined(args) << err;
        const std::set<std::string> held = onlyCompleteFiles(dest, plainTree());
        EXPECT_EQ(held.count("BIG.BIN"), 0u);
        EXPECT_NE(err.find("discfs: interrupted: " + std::to_string(held.size()) + " of 5 files written to " +
                           dest.string() + "\n"),
                  std::string::npos)
            << err;
        fs::remove_all(dest);
    }
    fs::remove(sparse);
}

// A file-size limit (RLIMIT_FSIZE; the tool ignores SIGXFSZ itself): the
// file beyond it is reported with both paths and removed, the others are
// extracted. A full file system (a small tmpfs in a mount namespace of its
// own, copied out before the namespace goes) stops the extraction.
TEST_F(ToolExtract, AFileSizeLimitOrAFullDiskLeavesOnlyCompleteFiles)
{
    const fs::path dest = *scratch_ / "limited";
    for (const char *jobs : {"1", "3"}) {
        const ToolResult r = runScript(*scratch_, "ulimit -f 64 && exec \"$@\"",
                                       {"extract", "--jobs", jobs, image("plain.iso"), dest.string()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("discfs: /BIG.BIN -> " + (dest / "BIG.BIN").string() + ": cannot write: File too large\n"),
                  std::string::npos)
            << r.err;
        const std::set<std::string> held = onlyCompleteFiles(dest, plainTree());
        EXPECT_EQ(held, (std::set<std::string>{"A.TXT", "DOCS/GUIDE.TXT", "DOCS/MORE.TXT", "Z.TXT"}));
        fs::remove_all(dest);
    }

    const fs::path mountPoint = *scratch_ / "small-fs", copy = *scratch_ / "small-fs-copy";
    fs::create_directories(mountPoint);
    fs::create_directories(copy);
    const ToolResult r = runScript(*scratch_,
                                   "exec unshare -rm sh -c '"
                                   "mount -t tmpfs -o size=64k none \"$2\" || exit 99; "
                                   "\"$1\" extract --jobs 1 \"$4\" \"$2\"; rc=$?; "
                                   "cp -a \"$2/.\" \"$3\"; exit $rc' sh \"$@\"",
                                   {mountPoint.string(), copy.string(), image("plain.iso")});
    if (r.status == 99 || r.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "no tmpfs in a mount namespace here: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("discfs: /BIG.BIN -> " + (mountPoint / "BIG.BIN").string() +
                         ": cannot write: No space left on device\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("discfs: stopped: 1 of 5 files written to " + mountPoint.string() + "\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(onlyCompleteFiles(copy, plainTree()), std::set<std::string>{"A.TXT"}) << "nothing after the full disk";
}

// A directory of DEST the user cannot write: its files are reported, the
// others extracted. Root writes anyway, so as root the tool runs as nobody.
TEST_F(ToolExtract, AReadOnlyDirectoryCostsOnlyItsFiles)
{
    const fs::path dest = *scratch_ / "readonly";
    fs::create_directories(dest / "DOCS");
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        if (run({"setpriv", "--version"}, *scratch_ / "setpriv.log") != 0)
            GTEST_SKIP() << "root, and no setpriv to run as another user";
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        fs::permissions(scratch_->path(), fs::perms(0755));
        fs::permissions(dest, fs::perms(0777));
        // The build may lie below a directory only root can enter.
        std::vector<std::string> probe = prefix;
        probe.insert(probe.end(), {toolPath(), "info", image("plain.iso")});
        if (runCapturing(*scratch_, probe).status != 0)
            GTEST_SKIP() << "nobody cannot run the tool or read the image where the build lies";
    }
    fs::permissions(dest / "DOCS", fs::perms(0555));
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {toolPath(), "extract", image("plain.iso"), dest.string()});
    const ToolResult r = runCapturing(*scratch_, argv);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("discfs: /DOCS/GUIDE.TXT -> " + (dest / "DOCS" / "GUIDE.TXT").string() +
                       ": cannot create: Permission denied\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(onlyCompleteFiles(dest, plainTree()), (std::set<std::string>{"A.TXT", "BIG.BIN", "Z.TXT"}));
    fs::permissions(dest / "DOCS", fs::perms(0755));
    fs::remove_all(dest);
}

// What DEST already holds: replaced by default, kept with -k (each kept
// file reported, unless -q); -v lists each file as it is written.
TEST_F(ToolExtract, ExistingFilesAreReplacedOrKeptAndWrittenFilesListed)
{
    const fs::path dest = *scratch_ / "existing";
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    const std::set<std::string> mine = {"A.TXT", "DOCS/MORE.TXT"};
    struct Case {
        std::vector<std::string> options;
        bool kept, noted, listed;
        std::vector<std::string> prefix = {};
    };
    const std::vector<Case> cases = {
        {{"-v"}, false, false, true},
        {{}, false, false, false},
        {{"-k", "-v"}, true, true, true},
        {{"--keep-old-files", "--jobs", "1"}, true, true, false},
        {{"-k", "-q"}, true, false, false},
        {{"-v"}, false, false, true, kWithoutProc},
        {{"-k"}, true, true, false, kWithoutProc},
    };
    for (const Case &c : cases) {
        for (const std::string &name : mine)
            writeFile(dest / name, old);
        std::vector<std::string> args = {"extract"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {image("plain.iso"), dest.string()});
        std::vector<std::string> argv;
        toolArgv(argv, args, c.prefix);
        const ToolResult r = runCapturing(*scratch_, argv);
        if (r.status == 99 && !c.prefix.empty())
            continue; // no mount namespace here
        EXPECT_EQ(r.status, 0) << joined(c.prefix) << joined(args) << r.err;
        std::set<std::string> notes, wantNotes, listed, wantListed;
        for (const auto &[name, bytes] : plainTree()) {
            const bool keep = c.kept && mine.count(name);
            EXPECT_EQ(readFile(dest / name), keep ? old : bytes) << name << ": " << joined(args);
            if (keep && c.noted)
                wantNotes.insert("discfs: /" + name + " -> " + (dest / name).string() + ": already exists, kept");
            if (!keep && c.listed)
                wantListed.insert((dest / name).string());
        }
        std::istringstream err(r.err), out(r.out);
        for (std::string line; std::getline(err, line);)
            notes.insert(line);
        for (std::string line; std::getline(out, line);)
            listed.insert(line);
        EXPECT_EQ(notes, wantNotes) << joined(c.prefix) << joined(args);
        EXPECT_EQ(listed, wantListed) << joined(c.prefix) << joined(args);
        EXPECT_EQ(entriesBelow(dest).size(), plainTree().size() + 1) << "the files and DOCS, no temporary file";
        fs::remove_all(dest);
    }
}

// Several PATHs, each extracted into DEST as one would be alone; a PATH that
// is not on the disc and a name two PATHs bring are reported.
TEST_F(ToolExtract, SeveralPathsGoIntoOneDestination)
{
    const fs::path dest = *scratch_ / "several";
    ToolResult r = runTool(*scratch_, {"extract", image("plain.iso"), "/DOCS", "/Z.TXT", dest.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entriesBelow(dest), (std::set<std::string>{"GUIDE.TXT", "MORE.TXT", "Z.TXT"}));
    EXPECT_EQ(readFile(dest / "GUIDE.TXT"), plainTree().at("DOCS/GUIDE.TXT"));
    EXPECT_EQ(readFile(dest / "Z.TXT"), plainTree().at("Z.TXT"));
    fs::remove_all(dest);

    r = runTool(*scratch_,
                {"extract", image("plain.iso"), "/NOPE", "/DOCS/MORE.TXT", "/DOCS", "/A.TXT", dest.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("discfs: /NOPE: no such file or directory (status 6)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("discfs: /DOCS/MORE.TXT -> " + (dest / "MORE.TXT").string() +
                         ": another file extracted here has the same name, skipped\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(entriesBelow(dest), (std::set<std::string>{"A.TXT", "GUIDE.TXT", "MORE.TXT"}));
    fs::remove_all(dest);
}

// A truncated image: the first ten files that cannot be read are named,
// the rest counted in one line.
TEST_F(ToolExtract, ATruncatedImageNamesTenFilesAndCountsTheRest)
{
    const fs::path src = *scratch_ / "many";
    for (int i = 0; i < 25; ++i)
        writeFile(src / ("f" + std::to_string(100 + i) + ".txt"), patternBytes(4000, unsigned(i)));
    make({"genisoimage", "-quiet", "-o", image("many.iso"), src.string()}, *scratch_ / "many.log");
    const std::vector<uint8_t> first = patternBytes(4000, 0), bytes = readFile(image("many.iso"));
    const auto data = std::search(bytes.begin(), bytes.end(), first.begin(), first.begin() + 2048);
    ASSERT_NE(data, bytes.end());
    fs::resize_file(image("many.iso"), uint64_t(data - bytes.begin()) + 2048 * 3); // F100 and half of F101

    for (const char *option : {"--jobs=2", "--copy-range"}) {
        const fs::path dest = *scratch_ / "truncated";
        const ToolResult r = runTool(*scratch_, {"extract", option, image("many.iso"), dest.string()});
        EXPECT_EQ(r.status, 1) << r.err;
        size_t named = 0;
        for (size_t at = 0; (at = r.err.find(" -> " + dest.string(), at)) != std::string::npos; ++at)
            ++named;
        EXPECT_EQ(named, 10u) << option << "\n" << r.err;
        EXPECT_NE(r.err.find("discfs: 14 more files could not be read\n"), std::string::npos) << r.err;
        EXPECT_EQ(entriesBelow(dest), std::set<std::string>{"F100.TXT"}) << option;
        fs::remove_all(dest);
    }
}

// ECMA-119 9.5.3: a zero bit grants; owner, group and other read and
// execute are bits 4/6, 8/10 and 12/14.
uint16_t isoPermissions(unsigned mode)
{
    uint16_t bits = 0xFFFF;
    const unsigned grants[6][2] = {{0400, 4}, {0100, 6}, {0040, 8}, {0010, 10}, {0004, 12}, {0001, 14}};
    for (const auto &g : grants)
        if (mode & g[0])
            bits = uint16_t(bits & ~(1u << g[1]));
    return bits;
}

// OSTA UDF 3.3.3.3: execute, write and read are the low three of five bits
// per class, other lowest.
uint32_t udfPermissions(unsigned mode)
{
    uint32_t bits = 0;
    for (unsigned who = 0; who < 3; ++who)
        bits |= ((mode >> (3 * who)) & 7) << (5 * who);
    return bits;
}

// The permission bits the disc records (ISO 9660 extended attribute
// records, UDF File Entries) come out under the umask with the owner's write
// bit added (rwx on a directory); an ISO 9660 entry without a record keeps
// rw-r--r-- under the umask, as does every entry with --no-perms.
TEST_F(ToolExtract, RecordedPermissionsComeOutUnderTheUmask)
{
    isob::IsoBuilder iso;
    const auto withXar = [&](isob::Node &n, unsigned mode) {
        n.xar = isob::Xar{0, 0, isoPermissions(mode), 1};
        n.flags = 0x10; // protection: the record's permissions apply
    };
    withXar(iso.root.addFile("RUN.SH;1", "#!/bin/sh\n"), 0551);
    withXar(iso.root.addFile("RO.TXT;1", "read only"), 0444);
    iso.root.addFile("PLAIN.TXT;1", "plain");
    writeFile(*scratch_ / "xar.iso", iso.build().bytes);

    udft::TreeBuilder udf;
    const uint32_t run = udf.file(udfb::Bytes{'#', '!'}), in = udf.file(udfb::Bytes{'i', 'n'});
    const uint32_t locked = udf.directory({udft::parentFid(0), udft::fileFid("in.txt", in)});
    udf.root(udf.directory({udft::parentFid(0), udft::fileFid("run.sh", run), udft::dirFid("locked", locked)}));
    udfb::UdfImage built = udf.build();
    for (const auto &[block, mode] : {std::pair{run, 0750u}, {in, 0640u}, {locked, 0500u}}) {
        const uint32_t sector = built.layout.partitionStart + block; // a physical partition, L = B
        built.put32(sector, 44, udfPermissions(mode));             // 4/14.9 Permissions
        built.reseal(sector);
    }
    writeFile(*scratch_ / "perms.udf", built.bytes);

    struct Case {
        const char *image;
        const char *umask;
        std::vector<std::string> options;
        std::map<std::string, unsigned> modes;
    };
    const std::vector<Case> cases = {
        {"xar.iso", "022", {}, {{"RUN.SH", 0751}, {"RO.TXT", 0644}, {"PLAIN.TXT", 0644}}},
        {"xar.iso", "077", {}, {{"RUN.SH", 0700}, {"RO.TXT", 0600}, {"PLAIN.TXT", 0600}}},
        {"xar.iso", "022", {"--no-perms"}, {{"RUN.SH", 0644}, {"RO.TXT", 0644}, {"PLAIN.TXT", 0644}}},
        {"perms.udf", "022", {}, {{"run.sh", 0750}, {"locked", 0700}, {"locked/in.txt", 0640}}},
        {"perms.udf", "077", {"--jobs", "1"}, {{"run.sh", 0700}, {"locked", 0700}, {"locked/in.txt", 0600}}},
        {"perms.udf", "022", {"--no-perms"}, {{"run.sh", 0644}, {"locked", 0755}, {"locked/in.txt", 0644}}},
    };
    const fs::path dest = *scratch_ / "modes";
    for (const Case &c : cases) {
        std::vector<std::string> args = {"extract"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {image(c.image), dest.string()});
        const ToolResult r = runScript(*scratch_, std::string("umask ") + c.umask + " && exec \"$@\"", args);
        EXPECT_EQ(r.status, 0) << c.umask << " " << joined(args) << "\n" << r.err;
        for (const auto &[name, mode] : c.modes) {
            struct stat st;
            ASSERT_EQ(::lstat((dest / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, mode) << name << " umask " << c.umask << " " << joined(args);
        }
        fs::remove_all(dest);
    }
}

} // namespace
