// What the two kelvara-cli commands share: usage errors, the one-line error report,
// and the progress bar that only a terminal gets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::cli {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

extern const char* const UsageText;

// Wrong words on the command line: reported with the usage text, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value after the option at args[index]; moves index onto it. Throws UsageError
// when the option is last.
const std::string& optionValue(const std::vector<std::string>& args, std::size_t& index);

// A progress bar on standard error with count, items per second and time left.
// Draws nothing when standard error is not a terminal, and at most ten times a second.
class TerminalProgress {
public:
    explicit TerminalProgress(std::string label, std::FILE* out = stderr);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void update(std::size_t done, std::size_t total);
    // Clears the bar's line so the next output starts clean.
    void finish();
    [[nodiscard]] bool active() const { return active_; }

private:
    std::string label_;
    std::FILE* out_;
    bool active_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

int runMakeCommand(const std::vector<std::string>& args);
int runCompareCommand(const std::vector<std::string>& args);

} // namespace kelvara::cli
