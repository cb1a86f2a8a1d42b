#include "cli/CliCommon.h"

#include <cmath>
#include <unistd.h>

namespace kelvara::cli {

const char* const UsageText = "usage: kelvara-cli make [--recurse] [--jobs N] --work FILE FOLDER\n"
                              "       kelvara-cli compare [--max-diff N] [--keys FILE] --work FILE --result FILE\n"
                              "\n"
                              "  make     decodes every *.jpg in FOLDER (and, with --recurse, below it) and writes\n"
                              "           their photo-IDs to the work file\n"
                              "  compare  finds every pair of photos in the work file whose twelve values all lie\n"
                              "           within --max-diff (0 to 256, default 15) and writes the HTML report\n";

const std::string& optionValue(const std::vector<std::string>& args, std::size_t& index)
{
    if (index + 1 >= args.size())
        throw UsageError(args[index] + " needs a value");
    return args[++index];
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
    if (drawn_ && done < total && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0.0;
    constexpr int Width = 30;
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
