// Walking the directory records (ECMA-119 9.1) of one directory through the
// two-block window: zero padding at block ends, records checked against their
// own length and against the directory's data length.
#ifndef DISCFS_CDFS_DIR_CURSOR_H
#define DISCFS_CDFS_DIR_CURSOR_H

#include <stdint.h>

#include "ecma119.h"
#include "record_window.h"

namespace dfs {
namespace iso {

class DirCursor {
public:
    // The walk ended: no record follows within the directory's data length.
    static constexpr unsigned long kEnd = 0xFFFFFFFFul;

    explicit DirCursor(RecordWindow &window) : w_(window) {}

    // Reads the directory's first block. Returns 0 or a read failure.
    unsigned long begin(uint64_t block) { remaining_ = 0; return w_.begin(block); }
    // The record at the very start of the directory, its "." entry (6.8.2.2).
    // Returns 0, kEnd (the block starts with a zero byte) or 5 (malformed).
    unsigned long first(const unsigned char **record);
    // begin() and first(), for a directory that must have its "." record:
    // returns 0, 5 (none, or malformed) or a read failure.
    unsigned long open(uint64_t block, const unsigned char **dot);
    // The bytes of the directory from the current record on.
    void setRemaining(uint64_t bytes) { remaining_ = int64_t(bytes); }
    // The record at the position, after any zero padding. Returns 0, kEnd,
    // 5 (a record shorter than its fixed part or its identifier) or a read
    // failure.
    unsigned long current(const unsigned char **record)
    {
        // Most records lie whole in the block already held: checked here
        // without a call; the rest (padding, block ends, straddling and
        // malformed records) take the general path.
        const unsigned char *r = w_.heldRecord(remaining_);
        if (r && r[0] <= remaining_ && ecma119::dr::wellFormed(r)) {
            *record = r;
            return 0;
        }
        return currentSlow(record);
    }
    // Moves past the record that current() or first() returned.
    void pass()
    {
        const unsigned long length = w_.peek();
        remaining_ -= length;
        w_.advance(length);
    }

    struct Mark {
        RecordWindow::Mark window;
        int64_t remaining;
    };
    Mark mark() const { return Mark{w_.mark(), remaining_}; }
    unsigned long restore(const Mark &m)
    {
        remaining_ = m.remaining;
        return w_.restore(m.window);
    }

private:
    unsigned long currentSlow(const unsigned char **record);
    unsigned long take(const unsigned char **record);

    RecordWindow &w_;
    int64_t remaining_ = 0;
};

} // namespace iso
} // namespace dfs

#endif
