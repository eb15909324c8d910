// The fault-simulation loop (see failure_sweep.h).
#include "failure_sweep.h"

namespace fake {

// Repeats one operation with the failing allocation or command moved one further each time, until
// a run ends without reaching it, and gathers what went wrong as text. In each run failureSweep
// lets arm switch the fault on in the fake heap or drive, and faultMet reads their counters to
// tell whether it struck; fullSweep joins the reports of the four kinds. Counters restart between
// setup and run, so n numbers only what the operation itself does.
const char *faultName(Fault f)
{
    switch (f) {
    case Fault::AllocationOnce: return "allocation n fails once";
    case Fault::AllocationFromThen: return "allocations fail from n on";
    case Fault::CommandOnce: return "command n fails once";
    case Fault::CommandFromThen: return "commands fail from n on";
    }
    return "?";
}

std::string SweepReport::text() const
{
    std::string s;
    for (const std::string &p : problems)
        s += p + "\n";
    return s;
}

namespace {

void arm(FakeDrive &drive, FakeHeap &heap, Fault fault, uint64_t n)
{
    // Zero is off for all four, so clearing them first leaves at most one fault armed, and a call
    // with n = 0 disarms them.
    heap.failNth = heap.failFromNth = 0;
    drive.failNth = drive.failFromNth = 0;
    switch (fault) {
    case Fault::AllocationOnce: heap.failNth = n; break;
    case Fault::AllocationFromThen: heap.failFromNth = n; break;
    case Fault::CommandOnce: drive.failNth = n; break;
    case Fault::CommandFromThen: drive.failFromNth = n; break;
    }
}

bool faultMet(const FakeDrive &drive, const FakeHeap &heap, Fault fault, uint64_t n)
{
    if (fault == Fault::AllocationOnce || fault == Fault::AllocationFromThen)
        return heap.failedAllocations() > 0;
    // The drive counts issued commands, not failures: 4 issued with n = 5 means the fault was not
    // reached.
    return drive.commandCount() >= n;
}

} // namespace

SweepReport failureSweep(FakeDrive &drive, FakeHeap &heap, Fault fault, const SweepCase &c, unsigned maxRuns)
{
    SweepReport report;
    for (uint64_t n = 1; n <= maxRuns; ++n) {
        // Taken before setup, so blocks that setup allocates must be gone again after cleanup.
        const size_t before = heap.liveBlocks();
        arm(drive, heap, fault, 0);
        if (c.setup)
            c.setup();
        heap.resetCounters();
        drive.clearLog();
        arm(drive, heap, fault, n);
        const uint32_t status = c.run();
        // Asked before cleanup, whose own commands could raise the count to n and make an unmet
        // fault look met.
        const bool met = faultMet(drive, heap, fault, n);
        arm(drive, heap, fault, 0);
        if (c.cleanup)
            c.cleanup();
        const std::string where = std::string(faultName(fault)) + ", n = " + std::to_string(n) + ": ";
        if (heap.liveBlocks() != before)
            report.problems.push_back(where + std::to_string(heap.liveBlocks() - before) +
                                      " host block(s) outstanding after clean-up");
        for (const std::string &v : heap.violations)
            report.problems.push_back(where + v);
        heap.violations.clear();
        for (const std::string &v : drive.violations)
            report.problems.push_back(where + v);
        drive.violations.clear();
        // The normal end of a sweep: an operation of 3 commands meets the fault for n = 1 to 3 and
        // ends here at n = 4, with report.runs at 3.
        if (!met) {
            if (status != c.success)
                report.problems.push_back(where + "no fault met, yet status " + std::to_string(status));
            return report;
        }
        ++report.runs;
        if (!c.allowed.count(status))
            report.problems.push_back(where + "status " + std::to_string(status) + " not among the allowed");
        if (report.problems.size() > 20)
            return report;
    }
    // Running out of runs counts as a problem, so ok() is false for a sweep that was cut short.
    report.problems.push_back(std::string(faultName(fault)) + ": no run without a fault within the limit");
    return report;
}

SweepReport fullSweep(FakeDrive &drive, FakeHeap &heap, const SweepCase &c, unsigned maxRuns)
{
    SweepReport all;
    for (Fault f : {Fault::AllocationOnce, Fault::AllocationFromThen, Fault::CommandOnce, Fault::CommandFromThen}) {
        SweepReport r = failureSweep(drive, heap, f, c, maxRuns);
        all.runs += r.runs;
        all.problems.insert(all.problems.end(), r.problems.begin(), r.problems.end());
    }
    return all;
}

} // namespace fake
