// The fault-simulation loop: runs an operation with the first, second, ...
// allocation (or packet command) failing, once or from then on, until a run
// meets no failure. After every run it checks the status against the ones the
// caller allows for that failure and that no host block outlives the caller's
// clean-up; the run that meets no failure must succeed.
#ifndef DISCFS_TESTS_FAILURE_SWEEP_H
#define DISCFS_TESTS_FAILURE_SWEEP_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "fake_heap.h"

namespace fake {

enum class Fault { AllocationOnce, AllocationFromThen, CommandOnce, CommandFromThen };

const char *faultName(Fault f);

struct SweepCase {
    std::function<void()> setup;   // before the fault is armed (e.g. mount); may be empty
    std::function<uint32_t()> run; // the operation under test; returns its status
    std::function<void()> cleanup; // releases what the caller holds (close, unmount); may be empty
    std::set<uint32_t> allowed;    // statuses a run that met the fault may return
    uint32_t success = 0;          // the status of the run that meets no fault
};

struct SweepReport {
    unsigned runs = 0;          // runs that met the fault
    std::vector<std::string> problems;
    bool ok() const { return problems.empty(); }
    std::string text() const;
};

SweepReport failureSweep(FakeDrive &drive, FakeHeap &heap, Fault fault, const SweepCase &c,
                         unsigned maxRuns = 20000);

// All four fault kinds in turn.
SweepReport fullSweep(FakeDrive &drive, FakeHeap &heap, const SweepCase &c, unsigned maxRuns = 20000);

} // namespace fake

#endif
