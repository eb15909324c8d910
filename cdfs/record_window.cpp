// The two-block window (see record_window.h).
#include "record_window.h"

#include <discfs/host.h>

namespace dfs {
namespace iso {

unsigned long RecordWindow::read(uint64_t block, unsigned char *dst)
{
    // A table or directory that runs past the last addressable block.
    if (block > kLastAddressableBlock)
        return DFS_IO_ERROR;
    return ut_readData(dst, static_cast<unsigned long>(block), 0, B_, B_, S_);
}

unsigned long RecordWindow::begin(uint64_t block)
{
    first_ = block;
    second_ = false;
    pos_ = 0;
    return read(block, buf_);
}

// With both halves held, the first block not yet in the window is first_ + 2, otherwise first_ +
// 1.
unsigned long RecordWindow::nextBlock() { return begin(first_ + (second_ ? 2 : 1)); }

unsigned long RecordWindow::settle()
{
    // With 2048-byte blocks, position 2048 needs a read only while the second half is empty; once
    // it is held, the next read waits until 4096. The read resets the position to 0, so records
    // must end exactly on that edge.
    if (pos_ >= 2 * B_ || (pos_ >= B_ && !second_))
        return nextBlock();
    return DFS_OK;
}

unsigned long RecordWindow::nextRecord(int64_t *remaining, bool *found)
{
    *found = false;
    for (;;) {
        if (*remaining <= 0)
            return DFS_OK;
        unsigned long status = settle();
        if (status != DFS_OK)
            return status;
        if (peek() != 0)
            break;
        const unsigned long rest = restOfBlock();
        // Padding that reaches the end of the extent ends the scan without reading a block beyond
        // it.
        if (int64_t(rest) >= *remaining)
            return DFS_OK;
        *remaining -= rest;
        status = nextBlock();
        if (status != DFS_OK)
            return status;
        if (peek() == 0)
            return DFS_OK;
    }
    *found = true;
    return DFS_OK;
}

unsigned long RecordWindow::hold(unsigned long length)
{
    // With 2048-byte blocks, position 4000 and length 200, the move leaves position 1952; the
    // record then crosses 2048, so the test below reads the following block.
    if (pos_ + length > 2 * B_) {
        // The record lies in the second half (length <= B): move that half down.
        ut_memmove(buf_, buf_ + B_, B_);
        ++first_;
        second_ = false;
        pos_ -= B_;
    }
    if (pos_ < B_ && pos_ + length > B_ && !second_) {
        const unsigned long status = read(first_ + 1, buf_ + B_);
        if (status != DFS_OK)
            return status;
        // Set only after the read succeeds, so a failed read never marks the half as held.
        second_ = true;
    }
    return DFS_OK;
}

unsigned long RecordWindow::restore(const Mark &m)
{
    if (m.block == first_) {
        pos_ = m.offset;
    } else if (second_ && m.block == first_ + 1) {
        pos_ = B_ + m.offset;
    } else {
        // begin() zeroes the position, so the offset is applied afterwards.
        const unsigned long status = begin(m.block);
        if (status != DFS_OK)
            return status;
        pos_ = m.offset;
    }
    return DFS_OK;
}

} // namespace iso
} // namespace dfs
