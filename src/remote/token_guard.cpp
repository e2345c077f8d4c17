/*
 * Keeps one record per client address. failed() counts a wrong token, may start or lengthen a
 * hold, and returns a note unless one was made within the note interval. held_back() reports what
 * is left of the hold, and due_notes() gathers the counts that were held over. Every public method
 * takes the one mutex, and note_for and make_room run with it already held. Every time comes from
 * the caller, so all calls should pass times from the same steady clock.
 */
#include "remote/token_guard.h"

#include <algorithm>

namespace dnc
{

using std::chrono::milliseconds;

void TokenGuard::configure(const Settings &settings)
{
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

milliseconds TokenGuard::held_back(const std::string &address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    const auto it = addresses_.find(address);
    // An unknown address, or one whose hold has run out, gives zero. Its record stays, so its
    // failure count still counts toward the next hold.
    if (it == addresses_.end() || it->second.held_until <= now)
        return milliseconds(0);
    // Rounded up, so 1.2 ms left is reported as 2 ms and never as zero while the hold is still on.
    return std::chrono::ceil<milliseconds>(it->second.held_until - now);
}

QString TokenGuard::failed(const std::string &address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto it = addresses_.find(address);
    if (it == addresses_.end()) {
        // The only place an address is added, so make_room runs before each insert and the map
        // stays below max_addresses.
        make_room(now);
        it = addresses_.emplace(address, Address{}).first;
    } else if (now - it->second.last_failure >= settings_.forget_after) {
        // A wrong token after forget_after starts the count again, so the address is forgiven
        // anew.
        it->second.failures = 0;
    }
    Address &entry = it->second;
    entry.last_failure = now;
    ++entry.failures;
    ++entry.untold;
    // With the defaults, the 6th wrong token holds 1 s, the 7th 2 s, the 8th 4 s, and the 12th
    // would hold 64 s but is cut to 60 s.
    const int beyond = entry.failures - settings_.forgiven;
    if (beyond > 0) {
        // 1 s, 2 s, 4 s, ... up to the longest hold; the shift stops well
        // before it could overflow.
        const milliseconds hold =
            std::min(milliseconds(settings_.first_hold.count() << std::min(beyond - 1, 20)),
                     settings_.longest_hold);
        entry.held_until = now + hold;
    }
    // untold was already counted above, so this wrong token waits for due_notes().
    if (entry.noted && now - entry.noted_at < settings_.note_interval)
        return {};
    return note_for(address, entry, now);
}

QStringList TokenGuard::due_notes(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    QStringList notes;
    for (auto &[address, entry] : addresses_) {
        // An address never noted has untold reset by its first failed() call, so only held-over
        // counts reach this point.
        if (entry.untold > 0 && now - entry.noted_at >= settings_.note_interval)
            notes << note_for(address, entry, now);
    }
    return notes;
}

bool TokenGuard::notes_pending()
{
    std::lock_guard lock(mutex_);
    return std::any_of(addresses_.begin(), addresses_.end(),
                       [](const auto &item) { return item.second.untold > 0; });
}

QString TokenGuard::note_for(const std::string &address, Address &entry, Clock::time_point now)
{
    const QString from = QString::fromStdString(address);
    QString text = entry.untold == 1
                       ? QStringLiteral("Web remote: wrong access token from %1").arg(from)
                       : QStringLiteral("Web remote: %1 wrong access tokens from %2")
                             .arg(entry.untold)
                             .arg(from);
    if (entry.held_until > now) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(entry.held_until - now);
        text += QStringLiteral("; its requests are refused for %1 s").arg(seconds.count());
    }
    // Resetting here means each wrong token is told exactly once, either by failed() or by
    // due_notes().
    entry.untold = 0;
    entry.noted = true;
    entry.noted_at = now;
    return text;
}

void TokenGuard::make_room(Clock::time_point now)
{
    if (addresses_.size() < settings_.max_addresses)
        return;
    // Drops only addresses with nothing left to tell, no hold, and no wrong token within
    // forget_after.
    std::erase_if(addresses_, [&](const auto &item) {
        const Address &entry = item.second;
        return entry.untold == 0 && entry.held_until <= now &&
               now - entry.last_failure >= settings_.forget_after;
    });
    if (addresses_.size() < settings_.max_addresses)
        return;
    // Still full of recent wrong tokens: the address quiet for longest goes.
    const auto quietest =
        std::min_element(addresses_.begin(), addresses_.end(), [](const auto &a, const auto &b) {
            return a.second.last_failure < b.second.last_failure;
        });
    // The one with the oldest last_failure goes, even if it still has untold tokens or a running
    // hold.
    addresses_.erase(quietest);
}

} // namespace dnc
