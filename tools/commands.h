// The tool's commands over a Volume: info, ls, cat and extract.
#ifndef DISCFS_TOOLS_COMMANDS_H
#define DISCFS_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "volume.h"

namespace dtool {

// How names reach the user's terminal.
struct Display {
    bool terminal = false; // stdout is a terminal: names are escaped
    bool utf8 = true;      // the locale's character set is UTF-8
    std::string show(const std::string &name) const;
};

// Every command returns the exit status: 0, or 1 when part of the work
// failed (each failure already reported on stderr). Failures of the whole
// command are thrown as DiscError or std::system_error.
int runInfo(Volume &volume, const std::vector<InfoLine> &device, const Display &display);
// ls and cat take several paths: each one that fails is reported and the
// others are still listed or written.
int runList(Volume &volume, const std::vector<DiscPath> &paths, bool longFormat, bool recursive,
            const Display &display);
int runCat(Volume &volume, const std::vector<DiscPath> &paths);
struct ExtractOptions {
    // Writer threads that create and write the files (0: one per core, at
    // most 4; 1: none, everything on the calling thread).
    unsigned jobs = 0;
    // An image file's descriptor, else -1: the data of files the volume
    // places in one range is copied by the kernel from the image instead of
    // read through the library.
    int copyFromImage = -1;
    // The image or drive being read (its path as opened): a file of the
    // destination that is this file (or, for a drive, its device node) is
    // never replaced.
    std::string image;
    bool keepOld = false; // never replace an existing name (--keep-old-files)
    bool modes = true;    // apply the permission bits the disc records (not --no-perms)
    bool devices = false; // make device nodes (as root) and fifos (--devices)
    bool sameOwner = true; // as root, restore the owners the disc records (not --no-same-owner)
    bool verbose = false; // each file's host path on stdout as it is put in place
    bool quiet = false;   // nothing but errors (no progress bar, no kept-file notes)
};

// Extracts each PATH (a file, or a directory's contents) into `destination`.
// Returns 0, 1 when part of the work failed (reported), or 128 + the signal
// when SIGINT, SIGTERM or SIGHUP interrupted it (nothing partial is left).
int runExtract(Volume &volume, const std::vector<DiscPath> &paths, const std::string &destination,
               const ExtractOptions &options = {});

// Messages on stderr, "discfs: WHERE: WHAT", with WHERE (a path, often
// holding names from the disc) escaped as for a terminal.
void warnAbout(const std::string &where, const std::string &what);
// What a library failure means, in words: its explanation when it has one,
// else the status and its meaning.
std::string discErrorText(const DiscError &e);
// "discfs: WHERE: MEANING (status N)", or "discfs: WHERE: EXPLANATION" for an
// error that carries its own words.
void reportDiscError(const std::string &where, const DiscError &e);
// A failure of a command on `path`: for a path the tree in use does not hold
// but another tree of the volume does, "discfs: PATH: not found in the Joliet
// tree; the 8-bit tree has /README.TXT"; else as reportDiscError.
void reportPathError(Volume &volume, const DiscPath &path, const DiscError &e);

// Reports the entries of the directory `dir` that could not be read
// (Listing::errors): the first ten one a line, then how many more; returns 1
// when there was one, else 0.
int reportListingErrors(const DiscPath &dir, const Listing &listing);

} // namespace dtool

#endif
