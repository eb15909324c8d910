// FUSE 3 high-level operations over a Volume: attributes and listings from
// the disc's own entries (listings kept once read, as the disc never
// changes), file reads through the library at the offsets asked for.
// The mount is made and served here rather than by fuse_main, so that the
// serving threads are configured explicitly and an unmount by signal is a
// normal end.
//
// This system's libfuse3 is built with a 32-bit time_t, so this file sees
// struct stat as the library does; dates after 2038 are shown as the last
// date a 32-bit time_t holds.
#undef _TIME_BITS
// libfuse 3.12 and later: the loop configuration (fuse_loop_cfg_*).
#define FUSE_USE_VERSION 312
#include "fuse_mount.h"

#include <fuse.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <discfs/host.h>

#include "commands.h"
#include "entry_kind.h"
#include "names.h"
#include "udf_volume.h"

namespace dtool {

namespace {

struct OpenFile {
    std::unique_ptr<File> file;
    std::mutex lock; // one position per open file
    uint64_t position = 0;
};

// A name a path can reach: the kernel never asks for "", "." or "..", and
// a name holding a '/' cannot be a single component.
bool reachable(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int errnoFor(const DiscError &e)
{
    switch (e.status()) {
    case DFS_NOT_FOUND:
    case DFS_WIDE_NOT_FOUND:
    case DFS_BAD_PATH:
        return ENOENT;
    case DFS_NOT_DIR_HANDLE:
        return ENOTDIR;
    case DFS_NO_MEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

// A directory as the mount shows it: the entries the host can reach under
// their names, the first of each name in disc order (claimName).
struct Directory {
    std::vector<Entry> entries; // in disc order
    std::unordered_map<std::string, size_t> byName;
};

// df's view of the volume: its recorded size (ISO 9660: the volume space),
// else the medium's (the image file's size).
struct Capacity {
    uint32_t blockSize = 2048;
    uint64_t blocks = 0;
};

uint64_t infoNumber(const std::vector<InfoLine> &lines, const char *key)
{
    for (const InfoLine &l : lines)
        if (l.key == key)
            if (const auto *n = std::get_if<uint64_t>(&l.data))
                return *n;
    return 0;
}

Capacity capacityOf(Volume &volume, const std::vector<InfoLine> &device)
{
    Capacity c;
    c.blockSize = volume.sectorSize();
    const std::vector<InfoLine> facts = volume.describe();
    const uint64_t space = infoNumber(facts, "volume_space_blocks"), unit = infoNumber(facts, "logical_block_size");
    if (space != 0 && unit != 0 && unit <= UINT32_MAX) {
        c.blockSize = uint32_t(unit);
        c.blocks = space;
        return c;
    }
    uint64_t bytes = infoNumber(device, "bytes");
    if (bytes == 0)
        bytes = infoNumber(device, "sectors") * infoNumber(device, "sector_size");
    c.blocks = (bytes + c.blockSize - 1) / c.blockSize;
    return c;
}

class Served {
public:
    Served(std::unique_ptr<Volume> volume, const std::vector<InfoLine> &device)
        : volume_(std::move(volume)), iso_(dynamic_cast<UdfVolume *>(volume_.get()) == nullptr)
    {
        std::unique_lock<std::mutex> library = libraryLock();
        root_ = volume_->stat({});
        // A volume that records no attributes for its root still shows it
        // as a directory everybody may enter.
        if ((root_.mode & 0777) == 0)
            root_.mode = 0555;
        capacity_ = capacityOf(*volume_, device);
        if (library.owns_lock())
            library.unlock();
        // Where the disc records serial numbers (Rock Ridge), they are the
        // inode numbers, so that the names of one file show as one inode.
        // The root's listing is kept for the first request.
        serials_ = root_.serial != 0;
        try {
            for (const Entry &e : directory({})->entries)
                serials_ = serials_ || e.serial != 0;
        } catch (const DiscError &) {
            // Reported when the root is listed again.
        }
    }

    // The inode number of the entry at `path`: its serial number, or on a
    // disc that records them, a number no serial number has (serial numbers
    // are 32-bit) made from the path; 0 where libfuse numbers the nodes.
    uint64_t inode(const Entry &e, const DiscPath &path) const
    {
        if (!serials_)
            return 0;
        if (e.serial != 0)
            return e.serial;
        return (uint64_t(1) << 63) | (std::hash<std::string>{}(formatDiscPath(path)) & 0xFFFFFFFFu) |
               (uint64_t(path.size() & 0x7FFFFFFF) << 32);
    }
    bool serials() const { return serials_; }

    // Held around every library call of the ISO 9660 side; UDF volumes lock
    // themselves through the host lock callbacks.
    std::unique_lock<std::mutex> libraryLock()
    {
        return iso_ ? std::unique_lock<std::mutex>(library_) : std::unique_lock<std::mutex>();
    }

    // The directory at `path`, read once per mount; what it passes over is
    // reported when it is first read, by the thread that keeps it.
    std::shared_ptr<const Directory> directory(const DiscPath &path)
    {
        const std::string key = formatDiscPath(path);
        {
            std::lock_guard<std::mutex> guard(cacheLock_);
            const auto it = directories_.find(key);
            if (it != directories_.end())
                return it->second;
        }
        Listing listing;
        {
            std::unique_lock<std::mutex> library = libraryLock();
            listing = volume_->list(path);
        }
        auto dir = std::make_shared<Directory>();
        std::vector<std::pair<std::string, const char *>> skipped;
        std::set<std::string> given;
        for (Entry &e : listing.entries) {
            const char *why = !reachable(e.name)            ? kUnusableNameSkipped
                              : !claimName(given, e.name) ? kSameNameSkipped
                                                          : nullptr;
            if (why) {
                DiscPath child = path;
                child.push_back(e.name);
                skipped.emplace_back(formatDiscPath(child), why);
                continue;
            }
            dir->byName.emplace(e.name, dir->entries.size());
            dir->entries.push_back(std::move(e));
        }
        std::lock_guard<std::mutex> guard(cacheLock_);
        const auto kept = directories_.emplace(key, std::move(dir));
        if (kept.second) {
            reportListingErrors(path, listing);
            for (const auto &[where, why] : skipped)
                warnAbout(where, why);
        }
        return kept.first->second;
    }

    // The entry at `path`, or a negative errno.
    int find(const DiscPath &path, Entry &entry)
    {
        if (path.empty()) {
            entry = root_;
            return 0;
        }
        const DiscPath parent(path.begin(), path.end() - 1);
        Entry holder;
        if (find(parent, holder) != 0 || !holder.directory)
            return -ENOENT;
        const std::shared_ptr<const Directory> dir = directory(parent);
        const auto it = dir->byName.find(path.back());
        if (it == dir->byName.end())
            return -ENOENT;
        entry = dir->entries[it->second];
        return 0;
    }

    Volume &volume() { return *volume_; }
    const Capacity &capacity() const { return capacity_; }

private:
    std::unique_ptr<Volume> volume_;
    bool iso_;
    Entry root_;
    bool serials_ = false;
    Capacity capacity_;
    std::mutex library_;
    std::mutex cacheLock_;
    std::map<std::string, std::shared_ptr<const Directory>> directories_;
};

Served &served() { return *static_cast<Served *>(fuse_get_context()->private_data); }

DiscPath splitPath(const char *path)
{
    DiscPath parts;
    std::string part;
    for (const char *p = path; *p; ++p) {
        if (*p == '/') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// A date for this file's 32-bit time_t (see the top), or the modification
// date where it is not recorded.
struct timespec statTime(const Timestamp &t, const Timestamp &otherwise)
{
    struct timespec ts = {};
    const Timestamp &use = t.valid ? t : otherwise;
    if (use.valid) {
        int64_t s = use.seconds;
        if (sizeof(time_t) < 8)
            s = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, s));
        ts.tv_sec = time_t(s);
    }
    return ts;
}

// The entry's attributes: its file type and permission bits (07777), the
// link count and serial number when recorded (else what a file system that
// keeps none shows), its device numbers, owner, 64-bit size and dates.
// `inode` is 0 when libfuse numbers the nodes itself.
void fillStat(const Entry &e, struct stat *st, uint64_t inode = 0)
{
    std::memset(st, 0, sizeof *st);
    st->st_mode = kindFacts(e).type | (e.mode & 07777);
    st->st_nlink = nlink_t(e.links != 0 ? e.links : e.directory ? 2 : 1);
    st->st_ino = ino_t(inode);
    st->st_uid = e.uid;
    st->st_gid = e.gid;
    if (isDevice(e))
        st->st_rdev = makedev(e.deviceMajor, e.deviceMinor);
    st->st_size = off_t(shownSize(e));
    st->st_blocks = blkcnt_t((uint64_t(st->st_size) + 511) / 512);
    st->st_blksize = 2048;
    st->st_mtim = statTime(e.modified, e.modified);
    st->st_atim = statTime(e.accessed, e.modified);
    st->st_ctim = statTime(e.changed, e.modified);
}

int opGetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    try {
        Entry e;
        const DiscPath p = splitPath(path);
        const int r = served().find(p, e);
        if (r == 0)
            fillStat(e, st, served().inode(e, p));
        return r;
    } catch (const DiscError &e) {
        return -errnoFor(e);
    } catch (const std::exception &) {
        return -EIO;
    }
}

int opReaddir(const char *path, void *buffer, fuse_fill_dir_t filler, off_t, struct fuse_file_info *,
              enum fuse_readdir_flags)
{
    try {
        const DiscPath dir = splitPath(path);
        Entry self;
        if (const int r = served().find(dir, self))
            return r;
        if (!self.directory)
            return -ENOTDIR;
        filler(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
        filler(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
        DiscPath child = dir;
        child.emplace_back();
        for (const Entry &e : served().directory(dir)->entries) {
            struct stat st;
            child.back() = e.name;
            fillStat(e, &st, served().inode(e, child));
            if (filler(buffer, e.name.c_str(), &st, 0, fuse_fill_dir_flags(0)) != 0)
                break;
        }
        return 0;
    } catch (const DiscError &e) {
        return -errnoFor(e);
    } catch (const std::exception &) {
        return -EIO;
    }
}

// A symbolic link's target as recorded (the kernel follows it as it
// follows any link: an absolute target leads outside the mount).
int opReadlink(const char *path, char *buffer, size_t size)
{
    try {
        Entry e;
        if (const int r = served().find(splitPath(path), e))
            return r;
        if (!isSymlink(e) || size == 0)
            return -EINVAL;
        const size_t n = std::min(size - 1, e.linkTarget.size());
        std::memcpy(buffer, e.linkTarget.data(), n);
        buffer[n] = '\0';
        return 0;
    } catch (const DiscError &e) {
        return -errnoFor(e);
    } catch (const std::exception &) {
        return -EIO;
    }
}

int opOpen(const char *path, struct fuse_file_info *fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    try {
        const DiscPath p = splitPath(path);
        Entry e;
        if (const int r = served().find(p, e))
            return r;
        if (e.directory)
            return -EISDIR;
        auto open = std::make_unique<OpenFile>();
        {
            std::unique_lock<std::mutex> library = served().libraryLock();
            open->file = served().volume().open(p);
        }
        fi->fh = uint64_t(reinterpret_cast<uintptr_t>(open.release()));
        fi->keep_cache = 1;
        return 0;
    } catch (const DiscError &e) {
        return -errnoFor(e);
    } catch (const std::exception &) {
        return -EIO;
    }
}

int opRead(const char *, char *buffer, size_t size, off_t offset, struct fuse_file_info *fi)
{
    auto *open = reinterpret_cast<OpenFile *>(uintptr_t(fi->fh));
    if (offset < 0)
        return -EINVAL;
    try {
        std::lock_guard<std::mutex> guard(open->lock);
        std::unique_lock<std::mutex> library = served().libraryLock();
        if (uint64_t(offset) != open->position) {
            open->file->seek(uint64_t(offset));
            open->position = uint64_t(offset);
        }
        size_t done = 0;
        while (done < size) {
            const size_t n = open->file->read(reinterpret_cast<uint8_t *>(buffer) + done, size - done);
            if (n == 0)
                break;
            done += n;
        }
        open->position += done;
        return int(done);
    } catch (const DiscError &e) {
        // The position is unknown after a failed read.
        open->position = UINT64_MAX;
        return -errnoFor(e);
    } catch (const std::exception &) {
        open->position = UINT64_MAX;
        return -EIO;
    }
}

int opRelease(const char *, struct fuse_file_info *fi)
{
    auto *open = reinterpret_cast<OpenFile *>(uintptr_t(fi->fh));
    std::unique_lock<std::mutex> library = served().libraryLock();
    delete open;
    return 0;
}

// The volume's size, all of it in use; the entry count is not known
// without reading every directory.
int opStatfs(const char *, struct statvfs *st)
{
    std::memset(st, 0, sizeof *st);
    const Capacity &c = served().capacity();
    st->f_bsize = st->f_frsize = c.blockSize;
    st->f_blocks = fsblkcnt_t(c.blocks);
    st->f_namemax = 255;
    st->f_flag = ST_RDONLY;
    return 0;
}

void *opInit(struct fuse_conn_info *, struct fuse_config *config)
{
    // The disc never changes under the mount.
    config->kernel_cache = 1;
    config->entry_timeout = config->attr_timeout = config->negative_timeout = 3600;
    config->use_ino = served().serials() ? 1 : 0;
    return fuse_get_context()->private_data;
}

// Host lock callbacks for a UDF volume: one std::mutex per lock handle.
unsigned long createLock() { return reinterpret_cast<uintptr_t>(new std::mutex); }
void destroyLock(unsigned long lock) { delete reinterpret_cast<std::mutex *>(uintptr_t(lock)); }
void takeLock(unsigned long lock) { reinterpret_cast<std::mutex *>(uintptr_t(lock))->lock(); }
void giveLock(unsigned long lock) { reinterpret_cast<std::mutex *>(uintptr_t(lock))->unlock(); }

// A field of /proc/self/mountinfo, where the kernel writes a space, a tab,
// a newline and a backslash as \ooo.
std::string unescapeMountField(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += char(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Whether a discfs mount is the one at `point` (an absolute path without
// links): the last mount listed there is the one a path reaches.
bool discfsMountAt(const std::string &point)
{
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    bool discfs = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, where, field;
        if (!(fields >> id >> parent >> device >> root >> where) || unescapeMountField(where) != point)
            continue;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        discfs = type == "fuse.discfs" || unescapeMountField(source).rfind("discfs:", 0) == 0;
    }
    return discfs;
}

// libfuse reads -o as options separated by commas, a backslash taking the
// next character (or three octal digits) as it is.
std::string escapeOptionValue(const std::string &value)
{
    std::string out;
    for (char c : value) {
        if (c == ',' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Keeps the serving process's stderr where the command's was, when that is
// a terminal or a file: a pipe or a socket would keep its reader waiting
// until the unmount.
int keptStderr()
{
    struct stat st;
    if (::fstat(STDERR_FILENO, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return -1;
    return ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

} // namespace

std::string mountPointProblem(const std::string &directory)
{
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0)
        return errno == ENOTCONN ? "a mount whose serving process has ended is still there (fusermount3 -u unmounts it)"
                                 : std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "not a directory (a mount point is a directory)";
    char *resolved = ::realpath(directory.c_str(), nullptr);
    if (!resolved)
        return std::strerror(errno);
    const bool taken = discfsMountAt(resolved);
    std::free(resolved);
    if (taken)
        return "a discfs mount is already there (fusermount3 -u unmounts it)";
    return {};
}

int runMount(std::unique_ptr<Volume> volume, const MountRequest &request)
{
    if (auto *udf = dynamic_cast<UdfVolume *>(volume.get())) {
        tagCDFS_UDF_THREADS_CALLBACK_TABLE locks = {createLock, destroyLock, takeLock, giveLock};
        udf->setThreadSafe(locks);
    }
    Served state(std::move(volume), request.device);

    struct fuse_operations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.getattr = opGetattr;
    ops.readdir = opReaddir;
    ops.readlink = opReadlink;
    ops.open = opOpen;
    ops.read = opRead;
    ops.release = opRelease;
    ops.statfs = opStatfs;
    ops.init = opInit;

    // df and /proc/mounts name the mount discfs:IMAGE.
    std::error_code ignored;
    const std::string image = std::filesystem::absolute(request.image, ignored).lexically_normal().string();
    std::vector<std::string> args = {"discfs", "-o",
                                     "ro,nosuid,nodev,default_permissions,subtype=discfs,fsname=" +
                                         escapeOptionValue("discfs:" + (image.empty() ? request.image : image))};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    struct fuse_args fargs = FUSE_ARGS_INIT(int(argv.size()), argv.data());
    struct fuse *fuse = fuse_new(&fargs, &ops, sizeof ops, &state);
    fuse_opt_free_args(&fargs); // what libfuse added to them while parsing
    if (!fuse)
        return 1; // libfuse said why
    struct Teardown {
        struct fuse *f;
        bool mounted = false;
        ~Teardown()
        {
            if (mounted)
                fuse_unmount(f);
            fuse_destroy(f);
        }
    } teardown{fuse};
    if (fuse_mount(fuse, request.directory.c_str()) != 0)
        return 1;
    teardown.mounted = true;

    const int keep = request.foreground ? -1 : keptStderr();
    if (fuse_daemonize(request.foreground ? 1 : 0) != 0)
        return 1;
    if (keep >= 0) {
        ::dup2(keep, STDERR_FILENO);
        ::close(keep);
    }
    struct fuse_session *session = fuse_get_session(fuse);
    if (fuse_set_signal_handlers(session) != 0)
        return 1;
    // Enough threads for several readers at once; each one past the idle
    // ones is started when a request waits and ends when it is served.
    struct fuse_loop_config *loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, 10);
    // 0 once unmounted, the signal's number when one ended the loop (the
    // mount is then removed below), negative on a failure.
    const int result = fuse_loop_mt(fuse, loop);
    fuse_loop_cfg_destroy(loop);
    fuse_remove_signal_handlers(session);
    return result < 0 ? 1 : 0;
}

} // namespace dtool
