// extract: copies a file or a tree from the disc under a destination
// directory. Names from the disc are untrusted: each becomes one safe path
// component (safeComponent), every file and directory is created relative to
// its parent's descriptor without following symbolic links, and an existing
// entry is replaced rather than written through, so nothing is ever written
// outside the destination.
//
// The work runs in three steps, so that the drive sees few, large,
// forward-moving reads: the directory tree is read and the output
// directories made; the volume tells where each file lies (locate); then the
// file data is read in disc order, runs of adjacent files in large requests,
// while writer threads create and write the files. The reading stays on this
// thread: the library is called from one thread only.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "names.h"
#include "progress.h"
#include "text.h"
#include "tree.h"

namespace dtool {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1, bool owned = true) : fd_(fd), owned_(owned) {}
    ~Fd()
    {
        if (fd_ >= 0 && owned_)
            ::close(fd_);
    }
    Fd(Fd &&other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
    bool owned_;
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

// One read request of the data step; runs of files longer than this are
// read in several.
constexpr size_t kChunkBytes = 512 << 10;
// Output directories whose descriptors stay open; deeper or wider trees
// reopen the rest component by component when a file is written.
constexpr size_t kKeptDirectories = 256;

struct OutDir {
    size_t parent = 0;
    std::string name; // the output name in the parent (empty for the destination)
    DiscPath path;    // on the disc
    Timestamp modified;
    int fd = -1;      // kept open, or -1
};

// Kept small: a disc may hold hundreds of thousands of files.
struct OutFile {
    size_t dir;
    std::string name;     // output name
    std::string discName; // the name on the disc
    uint64_t size;
    Timestamp modified;
    Placement where = {};
    bool failed = false;
};

struct Chunk;

// A part of one file's data, in the order the file is written.
struct Piece {
    size_t file = 0;
    uint64_t at = 0; // offset in the file
    const uint8_t *data = nullptr;
    size_t length = 0;
    std::shared_ptr<const Chunk> keep;
    bool first = false; // create the file
    bool last = false;  // set its times and close it
    bool abort = false; // a read failed: remove what was written
    int64_t source = -1; // copy the bytes from this offset of the image file (no data)
};

// The buffers of the data step, kChunkBytes each and reused, so that their
// pages stay mapped: at most `limit` are in flight, and the reader waits for
// the writers when all are.
class ChunkPool {
public:
    explicit ChunkPool(size_t limit) : limit_(limit) {}
    std::unique_ptr<uint8_t[]> acquire()
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return used_ < limit_; });
        ++used_;
        if (free_.empty())
            return std::unique_ptr<uint8_t[]>(new uint8_t[kChunkBytes]);
        std::unique_ptr<uint8_t[]> bytes = std::move(free_.back());
        free_.pop_back();
        return bytes;
    }
    void release(std::unique_ptr<uint8_t[]> bytes)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            --used_;
            free_.push_back(std::move(bytes));
        }
        cv_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<uint8_t[]>> free_;
    size_t used_ = 0;
    const size_t limit_;
};

// Bytes read in one request, shared by the pieces cut from them.
struct Chunk {
    Chunk(ChunkPool &pool, size_t length) : pool_(pool), bytes(pool.acquire()), size(length) {}
    ~Chunk() { pool_.release(std::move(bytes)); }
    Chunk(const Chunk &) = delete;
    Chunk &operator=(const Chunk &) = delete;
    ChunkPool &pool_;
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

class Extraction {
public:
    Extraction(Volume &volume, int destination, unsigned jobs, int imageFd)
        : volume_(volume), progress_(0), jobs_(std::max(1u, jobs)), pool_(jobs_ + 2), imageFd_(imageFd)
    {
        OutDir root;
        root.fd = destination;
        dirs_.push_back(root);
    }

    ~Extraction()
    {
        stopWriters();
        for (size_t i = 1; i < dirs_.size(); ++i)
            if (dirs_[i].fd >= 0)
                ::close(dirs_[i].fd);
    }

    int status = 0;

    // One directory as the walk reads it (parents before children): its
    // output subdirectories are made, and its files listed and located
    // while the directory's records and file entries are still in the
    // library's cache.
    void visitDirectory(const DiscPath &path, const std::vector<Entry> &entries)
    {
        size_t dir = 0;
        if (!topVisited_) {
            dirs_[0].path = path; // the top of the extraction
            topVisited_ = true;
        } else {
            const auto found = outDirs_.find(path);
            if (found == outDirs_.end())
                return; // not made (reported)
            dir = found->second;
            outDirs_.erase(found);
        }
        std::set<std::string> used;
        for (const Entry &e : entries) {
            DiscPath child = path;
            child.push_back(e.name);
            const auto name = outputName(child, used);
            if (!name)
                continue;
            if (e.directory) {
                if (const std::optional<size_t> sub = makeDirectory(dir, *name, child, e))
                    outDirs_.emplace(std::move(child), *sub);
            } else {
                addFile(OutFile{dir, *name, e.name, e.size, e.modified});
            }
        }
    }

    void planFile(const DiscPath &path, const Entry &e)
    {
        dirs_[0].path.assign(path.begin(), path.end() - 1);
        std::set<std::string> used;
        if (const auto name = outputName(path, used))
            addFile(OutFile{0, *name, path.back(), e.size, e.modified});
    }

    void run()
    {
        startWriters();
        progress_.setTotal(total_);
        volume_.beginBulk();
        std::stable_sort(direct_.begin(), direct_.end(),
                         [&](size_t a, size_t b) { return files_[a].where.offset < files_[b].where.offset; });
        readDirect(direct_);
        for (size_t i : other_) {
            if (writeFailed())
                break;
            readThroughOpen(i);
        }
        stopWriters();
        for (const DiscPath &path : unreplaceable_)
            warn(path, "cannot replace what the destination holds under this name, skipped");
        for (const DiscPath &path : shortImage_)
            warn(path, "the image file ends inside this file's data, removed");
        rethrowWriteFailure();
        // Directory times last: creating entries in a directory changes its
        // modification time. Children before parents.
        for (size_t i = dirs_.size(); i-- > 1;) {
            const Fd fd = directoryFd(i);
            if (fd.get() >= 0)
                setTimes(fd.get(), dirs_[i].modified);
        }
    }

private:
    // ---- planning ----

    void addFile(OutFile f)
    {
        total_ += f.size;
        files_.push_back(std::move(f));
        const size_t i = files_.size() - 1;
        try {
            files_[i].where = volume_.locate(discPath(files_[i]));
        } catch (const DiscError &err) {
            report(discPath(files_[i]), err);
            files_[i].failed = true;
            return;
        }
        (files_[i].where.direct ? direct_ : other_).push_back(i);
    }

    std::optional<size_t> makeDirectory(size_t parent, const std::string &name, const DiscPath &path,
                                        const Entry &e)
    {
        const Fd parentFd = directoryFd(parent);
        if (::mkdirat(parentFd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            fail("cannot create " + shown(path));
        int fd = ::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            warn(path, "the destination holds a link or a file under this name, skipped");
            return std::nullopt;
        }
        if (fd < 0)
            fail("cannot enter " + shown(path));
        if (dirs_.size() >= kKeptDirectories) {
            ::close(fd);
            fd = -1;
        }
        OutDir d;
        d.parent = parent;
        d.name = name;
        d.path = path;
        d.modified = e.modified;
        d.fd = fd;
        dirs_.push_back(d);
        return dirs_.size() - 1;
    }

    // The descriptor of an output directory: the one kept open, or one opened
    // from the destination down, never following a link.
    Fd directoryFd(size_t i) const
    {
        if (dirs_[i].fd >= 0)
            return Fd(dirs_[i].fd, false);
        Fd parent = directoryFd(dirs_[i].parent);
        if (parent.get() < 0)
            return Fd();
        return Fd(::openat(parent.get(), dirs_[i].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    // The output name of an entry, or nullopt (reported) when the name
    // cannot be one or was already used in this directory.
    std::optional<std::string> outputName(const DiscPath &path, std::set<std::string> &used)
    {
        const auto name = safeComponent(path.back());
        if (!name) {
            warn(path, kUnusableNameSkipped);
            return std::nullopt;
        }
        if (!claimName(used, *name)) {
            warn(path, kSameNameSkipped);
            return std::nullopt;
        }
        return name;
    }

    // ---- reading ----

    std::shared_ptr<Chunk> newChunk(size_t bytes)
    {
        return std::make_shared<Chunk>(pool_, bytes);
    }

    static uint64_t roundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

    // Files whose data lie one after another (each starting in the sector
    // after the previous one ends) are read as one run, in requests of whole
    // sectors: one command each, however small the files.
    void readDirect(const std::vector<size_t> &sorted)
    {
        std::vector<size_t> order;
        for (size_t i : sorted) {
            if (files_[i].where.size == 0)
                finishEmpty(i); // an empty file has no data, wherever it points
            else
                order.push_back(i);
        }
        if (imageFd_ >= 0) {
            copyDirect(order);
            return;
        }
        const uint64_t S = volume_.sectorSize();
        size_t i = 0;
        while (i < order.size() && !writeFailed()) {
            const uint64_t start = files_[order[i]].where.offset;
            uint64_t end = start + files_[order[i]].where.size;
            size_t j = i + 1;
            for (; j < order.size(); ++j) {
                const Placement &w = files_[order[j]].where;
                if (w.offset > roundUp(end, S))
                    break;
                end = std::max(end, w.offset + w.size);
            }
            readRun(order, i, j, start, end);
            i = j;
        }
    }

    void readRun(const std::vector<size_t> &order, size_t from, size_t to, uint64_t start, uint64_t end)
    {
        const uint64_t S = volume_.sectorSize();
        const uint64_t runEnd = start + roundUp(end - start, S);
        size_t active = from; // files before it end before the chunk
        for (uint64_t pos = start; pos < runEnd && !writeFailed();) {
            const uint64_t chunkEnd = std::min<uint64_t>(runEnd, pos + kChunkBytes);
            const size_t length = size_t(chunkEnd - pos);
            std::shared_ptr<Chunk> chunk = newChunk(length);
            bool ok = true;
            try {
                volume_.readRange(pos, length, chunk->bytes.get());
            } catch (const DiscError &) {
                ok = false;
            }
            while (active < to && files_[order[active]].where.offset + files_[order[active]].where.size <= pos)
                ++active;
            for (size_t k = active; k < to; ++k) {
                const size_t index = order[k];
                OutFile &f = files_[index];
                const uint64_t fileEnd = f.where.offset + f.where.size;
                if (f.where.offset >= chunkEnd)
                    break;
                if (fileEnd <= pos || f.failed)
                    continue;
                const uint64_t begin = std::max(pos, f.where.offset);
                Piece p;
                p.file = index;
                p.at = begin - f.where.offset;
                p.length = size_t(std::min(fileEnd, chunkEnd) - begin);
                p.first = p.at == 0;
                p.last = p.at + p.length == f.where.size;
                if (ok) {
                    p.data = chunk->bytes.get() + (begin - pos);
                    p.keep = chunk;
                } else {
                    // A sector of the run could not be read: each file's part
                    // is read again on its own, so that only the files that
                    // hold a bad sector are lost, not their neighbours.
                    std::shared_ptr<Chunk> own = newChunk(p.length);
                    try {
                        volume_.readRange(begin, p.length, own->bytes.get());
                    } catch (const DiscError &err) {
                        report(discPath(f), err);
                        abortFile(index, p.first);
                        continue;
                    }
                    p.data = own->bytes.get();
                    p.keep = std::move(own);
                }
                progress_.advance(p.length);
                post(std::move(p));
            }
            pos = chunkEnd;
        }
    }

    // --copy-range: the image file holds the medium byte for byte, so each
    // file's range is copied by the kernel from the image (copy_file_range,
    // or sendfile across file systems); the library reads only the metadata.
    void copyDirect(const std::vector<size_t> &order)
    {
        for (size_t index : order) {
            if (writeFailed())
                return;
            const OutFile &f = files_[index];
            Piece p;
            p.file = index;
            p.length = size_t(f.where.size);
            p.source = int64_t(f.where.offset);
            p.first = p.last = true;
            progress_.advance(p.length);
            post(std::move(p));
        }
    }

    // A file the volume cannot place: read through the library's file reads.
    void readThroughOpen(size_t index)
    {
        OutFile &f = files_[index];
        std::unique_ptr<File> file;
        try {
            file = volume_.open(discPath(f));
        } catch (const DiscError &err) {
            report(discPath(f), err);
            return;
        }
        uint64_t at = 0;
        uint64_t size = 0;
        try {
            size = file->size();
        } catch (const DiscError &) {
            size = f.size;
        }
        for (;;) {
            // Sized by what is left, so that small files hold little memory;
            // reading goes on until the library reports the end.
            const uint64_t left = size > at ? size - at : 0;
            std::shared_ptr<Chunk> chunk = newChunk(size_t(std::min<uint64_t>(kChunkBytes, std::max<uint64_t>(left, 2048))));
            size_t n = 0;
            try {
                n = file->read(chunk->bytes.get(), chunk->size);
            } catch (const DiscError &err) {
                report(discPath(f), err);
                abortFile(index, at == 0);
                return;
            }
            Piece p;
            p.file = index;
            p.at = at;
            p.data = chunk->bytes.get();
            p.length = n;
            p.keep = std::move(chunk);
            p.first = at == 0;
            p.last = n == 0;
            at += n;
            progress_.advance(n);
            post(std::move(p));
            if (n == 0)
                return;
        }
    }

    void finishEmpty(size_t index)
    {
        Piece p;
        p.file = index;
        p.first = p.last = true;
        post(std::move(p));
    }

    void abortFile(size_t index, bool nothingWritten)
    {
        files_[index].failed = true;
        if (nothingWritten)
            return;
        Piece p;
        p.file = index;
        p.abort = true;
        post(std::move(p));
    }

    // ---- writing ----

    struct Writer {
        std::thread thread;
        std::mutex m;
        std::condition_variable cv;
        std::deque<Piece> queue;
        bool done = false;
        std::map<size_t, int> open; // files being written
    };

    void startWriters()
    {
        if (jobs_ < 2)
            return;
        writers_.resize(jobs_);
        for (auto &w : writers_) {
            w = std::make_unique<Writer>();
            Writer *self = w.get();
            self->thread = std::thread([this, self] { serve(*self); });
        }
    }

    void stopWriters()
    {
        for (auto &w : writers_) {
            {
                std::lock_guard<std::mutex> lock(w->m);
                w->done = true;
            }
            w->cv.notify_one();
        }
        for (auto &w : writers_)
            if (w->thread.joinable())
                w->thread.join();
        writers_.clear();
    }

    // Every piece of one file goes to the same writer, in order.
    void post(Piece p)
    {
        if (writers_.empty()) {
            write(inline_, p);
            return;
        }
        Writer &w = *writers_[p.file % writers_.size()];
        {
            std::lock_guard<std::mutex> lock(w.m);
            w.queue.push_back(std::move(p));
        }
        w.cv.notify_one();
    }

    void serve(Writer &w)
    {
        for (;;) {
            Piece p;
            {
                std::unique_lock<std::mutex> lock(w.m);
                w.cv.wait(lock, [&] { return w.done || !w.queue.empty(); });
                if (w.queue.empty())
                    break;
                p = std::move(w.queue.front());
                w.queue.pop_front();
            }
            write(w, p);
        }
        for (const auto &[file, fd] : w.open)
            ::close(fd);
        w.open.clear();
    }

    void write(Writer &w, Piece &p)
    {
        const OutFile &f = files_[p.file];
        if (p.abort) {
            const auto it = w.open.find(p.file);
            if (it != w.open.end()) {
                ::close(it->second);
                w.open.erase(it);
            }
            const Fd dir = directoryFd(f.dir);
            ::unlinkat(dir.get(), f.name.c_str(), 0);
            return;
        }
        if (writeFailed())
            return;
        try {
            int fd = -1;
            if (p.first) {
                fd = create(f);
                if (fd < 0)
                    return;
                w.open[p.file] = fd;
            } else {
                const auto it = w.open.find(p.file);
                if (it == w.open.end())
                    return; // not created (reported)
                fd = it->second;
            }
            bool complete = true;
            if (p.source >= 0)
                complete = copyAll(fd, p, f);
            else
                writeAll(fd, p.data, p.length, p.at, f);
            if (!complete) {
                ::close(fd);
                w.open.erase(p.file);
                const Fd dir = directoryFd(f.dir);
                ::unlinkat(dir.get(), f.name.c_str(), 0);
                return;
            }
            if (p.last) {
                setTimes(fd, f.modified);
                ::close(fd);
                w.open.erase(p.file);
            }
        } catch (const std::system_error &e) {
            std::lock_guard<std::mutex> lock(failureMutex_);
            if (!failure_)
                failure_ = e;
            failed_ = true;
        }
        p.keep.reset();
    }

    // A file, link or anything else already there is replaced, never opened:
    // a link planted there must not redirect the data. Returns -1 (reported)
    // when the name cannot be replaced.
    int create(const OutFile &f)
    {
        const Fd dir = directoryFd(f.dir);
        if (dir.get() < 0)
            fail("cannot enter the directory of " + shown(discPath(f)));
        if (::unlinkat(dir.get(), f.name.c_str(), 0) != 0 && errno != ENOENT) {
            std::lock_guard<std::mutex> lock(failureMutex_);
            unreplaceable_.push_back(discPath(f)); // reported once the writers are done
            return -1;
        }
        const int fd = ::openat(dir.get(), f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            fail("cannot create " + shown(discPath(f)));
        return fd;
    }

    void writeAll(int fd, const uint8_t *p, size_t n, uint64_t at, const OutFile &f) const
    {
        while (n) {
            const ssize_t w = ::pwrite(fd, p, n, off_t(at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                fail("cannot write " + shown(discPath(f)));
            p += w, n -= size_t(w), at += uint64_t(w);
        }
    }

    // Copies the piece's bytes from the image; false (reported at the end)
    // when the image ends first.
    bool copyAll(int fd, const Piece &p, const OutFile &f)
    {
        loff_t from = loff_t(p.source), to = loff_t(p.at);
        size_t n = p.length;
        while (n) {
            ssize_t c = -1;
            if (!noCopyRange_) {
                c = ::copy_file_range(imageFd_, &from, fd, &to, n, 0);
                if (c < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                    noCopyRange_ = true;
                    continue;
                }
            } else {
                off_t in = off_t(from);
                if (::lseek(fd, off_t(to), SEEK_SET) < 0)
                    fail("cannot write " + shown(discPath(f)));
                c = ::sendfile(fd, imageFd_, &in, n);
                if (c > 0)
                    from = loff_t(in);
                if (c > 0)
                    to += c;
            }
            if (c < 0 && errno == EINTR)
                continue;
            if (c < 0)
                fail("cannot write " + shown(discPath(f)));
            if (c == 0) {
                std::lock_guard<std::mutex> lock(failureMutex_);
                shortImage_.push_back(discPath(f));
                return false;
            }
            n -= size_t(c);
        }
        return true;
    }

    bool writeFailed() const { return failed_; }

    void rethrowWriteFailure()
    {
        if (failure_)
            throw *failure_;
    }

    // ---- messages ----

    DiscPath discPath(const OutFile &f) const
    {
        DiscPath path = dirs_[f.dir].path;
        path.push_back(f.discName);
        return path;
    }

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

    Volume &volume_;
    Progress progress_;
    const unsigned jobs_;
    ChunkPool pool_;
    const int imageFd_; // --copy-range: the image file, else -1
    std::vector<OutDir> dirs_;
    std::vector<OutFile> files_;
    std::vector<size_t> direct_, other_; // files read as ranges, and through open
    std::map<DiscPath, size_t> outDirs_; // directories made, not yet visited
    bool topVisited_ = false;
    uint64_t total_ = 0;
    std::vector<std::unique_ptr<Writer>> writers_;
    Writer inline_; // the writer state when there are no threads
    std::mutex failureMutex_;
    std::optional<std::system_error> failure_;
    std::vector<DiscPath> unreplaceable_;
    std::vector<DiscPath> shortImage_;
    std::atomic<bool> noCopyRange_{false};
    std::atomic<bool> failed_{false};
};

} // namespace

// One writer per core this process may run on (taskset, cgroups), at most 4.
unsigned defaultJobs()
{
    cpu_set_t set;
    unsigned cores = std::thread::hardware_concurrency();
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cores = unsigned(CPU_COUNT(&set));
    return std::min(4u, std::max(1u, cores));
}

int runExtract(Volume &volume, const DiscPath &path, const std::string &destination, unsigned jobs,
               int copyFromImage)
{
    const Entry top = volume.stat(path);
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec)
        throw std::system_error(ec, "cannot create " + destination);
    Fd dest(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dest.get() < 0)
        fail("cannot open " + destination);

    Extraction x(volume, dest.get(), jobs ? jobs : defaultJobs(), copyFromImage);
    int status = 0;
    if (top.directory)
        status = walkTree(volume, path, [&](const DiscPath &dir, const std::vector<Entry> &entries) {
            x.visitDirectory(dir, entries);
        });
    else
        x.planFile(path, top);
    x.run();
    return status | x.status;
}

} // namespace dtool
