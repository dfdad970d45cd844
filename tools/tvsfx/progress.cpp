/*
 * Counts members and bytes from any thread and redraws one line on standard error, only when that
 * is a terminal and the work has gone on for a second. AddBytes and AddMember bump atomic counters
 * and then call Maybe. Maybe takes the mutex only when it is free, so a counting thread never
 * waits on a drawing one. Done, also run by the destructor, erases the line once one was shown.
 */
#include "progress.h"

#include <cstdio>

#include <unistd.h>

namespace tvsfx {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFirstAfter = std::chrono::milliseconds(1000);
constexpr auto kEvery = std::chrono::milliseconds(250);

std::string Megabytes(std::uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1e6);
    return buf;
}

}  // namespace

Progress::Progress(std::string what, std::uint64_t members, std::uint64_t bytes)
    : what_(std::move(what)), members_(members), bytes_(bytes), terminal_(isatty(STDERR_FILENO) == 1),
      start_(Clock::now()), last_(start_) {}

Progress::~Progress() { Done(); }

std::string Progress::Line(const std::string& what, std::uint64_t membersDone, std::uint64_t members,
                           std::uint64_t bytesDone, std::uint64_t bytes) {
    // The percent follows bytes when there are any, else members, else it is 100. For example, 50
    // MB done of 200 gives 25. It is capped at 100 when more is counted than was announced.
    const unsigned percent =
        bytes ? static_cast<unsigned>(bytesDone * 100 / bytes) : (members ? static_cast<unsigned>(membersDone * 100 / members) : 100);
    return "tvsfx: " + what + ": " + std::to_string(membersDone) + " of " + std::to_string(members) + " members, " +
           Megabytes(bytesDone) + " of " + Megabytes(bytes) + " MB, " + std::to_string(percent > 100 ? 100 : percent) +
           " %";
}

void Progress::AddBytes(std::uint64_t n) {
    bytesDone_ += n;
    Maybe();
}

void Progress::AddMember() {
    ++membersDone_;
    Maybe();
}

void Progress::Maybe() {
    if (!terminal_) return;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const auto now = Clock::now();
    if (now - start_ < kFirstAfter || (shown_ && now - last_ < kEvery)) return;
    last_ = now;
    shown_ = true;
    const std::string line = Line(what_, membersDone_, members_, bytesDone_, bytes_);
    // \r returns to the start of the line and \033[K clears what a longer earlier line left.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

void Progress::Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shown_) return;
    shown_ = false;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

}  // namespace tvsfx
