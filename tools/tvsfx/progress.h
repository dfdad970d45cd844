// A progress line for long work (compressing a folder, testing a
// package's members): members done, bytes and percent, printed on
// standard error when that is a terminal and the work has gone on for
// more than a second, redrawn a few times a second, and cleared when the
// work is done.  Nothing at all when standard error is not a terminal.
// Threads may count at once.
#ifndef TVSFX_PROGRESS_H
#define TVSFX_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tvsfx {

class Progress {
public:
    Progress(std::string what, std::uint64_t members, std::uint64_t bytes);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void AddBytes(std::uint64_t n);
    void AddMember();
    // Ends the line (when one was shown).
    void Done();

    // The line as shown, for the given counts.
    static std::string Line(const std::string& what, std::uint64_t membersDone, std::uint64_t members,
                            std::uint64_t bytesDone, std::uint64_t bytes);

private:
    void Maybe();

    std::string what_;
    std::uint64_t members_, bytes_;
    std::atomic<std::uint64_t> membersDone_{0}, bytesDone_{0};
    bool terminal_ = false;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
    std::mutex mutex_;
};

}  // namespace tvsfx

#endif
