// Progress bar drawing (at most ten redraws a second).
#include "progress.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace dtool {

Progress::Progress(uint64_t totalBytes, bool enabled)
    : total_(totalBytes), terminal_(enabled && ::isatty(STDERR_FILENO) == 1), start_(Clock::now()), lastDraw_(start_)
{
}

Progress::~Progress() { clear(); }

void Progress::advance(uint64_t bytes)
{
    // Counted even while the total is still 0, so bytes that arrive before setTotal() are included
    // once a bar is drawn.
    done_ += bytes;
    if (!terminal_ || total_ == 0)
        return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    draw();
}

void Progress::draw()
{
    constexpr int kWidth = 40;
    const uint64_t done = done_ < total_ ? done_ : total_;
    // Divides safely only because advance() returns early on a zero total_. With 512 of 2048 bytes
    // done, 10 of the 40 cells are filled and 25% is printed.
    const int filled = int(done * kWidth / total_);
    std::string bar(size_t(filled), '#');
    bar.resize(kWidth, ' ');
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f MiB", bar.c_str(), int(done * 100 / total_),
                 double(done) / 1048576.0, double(total_) / 1048576.0);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::clear()
{
    // Without a bar on screen nothing is written, so the destructor can follow an earlier clear()
    // without erasing a line printed since.
    if (!shown_)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

} // namespace dtool
