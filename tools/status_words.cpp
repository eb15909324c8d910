// One line per library status code, in the words a user understands.
#include "status_words.h"

#include <discfs/host.h>

namespace dtool {

// Turns a library status into a fixed English phrase and, for messages, adds the number to it.
// Both functions keep no state, and the phrases are string literals, so a returned pointer stays
// valid for the life of the program and must not be freed.
const char *statusMeaning(unsigned long status)
{
    switch (status) {
    case DFS_OK: return "success";
    case DFS_NO_MORE_ENTRIES: return "no further directory entry";
    case DFS_BAD_VOLUME: return "no usable volume structure on the disc";
    case DFS_SIZE_RANGE: return "a size on the disc is out of range";
    case DFS_NOT_DIR_HANDLE: return "not a directory";
    case DFS_BAD_ENTRY: return "inconsistent entries on the disc";
    case DFS_NOT_FOUND: return "no such file or directory";
    case DFS_PATH_TOO_LONG: return "path too long";
    case DFS_NOT_FILE_HANDLE: return "not a file";
    case DFS_END_OF_FILE: return "end of file";
    case DFS_WIDE_NOT_FOUND: return "no such file or directory (Joliet names)";
    case DFS_BAD_PATH: return "malformed path";
    case DFS_NO_JOLIET: return "the disc has no Joliet names";
    case DFS_IO_ERROR: return "the disc could not be read";
    case DFS_NO_MEMORY: return "out of memory";
    case DFS_UNUSABLE: return "the UDF volume is unusable, or an address is out of range";
    case DFS_WRONG_TAG_ID: return "a UDF descriptor is not of the expected kind";
    case DFS_BAD_TAG: return "a UDF descriptor is damaged";
    case DFS_NOT_READY: return "not mounted, or a request the volume does not allow";
    case DFS_WRONG_TAG_LOCATION: return "a UDF descriptor names another location";
    case DFS_CACHE_TOO_LARGE: return "the cache is too large";
    // A code without a case still gets a phrase, so callers need no null check.
    default: return "unknown status";
    }
}

// The number stays in the text because the phrase alone can be ambiguous: every unlisted code
// reads "unknown status", and only the number tells them apart.
std::string statusText(unsigned long status)
{
    return std::string(statusMeaning(status)) + " (status " + std::to_string(status) + ")";
}

} // namespace dtool
