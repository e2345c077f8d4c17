// Wrong access tokens per address, on a clock the test moves by hand.
#include "remote/token_guard.h"

#include <gtest/gtest.h>

namespace dnc
{
namespace
{

using namespace std::chrono_literals;
using Clock = TokenGuard::Clock;

const std::string kGuesser = "10.0.0.66";
const std::string kOther = "10.0.0.5";

TEST(TokenGuard, AfterFiveWrongTokensAnAddressIsHeldBackLongerEachTime)
{
    TokenGuard guard;
    const Clock::time_point start{};
    Clock::time_point now = start + 1h;
    const struct {
        int wrong_token;                // the nth wrong token in a row
        std::chrono::milliseconds held; // how long the address then waits
    } steps[] = {
        {1, 0ms},      {2, 0ms},      {3, 0ms},      {4, 0ms},      {5, 0ms},
        {6, 1000ms},   {7, 2000ms},   {8, 4000ms},   {9, 8000ms},   {10, 16000ms},
        {11, 32000ms}, {12, 60000ms}, {13, 60000ms}, {40, 60000ms},
    };
    int sent = 0;
    for (const auto &step : steps) {
        // Each guess comes the moment the address may ask again.
        while (sent < step.wrong_token) {
            now += guard.held_back(kGuesser, now);
            ASSERT_EQ(guard.held_back(kGuesser, now), 0ms);
            guard.failed(kGuesser, now);
            ++sent;
        }
        EXPECT_EQ(guard.held_back(kGuesser, now), step.held) << step.wrong_token;
        // Nobody else waits for it.
        EXPECT_EQ(guard.held_back(kOther, now), 0ms);
    }
    // A quarter of an hour without a wrong token: five are forgiven again.
    now += 15min;
    for (int i = 0; i < 5; ++i)
        guard.failed(kGuesser, now);
    EXPECT_EQ(guard.held_back(kGuesser, now), 0ms);
    guard.failed(kGuesser, now);
    EXPECT_EQ(guard.held_back(kGuesser, now), 1000ms);
}

TEST(TokenGuard, AnAddressIsNotedAtOnceThenAtMostOnceAMinute)
{
    TokenGuard guard;
    Clock::time_point now = Clock::time_point{} + 1h;
    EXPECT_EQ(guard.failed(kGuesser, now), "Web remote: wrong access token from 10.0.0.66");
    // Another address has a note of its own.
    EXPECT_EQ(guard.failed(kOther, now), "Web remote: wrong access token from 10.0.0.5");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(guard.failed(kGuesser, now + 10s), "");
    EXPECT_TRUE(guard.notes_pending());
    EXPECT_EQ(guard.due_notes(now + 59s), QStringList());
    // A minute after the first note: the six since then.
    EXPECT_EQ(guard.due_notes(now + 60s),
              QStringList{"Web remote: 6 wrong access tokens from 10.0.0.66"});
    EXPECT_FALSE(guard.notes_pending());
    // The next wrong token a minute after that note is noted at once, with
    // the hold the ninth wrong token of the row earned.
    EXPECT_EQ(guard.failed(kGuesser, now + 90s), "");
    EXPECT_EQ(guard.failed(kGuesser, now + 120s),
              "Web remote: 2 wrong access tokens from 10.0.0.66; its requests are refused for 8 s");
}

TEST(TokenGuard, ItRemembersABoundedNumberOfAddresses)
{
    TokenGuard::Settings settings;
    settings.max_addresses = 3;
    TokenGuard guard(settings);
    Clock::time_point now = Clock::time_point{} + 1h;
    for (int i = 0; i < 6; ++i)
        guard.failed(kGuesser, now);
    ASSERT_EQ(guard.held_back(kGuesser, now), 1000ms);
    // Three more addresses, each later: the guesser, quiet for longest,
    // makes room for the last.
    for (const char *address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        now += 10ms;
        guard.failed(address, now);
    }
    EXPECT_EQ(guard.held_back(kGuesser, now), 0ms);
}

} // namespace
} // namespace dnc
