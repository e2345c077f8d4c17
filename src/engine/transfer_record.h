// What the server keeps on record about one transfer or one request of a
// machine: when it ran, what went over the line (bytes, lines, SHA-256),
// how it ended and who started it. The engine makes one record per
// transfer (see TransferTally) and hands it to whoever takes them
// (EngineHooks::transfer_recorded): the transfer journal, the machines'
// status on the plant's message bus.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace dnc
{

// What moved. A request from the control is recorded as the transfer it
// asked for: a get request as "get" (the file sent in answer), a log
// request as "log", a save request or an auto-save program as "save".
enum class TransferKind {
    Send,     // the editor's program, started by the operator, the remote, ...
    Receive,  // a program into the editor (the frame's Receive)
    Get,      // the answer to the control's get request
    Save,     // a program the control (or the web remote) asked to be saved
    Log,      // the saved-files log sent for the control's log request
    List,     // a program list sent for the control's list request
    Compare,  // a program compared with a file for the control's compare request
    Binary,   // a file byte for byte
    Mazatrol, // a Mazatrol program over the block exchange
    Direct,   // "Send Text" / "Receive Text": a file straight to or from the line
};

enum class TransferResult {
    Done,
    Cancelled,  // detail: by whom ("window", "web remote 10.0.0.5", "the control", ...)
    LineLost,   // detail: where ("at line 544 of 1644")
    Refused,    // detail: why (a save the server may not make)
    NotFound,   // the file asked for is not there; the not-found reply went out
    SaveFailed, // detail: the system's reason
};

// Which way the transfer's bytes go over the line.
enum class TransferDirection { Out, In };

// Who started a transfer (or stopped it).
struct TransferOrigin {
    enum Kind {
        Request,    // the control, with a request program
        Window,     // the operator at the window
        WebRemote,  // a web remote client; `client` holds its address
        Automation, // another program over D-Bus
        Script,     // a machine's script
        Server,     // the server itself (start-up, a file handed over, stopping)
    };
    Kind kind = Window;
    QString client;
};

// The names used in the journal, its queries and its exports.
QString transfer_kind_name(TransferKind kind);
std::optional<TransferKind> transfer_kind_from_name(const QString &name);
QString transfer_result_name(TransferResult result);
std::optional<TransferResult> transfer_result_from_name(const QString &name);
QString transfer_origin_name(TransferOrigin::Kind kind);
// The origin as a person reads it: "web remote 10.0.0.5", "the control".
QString transfer_origin_text(const TransferOrigin &origin);

struct TransferRecord {
    QDateTime start; // the first byte over the line (when none went: when it was asked for)
    QDateTime end;
    int machine_index = 0;
    QString machine; // the machine's name
    TransferKind kind = TransferKind::Send;
    QString file; // full path; empty when there is none
    qint64 bytes = 0;
    qint64 lines = 0;
    QString sha256; // of the bytes that went over the line, lower-case hex
    TransferResult result = TransferResult::Done;
    QString detail;
    TransferOrigin origin;
    // The program history's commit: the one a save made, or the one a
    // sent file was sent from ("+" after it: the file had changes of its
    // own that were not committed). Empty without program history.
    QString commit;
    // A save with program history: the content as saved, as the history
    // keeps it until the commit (see EngineHooks::program_saved).
    QString saved_content;
};

// The result as one text: "done", "cancelled by window", "line lost at
// line 544 of 1644", "save failed: No space left on device", ...
QString transfer_result_text(const TransferRecord &record);

// Work started while an OriginScope lives on a thread counts as started by
// its origin (the web remote's commands, automation calls, scripts). Scopes
// nest; the innermost counts.
class OriginScope
{
public:
    explicit OriginScope(TransferOrigin origin);
    ~OriginScope();
    OriginScope(const OriginScope &) = delete;
    OriginScope &operator=(const OriginScope &) = delete;

    // The innermost scope's origin on this thread; null outside every scope.
    static const TransferOrigin *current();

private:
    TransferOrigin origin_;
    const OriginScope *outer_;
};

} // namespace dnc
