// Depth-first directory walk with loop and depth guards.
#include "tree.h"

#include <algorithm>
#include <cstdio>

#include "commands.h"

namespace dtool {

namespace {

// Lists a directory, hands the listing to the visitor, then recurses into its subdirectories,
// collecting any failure in one status. Both public functions run this walker and differ in how
// listings are read and what the visitor receives. `ancestors` holds the identities on the path
// from the top to the current directory, so each push needs its pop.
struct Walker {
    Volume &volume;
    const ListingVisitor &visit;
    bool placed;
    std::vector<uint64_t> ancestors;
    int status = 0;

    void warn(const DiscPath &dir, const char *what)
    {
        warnAbout(formatDiscPath(dir), what);
        status = 1;
    }

    void walk(const DiscPath &dir)
    {
        Listing listing;
        try {
            listing = placed ? volume.listPlaced(dir) : volume.list(dir);
        } catch (const DiscError &e) {
            reportDiscError(formatDiscPath(dir), e);
            status = 1;
            return;
        }
        // Identity 0 stands for unknown and is never taken for a loop. The test precedes the
        // visit, so a looping directory is not shown again.
        if (listing.identity &&
            std::find(ancestors.begin(), ancestors.end(), listing.identity) != ancestors.end()) {
            warn(dir, "directory loop on the disc, not followed");
            return;
        }
        // Unreadable entries set the status, but the readable ones are still visited.
        status |= reportListingErrors(dir, listing);
        visit(dir, listing);
        // A directory at the limit is itself visited; only its children are skipped.
        if (dir.size() >= kMaxTreeDepth) {
            warn(dir, "directory tree too deep, not followed further");
            return;
        }
        ancestors.push_back(listing.identity);
        for (const Entry &e : listing.entries) {
            if (!e.directory)
                continue;
            DiscPath child = dir;
            child.push_back(e.name);
            walk(child);
        }
        ancestors.pop_back();
    }
};

} // namespace

int walkTree(Volume &volume, const DiscPath &top, const DirectoryVisitor &visit)
{
    // The walker keeps a reference to this wrapper, so it has to be a named object that outlives
    // the walk.
    const ListingVisitor entries = [&](const DiscPath &dir, const Listing &listing) { visit(dir, listing.entries); };
    Walker w{volume, entries, false, {}, 0};
    w.walk(top);
    return w.status;
}

int walkPlacedTree(Volume &volume, const DiscPath &top, const ListingVisitor &visit)
{
    Walker w{volume, visit, true, {}, 0};
    w.walk(top);
    return w.status;
}

} // namespace dtool
