/*
 * Implements the Mazatrol control as a step machine over a plan of exchanges, each a message plus
 * the number of EOT-ended replies it waits for. start builds the plan from an action; poll writes
 * the current message once, then advances when its reply deadline passes; on_byte gathers reply
 * bytes and, at each EOT, reply_complete counts the reply, saves any block carrying STX and moves
 * on once all replies came. Times are nanoseconds on the caller's clock. A send stops at its first
 * unanswered message, like a control in alarm.
 */
#include "sim_mazatrol.h"

#include <algorithm>

namespace dncsim
{

namespace
{

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
// Nanoseconds per millisecond, since every time here is in nanoseconds.
constexpr std::int64_t kMs = 1'000'000;
// The server's pause between the two replies to the closing "pA".
constexpr long kClosingPauseMs = 1100;

// The prefix of a program-end record; such records are not checksum-checked, and on T1 they go out
// as "p2".
const std::string kProgramEnd = "p8A10";

std::string with_eot(const std::string &text)
{
    return text + EOT;
}

// The checksum characters a frame must carry: the sum of its data
// characters modulo 256 as two upper-case hex digits.
std::string checksum(const std::string &data)
{
    unsigned sum = 0;
    for (const char c : data)
        sum += static_cast<unsigned char>(c);
    static const char digits[] = "0123456789ABCDEF";
    // Example: data "AB" sums 65 + 66 = 131 = 0x83, giving "83".
    return {digits[(sum >> 4) & 0xF], digits[sum & 0xF]};
}

// The blocks of a program in the Norvex layout: everything up to and
// including each EOT.
std::vector<std::string> blocks_of(const std::string &program)
{
    std::vector<std::string> blocks;
    std::size_t start = 0;
    for (std::size_t i = 0; i < program.size(); ++i) {
        if (program[i] == EOT) {
            blocks.push_back(program.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    return blocks;
}

} // namespace

MazatrolControl::MazatrolControl(bool t1, long wait_ms, const std::string &save)
    : t1_(t1), wait_ms_(wait_ms)
{
    if (!save.empty())
        save_ = std::fopen(save.c_str(), "wb");
}

MazatrolControl::~MazatrolControl()
{
    if (save_)
        std::fclose(save_);
}

void MazatrolControl::start(const SimAction &action, std::int64_t)
{
    kind_ = action.kind;
    plan_.clear();
    step_ = 0;
    written_ = false;
    done_ = false;
    reply_.clear();
    switch (action.kind) {
    case SimAction::MazRequest:
        plan_.push_back({with_eot("p4"), 1, 0, true});
        break;
    case SimAction::MazClose:
        plan_.push_back({with_eot("pA"), 1, 0, false});
        // The second "pA" waits for two replies, the later one with 1100 ms on top of the normal
        // wait.
        plan_.push_back({with_eot("pA"), 2, kClosingPauseMs, false});
        break;
    case SimAction::MazMessage:
        plan_.push_back({with_eot(action.data), 1, 0, false});
        break;
    case SimAction::MazSend:
        for (const std::string &block : blocks_of(action.data)) {
            // On T1 a program-end record becomes "p2"; other T1 blocks go as stored, already
            // beginning "p08", while Mazatrol blocks get "p08" put in front.
            if (t1_ && block.compare(0, kProgramEnd.size(), kProgramEnd) == 0)
                plan_.push_back({with_eot("p2"), 1, 0, false});
            else
                plan_.push_back({t1_ ? block : "p08" + block, 1, 0, false});
        }
        break;
    default:
        done_ = true;
        break;
    }
    if (plan_.empty())
        done_ = true;
}

void MazatrolControl::on_byte(unsigned char byte, std::int64_t now)
{
    // Bytes are dropped when no message is out or no reply is still expected, so stray bytes never
    // start a reply.
    if (done_ || !written_ || replies_left_ == 0)
        return;
    reply_ += static_cast<char>(byte);
    if (byte == EOT)
        reply_complete(now);
}

void MazatrolControl::reply_complete(std::int64_t now)
{
    ++stats_.replies;
    if (reply_.find(STX) != std::string::npos) {
        keep_block(reply_);
        got_block_ = true;
    }
    reply_.clear();
    --replies_left_;
    const Exchange &current = plan_[step_];
    // Each reply renews the deadline from now, so the next reply gets a full wait plus this
    // exchange's extra.
    reply_deadline_ = now + (wait_ms_ + current.extra_wait_ms) * kMs;
    if (replies_left_ > 0)
        return;
    if (kind_ == SimAction::MazSend && current.message.find(STX) != std::string::npos)
        ++stats_.blocks_sent;
    // A "p4" that got a block keeps its step with written_ cleared, so the next poll sends "p4"
    // again; only a "p4" left without a block moves on.
    if (current.request && got_block_) {
        // Another "p4" for the next block.
        written_ = false;
        return;
    }
    next_exchange();
}

bool MazatrolControl::next_exchange()
{
    written_ = false;
    if (++step_ >= plan_.size())
        done_ = true;
    return !done_;
}

void MazatrolControl::keep_block(const std::string &reply)
{
    ++stats_.blocks_received;
    std::string block = reply;
    if (!t1_) {
        // Mazatrol blocks are kept from their STX, dropping the "p08" before it.
        const std::size_t stx = block.find(STX);
        block.erase(0, stx);
    }
    if (block.compare(0, kProgramEnd.size(), kProgramEnd) != 0) {
        const std::size_t stx = block.find(STX);
        const std::size_t etx = block.find(ETX, stx);
        // A frame also counts as bad when ETX is missing or fewer than two characters follow it.
        if (etx == std::string::npos || etx + 3 > block.size() ||
            block.substr(etx + 1, 2) != checksum(block.substr(stx + 1, etx - stx - 1)))
            ++stats_.bad_checksum;
    }
    if (save_) {
        std::fwrite(block.data(), 1, block.size(), save_);
        std::fflush(save_);
    }
}

bool MazatrolControl::poll(std::int64_t now, std::int64_t &deadline, std::string &out)
{
    if (done_)
        return true;
    if (!written_) {
        out += plan_[step_].message;
        written_ = true;
        got_block_ = false;
        replies_left_ = plan_[step_].replies;
        // The first reply gets only the plain wait; extra_wait_ms applies after a reply has come.
        reply_deadline_ = now + wait_ms_ * kMs;
        reply_.clear();
    }
    if (now >= reply_deadline_) {
        // No (further) reply: a "p4" without a block ends the requests;
        // anything else went unanswered, and a control sending a program
        // stops there as it would with an alarm.
        reply_.clear();
        replies_left_ = 0;
        if (!plan_[step_].request) {
            ++stats_.no_reply;
            if (kind_ == SimAction::MazSend) {
                done_ = true;
                return true;
            }
        }
        if (!next_exchange())
            return true;
        // Recursing writes the next message in this same poll instead of waiting for another call.
        return poll(now, deadline, out);
    }
    // The caller's deadline is only ever lowered, so it can combine waits of several parts.
    deadline = std::min(deadline, reply_deadline_);
    return false;
}

} // namespace dncsim
