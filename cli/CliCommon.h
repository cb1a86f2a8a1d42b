// What the kelvara-cli commands share: their place on the command line, usage errors,
// and the progress bar that only a terminal gets.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace CLI {
class App;
}

namespace kelvara::cli {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;
// Stopped by Ctrl+C, as the shell's convention says.
inline constexpr int ExitInterrupted = 128 + SIGINT;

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
Command addMergeCommand(CLI::App& tool);
Command addTrashCommand(CLI::App& tool);

// Ctrl+C as a stop request while it lives: the first one is heard at the next poll(), a
// second ends the program at once. One at a time.
class InterruptStop {
public:
    InterruptStop();
    ~InterruptStop();
    InterruptStop(const InterruptStop&) = delete;
    InterruptStop& operator=(const InterruptStop&) = delete;

    // Requests the stop when Ctrl+C came since the start.
    void poll();
    [[nodiscard]] std::stop_token token() const { return stop_.get_token(); }

private:
    struct sigaction previous_ {};
    std::stop_source stop_;
};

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
