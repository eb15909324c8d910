// FUSE 3 high-level operations over a Volume: attributes and listings from
// the disc's own entries (listings kept once read, as the disc never
// changes), file reads through the library at the offsets asked for.
//
// This system's libfuse3 is built with a 32-bit time_t, so this file sees
// struct stat as the library does; dates after 2038 are shown as the last
// date a 32-bit time_t holds.
#undef _TIME_BITS
#define FUSE_USE_VERSION 35
#include "fuse_mount.h"

#include <fuse.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <discfs/host.h>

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

class Served {
public:
    explicit Served(std::unique_ptr<Volume> volume)
        : volume_(std::move(volume)), iso_(dynamic_cast<UdfVolume *>(volume_.get()) == nullptr)
    {
        std::unique_lock<std::mutex> library = libraryLock();
        root_ = volume_->stat({});
        // A volume that records no attributes for its root still shows it
        // as a directory everybody may enter.
        if ((root_.mode & 0777) == 0)
            root_.mode = 0555;
    }

    // Held around every library call of the ISO 9660 side; UDF volumes lock
    // themselves through the host lock callbacks.
    std::unique_lock<std::mutex> libraryLock()
    {
        return iso_ ? std::unique_lock<std::mutex>(library_) : std::unique_lock<std::mutex>();
    }

    std::shared_ptr<const Listing> listing(const DiscPath &path)
    {
        const std::string key = formatDiscPath(path);
        {
            std::lock_guard<std::mutex> guard(cacheLock_);
            const auto it = listings_.find(key);
            if (it != listings_.end())
                return it->second;
        }
        std::shared_ptr<const Listing> listing;
        {
            std::unique_lock<std::mutex> library = libraryLock();
            listing = std::make_shared<const Listing>(volume_->list(path));
        }
        std::lock_guard<std::mutex> guard(cacheLock_);
        return listings_.emplace(key, listing).first->second;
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
        for (const Entry &e : listing(parent)->entries) {
            if (reachable(e.name) && e.name == path.back()) {
                entry = e;
                return 0;
            }
        }
        return -ENOENT;
    }

    Volume &volume() { return *volume_; }

private:
    std::unique_ptr<Volume> volume_;
    bool iso_;
    Entry root_;
    std::mutex library_;
    std::mutex cacheLock_;
    std::map<std::string, std::shared_ptr<const Listing>> listings_;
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

void fillStat(const Entry &e, struct stat *st)
{
    std::memset(st, 0, sizeof *st);
    st->st_mode = (e.directory ? S_IFDIR : S_IFREG) | (e.mode & 0777);
    st->st_nlink = e.directory ? 2 : 1;
    st->st_uid = e.uid;
    st->st_gid = e.gid;
    st->st_size = off_t(e.size);
    st->st_blocks = blkcnt_t((e.size + 511) / 512);
    st->st_blksize = 2048;
    if (e.modified.valid) {
        int64_t s = e.modified.seconds;
        if (sizeof(time_t) < 8)
            s = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, s));
        st->st_mtim.tv_sec = time_t(s);
        st->st_atim = st->st_ctim = st->st_mtim;
    }
}

int opGetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    try {
        Entry e;
        const int r = served().find(splitPath(path), e);
        if (r == 0)
            fillStat(e, st);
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
        for (const Entry &e : served().listing(dir)->entries) {
            if (!reachable(e.name))
                continue;
            struct stat st;
            fillStat(e, &st);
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

int opStatfs(const char *, struct statvfs *st)
{
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 2048;
    st->f_namemax = 255;
    st->f_flag = ST_RDONLY;
    return 0;
}

void *opInit(struct fuse_conn_info *, struct fuse_config *config)
{
    // The disc never changes under the mount.
    config->kernel_cache = 1;
    config->entry_timeout = config->attr_timeout = config->negative_timeout = 3600;
    return fuse_get_context()->private_data;
}

// Host lock callbacks for a UDF volume: one std::mutex per lock handle.
unsigned long createLock() { return reinterpret_cast<uintptr_t>(new std::mutex); }
void destroyLock(unsigned long lock) { delete reinterpret_cast<std::mutex *>(uintptr_t(lock)); }
void takeLock(unsigned long lock) { reinterpret_cast<std::mutex *>(uintptr_t(lock))->lock(); }
void giveLock(unsigned long lock) { reinterpret_cast<std::mutex *>(uintptr_t(lock))->unlock(); }

} // namespace

int runMount(std::unique_ptr<Volume> volume, const std::string &directory, bool foreground)
{
    if (auto *udf = dynamic_cast<UdfVolume *>(volume.get())) {
        tagCDFS_UDF_THREADS_CALLBACK_TABLE locks = {createLock, destroyLock, takeLock, giveLock};
        udf->setThreadSafe(locks);
    }
    Served state(std::move(volume));

    struct fuse_operations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.getattr = opGetattr;
    ops.readdir = opReaddir;
    ops.open = opOpen;
    ops.read = opRead;
    ops.release = opRelease;
    ops.statfs = opStatfs;
    ops.init = opInit;

    // The mount point is handed to libfuse's own parser: a leading '-'
    // would read as an option.
    const std::string point = !directory.empty() && directory[0] == '-' ? "./" + directory : directory;
    std::vector<std::string> args = {"discfs", "-o", "ro,default_permissions,fsname=discfs,subtype=discfs"};
    if (foreground)
        args.push_back("-f");
    args.push_back(point);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return fuse_main(int(args.size()), argv.data(), &ops, &state) == 0 ? 0 : 1;
}

} // namespace dtool
