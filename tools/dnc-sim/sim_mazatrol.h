// dnc-sim as a Mazatrol control: it drives the block exchange with its
// short messages, each ended by EOT, and waits for the server's replies.
//
// On the wire (both machine types): the control sends a program's blocks
// as "p08", STX, the data characters, ETX, two checksum characters, EOT,
// and the end of a "T1" program as "p2" EOT; it asks for blocks with "p4"
// EOT and gets "p08" and the block back ("Mazatrol"), or the block as the
// server stores it ("T1": already beginning "p08", or a program-end record
// beginning "p8A10"); "pA" EOT twice closes a transfer (the second is
// answered twice).
//
// What it keeps is the Norvex layout of its machine type: "Mazatrol"
// blocks from their STX, "T1" blocks whole. A program file it sends is read
// in the same layout.
#pragma once

#include "sim_options.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dncsim
{

struct MazatrolStats {
    long blocks_received = 0; // blocks the control got (saved)
    long blocks_sent = 0;     // data blocks the server acknowledged
    long replies = 0;         // EOT-ended replies from the server
    long no_reply = 0;        // messages that waited in vain (not the last "p4")
    long bad_checksum = 0;    // received frames whose checksum is wrong
};

class MazatrolControl
{
public:
    // `save` (may be empty): where the blocks received are kept.
    MazatrolControl(bool t1, long wait_ms, const std::string &save);
    ~MazatrolControl();
    MazatrolControl(const MazatrolControl &) = delete;
    MazatrolControl &operator=(const MazatrolControl &) = delete;

    // A Mazatrol action begins at `now` (ns on the monotonic clock).
    void start(const SimAction &action, std::int64_t now);
    // A byte from the server.
    void on_byte(unsigned char byte, std::int64_t now);
    // Runs the action: bytes for the server go to `out`. True when the
    // action is done; `deadline` is lowered to when it next needs a look.
    bool poll(std::int64_t now, std::int64_t &deadline, std::string &out);

    const MazatrolStats &stats() const { return stats_; }

private:
    // One message of the control and the replies it waits for.
    struct Exchange {
        std::string message;
        int replies = 1;
        long extra_wait_ms = 0; // added to the wait for the second reply
        bool request = false;   // a "p4" whose missing block ends the requests
    };

    void reply_complete(std::int64_t now);
    void keep_block(const std::string &reply);
    bool next_exchange();

    const bool t1_;
    const long wait_ms_;
    std::FILE *save_ = nullptr;
    MazatrolStats stats_;

    SimAction::Kind kind_ = SimAction::Sleep;
    std::vector<Exchange> plan_; // what is left of the action
    std::size_t step_ = 0;
    bool written_ = false; // the current message went out
    int replies_left_ = 0;
    std::int64_t reply_deadline_ = 0;
    bool got_block_ = false; // the current "p4" got a block
    bool done_ = false;
    std::string reply_;
};

} // namespace dncsim
