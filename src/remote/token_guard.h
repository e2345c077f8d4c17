// Wrong access tokens, counted per client address. A few are forgiven (a
// token typed wrong on a phone); after that the address is refused for a
// while, twice as long with every further wrong token up to a minute, so
// that guessing the token from one computer gets a handful of answers a
// minute instead of thousands a second. A client at another address, and
// one that shows the right token from an address that is not held back,
// is never slowed. The operator is told about an address's wrong tokens at
// once, and then at most once a minute with the count since the last note.
//
// Threads: any (one mutex); the time is given by the caller.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace dnc
{

class TokenGuard
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // Wrong tokens an address may show before it is held back.
        int forgiven = 5;
        // How long it is refused after the first wrong token beyond those,
        // doubled with each further one, up to the longest.
        std::chrono::milliseconds first_hold{1000};
        std::chrono::milliseconds longest_hold{60000};
        // An address without a wrong token for this long starts afresh.
        std::chrono::milliseconds forget_after{15 * 60 * 1000};
        // At most one note per address in this time.
        std::chrono::milliseconds note_interval{60000};
        // Addresses remembered at most; the longest quiet ones make room.
        std::size_t max_addresses = 4096;
    };

    TokenGuard() = default;
    explicit TokenGuard(const Settings &settings) : settings_(settings) {}
    void configure(const Settings &settings);

    // How much longer `address` is refused at `now`; zero when it may ask.
    std::chrono::milliseconds held_back(const std::string &address, Clock::time_point now);
    // A request from `address` showed a wrong token at `now`. The note to
    // make about it, or empty when the address was noted less than a
    // minute ago (the count waits for due_notes()).
    QString failed(const std::string &address, Clock::time_point now);
    // The notes for wrong tokens not yet told, of every address whose last
    // note is a minute old.
    QStringList due_notes(Clock::time_point now);
    // True while wrong tokens wait for a note.
    bool notes_pending();

private:
    struct Address {
        int failures = 0; // since it was last forgiven
        int untold = 0;   // since its last note
        Clock::time_point last_failure;
        Clock::time_point held_until;
        bool noted = false;
        Clock::time_point noted_at;
    };

    QString note_for(const std::string &address, Address &entry, Clock::time_point now);
    void make_room(Clock::time_point now);

    std::mutex mutex_;
    Settings settings_; // guarded by mutex_
    std::map<std::string, Address> addresses_;
};

} // namespace dnc
