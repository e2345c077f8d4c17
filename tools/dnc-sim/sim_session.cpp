/*
 * Runs the simulated control over one non-blocking descriptor, the pty or TCP socket. run() loops
 * until an end condition. Each pass drains the input buffer at the execution rate, reads only as
 * many bytes as the emulated line could have carried, and feeds them one by one to receive_byte,
 * which queues DC3/DC1 at the buffer's marks. The loop then runs the due actions through
 * run_actions, writes the queued control bytes first, and sleeps until the earliest deadline.
 * Every received byte updates the SimSummary, which run() finishes and returns and whose text()
 * and exit_status() give the printed key=value lines and the exit code.
 */
#include "sim_session.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace dncsim
{

namespace
{

constexpr unsigned char DC1 = 0x11;
constexpr unsigned char DC3 = 0x13;
constexpr unsigned char DC4 = 0x14;
// Nanoseconds per millisecond. All times here are nanoseconds on the monotonic clock.
constexpr std::int64_t kMs = 1'000'000;
// A deadline that is never reached: no timeout, or nothing due.
constexpr std::int64_t kNever = INT64_MAX;

std::int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::array<std::uint32_t, 256> make_crc_table()
{
    // One entry per byte value, each built by eight shift-and-xor steps, so crc32_update can take
    // a whole byte per lookup.
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

} // namespace

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char *data, std::size_t size)
{
    // Built once, on the first call.
    static const auto table = make_crc_table();
    // Inverting on entry and on return lets a result be passed back in to continue over more data.
    // Starting from 0 gives the checksum of the data alone.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

std::string SimSummary::text() const
{
    // The DC3 counts become one comma-separated list, empty when no DC3 was sent.
    std::string list;
    for (std::size_t i = 0; i < after_dc3.size(); ++i) {
        if (i)
            list += ',';
        list += std::to_string(after_dc3[i]);
    }
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08" PRIx32, crc32);
    return "end=" + end + "\nbytes=" + std::to_string(bytes) + "\nlines=" + std::to_string(lines) +
           "\ncrc32=" + crc + "\ndc3_sent=" + std::to_string(after_dc3.size()) +
           "\nmax_after_dc3=" + std::to_string(max_after_dc3) + "\nafter_dc3=" + list +
           "\noverflow=" + std::to_string(overflow) + "\nsent=" + std::to_string(sent) +
           "\nrate=" + std::to_string(std::llround(rate)) + "\n" +
           (mazatrol ? "maz_blocks_received=" + std::to_string(maz.blocks_received) +
                           "\nmaz_blocks_sent=" + std::to_string(maz.blocks_sent) +
                           "\nmaz_replies=" + std::to_string(maz.replies) +
                           "\nmaz_no_reply=" + std::to_string(maz.no_reply) +
                           "\nmaz_bad_checksum=" + std::to_string(maz.bad_checksum) + "\n"
                     : std::string());
}

int SimSummary::exit_status() const
{
    // Checked in this order: a timeout outranks an overflow, and both outrank Mazatrol requests
    // that got no reply. Otherwise success needs at least one received byte.
    if (end == "timeout")
        return 3;
    if (overflow > 0)
        return 4;
    if (mazatrol && maz.no_reply > 0)
        return 5;
    return bytes > 0 ? 0 : 1;
}

SimSession::SimSession(const SimOptions &options, int fd, const volatile std::sig_atomic_t *stop,
                       const volatile std::sig_atomic_t *cues)
    : options_(options), fd_(fd), stop_(stop), cues_(cues),
      char_ns_(options.baud > 0 ? std::int64_t(options.bits_per_char) * 1'000'000'000 / options.baud
                                : 0)
{
    // A file that fails to open leaves its pointer null, and that output is then skipped without
    // an error.
    if (!options.output.empty())
        output_ = std::fopen(options.output.c_str(), "wb");
    if (!options.log.empty())
        log_ = std::fopen(options.log.c_str(), "w");
    if (options.mazatrol)
        maz_ = std::make_unique<MazatrolControl>(options.maz_t1, options.maz_wait_ms,
                                                 options.maz_save);
}

SimSession::~SimSession()
{
    if (output_)
        std::fclose(output_);
    if (log_)
        std::fclose(log_);
}

void SimSession::log_byte(const char *direction, unsigned char byte, std::int64_t stamp)
{
    // Stamps are written as microseconds since the start of run().
    if (log_)
        std::fprintf(log_, "%" PRId64 " %s %02x\n", (stamp - t0_) / 1000, direction, byte);
}

void SimSession::receive_byte(unsigned char byte, std::int64_t stamp)
{
    if (output_)
        std::fputc(byte, output_);
    log_byte("rx", byte, stamp);
    summary_.crc32 = crc32_update(summary_.crc32, &byte, 1);
    ++summary_.bytes;
    // A stamp of 0 means nothing has arrived yet. The stamps give the span for the rate.
    if (first_rx_ == 0)
        first_rx_ = stamp;
    last_rx_ = stamp;
    if (byte == '\n')
        ++summary_.lines;
    // Counted before the DC3 check below, so the byte that fills the buffer to the high mark is
    // not counted as arriving after its own DC3.
    if (xoff_sent_)
        ++after_dc3_;
    if (maz_)
        maz_->on_byte(byte, stamp);

    // While the control sends, DC3/DC1 from the server pause and resume it.
    if (action_ < options_.actions.size() &&
        options_.actions[action_].kind == SimAction::SendBytes) {
        if (byte == DC3)
            server_xoff_ = true;
        else if (byte == DC1)
            server_xoff_ = false;
    }

    // A byte that finds the buffer already full is counted as an overflow and does not raise the
    // fill.
    if (options_.buffer > 0) {
        if (fill_ >= double(options_.buffer))
            ++summary_.overflow;
        else
            fill_ += 1;
        // Only one DC3 is sent per hold. run() sends the DC1 once the fill has drained to the low
        // mark.
        if (!xoff_sent_ && fill_ >= double(options_.high)) {
            send_control(DC3, stamp);
            xoff_sent_ = true;
            xoff_at_ = stamp;
            after_dc3_ = 0;
        }
    }
    // Ends the session at once. run() then skips the rest of the bytes read in that chunk.
    if (byte == DC4 && options_.end_on_dc4) {
        summary_.end = "dc4";
        ended_ = true;
    }
}

void SimSession::send_control(unsigned char byte, std::int64_t now)
{
    // Queued rather than written: run() writes urgent_ ahead of everything else. The byte is
    // logged and counted as sent when queued, not when the write succeeds.
    urgent_ += static_cast<char>(byte);
    log_byte("tx", byte, now);
    ++summary_.sent;
}

// Runs the actions that are due; returns true when all are done. `deadline`
// becomes the time the current action next needs attention.
bool SimSession::run_actions(std::int64_t now, std::int64_t &deadline)
{
    while (action_ < options_.actions.size()) {
        const SimAction &a = options_.actions[action_];
        if (a.kind == SimAction::Sleep) {
            // Sleeps count from action_start_, the moment the previous action finished, not from
            // when the sleep is first seen.
            const std::int64_t until = action_start_ + a.ms * kMs;
            if (now < until) {
                deadline = std::min(deadline, until);
                return false;
            }
        } else if (a.kind == SimAction::WaitCue) {
            // The signal interrupts poll, and poll never waits over 1 s.
            if (!cues_ || *cues_ <= cues_taken_)
                return false;
            ++cues_taken_;
        } else if (a.kind == SimAction::Dc1) {
            send_control(DC1, now);
        } else if (a.kind >= SimAction::MazRequest) {
            if (!maz_started_) {
                maz_->start(a, now);
                maz_started_ = true;
            }
            std::string out;
            const bool done = maz_->poll(now, deadline, out);
            for (const char c : out)
                send_control(static_cast<unsigned char>(c), now);
            if (!done)
                return false;
            maz_started_ = false;
        } else if (tx_pos_ < a.data.size()) {
            if (server_xoff_)
                return false; // the server's DC1 arrives through receiving
            std::size_t count = a.data.size() - tx_pos_;
            if (char_ns_ > 0) {
                // tx_next_ is the emulated time the next character may start. After an idle line
                // it is clamped, so at most two characters go at once. With 1041666 ns per
                // character (10 bits at 9600 baud), a 3 ms pause gives count = 1 + 1 = 2.
                if (tx_next_ < now - char_ns_)
                    tx_next_ = now - char_ns_; // the line was idle
                if (now < tx_next_) {
                    deadline = std::min(deadline, tx_next_);
                    return false;
                }
                count = std::min<std::size_t>(count, 1 + (now - tx_next_) / char_ns_);
            }
            // A partial or failed non-blocking write leaves tx_pos_ where it is, and the rest is
            // retried at the next deadline.
            const ssize_t n = ::write(fd_, a.data.data() + tx_pos_, count);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i)
                    log_byte("tx", static_cast<unsigned char>(a.data[tx_pos_ + i]), now);
                tx_pos_ += std::size_t(n);
                summary_.sent += std::uint64_t(n);
                tx_next_ += n * char_ns_;
            }
            if (tx_pos_ < a.data.size()) {
                // Without line pacing, a blocked write is retried after 1 ms.
                deadline = std::min(deadline, char_ns_ > 0 ? tx_next_ : now + kMs);
                return false;
            }
        }
        // An action is complete; the per-action send state is reset. Empty SendBytes data lands
        // here at once.
        ++action_;
        action_start_ = now;
        tx_pos_ = 0;
        tx_next_ = now;
        server_xoff_ = false;
    }
    return true;
}

SimSummary SimSession::run()
{
    t0_ = now_ns();
    if (log_)
        std::fprintf(log_, "# start %" PRId64 " us on the monotonic clock\n", t0_ / 1000);
    action_start_ = t0_;
    tx_next_ = t0_;
    std::int64_t fill_time = t0_;
    std::int64_t wire_rx = t0_; // emulated time the last received byte was complete
    bool rx_idle = true;        // nothing known to wait in the pty
    std::int64_t last_activity = t0_;
    bool actions_done = false;
    const std::int64_t timeout_at =
        options_.timeout_s > 0 ? t0_ + std::int64_t(options_.timeout_s * 1e9) : kNever;
    unsigned char buf[65536];

    while (!ended_) {
        std::int64_t now = now_ns();
        if (*stop_) {
            summary_.end = "signal";
            break;
        }
        if (now >= timeout_at) {
            summary_.end = "timeout";
            break;
        }

        // The control executes from its buffer at its own pace.
        if (options_.buffer > 0) {
            // The fill drains linearly at exec_rate bytes per second since the last pass and never
            // goes below zero.
            fill_ = std::max(0.0, fill_ - double(now - fill_time) * options_.exec_rate / 1e9);
            fill_time = now;
        }

        // Receive what the emulated line has carried since the last look.
        if (!rx_idle || char_ns_ == 0) {
            // The budget is the number of whole characters the emulated line could have completed
            // since wire_rx. At 0 there is no pacing, and a whole buffer is read.
            std::size_t budget = sizeof buf;
            if (char_ns_ > 0)
                budget = std::min<std::size_t>(budget, std::size_t((now - wire_rx) / char_ns_));
            if (budget > 0) {
                const ssize_t n = ::read(fd_, buf, budget);
                // EAGAIN, EINTR and EIO count as nothing read. End of file or any other error ends
                // the session as "closed".
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)) {
                    summary_.end = "closed";
                    break;
                }
                const std::size_t got = n > 0 ? std::size_t(n) : 0;
                for (std::size_t i = 0; i < got && !ended_; ++i)
                    receive_byte(buf[i],
                                 char_ns_ > 0 ? wire_rx + std::int64_t(i + 1) * char_ns_ : now);
                if (got > 0)
                    last_activity = now;
                if (char_ns_ > 0) {
                    wire_rx += std::int64_t(got) * char_ns_;
                    // Fewer bytes than the budget means the descriptor is drained. Wait for poll,
                    // and count line time from now again.
                    if (got < budget) {
                        rx_idle = true;
                        wire_rx = now;
                    }
                } else if (got < budget) {
                    // All there was: wait in poll for more, not in a sleep
                    // that would not see it arrive.
                    rx_idle = true;
                }
            }
        }

        // The hold ends once the buffer drains to the low mark. The bytes received during it and
        // the time it lasted are recorded before the DC1 is queued.
        if (options_.buffer > 0 && xoff_sent_ && fill_ <= double(options_.low)) {
            summary_.after_dc3.push_back(after_dc3_);
            summary_.max_after_dc3 = std::max(summary_.max_after_dc3, after_dc3_);
            xoff_sent_ = false;
            held_ += now - xoff_at_;
            send_control(DC1, now);
        }

        std::int64_t deadline = timeout_at;
        if (!actions_done) {
            actions_done = run_actions(now, deadline);
            if (actions_done)
                last_activity = now;
        }

        while (!urgent_.empty()) {
            // A partial write keeps the unwritten tail for the next pass; a 1 ms deadline below
            // brings the retry.
            const ssize_t n = ::write(fd_, urgent_.data(), urgent_.size());
            if (n <= 0)
                break;
            urgent_.erase(0, std::size_t(n));
        }
        if (ended_)
            break;

        if (actions_done) {
            // Idleness counts only once every action is done, from the last received data or the
            // end of the actions.
            const std::int64_t idle_end = last_activity + options_.idle_ms * kMs;
            if (now >= idle_end) {
                summary_.end = "idle";
                break;
            }
            deadline = std::min(deadline, idle_end);
        }
        if (!rx_idle && char_ns_ > 0)
            deadline = std::min(deadline, wire_rx + char_ns_);
        if (options_.buffer > 0 && xoff_sent_)
            deadline = std::min(
                deadline,
                now + std::int64_t((fill_ - double(options_.low)) / options_.exec_rate * 1e9) +
                    1000);
        if (!urgent_.empty())
            deadline = std::min(deadline, now + kMs);

        const std::int64_t wait = std::max<std::int64_t>(0, deadline - now_ns());
        if (rx_idle) {
            // Sleep until data arrive or the next deadline; poll's millisecond
            // timeout is refined by a short nanosleep for sub-millisecond waits.
            pollfd p{fd_, POLLIN, 0};
            // Capped at 1 s so the stop flag and cues are checked at least once a second.
            const int ms = wait >= kMs ? int(std::min<std::int64_t>(wait / kMs, 1000)) : 0;
            const int ready = ::poll(&p, 1, ms);
            if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
                rx_idle = false;
                if (char_ns_ > 0)
                    wire_rx = now_ns();
            } else if (ms == 0 && wait > 0) {
                const timespec ts{0, long(wait)};
                nanosleep(&ts, nullptr);
            }
        } else if (wait > 0) {
            // Data are known to be waiting, so only pacing delays the next read; no poll is
            // needed.
            const timespec ts{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
            nanosleep(&ts, nullptr);
        }
    }

    // A hold still open at the end is closed at the last received byte.
    if (xoff_sent_) {
        summary_.after_dc3.push_back(after_dc3_);
        summary_.max_after_dc3 = std::max(summary_.max_after_dc3, after_dc3_);
        held_ += last_rx_ - xoff_at_;
    }
    // From the first byte to the last, without the time the control held
    // the server (the bytes after a DC3 still count).
    const std::int64_t span = last_rx_ - first_rx_ - held_;
    if (summary_.bytes > 1 && span > 0)
        summary_.rate = double(summary_.bytes - 1) * 1e9 / double(span);
    if (output_)
        std::fflush(output_);
    if (log_)
        std::fflush(log_);
    if (maz_) {
        summary_.mazatrol = true;
        summary_.maz = maz_->stats();
    }
    return summary_;
}

} // namespace dncsim
