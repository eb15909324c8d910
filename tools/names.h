// Names of one directory as the host sees them, the same for a mount (what
// it lists and serves) and for extract (what it creates).
#ifndef DISCFS_TOOLS_NAMES_H
#define DISCFS_TOOLS_NAMES_H

#include <set>
#include <string>

namespace dtool {

// A directory may hold two entries of one name (a damaged disc, two file
// versions, names that only differ in what the host cannot show), but a host
// directory holds one. The first entry of a name in disc order gets it: a
// later one is passed over and reported once, with kSameNameSkipped.
// Returns whether `name` was still free in `given`.
inline bool claimName(std::set<std::string> &given, const std::string &name) { return given.insert(name).second; }

inline constexpr const char *kSameNameSkipped = "another entry of this directory has the same name, skipped";
inline constexpr const char *kUnusableNameSkipped = "name cannot be used as a file name, skipped";

} // namespace dtool

#endif
