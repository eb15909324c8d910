// A fake host heap for tests and fuzz targets: tracks every live block, reports
// leaks and double or foreign frees, poisons freed memory, fails the n-th
// allocation on demand, records the peak of live bytes, and can hand out
// blocks at a chosen address modulo 4.
#ifndef DISCFS_TESTS_FAKE_HEAP_H
#define DISCFS_TESTS_FAKE_HEAP_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <discfs/host.h>

namespace fake {

class FakeHeap {
public:
    FakeHeap();
    ~FakeHeap(); // releases whatever is still live (tests check leaks first)
    FakeHeap(const FakeHeap &) = delete;
    FakeHeap &operator=(const FakeHeap &) = delete;

    PFN_CDFS_UDF_MALLOC mallocFunction() const;
    PFN_CDFS_UDF_FREE freeFunction() const;

    // ---- Faults ----
    uint64_t failNth = 0;      // fail the n-th allocation (1-based), once
    uint64_t failFromNth = 0;  // fail every allocation from the n-th on
    uint64_t failAbove = 0;    // fail any request above this many bytes (0: off)
    int addressModulo4 = -1;   // 0..3: hand out blocks at that address modulo 4

    // ---- State ----
    size_t liveBlocks() const;
    uint64_t liveBytes() const;
    uint64_t peakBytes() const { return peak_; }
    uint64_t allocations() const { return allocations_; }
    uint64_t failedAllocations() const { return failed_; }
    std::vector<uint32_t> liveSizes() const;
    std::vector<std::string> violations; // double, foreign or null frees
    void resetPeak() { peak_ = live_; }
    void resetCounters();

    void *allocate(unsigned long size);
    void release(void *p);

private:
    struct Block {
        void *base;
        unsigned long size;
    };
    int slot_;
    std::map<uintptr_t, Block> blocks_;
    uint64_t live_ = 0, peak_ = 0, allocations_ = 0, failed_ = 0;
    mutable std::mutex mutex_;
};

} // namespace fake

#endif
