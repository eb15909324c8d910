// Wildcard components matched against directory entries.
#include "pattern.h"

#include <set>

#include <fnmatch.h>

#include <discfs/host.h>

#include "commands.h"

namespace dtool {

namespace {

bool isWildcard(char c) { return c == '*' || c == '?' || c == '['; }
bool isEscapable(char c) { return isWildcard(c) || c == ']' || c == '\\'; }

// One component as given on the command line.
struct Component {
    std::string text;        // as given
    bool wildcard = false;   // holds an unescaped *, ? or [
};

std::vector<Component> components(const std::string &text)
{
    std::vector<Component> out;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = text.find('/', i);
        if (j == std::string::npos)
            j = text.size();
        Component c;
        c.text = text.substr(i, j - i);
        for (size_t k = 0; k < c.text.size(); ++k) {
            if (c.text[k] == '\\' && k + 1 < c.text.size() && isEscapable(c.text[k + 1]))
                ++k;
            else if (isWildcard(c.text[k]))
                c.wildcard = true;
        }
        if (!c.text.empty())
            out.push_back(std::move(c));
        i = j + 1;
    }
    return out;
}

// The name a component without wildcards stands for: its escapes removed.
std::string literal(const std::string &text)
{
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\\' && k + 1 < text.size() && isEscapable(text[k + 1]))
            ++k;
        out += text[k];
    }
    return out;
}

// The component as an fnmatch pattern: a backslash that escapes nothing here
// is an ordinary character, so it is doubled.
std::string fnmatchPattern(const std::string &text)
{
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\\') {
            if (k + 1 < text.size() && isEscapable(text[k + 1])) {
                out += text[k];
                out += text[++k];
            } else {
                out += "\\\\";
            }
            continue;
        }
        out += text[k];
    }
    return out;
}

} // namespace

bool hasWildcard(const std::string &text)
{
    for (const Component &c : components(text))
        if (c.wildcard)
            return true;
    return false;
}

std::vector<DiscPath> expandPath(Volume &volume, const std::string &text)
{
    std::vector<DiscPath> paths = {DiscPath()};
    const std::vector<Component> parts = components(text);
    // Before the first wildcard the path is what was written, and a failure
    // to list it is the user's to see; after it, each path is one of several
    // candidates, and one that leads nowhere is simply not a match (as in the
    // shell: /*/sub/* names the sub directories that exist).
    bool matching = false;
    for (size_t index = 0; index < parts.size(); ++index) {
        const Component &c = parts[index];
        const bool last = index + 1 == parts.size();
        std::vector<DiscPath> next;
        if (!c.wildcard) {
            const std::string name = literal(c.text);
            for (DiscPath &p : paths) {
                if (name == "..") {
                    if (!p.empty())
                        p.pop_back();
                } else if (name != ".") {
                    p.push_back(name);
                    if (matching) {
                        try {
                            if (!last && !volume.stat(p).directory)
                                continue;
                            if (last)
                                volume.stat(p);
                        } catch (const DiscError &) {
                            continue;
                        }
                    }
                }
                next.push_back(std::move(p));
            }
        } else {
            const std::string pattern = fnmatchPattern(c.text);
            for (const DiscPath &dir : paths) {
                Listing listing;
                try {
                    listing = volume.list(dir);
                } catch (const DiscError &) {
                    if (!matching)
                        throw;
                    continue;
                }
                const size_t before = next.size();
                for (const Entry &e : listing.entries) {
                    // A name holding a NUL cannot be matched, nor named.
                    if (e.name.find('\0') != std::string::npos || (!last && !e.directory))
                        continue;
                    if (::fnmatch(pattern.c_str(), e.name.c_str(), 0) != 0)
                        continue;
                    DiscPath p = dir;
                    p.push_back(e.name);
                    next.push_back(std::move(p));
                }
                // A pattern that matches nothing stands for itself, as an
                // unmatched word does in the shell: "[BOOT]" names the
                // directory of that name.
                for (size_t i = 0; next.size() == before && i < listing.entries.size(); ++i)
                    if (listing.entries[i].name == c.text && (last || listing.entries[i].directory))
                        next.push_back(DiscPath(dir)), next.back().push_back(c.text);
            }
            matching = true;
        }
        // Each path once: an 8-bit tree lists every version of a file under
        // one name, and ".." brings matches together.
        paths.clear();
        std::set<DiscPath> seen;
        for (DiscPath &p : next)
            if (seen.insert(p).second)
                paths.push_back(std::move(p));
        if (paths.empty())
            throw DiscError(DFS_NOT_FOUND, "match", "no match");
    }
    return paths;
}

std::vector<DiscPath> expandPaths(Volume &volume, const std::vector<std::string> &texts, int &status)
{
    std::vector<DiscPath> all;
    for (const std::string &text : texts) {
        try {
            for (DiscPath &p : expandPath(volume, text))
                all.push_back(std::move(p));
        } catch (const DiscError &e) {
            reportDiscError(text, e);
            status = 1;
        }
    }
    return all;
}

} // namespace dtool
