// extract: copies a file or a tree from the disc under a destination
// directory. Names from the disc are untrusted: each becomes one safe path
// component (safeComponent), every file and directory is created relative to
// its parent's descriptor without following symbolic links, and an existing
// entry is replaced rather than written through, so nothing is ever written
// outside the destination.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "progress.h"
#include "text.h"
#include "tree.h"

namespace dtool {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string &what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void setTimes(int fd, const Timestamp &t)
{
    if (!t.valid)
        return;
    struct timespec times[2];
    times[0].tv_sec = time_t(t.seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::futimens(fd, times);
}

class Extractor {
public:
    Extractor(Volume &volume, uint64_t total) : volume_(volume), progress_(total)
    {
    }

    // Tree read beforehand: directory path -> its entries.
    std::map<DiscPath, std::vector<Entry>> tree;
    int status = 0;

    void extractDirectory(int dirFd, const DiscPath &dir)
    {
        const auto found = tree.find(dir);
        if (found == tree.end())
            return; // not read (already reported)
        std::set<std::string> used;
        for (const Entry &e : found->second) {
            DiscPath path = dir;
            path.push_back(e.name);
            const auto name = outputName(path, used);
            if (!name)
                continue;
            if (e.directory)
                extractSubdirectory(dirFd, *name, path, e);
            else
                extractFile(dirFd, *name, path, e);
        }
    }

    void extractFile(int dirFd, const std::string &name, const DiscPath &path, const Entry &e)
    {
        std::unique_ptr<File> file;
        try {
            file = volume_.open(path);
        } catch (const DiscError &err) {
            report(path, err);
            return;
        }
        // A file, link or anything else already there is replaced, never
        // opened: a link planted there must not redirect the data.
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            warn(path, "cannot replace what the destination holds under this name, skipped");
            return;
        }
        Fd out(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.get() < 0)
            fail("cannot create " + shown(path));
        try {
            for (;;) {
                const size_t n = file->read(buffer_.data(), buffer_.size());
                if (n == 0)
                    break;
                writeAll(out.get(), n, path);
                progress_.advance(n);
            }
        } catch (const DiscError &err) {
            report(path, err);
            ::unlinkat(dirFd, name.c_str(), 0);
            return;
        }
        setTimes(out.get(), e.modified);
    }

    void extractSubdirectory(int dirFd, const std::string &name, const DiscPath &path, const Entry &e)
    {
        if (::mkdirat(dirFd, name.c_str(), 0777) != 0 && errno != EEXIST)
            fail("cannot create " + shown(path));
        Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            warn(path, "the destination holds a link or a file under this name, skipped");
            return;
        }
        if (sub.get() < 0)
            fail("cannot enter " + shown(path));
        extractDirectory(sub.get(), path);
        setTimes(sub.get(), e.modified);
    }

    // The output name of an entry, or nullopt (reported) when the name
    // cannot be one or was already used in this directory.
    std::optional<std::string> outputName(const DiscPath &path, std::set<std::string> &used)
    {
        const auto name = safeComponent(path.back());
        if (!name) {
            warn(path, "name cannot be used as a file name, skipped");
            return std::nullopt;
        }
        if (!used.insert(*name).second) {
            warn(path, "another entry of this directory has the same name, skipped");
            return std::nullopt;
        }
        return name;
    }

private:
    std::string shown(const DiscPath &path) const
    {
        return escapeForTerminal(formatDiscPath(path), localeIsUtf8());
    }

    void warn(const DiscPath &path, const char *what)
    {
        progress_.clear();
        warnAbout(formatDiscPath(path), what);
        status = 1;
    }

    void report(const DiscPath &path, const DiscError &err)
    {
        progress_.clear();
        reportDiscError(formatDiscPath(path), err);
        status = 1;
    }

    void writeAll(int fd, size_t n, const DiscPath &path)
    {
        const uint8_t *p = buffer_.data();
        while (n) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                fail("cannot write " + shown(path));
            p += w, n -= size_t(w);
        }
    }

    Volume &volume_;
    Progress progress_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 << 20);
};

} // namespace

int runExtract(Volume &volume, const DiscPath &path, const std::string &destination)
{
    const Entry top = volume.stat(path);
    std::map<DiscPath, std::vector<Entry>> tree;
    uint64_t total = 0;
    int status = 0;
    if (top.directory) {
        status = walkTree(volume, path, [&](const DiscPath &dir, const std::vector<Entry> &entries) {
            for (const Entry &e : entries)
                total += e.directory ? 0 : e.size;
            tree[dir] = entries;
        });
    } else {
        total = top.size;
    }

    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec)
        throw std::system_error(ec, "cannot create " + destination);
    Fd dest(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dest.get() < 0)
        fail("cannot open " + destination);

    Extractor x(volume, total);
    x.tree = std::move(tree);
    if (top.directory) {
        x.extractDirectory(dest.get(), path);
    } else {
        std::set<std::string> used;
        if (const auto name = x.outputName(path, used))
            x.extractFile(dest.get(), *name, path, top);
    }
    return status | x.status;
}

} // namespace dtool
