// Paths as users write them.
#include "volume.h"

namespace dtool {

DiscPath parseDiscPath(const std::string &text)
{
    DiscPath path;
    size_t i = 0;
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

} // namespace dtool
