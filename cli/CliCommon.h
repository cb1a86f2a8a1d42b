// What the kelvara-cli commands share: their place on the command line, usage errors,
// and the progress bar that only a terminal gets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace CLI {
class App;
}

namespace kelvara::cli {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

// Wrong words on the command line that the parser lets through (a value out of range):
// reported like the parser's own errors, with the command's usage, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError when a FILE option was given an empty name.
void requireFileName(const std::string& option, const std::string& name);

// One command of the tool: its part of the command line, and what runs once the line
// has been parsed into it.
struct Command {
    CLI::App* options = nullptr;
    std::function<int()> run;
};

Command addMakeCommand(CLI::App& tool);
Command addCompareCommand(CLI::App& tool);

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

} // namespace kelvara::cli
