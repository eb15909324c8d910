// info, ls and cat.
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <system_error>

#include <unistd.h>

#include <discfs/host.h>

#include "status_words.h"
#include "text.h"
#include "timefmt.h"
#include "tree.h"

namespace dtool {

namespace {

std::string modeString(const Entry &e)
{
    std::string s = e.directory ? "d" : "-";
    const char *const letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        s += (e.mode & (0400u >> i)) ? letters[i] : '-';
    return s;
}

// Writes entries as `ls -l` does: every column as wide as its widest cell,
// numbers right-aligned.
void printLong(const std::vector<Entry> &entries, const std::vector<std::string> &names)
{
    const int64_t now = int64_t(std::time(nullptr));
    std::vector<std::vector<std::string>> rows;
    size_t widths[4] = {};
    for (const Entry &e : entries) {
        std::vector<std::string> row = {"1", std::to_string(e.uid), std::to_string(e.gid),
                                        std::to_string(e.size)};
        for (size_t c = 0; c < 4; ++c)
            widths[c] = std::max(widths[c], row[c].size());
        rows.push_back(std::move(row));
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto &r = rows[i];
        std::printf("%s %*s %-*s %-*s %*s %s %s\n", modeString(entries[i]).c_str(), int(widths[0]), r[0].c_str(),
                    int(widths[1]), r[1].c_str(), int(widths[2]), r[2].c_str(), int(widths[3]), r[3].c_str(),
                    formatListDate(entries[i].modified, now).c_str(), names[i].c_str());
    }
}

void printEntries(const std::vector<Entry> &entries, bool longFormat, const Display &display)
{
    std::vector<std::string> names;
    for (const Entry &e : entries)
        names.push_back(display.show(e.name));
    if (longFormat) {
        printLong(entries, names);
    } else {
        for (const std::string &n : names)
            std::printf("%s\n", n.c_str());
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

void reportDiscError(const std::string &where, const DiscError &e)
{
    warnAbout(where, statusText(e.status()));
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

int runList(Volume &volume, const DiscPath &path, bool longFormat, bool recursive, const Display &display)
{
    const Entry top = volume.stat(path);
    if (!top.directory) {
        Entry shown = top;
        shown.name = formatDiscPath(path);
        printEntries({shown}, longFormat, display);
        return 0;
    }
    if (!recursive) {
        printEntries(volume.list(path).entries, longFormat, display);
        return 0;
    }
    bool first = true;
    const int status = walkTree(volume, path, [&](const DiscPath &dir, const std::vector<Entry> &entries) {
        std::printf("%s%s:\n", first ? "" : "\n", display.show(formatDiscPath(dir)).c_str());
        first = false;
        printEntries(entries, longFormat, display);
    });
    return status;
}

int runCat(Volume &volume, const DiscPath &path)
{
    std::unique_ptr<File> file;
    try {
        file = volume.open(path);
    } catch (const DiscError &e) {
        // The file open passes over directories: say so rather than "not found".
        if (e.status() == DFS_NOT_FOUND || e.status() == DFS_WIDE_NOT_FOUND || e.status() == DFS_BAD_PATH) {
            bool directory = false;
            try {
                directory = volume.stat(path).directory;
            } catch (const DiscError &) {
            }
            if (directory) {
                warnAbout(formatDiscPath(path), "is a directory");
                return 1;
            }
        }
        throw;
    }
    // The lookups are done: the data is read past the caller cache, in
    // requests of the buffer's size.
    volume.beginBulk();
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const size_t n = file->read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        writeAll(STDOUT_FILENO, buffer.data(), n);
    }
    return 0;
}

} // namespace dtool
