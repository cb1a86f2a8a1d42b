/*
 * Checks two time texts against tables of expected strings: a duration as hours, minutes and
 * seconds, and a progress line that adds an estimate of the time left. Both functions take
 * durations in days, so the tables count in seconds and scale by one shared constant.
 */
#include "photoid/ElapsedText.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

constexpr double Second = 1.0 / 86400.0;

TEST(MakeTextsTest, ElapsedText)
{
    // Rounded seconds never carry into the minutes: 59.9 s would round to 60 and is held at 59.
    const struct {
        const char* name;
        double days;
        const char* text;
    } rows[] = {
        {"nothing", 0, "00:00:00"},
        {"59.7 s: 60 becomes 59", 59.7 * Second, "00:00:59"},
        {"1 h 2 min 3.4 s", (3600 + 120 + 3.4) * Second, "01:02:03"},
        {"76 h 5 min 6.2 s: no wrap at 24 hours", (76 * 3600 + 5 * 60 + 6.2) * Second, "76:05:06"},
        {"2.5 s: a half to the even neighbour", 2.5 * Second, "00:00:02"},
        {"3.5 s: a half to the even neighbour", 3.5 * Second, "00:00:04"},
        {"0.6 s rounds up", 0.6 * Second, "00:00:01"},
        {"59 min 59.9 s: minutes drop the fraction", (59 * 60 + 59.9) * Second, "00:59:59"},
        {"hours take the digits they need", (123 * 3600) * Second, "123:00:00"},
        {"below zero", -5 * Second, "00:00:00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ElapsedText(row.days), row.text);
    }
}

TEST(MakeTextsTest, StatusText)
{
    // The time left is the mean time per finished photo times the photos remaining: 101 of 250 in
    // 101 s leaves 149 s, 00:02:29. At position 0 there is no mean, so that part is omitted.
    const struct {
        const char* name;
        std::size_t position;
        std::size_t maximum;
        double elapsedSeconds;
        const char* text;
    } rows[] = {
        {"first of 4 photos after 2 s", 1, 4, 2, "1/4 - Time done: 00:00:02 - Time left: 00:00:06"},
        {"nothing done yet: no time left", 0, 4, 2, "0/4 - Time done: 00:00:02"},
        {"last photo: nothing left", 4, 4, 10, "4/4 - Time done: 00:00:10 - Time left: 00:00:00"},
        {"250 photos", 101, 250, 101, "101/250 - Time done: 00:01:41 - Time left: 00:02:29"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(makeStatusText(row.position, row.maximum, row.elapsedSeconds * Second), row.text);
    }
}

} // namespace
} // namespace kelvara
