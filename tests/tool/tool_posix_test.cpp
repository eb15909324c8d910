// The POSIX view of Rock Ridge discs (xorriso -as mkisofs -R, genisoimage
// -R) through the tool: ls -l shows file types, special mode bits, link
// counts, owners, device numbers and link targets; --json gives them in the
// schema; extract makes symbolic links (never writing through one), hard
// links, fifos and device nodes (with --devices, device nodes as root),
// restores owners and special bits as root only; cat follows links within
// the disc; mount serves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tool/tool_runner.h"

namespace {

using namespace tooltest;
using nlohmann::json;

constexpr time_t kWhen = 1262347200; // 2010-01-01 12:00:00 UTC

bool root() { return ::geteuid() == 0; }

// The source tree: files of every mode class, a symbolic link of each sort,
// a fifo, two names of one file, and as root a character device and owners.
void writePosixTree(const fs::path &src)
{
    writeFile(src / "plain.txt", {'h', 'i', '\n'});
    writeFile(src / "suid", {'#', '!', '\n'});
    writeFile(src / "suidnox", {'x'});
    writeFile(src / "sgid", {'y'});
    writeFile(src / "h1", {'s', 'a', 'm', 'e'});
    writeFile(src / "sticky" / "inside.txt", {'i', 'n'});
    fs::create_directories(src / "stickynox");
    ::chmod((src / "plain.txt").c_str(), 0644);
    ::chmod((src / "suid").c_str(), 04755);
    ::chmod((src / "suidnox").c_str(), 04644);
    ::chmod((src / "sgid").c_str(), 02710);
    ::chmod((src / "sticky").c_str(), 01777);
    ::chmod((src / "stickynox").c_str(), 01770);
    ::link((src / "h1").c_str(), (src / "h2").c_str());
    fs::create_symlink("plain.txt", src / "link");
    fs::create_symlink("sticky", src / "dirlink");
    fs::create_symlink("../../../plain.txt", src / "sticky" / "up");
    fs::create_symlink("/plain.txt", src / "sticky" / "absolute");
    fs::create_symlink("/etc/passwd", src / "outside");
    fs::create_symlink("loop2", src / "loop1");
    fs::create_symlink("loop1", src / "loop2");
    fs::create_symlink("esc\x1b[31m", src / "escape");
    ::mkfifo((src / "pipe").c_str(), 0640);
    if (root()) {
        ::mknod((src / "null").c_str(), S_IFCHR | 0666, makedev(1, 3));
        ::chmod((src / "null").c_str(), 0666);
        ::lchown((src / "plain.txt").c_str(), 1234, 5678);
        ::lchown((src / "link").c_str(), 4321, 8765);
    }
    std::vector<fs::path> all = {src};
    for (const auto &e : fs::recursive_directory_iterator(src))
        all.push_back(e.path());
    for (const fs::path &p : all) {
        struct timespec t[2] = {{kWhen, 0}, {kWhen, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
    }
}

// Unmounts a discfs mount when the test ends, however it ends.
struct Unmount {
    fs::path dir;
    ~Unmount()
    {
        run({"fusermount3", "-u", dir.string()}, "/dev/null");
        if (readText("/proc/self/mountinfo").find(" " + dir.string() + " ") != std::string::npos)
            run({"fusermount3", "-u", "-z", dir.string()}, "/dev/null");
    }
};

// The fields of each line of `ls -l` by name ("link", not "link -> ...").
struct Row {
    std::string mode, links, uid, gid, size, name, target;
    size_t dateAt = 0; // where the date begins
};

std::map<std::string, Row> longRows(const std::string &out)
{
    std::map<std::string, Row> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Row r;
        fields >> r.mode >> r.links >> r.uid >> r.gid >> r.size;
        if (!r.size.empty() && r.size.back() == ',') {
            std::string minor;
            fields >> minor;
            r.size += " " + minor;
        }
        r.dateAt = size_t(fields.tellg()) + 1;
        std::string month, day, year;
        fields >> month >> day >> year;
        std::string rest;
        std::getline(fields, rest);
        rest = rest.substr(1);
        const size_t arrow = rest.find(" -> ");
        r.name = rest.substr(0, arrow);
        if (arrow != std::string::npos)
            r.target = rest.substr(arrow + 4);
        rows[r.name] = r;
    }
    return rows;
}

class ToolPosix : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDir("tool-posix");
        ::chmod(scratch_->path().c_str(), 0755);
        writePosixTree(*scratch_ / "src");
        make({"xorriso", "-as", "mkisofs", "-quiet", "-R", "--hardlinks", "-o", image("xorriso.iso"),
              (*scratch_ / "src").string()},
             *scratch_ / "xorriso.log");
        make({"genisoimage", "-quiet", "-R", "-o", image("genisoimage.iso"), (*scratch_ / "src").string()},
             *scratch_ / "genisoimage.log");
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string image(const char *name) { return (*scratch_ / name).string(); }
    static fs::path src() { return *scratch_ / "src"; }
    static mode_t umaskNow()
    {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }

    static ScratchDir *scratch_;
};

ScratchDir *ToolPosix::scratch_ = nullptr;


TEST_F(ToolPosix, LongListingShowsTypesSpecialBitsLinksOwnersDevicesAndTargets)
{
    for (const char *name : {"xorriso.iso", "genisoimage.iso"}) {
        const ToolResult r = runTool(*scratch_, {"ls", "-l", image(name), "/"});
        ASSERT_EQ(r.status, 0) << name << r.err;
        const std::map<std::string, Row> rows = longRows(r.out);
        struct Want {
            const char *name, *mode, *size, *target;
        };
        std::vector<Want> wants = {
            {"plain.txt", "-rw-r--r--", "3", ""},   {"suid", "-rwsr-xr-x", "3", ""},
            {"suidnox", "-rwSr--r--", "1", ""},     {"sgid", "-rwx--s---", "1", ""},
            {"sticky", "drwxrwxrwt", nullptr, ""},  {"stickynox", "drwxrwx--T", nullptr, ""},
            {"link", "lrwxrwxrwx", "9", "plain.txt"}, {"outside", "lrwxrwxrwx", "11", "/etc/passwd"},
            {"pipe", "prw-r-----", "0", ""},        {"h1", "-rw-r--r--", "4", ""},
        };
        if (root() && std::string(name) == "xorriso.iso")
            wants.push_back({"null", "crw-rw-rw-", "1, 3", ""});
        for (const Want &w : wants) {
            const auto row = rows.find(w.name);
            ASSERT_NE(row, rows.end()) << name << ": " << w.name << " in\n" << r.out;
            EXPECT_EQ(row->second.mode, w.mode) << name << ": " << w.name;
            if (w.size) {
                EXPECT_EQ(row->second.size, w.size) << name << ": " << w.name;
            }
            EXPECT_EQ(row->second.target, w.target) << name << ": " << w.name;
            // Every column is as wide as its widest cell: the dates line up.
            EXPECT_EQ(row->second.dateAt, rows.begin()->second.dateAt) << name << ": " << w.name << "\n" << r.out;
        }
        EXPECT_EQ(rows.at("h1").links, "2") << name;
        EXPECT_EQ(rows.at("h2").links, "2") << name;
        EXPECT_EQ(rows.at("plain.txt").links, "1") << name;
        if (root()) {
            EXPECT_EQ(rows.at("plain.txt").uid + ":" + rows.at("plain.txt").gid, "1234:5678") << name;
            EXPECT_EQ(rows.at("link").uid + ":" + rows.at("link").gid, "4321:8765") << name;
        }
        // A target is shown as names are: escaped on a terminal.
        const std::string shown = runOnTerminal({"ls", "-l", image(name), "/escape"});
        EXPECT_NE(shown.find("/escape -> esc\\x1B[31m\r\n"), std::string::npos) << name << shown;
    }
}

TEST_F(ToolPosix, JsonGivesKindsTargetsLinksSerialsDevicesOwnersAndTimes)
{
    const ToolResult r = runTool(*scratch_, {"ls", "--json", "-R", image("xorriso.iso")});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = *scratch_ / "ls.json";
    writeFile(file, std::vector<uint8_t>(r.out.begin(), r.out.end()));
    const std::string source = std::getenv("DISCFS_SOURCE_DIR");
    ASSERT_EQ(run({"/usr/bin/python3", source + "/tests/tool/validate_json.py", source + "/tools/discfs.schema.json",
                   file.string()},
                  *scratch_ / "validate.log"),
              0)
        << readText(*scratch_ / "validate.log");
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["schema_version"], 2);
    std::map<std::string, json> byPath;
    for (const json &e : doc["entries"])
        byPath[e["path"]] = e;
    const json &link = byPath.at("/link"), &pipe = byPath.at("/pipe"), &suid = byPath.at("/suid");
    EXPECT_EQ(link["kind"], "symlink");
    EXPECT_EQ(link["type"], "file");
    EXPECT_EQ(link["link_target"], "plain.txt");
    EXPECT_EQ(byPath.at("/sticky/up")["link_target"], "../../../plain.txt");
    EXPECT_EQ(pipe["kind"], "fifo");
    EXPECT_EQ(pipe["mode"], 0640);
    EXPECT_EQ(suid["mode"], 04755);
    EXPECT_EQ(suid["kind"], "file");
    EXPECT_EQ(suid["link_target"], nullptr);
    EXPECT_EQ(byPath.at("/sticky")["kind"], "directory");
    EXPECT_EQ(byPath.at("/sticky")["mode"], 01777);
    EXPECT_EQ(byPath.at("/h1")["links"], 2);
    EXPECT_NE(byPath.at("/h1")["serial"], nullptr);
    EXPECT_EQ(byPath.at("/h1")["serial"], byPath.at("/h2")["serial"]);
    EXPECT_NE(byPath.at("/h1")["serial"], suid["serial"]);
    for (const auto &[path, e] : byPath) {
        EXPECT_EQ(e["owner_recorded"], true) << path;
        EXPECT_EQ(e["compressed"], false) << path;
        EXPECT_EQ(e["modified"], "2010-01-01T12:00:00Z") << path;
        // xorriso reads a link before it records its times.
        if (e["kind"] != "symlink") {
            EXPECT_EQ(e["accessed"], "2010-01-01T12:00:00Z") << path;
        }
        EXPECT_NE(e["accessed"], nullptr) << path;
        EXPECT_NE(e["changed"], nullptr) << path;
        if (e["kind"] != "char_device") {
            EXPECT_EQ(e["device_major"], nullptr) << path;
        }
    }
    // A zisofs file: compressed, with its uncompressed size.
    writeFile(*scratch_ / "zsrc" / "zeros.bin", std::vector<uint8_t>(200000, 0));
    make({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", image("zisofs.iso"), (*scratch_ / "zsrc").string(), "--",
          "-set_filter_r", "--zisofs", "/", "--"},
         *scratch_ / "zisofs.log");
    const ToolResult z = runTool(*scratch_, {"ls", "--json", image("zisofs.iso"), "/zeros.bin"});
    ASSERT_EQ(z.status, 0) << z.err;
    const json zeros = json::parse(z.out)["entries"][0];
    EXPECT_EQ(zeros["compressed"], true);
    EXPECT_EQ(zeros["size"], 200000);
    if (root()) {
        EXPECT_EQ(byPath.at("/null")["kind"], "char_device");
        EXPECT_EQ(byPath.at("/null")["device_major"], 1);
        EXPECT_EQ(byPath.at("/null")["device_minor"], 3);
        EXPECT_EQ(byPath.at("/plain.txt")["uid"], 1234);
        EXPECT_EQ(byPath.at("/plain.txt")["gid"], 5678);
    }
}

// cat follows symbolic links as the kernel would with the disc as its root:
// relative targets from the link's directory, absolute ones from the disc's
// root, ".." stopping at the root; never to a file outside the disc.
TEST_F(ToolPosix, CatFollowsLinksWithinTheDiscOnly)
{
    struct Case {
        const char *path;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {"/link", 0, "hi\n", ""},
        {"/sticky/up", 0, "hi\n", ""},
        {"/sticky/absolute", 0, "hi\n", ""},
        {"/dirlink/inside.txt", 0, "in", ""},
        {"/dirlink", 1, "", "discfs: /dirlink: is a symbolic link to a directory\n"},
        {"/outside", 1, "", "discfs: /outside: its symbolic links lead to /etc/passwd, which the disc does not hold\n"},
        {"/loop1", 1, "", "discfs: /loop1: too many levels of symbolic links\n"},
        {"/plain.txt", 0, "hi\n", ""},
    };
    for (const Case &c : cases) {
        const ToolResult r = runTool(*scratch_, {"cat", image("xorriso.iso"), c.path});
        EXPECT_EQ(r.status, c.status) << c.path << r.err;
        EXPECT_EQ(r.out, c.out) << c.path;
        EXPECT_EQ(r.err, c.err) << c.path;
    }
}

// Extracted as root: links with their targets as recorded and their own
// dates, one file under both hard-linked names, the recorded owners and
// special bits; fifos always, device nodes only with --devices; owners not
// with --no-same-owner. As another user: no special bits, no owners, no
// device nodes even with --devices.
TEST_F(ToolPosix, ExtractMakesLinksHardLinksNodesOwnersAndSpecialBitsAsTarDoes)
{
    if (!root())
        GTEST_SKIP() << "owners, device nodes and the non-root runs need root";
    const mode_t mask = umaskNow();
    struct Case {
        bool devices, sameOwner, asNobody;
        int status;
    };
    const std::vector<Case> cases = {
        {false, true, false, 1},
        {true, true, false, 0},
        {true, false, false, 0},
        {true, true, true, 1},
    };
    const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> probe = nobody;
    probe.insert(probe.end(), {toolPath(), "info", image("xorriso.iso")});
    const bool nobodyCan = runCapturing(*scratch_, probe).status == 0;
    for (const char *name : {"xorriso.iso", "genisoimage.iso"}) {
        for (const Case &c : cases) {
            if (c.asNobody && !nobodyCan)
                continue; // the build lies below a directory only root can enter
            std::vector<std::string> options;
            if (c.devices)
                options.push_back("--devices");
            if (!c.sameOwner)
                options.push_back("--no-same-owner");
            const std::string label = std::string(name) + (c.asNobody ? " as nobody " : " as root ") + joined(options);
            const fs::path dest = *scratch_ / "out";
            fs::remove_all(dest);
            fs::create_directories(dest);
            std::vector<std::string> argv;
            if (c.asNobody) {
                argv = nobody;
                ::chmod(dest.c_str(), 0777);
            }
            argv.insert(argv.end(), {toolPath(), "extract", "-q"});
            argv.insert(argv.end(), options.begin(), options.end());
            argv.insert(argv.end(), {image(name), dest.string()});
            const ToolResult r = runCapturing(*scratch_, argv);
            EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;

            EXPECT_EQ(fs::read_symlink(dest / "link"), "plain.txt") << label;
            EXPECT_EQ(fs::read_symlink(dest / "sticky" / "up"), "../../../plain.txt") << label;
            EXPECT_EQ(fs::read_symlink(dest / "outside"), "/etc/passwd") << label;
            struct stat st, h1, h2;
            ASSERT_EQ(::lstat((dest / "link").c_str(), &st), 0) << label;
            EXPECT_EQ(st.st_mtime, kWhen) << label << ": a link's own date";
            EXPECT_EQ(readText(dest / "h1"), "same") << label;
            ASSERT_EQ(::stat((dest / "h1").c_str(), &h1), 0);
            ASSERT_EQ(::stat((dest / "h2").c_str(), &h2), 0);
            // xorriso records serial numbers; genisoimage's RRIP 1.10 does
            // not, and both names' data lie at one place.
            EXPECT_EQ(h1.st_ino, h2.st_ino) << label << ": one file under both names";
            EXPECT_EQ(h1.st_nlink, 2u) << label;

            ASSERT_EQ(::stat((dest / "suid").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.asNobody ? (0755 & ~mask) | 0200 : (04755 & ~mask) | 0200) << label;
            ASSERT_EQ(::stat((dest / "sticky").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.asNobody ? (0777 & ~mask) | 0700 : (01777 & ~mask) | 0700) << label;
            ASSERT_EQ(::lstat((dest / "plain.txt").c_str(), &st), 0);
            const bool owners = !c.asNobody && c.sameOwner;
            EXPECT_EQ(st.st_uid, owners ? 1234u : c.asNobody ? 65534u : 0u) << label;
            EXPECT_EQ(st.st_gid, owners ? 5678u : c.asNobody ? 65534u : 0u) << label;
            ASSERT_EQ(::lstat((dest / "link").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, owners ? 4321u : c.asNobody ? 65534u : 0u) << label << ": a link's own owner";

            const bool devices = c.devices;
            ASSERT_EQ(::lstat((dest / "pipe").c_str(), &st), 0) << label << ": a fifo is made for anyone";
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << label;
            const bool node = ::lstat((dest / "null").c_str(), &st) == 0;
            EXPECT_EQ(node, devices && !c.asNobody) << label;
            if (node && std::string(name) == "xorriso.iso") {
                EXPECT_TRUE(S_ISCHR(st.st_mode)) << label;
                EXPECT_EQ(st.st_rdev, makedev(1, 3)) << label;
            }
            const std::string host = dest.string();
            if (!devices) {
                EXPECT_EQ(r.err.find("/pipe"), std::string::npos) << label << r.err;
                EXPECT_NE(r.err.find("discfs: /null -> " + host + "/null: a character device ("), std::string::npos)
                    << label << r.err;
                EXPECT_NE(r.err.find("), not created (--devices creates device nodes)\n"), std::string::npos)
                    << label << r.err;
            } else if (c.asNobody) {
                EXPECT_NE(r.err.find("discfs: /null -> " + host + "/null: cannot create: Operation not permitted\n"),
                          std::string::npos)
                    << label << r.err;
            }
        }
    }
    fs::remove_all(*scratch_ / "out");

    // A socket is never made, as tar leaves them: a note, and the exit
    // status stays 0.
    const fs::path sockets = *scratch_ / "sockets", out = *scratch_ / "sockets-out";
    writeFile(sockets / "f.txt", {'f'});
    ASSERT_EQ(run({"/usr/bin/python3", "-c", "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
                   (sockets / "sock").string()},
                  *scratch_ / "socket.log"),
              0)
        << readText(*scratch_ / "socket.log");
    make({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", image("socket.iso"), sockets.string()},
         *scratch_ / "socket.log");
    const ToolResult r = runTool(*scratch_, {"extract", "--devices", image("socket.iso"), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "discfs: /sock -> " + (out / "sock").string() + ": a socket, not extracted\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "sock")));
    EXPECT_EQ(readText(out / "f.txt"), "f");
}

// What lstat says of each entry below `root` that a copy keeps: its type,
// size, content or target, date, and which entries are one file.
struct Seen {
    mode_t mode;
    off_t size;
    time_t modified;
    std::string content; // a file's bytes, a link's target
    dev_t device;
    std::string sameAs; // the first path of the same inode
};

std::map<std::string, Seen> lstatTree(const fs::path &root)
{
    std::map<std::string, Seen> seen;
    std::map<ino_t, std::string> inodes;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        Seen s{st.st_mode, S_ISDIR(st.st_mode) ? 0 : st.st_size, st.st_mtime, {}, st.st_rdev, {}};
        if (S_ISREG(st.st_mode))
            s.content = readText(it->path());
        if (S_ISLNK(st.st_mode))
            s.content = fs::read_symlink(it->path()).string();
        if (S_ISREG(st.st_mode) && st.st_nlink > 1)
            s.sameAs = inodes.emplace(st.st_ino, rel).first->second;
        seen[rel] = s;
    }
    return seen;
}

// As root with --devices, the extraction equals the source tree: every
// name, type, size, content, link target, device number, date and hard
// link, the modes under the umask (the owner's write bit added); and it
// equals bsdtar's extraction in names, types, contents, targets, hard links
// and executable bits.
TEST_F(ToolPosix, ExtractEqualsTheSourceTreeAndBsdtarsExtraction)
{
    if (!root())
        GTEST_SKIP() << "device nodes and owners need root";
    const mode_t mask = umaskNow();
    const std::map<std::string, Seen> source = lstatTree(src());
    for (const char *name : {"xorriso.iso", "genisoimage.iso"}) {
        const fs::path dest = *scratch_ / "same", tar = *scratch_ / "same-bsdtar";
        fs::remove_all(dest);
        fs::remove_all(tar);
        fs::create_directories(tar);
        const ToolResult r = runTool(*scratch_, {"extract", "-q", "--devices", image(name), dest.string()});
        EXPECT_EQ(r.status, 0) << name << r.err;
        // bsdtar cannot make genisoimage's device node (it reads another
        // device number); the device nodes are compared with the source.
        run({"bsdtar", "-xpf", image(name), "-C", tar.string()}, *scratch_ / "bsdtar.log");
        const std::map<std::string, Seen> ours = lstatTree(dest), theirs = lstatTree(tar);
        std::vector<std::string> names, tarNames;
        for (const auto &[rel, s] : ours)
            if (!S_ISCHR(s.mode))
                names.push_back(rel);
        for (const auto &[rel, s] : theirs)
            if (!S_ISCHR(s.mode))
                tarNames.push_back(rel);
        EXPECT_EQ(names, tarNames) << name;
        for (const auto &[rel, want] : source) {
            const auto got = ours.find(rel);
            if (got == ours.end()) {
                ADD_FAILURE() << name << ": " << rel << " not extracted";
                continue;
            }
            const Seen &s = got->second;
            EXPECT_EQ(s.mode & S_IFMT, want.mode & S_IFMT) << name << ": " << rel;
            if (!S_ISLNK(want.mode)) {
                const mode_t owner = S_ISDIR(want.mode) ? 0700 : 0200;
                EXPECT_EQ(s.mode & 07777, ((want.mode & 07777) & ~mask) | owner) << name << ": " << rel;
            }
            EXPECT_EQ(s.size, want.size) << name << ": " << rel;
            EXPECT_EQ(s.content, want.content) << name << ": " << rel;
            EXPECT_EQ(s.modified, want.modified) << name << ": " << rel;
            EXPECT_EQ(s.sameAs, want.sameAs) << name << ": " << rel;
            if (S_ISCHR(want.mode) && std::string(name) == "xorriso.iso") {
                EXPECT_EQ(s.device, want.device) << name << ": " << rel;
            }
            const auto other = theirs.find(rel);
            if (other == theirs.end())
                continue;
            EXPECT_EQ(s.mode & S_IFMT, other->second.mode & S_IFMT) << name << ": " << rel << " (bsdtar)";
            EXPECT_EQ(s.content, other->second.content) << name << ": " << rel << " (bsdtar)";
            EXPECT_EQ(s.sameAs, other->second.sameAs) << name << ": " << rel << " (bsdtar)";
            if (!S_ISLNK(want.mode)) {
                EXPECT_EQ(s.mode & 0111, other->second.mode & 0111) << name << ": " << rel << " (bsdtar)";
            }
        }
    }
    fs::remove_all(*scratch_ / "same");
    fs::remove_all(*scratch_ / "same-bsdtar");
}

// A link the disc makes is never written through: of a link and a
// directory of one name that two PATHs bring to one place, whichever comes
// first, the directory's files land in DEST and the link's target (outside
// DEST) stays untouched; a link already in DEST is replaced by the disc's,
// not followed.
TEST_F(ToolPosix, ExtractNeverWritesThroughALinkTheDiscMakes)
{
    const fs::path tree = *scratch_ / "evil-src", outside = *scratch_ / "outside";
    fs::create_directories(tree / "a");
    fs::create_directories(outside);
    fs::create_symlink(outside, tree / "a" / "evil");
    fs::create_symlink(outside / "x.txt", tree / "a" / "x.txt");
    writeFile(tree / "b" / "evil" / "file.txt", {'b'});
    writeFile(tree / "b" / "x.txt", {'x'});
    const std::string img = image("evil.iso");
    make({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", img, tree.string()}, *scratch_ / "evil.log");
    for (const auto &paths : {std::vector<std::string>{"/a", "/b"}, std::vector<std::string>{"/b", "/a"}}) {
        const fs::path dest = *scratch_ / "evil-out";
        fs::remove_all(dest);
        std::vector<std::string> args = {"extract", "-q", img};
        args.insert(args.end(), paths.begin(), paths.end());
        args.push_back(dest.string());
        const ToolResult r = runTool(*scratch_, args);
        EXPECT_EQ(r.status, 1) << joined(args) << r.err;
        EXPECT_TRUE(fs::is_empty(outside)) << joined(args);
        EXPECT_FALSE(fs::is_symlink(dest / "evil")) << joined(args);
        EXPECT_EQ(readText(dest / "evil" / "file.txt"), "b") << joined(args);
        EXPECT_NE(r.err.find("discfs: /a/evil -> " + (dest / "evil").string() +
                             ": cannot replace what the destination holds under this name, skipped\n"),
                  std::string::npos)
            << joined(args) << r.err;
        // Of a file and a link of one name, the file is extracted.
        EXPECT_FALSE(fs::is_symlink(dest / "x.txt")) << joined(args);
        EXPECT_EQ(readText(dest / "x.txt"), "x") << joined(args);
    }
    // One directory that records a link and a directory of one name (a
    // directory's Rock Ridge name rewritten to the link's): whichever comes
    // first in disc order is extracted, the other reported, and nothing
    // reaches the link's target.
    {
        const fs::path one = *scratch_ / "one-src", out = *scratch_ / "one-out";
        fs::create_directories(one);
        fs::create_symlink(outside, one / "evil");
        writeFile(one / "evix" / "file.txt", {'d'});
        make({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", image("one.iso"), one.string()},
             *scratch_ / "one.log");
        std::vector<uint8_t> bytes = readFile(image("one.iso"));
        const std::string from = "evix", to = "evil";
        const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
        ASSERT_NE(at, bytes.end());
        std::copy(to.begin(), to.end(), at);
        writeFile(*scratch_ / "one-patched.iso", bytes);
        const ToolResult r = runTool(*scratch_, {"extract", "-q", (*scratch_ / "one-patched.iso").string(), out.string()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("discfs: /evil -> " + (out / "evil").string() + ": "), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(outside / "file.txt"));
    }

    const fs::path dest = *scratch_ / "evil-out", elsewhere = *scratch_ / "elsewhere";
    fs::remove_all(dest);
    fs::create_directories(dest);
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, dest / "evil");
    const ToolResult r = runTool(*scratch_, {"extract", "-q", img, "/a", dest.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::read_symlink(dest / "evil"), outside);
    EXPECT_EQ(fs::read_symlink(dest / "x.txt"), outside / "x.txt");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The mount serves links (readlink), file types with the special bits,
// link counts, one inode for both names of one file, owners and device
// numbers, as lstat shows the source.
TEST_F(ToolPosix, MountServesLinksTypesModesLinksAndInodes)
{
    if (!fs::exists("/dev/fuse"))
        GTEST_SKIP() << "/dev/fuse is absent: FUSE mounts cannot be tested on this machine";
    const fs::path mnt = *scratch_ / "mnt";
    fs::create_directories(mnt);
    const ToolResult r = runTool(*scratch_, {"mount", image("xorriso.iso"), mnt.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Unmount unmount{mnt};
    for (const char *name : {"plain.txt", "suid", "suidnox", "sgid", "sticky", "stickynox", "link", "pipe", "h1",
                             "null", "sticky/up"}) {
        struct stat want, got;
        if (::lstat((src() / name).c_str(), &want) != 0)
            continue; // null, when not root
        ASSERT_EQ(::lstat((mnt / name).c_str(), &got), 0) << name;
        EXPECT_EQ(got.st_mode, want.st_mode) << name;
        EXPECT_EQ(got.st_uid, want.st_uid) << name;
        EXPECT_EQ(got.st_gid, want.st_gid) << name;
        EXPECT_EQ(got.st_mtime, kWhen) << name;
        if (!S_ISDIR(want.st_mode)) {
            EXPECT_EQ(got.st_nlink, want.st_nlink) << name;
            EXPECT_EQ(got.st_size, want.st_size) << name;
        }
        if (S_ISCHR(want.st_mode)) {
            EXPECT_EQ(got.st_rdev, want.st_rdev) << name;
        }
        if (S_ISLNK(want.st_mode)) {
            EXPECT_EQ(fs::read_symlink(mnt / name), fs::read_symlink(src() / name)) << name;
        }
    }
    struct stat h1, h2;
    EXPECT_EQ(::lstat((mnt / "h1").c_str(), &h1), 0);
    EXPECT_EQ(::lstat((mnt / "h2").c_str(), &h2), 0);
    EXPECT_EQ(h1.st_ino, h2.st_ino);
    EXPECT_EQ(readText(mnt / "dirlink" / "inside.txt"), "in");
}

} // namespace
