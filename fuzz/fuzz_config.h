// The configuration a fuzz input chooses: the host's cache geometry and read
// sizes, the separator, the thread-safe mode, and the faults of the drive and
// the heap. An input that begins with the tag carries it in the bytes after
// the tag; any other input runs with the plain configuration (no faults, the
// library's own caches), as the seeds made by independent tools do.
//
// Also the work a single input may make the library do: every library call
// the harness makes and every packet command the drive answers is counted
// and held against a limit, so an input that makes a walk run away is a
// finding on replay as well as in the fuzzer, whatever the machine's load.
#ifndef DISCFS_FUZZ_CONFIG_H
#define DISCFS_FUZZ_CONFIG_H

#include <cstdint>
#include <cstring>

#include "fuzz_host.h"

namespace fuzz {

constexpr char kConfigTag[4] = {'C', 'N', 'F', 'G'};
constexpr size_t kConfigBytes = 12;

struct Config {
    enum DriveFault : uint8_t { kNoDriveFault, kFailNth, kFailFromNth, kFailSectors, kChangingAnswers };
    enum HeapFault : uint8_t { kNoHeapFault, kFailNthAllocation, kFailFromNthAllocation };

    uint8_t driveFault = kNoDriveFault;
    uint32_t faultAt = 0;      // command number, or first sector of the failing range
    uint8_t faultSpan = 0;     // sectors in the failing range
    uint8_t heapFault = kNoHeapFault;
    uint16_t allocationAt = 0; // allocation number
    uint8_t cache = 0;         // cache geometry, by the target's own table (0: the library's own)
    uint8_t readSize = 0;      // read or read-ahead choice, by the target's own table
    uint8_t separator = 0;     // 0: the default '/', else an index into the target's separators
    uint8_t threadSafe = 0;    // 1: lock callbacks installed
    uint8_t flags = 0;         // target-specific choices
};

// Takes the configuration from the front of the input, when it carries one.
inline Config takeConfig(const uint8_t *&data, size_t &size)
{
    Config c;
    if (size < 4 + kConfigBytes || std::memcmp(data, kConfigTag, 4) != 0)
        return c;
    const uint8_t *p = data + 4;
    c.driveFault = uint8_t(p[0] % 5);
    c.faultAt = uint32_t(p[1] | (p[2] << 8) | (p[3] << 16));
    c.faultSpan = p[4];
    c.heapFault = uint8_t(p[5] % 3);
    c.allocationAt = uint16_t(p[6] | (p[7] << 8));
    c.cache = p[8];
    c.readSize = p[9];
    c.separator = p[10] & 0x0F;
    c.threadSafe = (p[10] >> 4) & 1;
    c.flags = p[11];
    data += 4 + kConfigBytes;
    size -= 4 + kConfigBytes;
    return c;
}

// Arms the drive's and the heap's faults once the medium is loaded.
inline void applyFaults(const Config &c, fake::FakeDrive &drive, fake::FakeHeap &heap)
{
    switch (c.driveFault) {
    case Config::kFailNth:
        drive.failNth = c.faultAt + 1;
        break;
    case Config::kFailFromNth:
        drive.failFromNth = c.faultAt + 1;
        break;
    case Config::kFailSectors:
        for (unsigned k = 0; k <= c.faultSpan; ++k)
            drive.failSectors.insert(c.faultAt + k);
        break;
    case Config::kChangingAnswers:
        // Every sector read again answers other bytes: the image with each
        // byte inverted (a sparse medium's second answers are zero sectors).
        drive.secondImage = drive.image;
        for (uint8_t &b : drive.secondImage)
            b = uint8_t(~b);
        if (drive.secondImage.empty())
            drive.secondImage.assign(1, 0);
        break;
    default:
        break;
    }
    if (c.heapFault == Config::kFailNthAllocation)
        heap.failNth = uint64_t(c.allocationAt) + 1;
    else if (c.heapFault == Config::kFailFromNthAllocation)
        heap.failFromNth = uint64_t(c.allocationAt) + 1;
}

// The host's lock callbacks for the thread-safe mode: every lock is checked
// to be one created and not destroyed, every unlock to match a lock, and no
// lock may be held between two library calls.
struct Locks {
    static constexpr unsigned kMax = 8;
    static inline unsigned created = 0, destroyed = 0;
    static inline int held[kMax + 1] = {};
    static inline bool alive[kMax + 1] = {};

    static unsigned long create()
    {
        if (created >= kMax)
            return 0; // the library must cope with no lock
        alive[++created] = true;
        return created;
    }
    static bool valid(unsigned long lock) { return lock >= 1 && lock <= created && alive[lock]; }
    static void destroy(unsigned long lock)
    {
        if (!valid(lock))
            finding("a lock destroyed that is not alive", lock);
        if (held[lock])
            finding("a lock destroyed while held", lock);
        alive[lock] = false;
        ++destroyed;
    }
    static void lock(unsigned long l)
    {
        if (!valid(l))
            finding("a lock taken that is not alive", l);
        ++held[l];
    }
    static void unlock(unsigned long l)
    {
        if (!valid(l) || held[l] <= 0)
            finding("a lock released that is not held", l);
        --held[l];
    }
    static void reset()
    {
        created = destroyed = 0;
        for (unsigned i = 0; i <= kMax; ++i) {
            held[i] = 0;
            alive[i] = false;
        }
    }
    // Between calls: nothing held.
    static void expectBalanced()
    {
        for (unsigned i = 1; i <= created; ++i)
            if (held[i])
                finding("a lock still held after a call returned", i);
    }
    static tagCDFS_UDF_THREADS_CALLBACK_TABLE table()
    {
        tagCDFS_UDF_THREADS_CALLBACK_TABLE t;
        t.pfnCreateLock = &create;
        t.pfnDestroyLock = &destroy;
        t.pfnLock = &lock;
        t.pfnUnlock = &unlock;
        return t;
    }
};

// The walks' bounds, shared by the targets: a total of directory entries read
// per walk (a directory that lists itself is walked again only until this
// runs out), a depth that keeps the recursion's stack small, the files
// opened and the bytes read of each.
#ifndef DISCFS_FUZZ_UNBOUNDED_WALK
constexpr unsigned kEntryBudget = 1500;
#else
// Built without a budget, the harness must still stop the input (the replay
// tests of self-listing directories show that it does).
constexpr unsigned kEntryBudget = 0xFFFFFFFFu;
#endif
constexpr unsigned kMaxDepth = 200;
constexpr unsigned kMaxFilesOpened = 96;
constexpr unsigned long kMaxReadPerFile = 64ul << 10;

// The work one input may cause: library calls made by the harness and packet
// commands answered by the drive. The walks are bounded far below these by
// their budgets (no committed input asks for 15,000 calls or 20,000
// commands); a limit reached means that a bound no longer holds.
constexpr unsigned long kMaxCallsPerInput = 60000;
constexpr unsigned long kMaxCommandsPerInput = 100000;

struct Work {
    static inline unsigned long calls = 0;
    static inline const fake::FakeDrive *drive = nullptr;

    static void begin(const fake::FakeDrive &d)
    {
        calls = 0;
        drive = &d;
    }
    // Counted at each library call the harness checks.
    static void count()
    {
        if (++calls > kMaxCallsPerInput)
            finding("the input made more library calls than the harness allows", calls);
        if (drive && drive->commandCount() > kMaxCommandsPerInput)
            finding("the input made the drive answer more commands than the harness allows",
                    (unsigned long)drive->commandCount());
    }
};

} // namespace fuzz

#endif
