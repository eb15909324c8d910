// info, ls and cat.
#include "commands.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <optional>
#include <set>
#include <system_error>

#include <unistd.h>

#include <discfs/host.h>

#include "entry_kind.h"
#include "status_words.h"
#include "text.h"
#include "timefmt.h"
#include "tree.h"

namespace dtool {

namespace {

// The ten characters of the mode column: the type, then rwx for owner,
// group and others, the set-user-ID, set-group-ID and sticky bits shown in
// the execute places as ls shows them (s, t; S, T without the execute bit).
void appendMode(std::string &out, const Entry &e)
{
    out += kindFacts(e).letter;
    const char *const letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        out += (e.mode & (0400u >> i)) ? letters[i] : '-';
    const size_t at = out.size() - 9;
    const struct {
        uint32_t bit;
        size_t place;
        char set, unset;
    } special[] = {{04000, 2, 's', 'S'}, {02000, 5, 's', 'S'}, {01000, 8, 't', 'T'}};
    for (const auto &s : special)
        if (e.mode & s.bit)
            out[at + s.place] = out[at + s.place] == 'x' ? s.set : s.unset;
}

// A name and a newline to stdout, every byte of it: a name from the disc may
// hold a NUL (shown as \x00 only where names are escaped).
void writeLine(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// A number in decimal, in `cell`; its length.
size_t decimal(uint64_t value, char (&cell)[24])
{
    return size_t(std::to_chars(cell, cell + sizeof cell, value).ptr - cell);
}

// The link count shown: as recorded, else 1 (as ls shows a file system
// that keeps none).
uint64_t linkCount(const Entry &e) { return e.links != 0 ? e.links : 1; }

void appendPadded(std::string &out, const char *text, size_t length, size_t width, bool right)
{
    if (right && width > length)
        out.append(width - length, ' ');
    out.append(text, length);
    if (!right && width > length)
        out.append(width - length, ' ');
}

// Writes entries as `ls -l` does: every column as wide as its widest cell,
// numbers right-aligned, a device node's "major, minor" in the size column;
// the directory's lines go out in one write. Neighbouring entries mostly
// share a date, whose text is made once.
void printLong(const std::vector<Entry> &entries, const std::vector<std::string> &names)
{
    const int64_t now = int64_t(std::time(nullptr));
    enum { kLinks, kUid, kGid, kSize, kMajor, kMinor, kColumns };
    size_t widths[kColumns] = {};
    char cell[24];
    const auto widen = [&](int column, uint64_t value) {
        widths[column] = std::max(widths[column], decimal(value, cell));
    };
    for (const Entry &e : entries) {
        widen(kLinks, linkCount(e));
        widen(kUid, e.uid);
        widen(kGid, e.gid);
        if (isDevice(e)) {
            widen(kMajor, e.deviceMajor);
            widen(kMinor, e.deviceMinor);
        } else {
            widen(kSize, shownSize(e));
        }
    }
    if (widths[kMajor] != 0)
        widths[kSize] = std::max(widths[kSize], widths[kMajor] + 2 + widths[kMinor]);
    std::string out;
    Timestamp dated;
    std::string date;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        if (i == 0 || e.modified.valid != dated.valid || e.modified.seconds != dated.seconds) {
            dated = e.modified;
            date = formatListDate(e.modified, now);
        }
        appendMode(out, e);
        out += ' ';
        appendPadded(out, cell, decimal(linkCount(e), cell), widths[kLinks], true);
        out += ' ';
        appendPadded(out, cell, decimal(e.uid, cell), widths[kUid], false);
        out += ' ';
        appendPadded(out, cell, decimal(e.gid, cell), widths[kGid], false);
        out += ' ';
        if (isDevice(e)) {
            std::string numbers;
            appendPadded(numbers, cell, decimal(e.deviceMajor, cell), widths[kMajor], true);
            numbers += ", ";
            appendPadded(numbers, cell, decimal(e.deviceMinor, cell), widths[kMinor], true);
            appendPadded(out, numbers.data(), numbers.size(), widths[kSize], true);
        } else {
            appendPadded(out, cell, decimal(shownSize(e), cell), widths[kSize], true);
        }
        out += ' ';
        out += date;
        out += ' ';
        out += names[i];
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void printEntries(const std::vector<Entry> &entries, bool longFormat, const Display &display)
{
    std::vector<std::string> names;
    for (const Entry &e : entries) {
        names.push_back(display.show(e.name));
        if (longFormat && isSymlink(e))
            names.back() += " -> " + display.show(e.linkTarget);
    }
    if (longFormat) {
        printLong(entries, names);
    } else {
        for (const std::string &n : names)
            writeLine(n);
    }
}

void writeAll(int fd, const uint8_t *p, size_t n)
{
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            throw std::system_error(errno, std::generic_category(), "write");
        p += w, n -= size_t(w);
    }
}

} // namespace

std::string Display::show(const std::string &name) const
{
    return terminal ? escapeForTerminal(name, utf8) : name;
}

void warnAbout(const std::string &where, const std::string &what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "discfs: %s: %s\n", escapeForTerminal(where, localeIsUtf8()).c_str(), what.c_str());
}

std::string discErrorText(const DiscError &e)
{
    return e.explanation().empty() ? statusText(e.status()) : e.explanation();
}

void reportDiscError(const std::string &where, const DiscError &e)
{
    warnAbout(where, discErrorText(e));
}

void reportPathError(Volume &volume, const DiscPath &path, const DiscError &e)
{
    if (e.status() == DFS_NOT_FOUND || e.status() == DFS_WIDE_NOT_FOUND) {
        if (const std::optional<OtherTree> other = volume.findInOtherTree(path)) {
            warnAbout(formatDiscPath(path), "not found in the " + other->inUse + " tree; the " + other->other +
                                                " tree has " +
                                                escapeForTerminal(formatDiscPath(other->path), localeIsUtf8()));
            return;
        }
    }
    reportDiscError(formatDiscPath(path), e);
}

int runInfo(Volume &volume, const std::vector<InfoLine> &device, const Display &display)
{
    std::vector<InfoLine> lines = device;
    for (InfoLine &l : volume.describe())
        lines.push_back(std::move(l));
    size_t width = 0;
    for (const InfoLine &l : lines)
        width = std::max(width, l.label.size());
    for (const InfoLine &l : lines)
        if (!l.label.empty())
            std::printf("%-*s %s\n", int(width + 1), (l.label + ":").c_str(), display.show(l.value).c_str());
    return 0;
}

int reportListingErrors(const DiscPath &dir, const Listing &listing)
{
    // A directory whose every name is in a character set that cannot be read
    // would otherwise give a line per entry: the first few are shown, then
    // how many more there are.
    constexpr size_t kShown = 10;
    const size_t count = listing.errors.size();
    for (size_t i = 0; i < count && i < kShown; ++i) {
        const EntryError &e = listing.errors[i];
        std::string what = e.reason + " (status " + std::to_string(e.status) + ")";
        if (listing.partial && i + 1 == count)
            what += "; the entries after it cannot be reached";
        if (e.name.empty()) {
            warnAbout(formatDiscPath(dir), "an entry cannot be read: " + what);
        } else {
            DiscPath path = dir;
            path.push_back(e.name);
            warnAbout(formatDiscPath(path), "cannot be read: " + what);
        }
    }
    if (count > kShown)
        warnAbout(formatDiscPath(dir), std::to_string(count - kShown) + " more entries cannot be read" +
                                           (listing.partial ? "; the entries after them cannot be reached" : ""));
    return count == 0 ? 0 : 1;
}

int runList(Volume &volume, const std::vector<DiscPath> &paths, bool longFormat, bool recursive,
            const Display &display)
{
    // As ls does: the files named first, together, then each directory
    // under its name when there is more than one operand.
    int status = 0;
    std::vector<Entry> files;
    std::vector<DiscPath> directories;
    for (const DiscPath &path : paths) {
        try {
            Entry top = volume.stat(path);
            if (top.directory) {
                directories.push_back(path);
            } else {
                top.name = formatDiscPath(path);
                files.push_back(std::move(top));
            }
        } catch (const DiscError &e) {
            reportPathError(volume, path, e);
            status = 1;
        }
    }
    if (!files.empty())
        printEntries(files, longFormat, display);
    bool first = files.empty();
    const bool headers = recursive || paths.size() > 1;
    const auto listed = [&](const DiscPath &dir, const std::vector<Entry> &entries) {
        if (headers) {
            std::fputs(first ? "" : "\n", stdout);
            writeLine(display.show(formatDiscPath(dir)) + ":");
        }
        first = false;
        printEntries(entries, longFormat, display);
    };
    for (const DiscPath &dir : directories) {
        if (recursive) {
            status |= walkTree(volume, dir, listed);
            continue;
        }
        try {
            const Listing listing = volume.list(dir);
            status |= reportListingErrors(dir, listing);
            listed(dir, listing.entries);
        } catch (const DiscError &e) {
            reportDiscError(formatDiscPath(dir), e);
            status = 1;
        }
    }
    return status;
}

namespace {

// Symbolic links followed for one path at most, as the kernel follows them.
constexpr unsigned kMaxLinkHops = 40;

// A failure of the file open that a directory or a link at the path (or on
// its way) gives.
bool notAFile(const DiscError &e)
{
    return e.status() == DFS_NOT_FOUND || e.status() == DFS_WIDE_NOT_FOUND || e.status() == DFS_BAD_PATH ||
           e.status() == DFS_NOT_FILE_HANDLE;
}

// The path `path` leads to on the disc when the symbolic links on its way
// (the last component's too) are followed: a target is taken from the
// link's directory, an absolute one from the disc's root, and ".." never
// goes above the root, so no link leads outside the disc. Nullopt when no
// link is on the way; a failure (a target the disc does not hold, a loop)
// is thrown with its explanation.
std::optional<DiscPath> throughLinks(Volume &volume, const DiscPath &path)
{
    std::deque<std::string> left(path.begin(), path.end());
    DiscPath reached;
    unsigned hops = 0;
    while (!left.empty()) {
        const std::string part = std::move(left.front());
        left.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!reached.empty())
                reached.pop_back();
            continue;
        }
        reached.push_back(part);
        Entry e;
        try {
            e = volume.stat(reached);
        } catch (const DiscError &) {
            if (hops == 0)
                throw;
            std::string to = formatDiscPath(reached);
            for (const std::string &rest : left)
                to += "/" + rest;
            // Not "not found": the other trees of the disc hold no links.
            throw DiscError(DFS_BAD_PATH, "stat",
                            "its symbolic links lead to " +
                                escapeForTerminal(formatDiscPath(parseDiscPath(to)), localeIsUtf8()) +
                                ", which the disc does not hold");
        }
        if (!isSymlink(e))
            continue;
        if (++hops > kMaxLinkHops)
            throw DiscError(DFS_BAD_PATH, "stat", "too many levels of symbolic links");
        reached.pop_back();
        const std::string &target = e.linkTarget;
        if (!target.empty() && target[0] == '/')
            reached.clear();
        std::vector<std::string> parts;
        for (size_t at = 0; at <= target.size();) {
            const size_t slash = std::min(target.find('/', at), target.size());
            parts.push_back(target.substr(at, slash - at));
            at = slash + 1;
        }
        left.insert(left.begin(), parts.begin(), parts.end());
    }
    if (hops == 0)
        return std::nullopt;
    return reached;
}

// Whether the entry at `path` is a symbolic link (false when it cannot be
// looked at).
bool isSymlink(Volume &volume, const DiscPath &path)
{
    try {
        return isSymlink(volume.stat(path));
    } catch (const DiscError &) {
        return false;
    }
}

// The file at `path`, or at the path its symbolic links lead to; nullptr
// (reported) when that is a directory.
std::unique_ptr<File> openFollowing(Volume &volume, const DiscPath &path)
{
    std::unique_ptr<File> file;
    std::optional<DiscPath> real;
    try {
        file = volume.open(path);
    } catch (const DiscError &e) {
        // The file open passes over directories and links: say so rather
        // than "not found", or follow the link.
        if (!notAFile(e))
            throw;
        try {
            real = throughLinks(volume, path);
        } catch (const DiscError &) {
            if (!isSymlink(volume, path))
                throw e;
            throw;
        }
        if (!real) {
            bool directory = false;
            try {
                directory = volume.stat(path).directory;
            } catch (const DiscError &) {
            }
            if (directory) {
                warnAbout(formatDiscPath(path), "is a directory");
                return nullptr;
            }
            throw;
        }
    }
    // A link's own record holds no data: an empty file may be one.
    if (file && file->size() == 0 && isSymlink(volume, path)) {
        file.reset();
        real = throughLinks(volume, path);
    }
    if (file)
        return file;
    if (volume.stat(*real).directory) {
        warnAbout(formatDiscPath(path), "is a symbolic link to a directory");
        return nullptr;
    }
    return volume.open(*real);
}

// One file's bytes to stdout; 1 (reported) when PATH is a directory.
int catOne(Volume &volume, const DiscPath &path, std::vector<uint8_t> &buffer)
{
    const std::unique_ptr<File> file = openFollowing(volume, path);
    if (!file)
        return 1;
    // The lookups are done: the data is read past the caller cache, in
    // requests of the buffer's size.
    volume.beginBulk();
    for (;;) {
        const size_t n = file->read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        writeAll(STDOUT_FILENO, buffer.data(), n);
    }
    return 0;
}

} // namespace

int runCat(Volume &volume, const std::vector<DiscPath> &paths)
{
    std::vector<uint8_t> buffer(1 << 20);
    int status = 0;
    for (const DiscPath &path : paths) {
        try {
            status |= catOne(volume, path, buffer);
        } catch (const DiscError &e) {
            reportPathError(volume, path, e);
            status = 1;
        }
    }
    return status;
}

} // namespace dtool
