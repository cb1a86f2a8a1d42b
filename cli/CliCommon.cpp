/*
 * Gives the commands their Ctrl+C handling, file name check and progress bar. The signal handler
 * only sets a flag, and poll(), called from ordinary code, turns it into a stop request for
 * holders of the token. The bar works out rate and time left from the moment it was constructed.
 */
#include "cli/CliCommon.h"

#include <cmath>
#include <unistd.h>

namespace kelvara::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterruptStop(int)
{
    interrupted = 1;
}

} // namespace

InterruptStop::InterruptStop()
{
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = onInterruptStop;
    sigemptyset(&action.sa_mask);
    // The first signal puts the default action back, which is how a second one ends the program.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, &previous_);
}

InterruptStop::~InterruptStop()
{
    ::sigaction(SIGINT, &previous_, nullptr);
}

void InterruptStop::poll()
{
    if (interrupted != 0)
        stop_.request_stop();
}

void requireFileName(const std::string& option, const std::string& name)
{
    if (name.empty())
        throw UsageError(option + " takes a file name, not ''");
}

TerminalProgress::TerminalProgress(std::string label, std::FILE* out)
    : label_(std::move(label)), out_(out), active_(::isatty(::fileno(out)) == 1),
      start_(std::chrono::steady_clock::now())
{
}

TerminalProgress::~TerminalProgress()
{
    finish();
}

void TerminalProgress::update(std::size_t done, std::size_t total)
{
    if (!active_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first and the final update skip the wait, so a finished count is always drawn.
    if (drawn_ && done < total && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0.0;
    constexpr int Width = 30;
    // Rounded down: 50 of 200 fills 30 * 50 / 200 = 7 places. A total of 0 shows a full bar
    // instead of dividing by zero.
    const int filled = total ? static_cast<int>(Width * done / total) : Width;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(Width, '.');
    const long leftSeconds = std::lround(left);
    std::fprintf(out_, "\r%s [%s] %zu/%zu  %.1f/s  %ld:%02ld:%02ld left \033[K", label_.c_str(), bar.c_str(), done,
                 total, rate, leftSeconds / 3600, leftSeconds / 60 % 60, leftSeconds % 60);
    std::fflush(out_);
}

void TerminalProgress::finish()
{
    if (active_ && drawn_) {
        std::fprintf(out_, "\r\033[K");
        std::fflush(out_);
        drawn_ = false;
    }
}

} // namespace kelvara::cli
