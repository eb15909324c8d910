// How each kind of entry is shown and made: ls's type letter, the kind of
// --json, its words in messages, and its file type bits.
#ifndef DISCFS_TOOLS_ENTRY_KIND_H
#define DISCFS_TOOLS_ENTRY_KIND_H

#include <sys/stat.h>

#include "volume.h"

namespace dtool {

struct KindFacts {
    char letter;       // ls -l
    const char *key;   // --json "kind"
    const char *words; // in messages
    mode_t type;       // S_IF*
};

// The facts of the entry's kind (a directory's whatever `kind` says).
inline const KindFacts &kindFacts(const Entry &e)
{
    static const KindFacts facts[] = {
        {'-', "file", "a file", S_IFREG},
        {'d', "directory", "a directory", S_IFDIR},
        {'l', "symlink", "a symbolic link", S_IFLNK},
        {'c', "char_device", "a character device", S_IFCHR},
        {'b', "block_device", "a block device", S_IFBLK},
        {'p', "fifo", "a fifo", S_IFIFO},
        {'s', "socket", "a socket", S_IFSOCK},
    };
    static_assert(sizeof facts / sizeof facts[0] == size_t(EntryKind::Socket) + 1, "one line per kind");
    return facts[size_t(e.directory ? EntryKind::Directory : e.kind)];
}

inline bool isSymlink(const Entry &e) { return !e.directory && e.kind == EntryKind::Symlink; }
inline bool isDevice(const Entry &e)
{
    return !e.directory && (e.kind == EntryKind::CharDevice || e.kind == EntryKind::BlockDevice);
}

// The size shown for the entry: a symbolic link's is its target's length,
// as lstat gives it.
inline uint64_t shownSize(const Entry &e) { return isSymlink(e) ? e.linkTarget.size() : e.size; }

} // namespace dtool

#endif
