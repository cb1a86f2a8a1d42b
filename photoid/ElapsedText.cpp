/*
 * Formats a span of days as hours, minutes and seconds, and builds a progress line from it with an
 * estimate of the time left. MakeTimer measures such a span from its construction.
 */
#include "photoid/ElapsedText.h"

#include <cmath>

namespace kelvara {
namespace {

double roundHalfToEven(double x)
{
    const double below = std::floor(x);
    const double fraction = x - below;
    if (fraction > 0.5)
        return below + 1;
    if (fraction < 0.5)
        return below;
    // Exactly a half: 2.5 gives 2 and 3.5 gives 4.
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

std::string twoDigits(long long value)
{
    std::string text = std::to_string(value);
    if (text.size() < 2)
        text.insert(0, 1, '0');
    return text;
}

} // namespace

std::string ElapsedText(double days)
{
    // Negated so that a NaN, which fails every comparison, becomes 0 too.
    if (!(days > 0))
        days = 0;
    // Far beyond any run; keeps the hours within a long long.
    constexpr double LongestSpan = 1e14;
    if (days > LongestSpan)
        days = LongestSpan;
    const double totalHours = days * 24;
    const double hours = std::trunc(totalHours);
    const double totalMinutes = (totalHours - hours) * 60;
    const double minutes = std::trunc(totalMinutes);
    double seconds = roundHalfToEven((totalMinutes - minutes) * 60);
    // From 59.5 up the seconds round to 60; they are held at 59, since nothing carries into the
    // minutes already cut off.
    if (seconds > 59)
        seconds = 59;
    return twoDigits(static_cast<long long>(hours)) + ":" + twoDigits(static_cast<long long>(minutes)) + ":" +
           twoDigits(static_cast<long long>(seconds));
}

std::string makeStatusText(std::size_t position, std::size_t maximum, double elapsedDays)
{
    std::string text =
        std::to_string(position) + "/" + std::to_string(maximum) + " - Time done: " + ElapsedText(elapsedDays);
    if (position > 0) {
        // At 50 of 200 photos after 0.01 days: 200 * 0.01 / 50 - 0.01 = 0.03 days, shown as
        // 00:43:12. Position 0 would divide by zero.
        const double left = static_cast<double>(maximum) * elapsedDays / static_cast<double>(position) - elapsedDays;
        text += " - Time left: " + ElapsedText(left);
    }
    return text;
}

double MakeTimer::elapsedDays() const
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    return static_cast<double>(elapsed.count()) / 86'400'000.0;
}

} // namespace kelvara
