/*
 * Splits received characters into EOT-ended messages. buffer_ keeps the text of an unfinished
 * message between add calls, so one message may arrive spread over several calls and one call may
 * complete several messages.
 */
#include "mazatrol/message_framer.h"

#include "mazatrol/mazatrol_blocks.h"

namespace dnc
{

namespace
{

constexpr char kCr = 0x0D;
constexpr char kEsc = 0x1B;

} // namespace

QList<QByteArray> MazatrolMessageFramer::add(const QByteArray &bytes)
{
    QList<QByteArray> messages;
    for (const char c : bytes) {
        if (c == kMazNul || c == kEsc || c == kCr)
            continue;
        if (c != kMazEot) {
            buffer_.append(c);
            continue;
        }
        if (buffer_.isEmpty())
            continue;
        // Trailing bytes of code 32 and below are cut before the single EOT is put back. For
        // example, "G01 X1\n " followed by EOT gives "G01 X1" and EOT.
        qsizetype end = buffer_.size();
        while (end > 0 && static_cast<unsigned char>(buffer_.at(end - 1)) <= 32)
            --end;
        buffer_.truncate(end);
        buffer_.append(kMazEot);
        messages.append(buffer_);
        buffer_.clear();
    }
    return messages;
}

} // namespace dnc
