// Shell-style wildcards in paths on the disc, as bsdtar and 7zz take them
// when quoted: each component holding *, ? or [...] is matched (fnmatch(3))
// against the names of its directory.
#ifndef DISCFS_TOOLS_PATTERN_H
#define DISCFS_TOOLS_PATTERN_H

#include <string>
#include <vector>

#include "volume.h"

namespace dtool {

// Whether `text` holds a wildcard character not escaped by a backslash.
bool hasWildcard(const std::string &text);

// The paths `text` names. A path without wildcards is parsed as
// parseDiscPath does (one path, not looked up); otherwise every wildcard
// component is matched against the entries of the directories reached so far,
// in disc order, and the matching paths are given in that order, each once.
// A backslash makes the next *, ?, [, ] or \ an ordinary character (a
// backslash before any other character is itself); * and ? match any
// character of a name, a leading dot included. Throws DiscError when a
// directory on the way cannot be listed, and a DiscError explained as
// "no match" (status DFS_NOT_FOUND) when nothing matches.
std::vector<DiscPath> expandPath(Volume &volume, const std::string &text);

// Every path of `texts` expanded, in the order given. Each text that matches
// nothing or cannot be expanded is reported on stderr ("discfs: TEXT: no
// match") and sets `status` to 1; the others are still given.
std::vector<DiscPath> expandPaths(Volume &volume, const std::vector<std::string> &texts, int &status);

} // namespace dtool

#endif
