// Walking a directory tree of a Volume, bounded against damaged discs.
#ifndef DISCFS_TOOLS_TREE_H
#define DISCFS_TOOLS_TREE_H

#include <functional>
#include <vector>

#include "volume.h"

namespace dtool {

// Deeper trees are not followed (ISO 9660 allows 8 levels, and no real disc
// comes near this).
constexpr size_t kMaxTreeDepth = 255;

using DirectoryVisitor = std::function<void(const DiscPath &dir, const std::vector<Entry> &entries)>;

// Visits the directory `top` and then, depth first in disc order, every
// directory below it, as `ls -R` lists them. A directory that cannot be read,
// one that is its own ancestor on the medium (a loop) and one beyond
// kMaxTreeDepth are reported on stderr and passed over, and so is each entry
// a directory holds that cannot be read (Listing::errors); the result is then
// 1, else 0.
int walkTree(Volume &volume, const DiscPath &top, const DirectoryVisitor &visit);

// The same walk over whole listings, each read with Volume::listPlaced, so
// that the visitor also has each file's place.
using ListingVisitor = std::function<void(const DiscPath &dir, const Listing &listing)>;
int walkPlacedTree(Volume &volume, const DiscPath &top, const ListingVisitor &visit);

} // namespace dtool

#endif
