// Paths as users write them.
#include "volume.h"

#include <cstring>

#include <discfs/host.h>

#include "text.h"

namespace dtool {

// Converts paths between typed text, component lists and the library's wide form, and holds one
// directory listing for successive lookups under the same parent.
DiscPath parseDiscPath(const std::string &text)
{
    DiscPath path;
    size_t i = 0;
    // For "/A/../B" the parts are "", "A", ".." and "B", leaving only B; after a trailing slash, i
    // equals the size and yields one empty part.
    while (i <= text.size()) {
        size_t j = text.find('/', i);
        if (j == std::string::npos)
            j = text.size();
        const std::string part = text.substr(i, j - i);
        if (part == "..") {
            if (!path.empty())
                path.pop_back();
        } else if (!part.empty() && part != ".") {
            path.push_back(part);
        }
        i = j + 1;
    }
    return path;
}

std::string formatDiscPath(const DiscPath &path)
{
    if (path.empty())
        return "/";
    std::string s;
    for (const std::string &c : path)
        s += "/" + c;
    return s;
}

std::vector<unsigned short> libraryWidePath(const DiscPath &path)
{
    static const char kRoot[] = "/CDROM";
    std::vector<uint8_t> bytes;
    for (const char *c = kRoot; *c; ++c) {
        bytes.push_back(0);
        bytes.push_back(uint8_t(*c));
    }
    for (const std::string &c : path) {
        const auto units = utf8ToUtf16be(c);
        if (!units)
            throw DiscError(DFS_BAD_PATH, "path is not UTF-8");
        // Both bytes of a unit are compared, so U+2F00 (bytes 2F 00) is not mistaken for a slash.
        for (size_t i = 0; i < units->size(); i += 2)
            if ((*units)[i] == 0 && ((*units)[i + 1] == '/' || (*units)[i + 1] == 0))
                throw DiscError(DFS_BAD_PATH, "name holds a path separator");
        bytes.push_back(0);
        bytes.push_back('/');
        bytes.insert(bytes.end(), units->begin(), units->end());
    }
    // MSB units: the first byte of each unit is the high one.
    std::vector<unsigned short> wide(bytes.size() / 2 + 1, 0);
    // The extra unit stays zero as terminator: the root alone gives 12 bytes in 7 units.
    std::memcpy(wide.data(), bytes.data(), bytes.size());
    return wide;
}

// The returned reference holds until a call with another parent replaces the listing.
const Listing &Volume::parentListing(const DiscPath &parent)
{
    if (!listed_ || listedPath_ != parent) {
        // If list() throws, nothing stays cached and the next call reads again.
        listed_.reset();
        listed_ = list(parent);
        listedPath_ = parent;
    }
    return *listed_;
}

// A volume that returns direct placements must override this.
void Volume::readRange(uint64_t, size_t, uint8_t *)
{
    throw DiscError(DFS_NOT_READY, "this volume reads files only through open");
}

} // namespace dtool
