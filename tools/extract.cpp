// extract: copies files or trees from the disc under a destination
// directory. Names from the disc are untrusted: each becomes one safe path
// component (safeComponent), every file and directory is created relative to
// its parent's descriptor without following symbolic links, and an existing
// entry is replaced rather than written through, so nothing is ever written
// outside the destination.
//
// Nothing the user has is lost on the way: each file is written unnamed
// (O_TMPFILE), or where the file system cannot do that under a temporary
// name, in its own directory, and takes its name only when all its bytes are
// written, so an interruption, a full disk or a read error never leaves a
// partial file under a real name nor destroys the file it would have
// replaced; the image being read is never replaced; and with
// --keep-old-files no existing name is replaced at all.
//
// The work runs in three steps, so that the drive sees few, large,
// forward-moving reads: the directory tree is read and the output
// directories made, each directory's listing telling where its files lie
// (no file is looked up by name; a file named on the command line is located
// by its path); then the file data is read in disc order, runs of adjacent files in large requests,
// while writer threads create and write the files. The reading stays on this
// thread: the library is called from one thread only.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <discfs/host.h>

#include "commands.h"
#include "entry_kind.h"
#include "names.h"
#include "progress.h"
#include "text.h"
#include "tree.h"

namespace dtool {

namespace {

// One writer per core this process may run on (taskset, cgroups), at most 4.
unsigned defaultJobs()
{
    cpu_set_t set;
    unsigned cores = std::thread::hardware_concurrency();
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cores = unsigned(CPU_COUNT(&set));
    return std::min(4u, std::max(1u, cores));
}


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

// Both times of a file (access and modification) set to `t`.
void timesOf(const Timestamp &t, struct timespec (&times)[2])
{
    times[0].tv_sec = time_t(t.seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
}

void setTimes(int fd, const Timestamp &t)
{
    struct timespec times[2];
    timesOf(t, times);
    if (t.valid)
        ::futimens(fd, times);
}

// ---- signals ----

// The signal that interrupted the extraction, or 0. The handler only sets
// it; the reader and the writers look at it between requests, and the
// main thread cleans up.
std::atomic<int> interruptedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt(int signal) { interruptedBy.store(signal); }

// SIGINT, SIGTERM and SIGHUP stop the extraction (see Extraction::finish),
// and so does SIGPIPE (-v into a pipe that was closed); SIGXFSZ is ignored,
// so that a file-size limit (RLIMIT_FSIZE) fails the write with EFBIG
// instead of killing the process with the temporary file left behind. A
// signal the caller ignores stays ignored (nohup, a background job of a
// script). The previous dispositions come back at the end.
class SignalScope {
public:
    SignalScope()
    {
        interruptedBy.store(0);
        struct sigaction stop = {};
        stop.sa_handler = onInterrupt;
        stop.sa_flags = SA_RESTART; // reads and writes in progress complete
        sigemptyset(&stop.sa_mask);
        for (size_t i = 0; i < kCount; ++i) {
            ::sigaction(kStopping[i], nullptr, &saved_[i]);
            if (saved_[i].sa_handler != SIG_IGN)
                ::sigaction(kStopping[i], &stop, nullptr);
        }
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &saved_[kCount]);
    }
    ~SignalScope()
    {
        for (size_t i = 0; i < kCount; ++i)
            ::sigaction(kStopping[i], &saved_[i], nullptr);
        ::sigaction(SIGXFSZ, &saved_[kCount], nullptr);
    }
    SignalScope(const SignalScope &) = delete;
    SignalScope &operator=(const SignalScope &) = delete;

private:
    static constexpr size_t kCount = 4;
    static constexpr int kStopping[kCount] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction saved_[kCount + 1];
};

// Thrown out of the directory walk when the extraction stops.
struct Stopped {};

// Errors after which nothing further can be written to the destination.
bool endsTheExtraction(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS;
}

// At most this many files that could not be read are named; the rest are
// counted (a truncated image fails every file past its end).
constexpr unsigned kShownReadFailures = 10;

// One read request of the data step; runs of files longer than this are
// read in several. 128 sectors a command, and at most kChunksInFlight of them
// held at once, so that the buffers add little to the process's memory.
constexpr size_t kChunkBytes = 256 << 10;
constexpr unsigned kChunksInFlight = 4;
// Output directories whose descriptors stay open; deeper or wider trees
// reopen the rest component by component when a file is written.
constexpr size_t kKeptDirectories = 256;

// The permission bits an extracted file or directory gets: the recorded
// ones under the umask, with the owner's write bit (rwx for a directory) so
// that the user can always remove what was extracted; without recorded
// bits, those of a new file or directory. The set-user-ID, set-group-ID and
// sticky bits only for root (`privileged`), as tar restores them.
mode_t modeFor(const Entry &e, bool applyModes, mode_t umaskBits, bool privileged)
{
    if (!applyModes || !e.modeRecorded)
        return (e.directory ? 0777 : 0666) & ~umaskBits;
    return ((e.mode & (privileged ? 07777 : 0777)) & ~umaskBits) | (e.directory ? 0700 : 0200);
}

// The owner an extracted entry gets: the recorded one, when root restores
// owners (not --no-same-owner), as tar does.
struct Owner {
    bool set = false;
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// Whether an entry is data in a file: not a directory, link, device node,
// fifo or socket.
bool regularFile(const Entry &e) { return !e.directory && e.kind == EntryKind::File; }

// The times of the entry `name` itself (a link's, not its target's).
void setTimesAt(int dir, const std::string &name, const Timestamp &t)
{
    struct timespec times[2];
    timesOf(t, times);
    if (t.valid)
        ::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct OutDir {
    size_t parent = 0;
    std::string name; // the output name in the parent (empty for the destination)
    DiscPath path;    // on the disc
    Timestamp modified;
    mode_t mode = 0;
    bool setMode = false; // the disc records its permission bits
    Owner owner;
    bool top = false;     // the destination itself, for one PATH
    bool existed = false; // the destination held it already
    bool imageHere = true; // a name in it may be the image (same file system, or a drive)
    size_t same = 0;      // the first output directory at the same place
    int fd = -1;          // kept open, or -1
};

// Kept small: a disc may hold hundreds of thousands of files.
struct OutFile {
    size_t dir;
    std::string name;     // output name (and the name on the disc, unless Extraction::discNames_ says)
    uint64_t size;
    Timestamp modified;
    mode_t mode;
    Placement where = {};
    bool failed = false;
    Owner owner = {};
    // Hard links (names of one file, by its serial number): the first name
    // is written (`shared`), the others are linked to it once the data is
    // written (`linkTo`: the first name's file).
    bool shared = false;
    size_t linkTo = kNotLinked;
    static constexpr size_t kNotLinked = SIZE_MAX;
};

// An entry that holds no data: a symbolic link, a device node, a fifo or a
// socket, made once every file is written (a link last, so that nothing is
// ever written through a link the disc made).
struct OutNode {
    size_t dir;
    std::string name;     // output name
    std::string discName; // name on the disc
    EntryKind kind;
    std::string target = {}; // a link's, as recorded
    uint32_t major = 0, minor = 0;
    mode_t mode = 0;
    Owner owner = {};
    Timestamp modified = {};
    bool failed = false; // skipped (reported)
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
    bool last = false;  // set its times and put it in place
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

// What the destination holds under a name, and whether it is the image.
struct Existing {
    bool exists = false;
    bool directory = false;
    bool image = false;
};

class Extraction {
public:
    Extraction(Volume &volume, int destination, const std::string &destinationName, const ExtractOptions &options)
        : volume_(volume), options_(options), progress_(0, !options.quiet && !options.verbose),
          jobs_(std::max(1u, options.jobs ? options.jobs : defaultJobs())), pool_(std::min(jobs_ + 2, kChunksInFlight)),
          destination_(destination), destinationName_(destinationName)
    {
        umask_ = ::umask(0);
        ::umask(umask_);
        privileged_ = ::geteuid() == 0;
        owners_ = privileged_ && options.sameOwner;
        struct stat st;
        if (!options.image.empty() && ::stat(options.image.c_str(), &st) == 0)
            image_ = st;
        stdoutTerminal_ = ::isatty(STDOUT_FILENO) == 1;
        unnamed_ = descriptorsHaveNames(destination);
        destinationMayHoldImage_ = mayHoldImage(destination);
    }

    ~Extraction()
    {
        stopWriters();
        for (const OutDir &d : dirs_)
            if (d.fd >= 0 && !d.top)
                ::close(d.fd);
    }

    int status = 0;

    bool stopping() const { return interruptedBy.load() != 0 || fatal_; }

    // The output directory that the walk of the tree at `path` fills: the
    // destination itself.
    void beginTree(const DiscPath &path)
    {
        outDirs_[path] = addTop(path);
    }

    // One directory as the walk reads it (parents before children): its
    // output subdirectories are made, and its files listed with the places
    // the listing gives them.
    void visitDirectory(const DiscPath &path, const Listing &listing)
    {
        const std::vector<Entry> &entries = listing.entries;
        const bool placed = listing.places.size() == entries.size();
        if (stopping())
            throw Stopped();
        const auto found = outDirs_.find(path);
        if (found == outDirs_.end())
            return; // not made (reported)
        const size_t dir = found->second;
        outDirs_.erase(found);
        std::set<std::string> used;
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry &e = entries[i];
            DiscPath child = path;
            child.push_back(e.name);
            const auto name = outputName(dir, child, used);
            if (!name)
                continue;
            if (e.directory) {
                if (const std::optional<size_t> sub = makeDirectory(dir, *name, child, e))
                    outDirs_.emplace(std::move(child), *sub);
                if (stopping())
                    throw Stopped();
            } else {
                planEntry(dir, *name, e.name, e, placed ? &listing.places[i] : nullptr);
            }
        }
    }

    void planFile(const DiscPath &path, const Entry &e)
    {
        // Files of one directory given one by one (or matched by a pattern)
        // share its top.
        const DiscPath parent(path.begin(), path.end() - 1);
        const auto top = fileTops_.find(parent);
        const size_t dir = top != fileTops_.end() ? top->second : fileTops_.emplace(parent, addTop(parent)).first->second;
        std::set<std::string> used;
        if (const auto name = outputName(dir, path, used))
            planEntry(dir, *name, path.back(), e, nullptr);
    }

    void run()
    {
        if (tops_ > 1 || !fileTops_.empty())
            skipSameNames();
        startWriters();
        {
            std::lock_guard<std::mutex> lock(outMutex_);
            progress_.setTotal(total_);
        }
        volume_.beginBulk();
        // The listings of the walk are gone: their pages go back to the
        // system before the data's buffers are filled.
        ::malloc_trim(0);
        std::stable_sort(direct_.begin(), direct_.end(),
                         [&](size_t a, size_t b) { return files_[a].where.offset < files_[b].where.offset; });
        readDirect(direct_);
        for (size_t i : other_) {
            if (stopping())
                break;
            readThroughOpen(i);
        }
    }

    // After run() or a stop: the writers are stopped, every temporary file
    // still there is removed, the directories get their dates and modes,
    // and the counts are reported. Returns the exit status.
    int finish(int walkStatus)
    {
        stopWriters();
        removeTemporaries(inline_);
        for (auto &w : finishedWriters_)
            removeTemporaries(*w);
        if (!stopping()) {
            makeLinks();
            makeNodes();
            removeTemporaries(inline_);
        }
        progress_.clear();
        if (readFailures_ > kShownReadFailures)
            std::fprintf(stderr, "discfs: %u more files could not be read\n", readFailures_ - kShownReadFailures);
        const std::string shownDestination = escapeForTerminal(destinationName_, localeIsUtf8());
        // Links, device nodes and fifos count as files.
        const size_t planned = files_.size() + nodes_.size();
        if (const int signal = interruptedBy.load()) {
            std::fprintf(stderr, "discfs: interrupted: %zu of %zu files written to %s\n", written_.load(), planned,
                         shownDestination.c_str());
            return 128 + signal;
        }
        if (fatal_)
            std::fprintf(stderr, "discfs: stopped: %zu of %zu files written to %s\n", written_.load(), planned,
                         shownDestination.c_str());
        finishDirectories();
        return walkStatus | status;
    }

private:
    // ---- planning ----

    size_t addTop(const DiscPath &path)
    {
        OutDir top;
        top.path = path;
        top.top = true;
        top.fd = destination_;
        top.imageHere = destinationMayHoldImage_;
        top.same = 0;
        dirs_.push_back(top);
        ++tops_;
        return dirs_.size() - 1;
    }

    mode_t modeFor(const Entry &e) const { return dtool::modeFor(e, options_.modes, umask_, privileged_); }

    Owner ownerFor(const Entry &e) const
    {
        Owner o;
        if (owners_ && e.ownerRecorded)
            o = Owner{true, e.uid, e.gid};
        return o;
    }

    // An entry that is not a directory, named `name` in the output
    // directory `dir` (`discName` on the disc), placed by its listing when
    // `where` is given.
    void planEntry(size_t dir, const std::string &name, const std::string &discName, const Entry &e,
                   const Placement *where)
    {
        if (!regularFile(e)) {
            OutNode n{dir, name, discName, e.kind};
            n.target = e.linkTarget;
            n.major = e.deviceMajor;
            n.minor = e.deviceMinor;
            n.mode = modeFor(e);
            n.owner = ownerFor(e);
            n.modified = e.modified;
            nodes_.push_back(std::move(n));
            return;
        }
        OutFile f{dir, name, e.size, e.modified, modeFor(e)};
        f.owner = ownerFor(e);
        // Names of one serial number are one file; where the disc records
        // no serial numbers (RRIP 1.10), names with more than one link whose
        // data lie at one place are, as bsdtar takes them. One of another
        // size is not, whatever its number says.
        std::optional<std::pair<bool, uint64_t>> identity;
        if (e.serial != 0 && e.links > 1)
            identity.emplace(true, e.serial);
        else if (e.links > 1 && e.size != 0 && where && where->direct && where->size == e.size)
            identity.emplace(false, where->offset);
        if (identity) {
            const auto first = sharedFiles_.emplace(*identity, files_.size());
            if (first.second)
                f.shared = true;
            else if (files_[first.first->second].size == e.size)
                f.linkTo = first.first->second;
        }
        if (f.linkTo != OutFile::kNotLinked) {
            const size_t i = plan(std::move(f), discName);
            total_ -= files_[i].size; // linked, not read (unless copied)
            if (where)
                files_[i].where = *where;
            if (discName.find('/') != std::string::npos || discName.find('\0') != std::string::npos)
                readFailure(files_[i], DiscError(DFS_BAD_PATH, "name holds a path separator"));
            else
                linked_.push_back(i);
        } else if (where) {
            addPlacedFile(std::move(f), discName, *where);
        } else {
            addFile(std::move(f), discName);
        }
    }

    // A file named by its path: the volume looks it up to tell where it lies.
    void addFile(OutFile f, const std::string &discName)
    {
        const size_t i = plan(std::move(f), discName);
        try {
            files_[i].where = volume_.locate(discPath(files_[i]));
        } catch (const DiscError &err) {
            readFailure(files_[i], err);
            return;
        }
        (files_[i].where.direct ? direct_ : other_).push_back(i);
    }

    // A file of a listing, placed by the listing itself. A name holding a
    // separator or a NUL is no path on the volume: it is refused as the
    // commands that take paths refuse it.
    void addPlacedFile(OutFile f, const std::string &discName, const Placement &where)
    {
        const size_t i = plan(std::move(f), discName);
        files_[i].where = where;
        if (discName.find('/') != std::string::npos || discName.find('\0') != std::string::npos) {
            readFailure(files_[i], DiscError(DFS_BAD_PATH, "name holds a path separator"));
            return;
        }
        if (where.failure != 0) {
            readFailure(files_[i], DiscError(where.failure, "open"));
            return;
        }
        (where.direct ? direct_ : other_).push_back(i);
    }

    size_t plan(OutFile f, const std::string &discName)
    {
        total_ += f.size;
        files_.push_back(std::move(f));
        if (discName != files_.back().name)
            discNames_.emplace(&files_.back(), discName);
        return files_.size() - 1;
    }

    std::optional<size_t> makeDirectory(size_t parent, const std::string &name, const DiscPath &path,
                                        const Entry &e)
    {
        const Fd parentFd = directoryFd(parent);
        bool existed = false;
        if (parentFd.get() < 0 || ::mkdirat(parentFd.get(), name.c_str(), 0777) != 0) {
            existed = errno == EEXIST;
            if (!existed) {
                writeError(path, hostPath(parent, name), "cannot create", errno);
                return std::nullopt;
            }
        }
        int fd = ::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            warn(path, hostPath(parent, name), "the destination holds a link or a file under this name, skipped");
            return std::nullopt;
        }
        if (fd < 0) {
            writeError(path, hostPath(parent, name), "cannot enter", errno);
            return std::nullopt;
        }
        const bool imageHere = mayHoldImage(fd);
        if (keptOpen_ >= kKeptDirectories) {
            ::close(fd);
            fd = -1;
        } else {
            ++keptOpen_;
        }
        OutDir d;
        d.parent = parent;
        d.name = name;
        d.path = path;
        d.modified = e.modified;
        d.mode = modeFor(e);
        d.setMode = options_.modes && e.modeRecorded;
        d.owner = ownerFor(e);
        d.existed = existed;
        d.fd = fd;
        d.imageHere = imageHere;
        d.same = places_.emplace(std::make_pair(dirs_[parent].same, name), dirs_.size()).first->second;
        dirs_.push_back(d);
        return dirs_.size() - 1;
    }

    // Several PATHs may bring files to the same place: the first in the
    // order given is extracted, the others are reported.
    void skipSameNames()
    {
        std::vector<size_t> order;
        for (size_t i = 0; i < files_.size(); ++i)
            if (!files_[i].failed)
                order.push_back(i);
        const auto key = [&](size_t i) { return std::tie(dirs_[files_[i].dir].same, files_[i].name); };
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
        for (size_t k = 1; k < order.size(); ++k) {
            if (key(order[k]) != key(order[k - 1]))
                continue;
            OutFile &f = files_[order[k]];
            warn(discPath(f), hostPath(f), "another file extracted here has the same name, skipped");
            f.failed = true;
        }
        const auto drop = [&](std::vector<size_t> &list) {
            list.erase(std::remove_if(list.begin(), list.end(), [&](size_t i) { return files_[i].failed; }),
                       list.end());
        };
        drop(direct_);
        drop(other_);
        std::set<std::pair<size_t, std::string>> taken;
        for (size_t i : order)
            if (!files_[i].failed)
                taken.emplace(dirs_[files_[i].dir].same, files_[i].name);
        for (OutNode &n : nodes_) {
            if (!taken.emplace(dirs_[n.dir].same, n.name).second) {
                warn(nodePath(n), hostPath(n.dir, n.name), "another file extracted here has the same name, skipped");
                n.failed = true;
            }
        }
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
    std::optional<std::string> outputName(size_t dir, const DiscPath &path, std::set<std::string> &used)
    {
        const auto name = safeComponent(path.back());
        if (!name) {
            warnAbout(formatDiscPath(path), kUnusableNameSkipped);
            status = 1;
            return std::nullopt;
        }
        if (!claimName(used, *name)) {
            warn(path, hostPath(dir, *name), kSameNameSkipped);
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
        if (options_.copyFromImage >= 0) {
            copyDirect(order);
            return;
        }
        const uint64_t S = volume_.sectorSize();
        size_t i = 0;
        while (i < order.size() && !stopping()) {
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
        for (uint64_t pos = start; pos < runEnd && !stopping();) {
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
                        readFailure(f, err);
                        abortFile(index, p.first);
                        continue;
                    }
                    p.data = own->bytes.get();
                    p.keep = std::move(own);
                }
                advance(p.length);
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
            if (stopping())
                return;
            // In pieces a size_t holds, for files of 4 GiB and more.
            constexpr uint64_t kCopyPiece = 1u << 30;
            const OutFile &f = files_[index];
            for (uint64_t at = 0; at < f.where.size;) {
                Piece p;
                p.file = index;
                p.at = at;
                p.length = size_t(std::min(f.where.size - at, kCopyPiece));
                p.source = int64_t(f.where.offset + at);
                p.first = at == 0;
                at += p.length;
                p.last = at == f.where.size;
                advance(p.length);
                post(std::move(p));
            }
        }
    }

    // A file the volume cannot place: read through the library's file reads.
    void readThroughOpen(size_t index)
    {
        OutFile &f = files_[index];
        std::unique_ptr<File> file;
        try {
            file = f.where.entry != 0 ? volume_.openPlaced(discPath(f), f.where) : volume_.open(discPath(f));
        } catch (const DiscError &err) {
            readFailure(f, err);
            return;
        }
        uint64_t at = 0;
        uint64_t size = 0;
        try {
            size = file->size();
        } catch (const DiscError &) {
            size = f.size;
        }
        while (!stopping()) {
            // Sized by what is left, so that small files hold little memory;
            // reading goes on until the library reports the end.
            const uint64_t left = size > at ? size - at : 0;
            std::shared_ptr<Chunk> chunk = newChunk(size_t(std::min<uint64_t>(kChunkBytes, std::max<uint64_t>(left, 2048))));
            size_t n = 0;
            try {
                n = file->read(chunk->bytes.get(), chunk->size);
            } catch (const DiscError &err) {
                readFailure(f, err);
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
            advance(n);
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

    // A file being written: its descriptor and temporary name.
    struct Temporary {
        int fd = -1;
        std::string name;
    };

    struct Writer {
        std::thread thread;
        std::mutex m;
        std::condition_variable cv;
        std::deque<Piece> queue;
        bool done = false;
        std::map<size_t, Temporary> open; // files being written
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

    // The writers finish what is queued (when stopping, by dropping it);
    // their temporary files stay for the main thread to remove.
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
        for (auto &w : writers_)
            finishedWriters_.push_back(std::move(w));
        writers_.clear();
    }

    void removeTemporaries(Writer &w)
    {
        for (const auto &[file, temp] : w.open)
            discard(files_[file], temp);
        w.open.clear();
    }

    // Closes the file if open and removes the temporary name if it is still
    // there.
    void discard(const OutFile &f, const Temporary &temp) const
    {
        if (temp.fd >= 0)
            ::close(temp.fd);
        if (temp.name.empty())
            return;
        const Fd dir = directoryFd(f.dir);
        ::unlinkat(dir.get(), temp.name.c_str(), 0);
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
    }

    void write(Writer &w, Piece &p)
    {
        const OutFile &f = files_[p.file];
        if (stopping())
            return; // the temporary files are removed by finish()
        const auto it = w.open.find(p.file);
        if (p.abort) {
            if (it != w.open.end()) {
                discard(f, it->second);
                w.open.erase(it);
            }
            return;
        }
        Temporary temp;
        if (p.first) {
            if (!create(f, temp))
                return;
            w.open[p.file] = temp;
        } else if (it == w.open.end()) {
            return; // not created (reported)
        } else {
            temp = it->second;
        }
        const int error = p.source >= 0 ? copyAll(temp.fd, p, f) : writeAll(temp.fd, p.data, p.length, p.at);
        p.keep.reset();
        if (error > 0)
            writeError(f, "cannot write", error);
        if (error == 0 && !p.last)
            return;
        if (error == 0)
            place(f, temp); // the temporary name is cleared once it is the file's
        discard(f, temp);
        w.open.erase(p.file);
    }

    // Whether a name in the directory may be the image: an image file lies
    // on one file system; a drive's device node may be anywhere.
    bool mayHoldImage(int dir) const
    {
        if (!image_)
            return false;
        if (S_ISBLK(image_->st_mode) || S_ISCHR(image_->st_mode))
            return true;
        struct stat st;
        return ::fstat(dir, &st) != 0 || st.st_dev == image_->st_dev;
    }

    // What the destination holds under the file's name.
    Existing existing(int dir, const std::string &name) const
    {
        Existing e;
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return e;
        e.exists = true;
        e.directory = S_ISDIR(st.st_mode);
        if (image_) {
            const bool node = S_ISBLK(image_->st_mode) || S_ISCHR(image_->st_mode);
            e.image = (st.st_dev == image_->st_dev && st.st_ino == image_->st_ino) ||
                      (node && (st.st_mode & S_IFMT) == (image_->st_mode & S_IFMT) && st.st_rdev == image_->st_rdev);
        }
        return e;
    }

    // Whether the file may be written at its name (else reported): never over
    // the image being read, nor over a directory, nor over anything with
    // --keep-old-files.
    bool mayWrite(const OutFile &f, int dir) { return mayReplace(f.dir, dir, f.name, discPath(f), hostPath(f)); }
    bool mayReplace(size_t outDir, int dir, const std::string &name, const DiscPath &path, const std::string &host)
    {
        // Replacing needs no look: renaming over a directory fails and is
        // reported then.
        if (!options_.keepOld && !dirs_[outDir].imageHere)
            return true;
        const Existing e = existing(dir, name);
        if (e.image)
            warn(path, host, "the destination holds the image being read under this name, skipped");
        else if (e.exists && options_.keepOld)
            kept(path, host);
        else if (e.directory)
            warn(path, host, "cannot replace what the destination holds under this name, skipped");
        else
            return true;
        return false;
    }

    // Unnamed files are linked into place through /proc/self/fd: whether it
    // names this process's descriptors.
    static bool descriptorsHaveNames(int fd)
    {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        struct stat named, opened;
        return ::stat(self, &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
               named.st_ino == opened.st_ino;
    }

    // A name for a temporary file: ".discfs-" and six random letters.
    static std::string temporaryName()
    {
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        thread_local std::minstd_rand random(std::random_device{}());
        std::string name = ".discfs-XXXXXX";
        for (size_t i = 8; i < name.size(); ++i)
            name[i] = kLetters[random() % (sizeof kLetters - 1)];
        return name;
    }

    // The file being written gets its mode at creation; the umask may take
    // the owner's bits that modeFor adds.
    void opened(const OutFile &f, Temporary &temp, int fd, std::string name = {}) const
    {
        if (f.mode & umask_)
            ::fchmod(fd, f.mode);
        temp.fd = fd;
        temp.name = std::move(name);
    }

    // A new file in the file's directory, or false (reported): unnamed
    // (O_TMPFILE: it vanishes with the process, however that ends) where the
    // file system allows, else under a temporary name (O_EXCL, never through
    // a link).
    bool create(const OutFile &f, Temporary &temp)
    {
        const Fd dir = directoryFd(f.dir);
        if (dir.get() < 0) {
            writeError(f, "cannot enter its directory", errno);
            return false;
        }
        // An unnamed file can only take a name that is free: what the name
        // holds is looked at when its link finds it taken (place), not for
        // every file. A file under a temporary name replaces by renaming, so
        // it is looked at first.
        const bool lookWhenTaken = unnamed_ && !options_.keepOld;
        if (!lookWhenTaken && !mayWrite(f, dir.get()))
            return false;
        if (unnamed_) {
            const int fd = ::openat(dir.get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, f.mode);
            if (fd >= 0) {
                opened(f, temp, fd);
                return true;
            }
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                writeError(f, "cannot create", errno);
                return false;
            }
        }
        if (lookWhenTaken && !mayWrite(f, dir.get()))
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = temporaryName();
            const int fd =
                ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, f.mode);
            if (fd >= 0) {
                opened(f, temp, fd, std::move(name));
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        writeError(f, "cannot create", errno);
        return false;
    }

    // Gives an unnamed file the name `name` in `dir`; 0 or the error
    // (EEXIST when the name is taken). The descriptor itself is linked where
    // the process may (AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH), else its
    // name in /proc.
    int link(int fd, int dir, const std::string &name)
    {
        if (!noEmptyPathLink_) {
            if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
                return 0;
            if (errno != ENOENT && errno != EPERM && errno != EINVAL)
                return errno;
            noEmptyPathLink_ = true;
        }
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        return ::linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }

    // Gives an unnamed file a temporary name, so that it can replace what
    // holds its own; 0 or the error.
    int linkTemporary(Temporary &temp, int dir)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = temporaryName();
            const int error = link(temp.fd, dir, name);
            if (error == 0)
                temp.name = std::move(name);
            if (error != EEXIST)
                return error;
        }
        return EEXIST;
    }

    // All the file's bytes are written: its dates are set and it takes its
    // name (an unnamed file by a link, at once where the name is free).
    void place(const OutFile &f, Temporary &temp)
    {
        // A change of owner clears the set-user-ID and set-group-ID bits:
        // the mode comes after it.
        if (f.owner.set && ::fchown(temp.fd, f.owner.uid, f.owner.gid) != 0)
            ownerError(discPath(f), hostPath(f), errno);
        if (f.owner.set || (f.mode & 07000))
            ::fchmod(temp.fd, f.mode);
        setTimes(temp.fd, f.modified);
        const Fd dir = directoryFd(f.dir);
        if (temp.name.empty()) {
            int error = link(temp.fd, dir.get(), f.name);
            if (error == 0) {
                placed(f);
                return;
            }
            if (error == EEXIST && options_.keepOld) {
                kept(f);
                return;
            }
            if (error == EEXIST && !mayWrite(f, dir.get()))
                return;
            if (error == EEXIST)
                error = linkTemporary(temp, dir.get());
            if (error != 0) {
                writeError(f, "cannot write", error);
                return;
            }
        }
        const int closed = ::close(temp.fd);
        temp.fd = -1;
        if (closed != 0 && errno != EINTR) {
            writeError(f, "cannot write", errno);
            return;
        }
        int rc = 0;
        if (options_.keepOld) {
            rc = ::renameat2(dir.get(), temp.name.c_str(), dir.get(), f.name.c_str(), RENAME_NOREPLACE);
            if (rc != 0 && errno == EINVAL) {
                // No RENAME_NOREPLACE on this file system: a link fails as well
                // when the name exists.
                rc = ::linkat(dir.get(), temp.name.c_str(), dir.get(), f.name.c_str(), 0);
                if (rc == 0)
                    ::unlinkat(dir.get(), temp.name.c_str(), 0);
            }
            if (rc != 0 && errno == EEXIST) {
                kept(f);
                return;
            }
        } else {
            rc = ::renameat(dir.get(), temp.name.c_str(), dir.get(), f.name.c_str());
            if (rc != 0 && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST || errno == EBUSY)) {
                warn(discPath(f), hostPath(f), "cannot replace what the destination holds under this name, skipped");
                return;
            }
        }
        if (rc != 0) {
            writeError(f, "cannot write", errno);
            return;
        }
        temp.name.clear(); // nothing to remove
        placed(f);
    }

    void placed(const OutFile &f)
    {
        placed(f.dir, f.name, f.shared || f.linkTo != OutFile::kNotLinked ? &f : nullptr);
    }
    // `shared`: the file is one of several names of one file.
    void placed(size_t dir, const std::string &name, const OutFile *shared = nullptr)
    {
        ++written_;
        if (shared) {
            std::lock_guard<std::mutex> lock(outMutex_);
            placedShared_.insert(shared);
        }
        if (!options_.verbose)
            return;
        std::lock_guard<std::mutex> lock(outMutex_);
        const std::string path = hostPath(dir, name);
        const std::string shown = stdoutTerminal_ ? escapeForTerminal(path, localeIsUtf8()) : path;
        std::fprintf(stdout, "%s\n", shown.c_str());
        std::fflush(stdout); // as it is written, also into a pipe
    }

    // Writes the bytes; 0, or the error.
    static int writeAll(int fd, const uint8_t *p, size_t n, uint64_t at)
    {
        while (n) {
            const ssize_t w = ::pwrite(fd, p, n, off_t(at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return errno;
            p += w, n -= size_t(w), at += uint64_t(w);
        }
        return 0;
    }

    // Copies the piece's bytes from the image, in steps of kCopyStep so that
    // a stop is seen soon; 0, the error, or -1 when the image ends first
    // (reported) or the extraction stops.
    int copyAll(int fd, const Piece &p, const OutFile &f)
    {
        constexpr size_t kCopyStep = 16 << 20;
        loff_t from = loff_t(p.source), to = loff_t(p.at);
        size_t n = p.length;
        while (n) {
            if (stopping())
                return -1;
            const size_t step = std::min(n, kCopyStep);
            ssize_t c = -1;
            if (!noCopyRange_) {
                c = ::copy_file_range(options_.copyFromImage, &from, fd, &to, step, 0);
                if (c < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                    noCopyRange_ = true;
                    continue;
                }
            } else {
                off_t in = off_t(from);
                if (::lseek(fd, off_t(to), SEEK_SET) < 0)
                    return errno;
                c = ::sendfile(fd, options_.copyFromImage, &in, step);
                if (c > 0)
                    from = loff_t(in);
                if (c > 0)
                    to += c;
            }
            if (c < 0 && errno == EINTR)
                continue;
            if (c < 0)
                return errno;
            if (c == 0) {
                std::lock_guard<std::mutex> lock(outMutex_);
                noteReadFailure(f, "the image file ends inside this file's data, not extracted");
                return -1;
            }
            n -= size_t(c);
        }
        return 0;
    }

    // Directory dates last: creating entries in a directory changes its
    // modification time; and modes last, so that a directory the disc
    // records as read-only is filled first. Children before parents.
    void finishDirectories()
    {
        for (size_t i = dirs_.size(); i-- > 0;) {
            const OutDir &d = dirs_[i];
            if (d.top || (d.existed && options_.keepOld))
                continue;
            const Fd fd = directoryFd(i);
            if (fd.get() < 0)
                continue;
            if (d.owner.set && ::fchown(fd.get(), d.owner.uid, d.owner.gid) != 0)
                ownerError(d.path, hostPath(d.parent, d.name), errno);
            setTimes(fd.get(), d.modified);
            if (d.setMode)
                ::fchmod(fd.get(), d.mode);
        }
    }

    // ---- links, device nodes, fifos ----

    // Makes an entry that holds no data under `name` in `dir` (the output
    // directory `outDir`) by `make` (0 or an errno), `finish` setting its
    // attributes before it takes the name: at once where the name is free,
    // else under a temporary name that then replaces what the name holds
    // (never the image, nor a directory, nor anything with -k). Returns 0
    // when made, -1 when skipped (reported), or the error `make` gave (not
    // reported).
    template <class Make, class Finish>
    int placeEntry(size_t outDir, int dir, const std::string &name, const DiscPath &path, const std::string &host,
                   Make make, Finish finish)
    {
        if (!mayReplace(outDir, dir, name, path, host))
            return -1;
        int error = make(name);
        if (error == 0) {
            finish(name);
            return 0;
        }
        if (error != EEXIST)
            return error;
        if (options_.keepOld) {
            kept(path, host);
            return -1;
        }
        std::string temp;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt)
            error = make(temp = temporaryName());
        if (error != 0)
            return error;
        finish(temp);
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
            error = errno;
            ::unlinkat(dir, temp.c_str(), 0);
            if (error == EISDIR || error == ENOTEMPTY || error == EEXIST || error == EBUSY)
                warn(path, host, "cannot replace what the destination holds under this name, skipped");
            else
                writeError(path, host, "cannot write", error);
            return -1;
        }
        // Renaming over another name of the same file leaves both.
        ::unlinkat(dir, temp.c_str(), 0);
        return 0;
    }

    // The other names of files the disc records under several (one serial
    // number): each is linked to the name written, or where that cannot be
    // (no hard links on this file system, too many links, the first name
    // not written), written as a file of its own.
    void makeLinks()
    {
        std::map<size_t, const OutFile *> copies; // the first name's file -> a copy written
        for (size_t i : linked_) {
            if (stopping())
                return;
            const OutFile &f = files_[i];
            if (f.failed)
                continue;
            const OutFile *source = placedShared_.count(&files_[f.linkTo]) ? &files_[f.linkTo] : nullptr;
            if (const auto copy = copies.find(f.linkTo); !source && copy != copies.end())
                source = copy->second;
            if (source) {
                const Fd from = directoryFd(source->dir), to = directoryFd(f.dir);
                if (to.get() < 0) {
                    writeError(f, "cannot enter its directory", errno);
                    continue;
                }
                const int error = placeEntry(
                    f.dir, to.get(), f.name, discPath(f), hostPath(f),
                    [&](const std::string &name) {
                        return ::linkat(from.get(), source->name.c_str(), to.get(), name.c_str(), 0) == 0 ? 0 : errno;
                    },
                    [](const std::string &) {});
                if (error == 0)
                    placed(f.dir, f.name);
                if (error <= 0)
                    continue;
                if (error != EPERM && error != EMLINK && error != EXDEV && error != EOPNOTSUPP && error != ENOSYS) {
                    writeError(f, "cannot create", error);
                    continue;
                }
                warn(discPath(f), hostPath(f),
                     "cannot be linked to " + hostPath(*source) + " (" + std::strerror(error) + "), written as a copy");
            }
            readThroughOpen(i);
            if (!source && placedShared_.count(&f))
                copies.emplace(f.linkTo, &f);
        }
    }

    // Symbolic links, device nodes and fifos, links last; sockets are not
    // made (as tar leaves them), fifos always (as tar and cp -a make them,
    // for any user), device nodes only with --devices (and only where the
    // process may make one: root).
    void makeNodes()
    {
        for (const bool links : {false, true}) {
            for (const OutNode &n : nodes_) {
                if (stopping())
                    return;
                if (!n.failed && (n.kind == EntryKind::Symlink) == links)
                    makeNode(n);
            }
        }
    }

    void makeNode(const OutNode &n)
    {
        const DiscPath path = nodePath(n);
        const std::string host = hostPath(n.dir, n.name);
        const bool device = n.kind == EntryKind::CharDevice || n.kind == EntryKind::BlockDevice;
        Entry kind;
        kind.kind = n.kind;
        std::string what = kindFacts(kind).words;
        if (device)
            what += " (" + std::to_string(n.major) + ", " + std::to_string(n.minor) + ")";
        if (n.kind == EntryKind::Socket) {
            if (!options_.quiet) {
                std::lock_guard<std::mutex> lock(outMutex_);
                progress_.clear();
                warnAbout(both(path, host), "a socket, not extracted");
            }
            return;
        }
        if (device && !options_.devices) {
            warn(path, host, what + ", not created (--devices creates device nodes)");
            return;
        }
        if (n.kind == EntryKind::Symlink && (n.target.empty() || n.target.find('\0') != std::string::npos)) {
            warn(path, host, n.target.empty() ? "a symbolic link without a target, not created"
                                              : "a symbolic link whose target holds a NUL byte, not created");
            return;
        }
        const Fd dir = directoryFd(n.dir);
        if (dir.get() < 0) {
            writeError(path, host, "cannot enter its directory", errno);
            return;
        }
        const auto make = [&](const std::string &name) {
            int rc = 0;
            if (n.kind == EntryKind::Symlink)
                rc = ::symlinkat(n.target.c_str(), dir.get(), name.c_str());
            else
                rc = ::mknodat(dir.get(), name.c_str(), kindFacts(kind).type | (n.mode & 0777),
                               device ? makedev(n.major, n.minor) : 0);
            return rc == 0 ? 0 : errno;
        };
        // The owner first: a change of owner clears the set-user-ID and
        // set-group-ID bits. A link's own mode means nothing on Linux.
        const auto finish = [&](const std::string &name) {
            if (n.owner.set && ::fchownat(dir.get(), name.c_str(), n.owner.uid, n.owner.gid, AT_SYMLINK_NOFOLLOW) != 0)
                ownerError(path, host, errno);
            if (n.kind != EntryKind::Symlink)
                ::fchmodat(dir.get(), name.c_str(), n.mode, 0);
            setTimesAt(dir.get(), name, n.modified);
        };
        const int error = placeEntry(n.dir, dir.get(), n.name, path, host, make, finish);
        if (error == 0)
            placed(n.dir, n.name);
        else if (error > 0)
            writeError(path, host, "cannot create", error);
    }

    DiscPath nodePath(const OutNode &n) const
    {
        DiscPath path = dirs_[n.dir].path;
        path.push_back(n.discName);
        return path;
    }

    // ---- messages ----

    DiscPath discPath(const OutFile &f) const
    {
        DiscPath path = dirs_[f.dir].path;
        const auto other = discNames_.find(&f);
        path.push_back(other != discNames_.end() ? other->second : f.name);
        return path;
    }

    // The host path of a name in an output directory, as the user named the
    // destination.
    std::string hostPath(size_t dir, const std::string &name) const
    {
        std::vector<const std::string *> parts = {&name};
        for (size_t i = dir; !dirs_[i].top; i = dirs_[i].parent)
            parts.push_back(&dirs_[i].name);
        std::string path = destinationName_;
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            if (path.empty() || path.back() != '/')
                path += '/';
            path += **it;
        }
        return path;
    }
    std::string hostPath(const OutFile &f) const { return hostPath(f.dir, f.name); }

    static std::string both(const DiscPath &path, const std::string &host)
    {
        return formatDiscPath(path) + " -> " + host;
    }

    void advance(uint64_t bytes)
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        progress_.advance(bytes);
    }

    void warn(const DiscPath &path, const std::string &host, const std::string &what)
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        progress_.clear();
        warnAbout(both(path, host), what);
        status = 1;
    }

    void kept(const OutFile &f) { kept(discPath(f), hostPath(f)); }
    void kept(const DiscPath &path, const std::string &host)
    {
        if (options_.quiet)
            return;
        std::lock_guard<std::mutex> lock(outMutex_);
        progress_.clear();
        warnAbout(both(path, host), "already exists, kept");
    }

    void ownerError(const DiscPath &path, const std::string &host, int error)
    {
        warn(path, host, std::string("cannot set its owner: ") + std::strerror(error));
    }

    // A write that failed: reported with both paths. An error after which
    // nothing can be written stops the extraction (and only the first one is
    // reported); the others cost this file or directory only.
    void writeError(const DiscPath &path, const std::string &host, const char *what, int error)
    {
        if (endsTheExtraction(error) && fatal_.exchange(true))
            return;
        if (interruptedBy.load())
            return;
        warn(path, host, std::string(what) + ": " + std::strerror(error));
    }
    void writeError(const OutFile &f, const char *what, int error)
    {
        writeError(discPath(f), hostPath(f), what, error);
    }

    // A file whose data cannot be read: the first few are named, the others
    // counted.
    void readFailure(OutFile &f, const DiscError &err)
    {
        f.failed = true;
        if (stopping())
            return;
        std::lock_guard<std::mutex> lock(outMutex_);
        noteReadFailure(f, discErrorText(err));
    }
    void noteReadFailure(const OutFile &f, const std::string &what) // outMutex_ held
    {
        status = 1;
        if (++readFailures_ > kShownReadFailures)
            return;
        progress_.clear();
        warnAbout(both(discPath(f), hostPath(f)), what);
    }

    Volume &volume_;
    const ExtractOptions options_;
    Progress progress_;
    const unsigned jobs_;
    ChunkPool pool_;
    const int destination_;
    const std::string destinationName_;
    mode_t umask_ = 022;
    bool privileged_ = false; // root: the set-user-ID, set-group-ID and sticky bits are restored
    bool owners_ = false;     // root, not --no-same-owner: owners are restored
    std::optional<struct stat> image_; // the image being read, as opened
    bool stdoutTerminal_ = false;
    bool unnamed_ = false; // files are written unnamed (O_TMPFILE) where the file system allows
    std::vector<OutDir> dirs_;
    size_t tops_ = 0;
    std::map<DiscPath, size_t> fileTops_; // the top of the files of each directory given one by one
    size_t keptOpen_ = 0;                 // output directories kept open
    bool destinationMayHoldImage_ = true;
    std::map<std::pair<size_t, std::string>, size_t> places_; // (parent's place, name) -> first directory there
    std::deque<OutFile> files_; // grows without copying what it holds
    // The names on the disc of the files whose output names differ (set
    // while planning, read by the writers after).
    std::unordered_map<const OutFile *, std::string> discNames_;
    std::vector<size_t> direct_, other_; // files read as ranges, and through open
    std::vector<size_t> linked_;         // files linked to another name of theirs
    // (serial number, or data's place) -> the first name's file
    std::map<std::pair<bool, uint64_t>, size_t> sharedFiles_;
    std::set<const OutFile *> placedShared_;          // names of shared files written (outMutex_)
    std::vector<OutNode> nodes_;
    std::map<DiscPath, size_t> outDirs_; // directories made, not yet visited
    uint64_t total_ = 0;
    std::vector<std::unique_ptr<Writer>> writers_, finishedWriters_;
    Writer inline_; // the writer state when there are no threads
    std::mutex outMutex_; // the progress bar, stdout and stderr, status, readFailures_
    unsigned readFailures_ = 0;
    std::atomic<size_t> written_{0};
    std::atomic<bool> noCopyRange_{false};
    std::atomic<bool> noEmptyPathLink_{false};
    std::atomic<bool> fatal_{false};
};

} // namespace

int runExtract(Volume &volume, const std::vector<DiscPath> &paths, const std::string &destination,
               const ExtractOptions &options)
{
    int status = 0;
    std::vector<std::pair<DiscPath, Entry>> tops;
    for (const DiscPath &path : paths) {
        try {
            tops.emplace_back(path, volume.stat(path));
        } catch (const DiscError &e) {
            reportPathError(volume, path, e);
            status = 1;
        }
    }
    if (tops.empty())
        return status;
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec)
        throw std::system_error(ec, "cannot create " + destination);
    Fd dest(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dest.get() < 0)
        fail("cannot open " + destination);

    const SignalScope signals;
    Extraction x(volume, dest.get(), destination, options);
    try {
        for (const auto &[path, top] : tops) {
            if (top.directory) {
                x.beginTree(path);
                status |= walkPlacedTree(volume, path, [&](const DiscPath &dir, const Listing &listing) {
                    x.visitDirectory(dir, listing);
                });
            } else {
                x.planFile(path, top);
            }
            if (x.stopping())
                throw Stopped();
        }
        x.run();
    } catch (const Stopped &) {
    }
    return x.finish(status);
}

} // namespace dtool
