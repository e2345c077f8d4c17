// The messages of a Mazatrol control: everything it sends up to each EOT.
//
// The receive handler has already applied the machine's tape code (CR and
// the strip characters are gone) and kept the flow-control characters DC1
// to DC4 for itself. Of what is left, NUL and ESC are dropped and every
// other character (ETX, LF and "%" included) is collected. At an EOT the
// collected text, less its trailing characters of code 32 and below,
// followed by one EOT, is one message. An EOT with nothing collected
// before it ends no message and is passed over.
#pragma once

#include <QByteArray>
#include <QList>

namespace dnc
{

class MazatrolMessageFramer
{
public:
    // Adds received characters; returns the messages they completed, in
    // order.
    QList<QByteArray> add(const QByteArray &bytes);
    // Forgets a message begun but not ended.
    void clear() { buffer_.clear(); }
    const QByteArray &pending() const { return buffer_; }

private:
    QByteArray buffer_;
};

} // namespace dnc
