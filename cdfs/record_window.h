// The two-block window in which path tables and directories are scanned: a
// table or directory is read block by block into room for two blocks, so a
// record that straddles a block boundary is still seen whole.
#ifndef DISCFS_CDFS_RECORD_WINDOW_H
#define DISCFS_CDFS_RECORD_WINDOW_H

#include <stdint.h>

#include "limits.h"

namespace dfs {
namespace iso {

class RecordWindow {
public:
    // blockSize: the logical block size, 512, 1024 or 2048; sectorSize: the
    // device sector size of every read.
    RecordWindow(unsigned long blockSize, unsigned long sectorSize) : B_(blockSize), S_(sectorSize) {}
    // A window kept from one call to the next: sized by reset() before use.
    RecordWindow() : B_(0), S_(0) {}
    RecordWindow(const RecordWindow &) = delete;
    RecordWindow &operator=(const RecordWindow &) = delete;

    // Sizes the window anew; nothing is held until the next begin().
    void reset(unsigned long blockSize, unsigned long sectorSize)
    {
        B_ = blockSize;
        S_ = sectorSize;
        first_ = 0;
        second_ = false;
        pos_ = 0;
    }
    // Reads `block` into the start of the window; the position is its byte 0.
    unsigned long begin(uint64_t block);
    // Makes the byte at the position present: at the end of the first half
    // (with nothing after it) or of the window, the next block is read into
    // the window's start.
    unsigned long settle();
    // The next block, read into the window's start; the position is its byte 0.
    unsigned long nextBlock();
    // Moves to the next record within `remaining` bytes of the table or
    // directory, past zero padding: a zero byte where a record should start
    // means that the rest of the block is padding. `found` is false when the
    // bytes run out, or the next block starts with a zero byte, first.
    unsigned long nextRecord(int64_t *remaining, bool *found);
    // Makes `length` bytes (at most one block) from the position present,
    // moving the second half down or reading the next block into it.
    unsigned long hold(unsigned long length);

    // The record at the position when it needs no read, no move and no
    // padding skip: it starts within `remaining` bytes, its length byte is
    // not zero, and it ends within the block that holds its start (or within
    // the second half when that is held). Else null, and the caller takes the
    // general path, which gives the same result.
    const unsigned char *heldRecord(int64_t remaining) const
    {
        const unsigned long end = second_ ? 2 * B_ : B_;
        if (remaining <= 0 || pos_ >= end)
            return nullptr;
        const unsigned long length = buf_[pos_];
        if (length == 0 || pos_ + length > end)
            return nullptr;
        return buf_ + pos_;
    }
    const unsigned char *at() const { return buf_ + pos_; }
    unsigned char peek() const { return buf_[pos_]; }
    // Bytes from the position to the end of the block that holds it.
    unsigned long restOfBlock() const { return (pos_ < B_ ? B_ : 2 * B_) - pos_; }
    void advance(unsigned long length) { pos_ += length; }
    unsigned long blockSize() const { return B_; }

    // A place in the window to come back to after the window moved on.
    struct Mark {
        uint64_t block;       // the block that holds the position
        unsigned long offset; // the position within that block
    };
    Mark mark() const { return pos_ < B_ ? Mark{first_, pos_} : Mark{first_ + 1, pos_ - B_}; }
    unsigned long restore(const Mark &m);

private:
    unsigned long read(uint64_t block, unsigned char *dst);

    unsigned char buf_[kWindowBytes];
    unsigned long B_;
    unsigned long S_;
    uint64_t first_ = 0;  // the block in the first half
    bool second_ = false; // the second half holds block first_ + 1
    unsigned long pos_ = 0;
};

} // namespace iso
} // namespace dfs

#endif
