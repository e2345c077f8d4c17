#include "engine/line_pacer.h"

#include "comm/event_pool.h"

#include <algorithm>

namespace dnc
{

namespace
{

// The least time the writer keeps ahead of the wire: three characters at
// 115200 baud (and never less than two characters). A wake-up that comes a
// little late still finds the wire busy; with 150 us (two characters) the
// wire stood idle often enough to cost 5-7% of the line rate.
constexpr std::chrono::microseconds kMinimumLeadTime{200};
// Each paced send on the same event loop adds this much: 500 sends on a
// loop keep 20 ms ahead each and write half of that at a time, about a
// hundred wake-ups a second per line.
constexpr std::chrono::microseconds kLeadPerPacedSend{40};
// And never more than this (the control's buffer has to take it after DC3).
constexpr std::chrono::milliseconds kMaximumLeadTime{20};

} // namespace

int bits_per_char(int data_bits, QChar parity, int stop_bits)
{
    const int data = data_bits == 7 ? 7 : 8;
    const int parity_bit = (parity == QLatin1Char('E') || parity == QLatin1Char('O') ||
                            parity == QLatin1Char('e') || parity == QLatin1Char('o'))
                               ? 1
                               : 0;
    const int stop = stop_bits == 2 ? 2 : 1;
    return 1 + data + parity_bit + stop;
}

void LinePacer::configure(int baud, int bits_per_char, const EventLoop *loop)
{
    loop_ = loop;
    if (baud <= 0 || bits_per_char <= 0) {
        char_time_ = Clock::duration{0};
        lead_chars_ = 0;
        return;
    }
    char_time_ = std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(1'000'000'000LL * bits_per_char / baud));
    if (char_time_.count() <= 0)
        char_time_ = Clock::duration{1};
    const auto per_lead = (kMinimumLeadTime + char_time_ - Clock::duration{1}) / char_time_;
    lead_chars_ = std::max<int>(2, int(per_lead));
    reset();
}

qsizetype LinePacer::allowance(qsizetype wanted, Clock::time_point now, int queued,
                               Clock::time_point *retry_at) const
{
    if (!enabled())
        return wanted;
    // Characters still to go out: those the pacer scheduled, or what the
    // driver reports when that is more (a slower device than its baud).
    qsizetype ahead = 0;
    if (wire_free_at_ > now)
        ahead = qsizetype((wire_free_at_ - now + char_time_ - Clock::duration{1}) / char_time_);
    ahead = std::max<qsizetype>(ahead, queued);
    const int lead = lead_chars();
    const qsizetype room = lead - ahead;
    if (room > 0)
        return std::min(wanted, room);
    // Come back when half the lead has gone out, and write that half then:
    // one wake-up and one write per half lead instead of one per character.
    // The lead itself, and so what may follow a DC3, stays as it is.
    const qsizetype batch = std::max(1, lead / 2);
    *retry_at = now + char_time_ * (ahead - lead + batch);
    // With other paced sends on the loop, the time is rounded up to a step
    // of a quarter of the lead, the same steps for every send: the loop
    // wakes once for all the sends due at a step, not once for each. A
    // quarter lead late still finds a quarter lead on the wire.
    if (loop_ && loop_->paced() > 1) {
        const auto step = char_time_ * lead / 4;
        if (step.count() > 0) {
            const auto since = retry_at->time_since_epoch();
            *retry_at = Clock::time_point((since + step - Clock::duration{1}) / step * step);
        }
    }
    return 0;
}

int LinePacer::lead_chars() const
{
    if (!loop_ || char_time_.count() <= 0)
        return lead_chars_;
    const int paced = loop_->paced();
    if (paced <= 1)
        return lead_chars_;
    const auto lead_time = std::min<Clock::duration>(kLeadPerPacedSend * paced, kMaximumLeadTime);
    return std::max(lead_chars_, int((lead_time + char_time_ - Clock::duration{1}) / char_time_));
}

void LinePacer::wrote(qsizetype count, Clock::time_point now)
{
    if (!enabled())
        return;
    wire_free_at_ = std::max(wire_free_at_, now) + char_time_ * count;
}

void LinePacer::reset()
{
    wire_free_at_ = Clock::time_point{};
}

} // namespace dnc
