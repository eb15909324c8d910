// A progress bar on stderr for long extractions: drawn only when stderr is a
// terminal and the work has already taken a second.
#ifndef DISCFS_TOOLS_PROGRESS_H
#define DISCFS_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace dtool {

class Progress {
public:
    // `enabled`: false keeps the bar hidden even on a terminal (-q, -v).
    explicit Progress(uint64_t totalBytes, bool enabled = true);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void setTotal(uint64_t totalBytes) { total_ = totalBytes; }
    void advance(uint64_t bytes);
    // Clears the bar before other output goes to stderr.
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    void draw();

    uint64_t total_;
    uint64_t done_ = 0;
    bool terminal_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};

} // namespace dtool

#endif
