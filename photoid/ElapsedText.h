// Time spans as Make shows them: hours, minutes and seconds of a span given in days.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kelvara {

// "hh:mm:ss": hours and minutes with the fraction dropped, seconds to the nearest (a half to
// the even neighbour) and never above 59; hours take as many digits as they need. A span below
// zero (or not a number) reads as 00:00:00.
[[nodiscard]] std::string ElapsedText(double days);

// "N/M - Time done: hh:mm:ss", followed by " - Time left: hh:mm:ss" once a photo is done; the
// time left is the elapsed time spread over the photos still to come.
[[nodiscard]] std::string makeStatusText(std::size_t position, std::size_t maximum, double elapsedDays);

// The time since a run started, in days, at millisecond resolution. A steady clock rather than
// the wall clock, so a clock set back or a change to summer time never gives a span below zero.
class MakeTimer {
public:
    MakeTimer() : start_(std::chrono::steady_clock::now()) {}
    [[nodiscard]] double elapsedDays() const;

private:
    std::chrono::steady_clock::time_point start_;
};

} // namespace kelvara
