// The fake host heap (see fake_heap.h).
#include "fake_heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake {

namespace {

// Gives the library memory through plain function pointers and keeps account of each block until
// it comes back. As those pointers carry no context, a heap claims one of 16 slots and hands out
// the pair of trampolines for it. allocate decides whether to fail, then fills the block and
// enters it in blocks_ under the address it hands out; release looks that address up, so a free of
// something unknown becomes a violation instead of reaching std::free.
constexpr int kSlots = 16;
FakeHeap *g_heaps[kSlots];
std::mutex g_slotMutex;

// With the slot empty, allocation gives null and the matching free does nothing.
template <int I> void *allocTrampoline(unsigned long size) { return g_heaps[I] ? g_heaps[I]->allocate(size) : nullptr; }
template <int I> void freeTrampoline(void *p)
{
    if (g_heaps[I])
        g_heaps[I]->release(p);
}

using Alloc = void *(*)(unsigned long);
using Free = void (*)(void *);
constexpr Alloc kAllocs[kSlots] = {allocTrampoline<0>,  allocTrampoline<1>,  allocTrampoline<2>,  allocTrampoline<3>,
                                   allocTrampoline<4>,  allocTrampoline<5>,  allocTrampoline<6>,  allocTrampoline<7>,
                                   allocTrampoline<8>,  allocTrampoline<9>,  allocTrampoline<10>, allocTrampoline<11>,
                                   allocTrampoline<12>, allocTrampoline<13>, allocTrampoline<14>, allocTrampoline<15>};
constexpr Free kFrees[kSlots] = {freeTrampoline<0>,  freeTrampoline<1>,  freeTrampoline<2>,  freeTrampoline<3>,
                                 freeTrampoline<4>,  freeTrampoline<5>,  freeTrampoline<6>,  freeTrampoline<7>,
                                 freeTrampoline<8>,  freeTrampoline<9>,  freeTrampoline<10>, freeTrampoline<11>,
                                 freeTrampoline<12>, freeTrampoline<13>, freeTrampoline<14>, freeTrampoline<15>};

constexpr unsigned char kFresh = 0xA5; // new blocks are not zero: the library must clear what it reads
// Written over a block just before it is freed, to make use of stale contents show up.
constexpr unsigned char kPoison = 0xDD;

} // namespace

FakeHeap::FakeHeap() : slot_(-1)
{
    std::lock_guard<std::mutex> lock(g_slotMutex);
    for (int i = 0; i < kSlots; ++i)
        if (!g_heaps[i]) {
            g_heaps[i] = this;
            slot_ = i;
            break;
        }
    if (slot_ < 0) {
        std::fprintf(stderr, "FakeHeap: no free slot\n");
        std::abort();
    }
}

FakeHeap::~FakeHeap()
{
    {
        // The slot is emptied first, so the trampolines no longer lead here while the remaining
        // blocks are freed. The inner scope drops the lock before that loop.
        std::lock_guard<std::mutex> lock(g_slotMutex);
        g_heaps[slot_] = nullptr;
    }
    for (auto &b : blocks_)
        std::free(b.second.base);
}

PFN_CDFS_UDF_MALLOC FakeHeap::mallocFunction() const { return kAllocs[slot_]; }
PFN_CDFS_UDF_FREE FakeHeap::freeFunction() const { return kFrees[slot_]; }

size_t FakeHeap::liveBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
}

uint64_t FakeHeap::liveBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
}

std::vector<uint32_t> FakeHeap::liveSizes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> v;
    for (auto &b : blocks_)
        v.push_back(uint32_t(b.second.size));
    return v;
}

void FakeHeap::resetCounters()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Restarts the numbering that failNth and failFromNth go by. live_ stays, as the blocks still
    // exist, and the peak starts again from it.
    allocations_ = failed_ = 0;
    peak_ = live_;
}

void *FakeHeap::allocate(unsigned long size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++allocations_;
    // A refused request still takes a number. A size equal to failAbove passes; only larger ones
    // fail.
    if ((failNth && allocations_ == failNth) || (failFromNth && allocations_ >= failFromNth) ||
        (failAbove && size > failAbove)) {
        ++failed_;
        return nullptr;
    }
    // Room to shift the block to the requested address modulo 4.
    unsigned char *base = static_cast<unsigned char *>(std::malloc(size_t(size) + 4));
    if (!base) {
        ++failed_;
        return nullptr;
    }
    unsigned char *p = base;
    // malloc returns at least 4-byte aligned memory, so p moves 0 to 3 bytes, within the 4 extra:
    // for addressModulo4 = 3 it is base + 3.
    if (addressModulo4 >= 0)
        while ((reinterpret_cast<uintptr_t>(p) & 3) != uintptr_t(addressModulo4))
            ++p;
    std::memset(p, kFresh, size);
    // Keyed by the shifted address the caller will give back; base is kept because std::free
    // accepts only the address malloc returned.
    blocks_[reinterpret_cast<uintptr_t>(p)] = Block{base, size};
    live_ += size;
    if (live_ > peak_)
        peak_ = live_;
    return p;
}

void FakeHeap::release(void *p)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stricter than std::free, which accepts null: here it is recorded as a violation.
    if (!p) {
        violations.push_back("free of a null pointer");
        return;
    }
    auto it = blocks_.find(reinterpret_cast<uintptr_t>(p));
    if (it == blocks_.end()) {
        char s[64];
        std::snprintf(s, sizeof s, "free of %p: not a live block (double or foreign free)", p);
        violations.push_back(s);
        return;
    }
    std::memset(p, kPoison, it->second.size);
    live_ -= it->second.size;
    std::free(it->second.base);
    blocks_.erase(it);
}

} // namespace fake
