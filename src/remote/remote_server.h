// The web remote: a plain-HTTP server that a phone app or another PC uses to
// watch the machines, browse the server's folders, view files and make a
// machine send, receive or reset.
//
// Threads: the object lives on the UI thread; start, stop and the setters
// are called there. Requests are served on the HTTP connection threads: each
// one takes a snapshot of the machines from the UI thread (see RemoteHost),
// handles the request against the session state, and queues whatever acts on
// a machine back to the UI thread, where the command timer and the
// machine-change timer (10 ms each) carry it out.
#pragma once

#include "config/app_settings.h"
#include "remote/bounded_http_server.h"
#include "remote/remote_host.h"
#include "remote/remote_request.h"
#include "remote/token_guard.h"

#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace dnc
{

class RecentTransfers;

class RemoteServer : public QObject
{
    Q_OBJECT
public:
    explicit RemoteServer(RemoteHost &host, QObject *parent = nullptr);
    ~RemoteServer() override;

    // Stops a running server; then, unless `address_text` (the address shown
    // to the operator) is empty, listens on every interface at `port` (0:
    // any free port, see port()). A port that cannot be bound is reported
    // through the host's show_message and the remote stays off.
    bool start(const QString &address_text, int port = kDefaultRemotePort);
    void stop();
    bool is_active() const { return http_ != nullptr; }
    // The port listened on while active.
    int port() const { return port_; }

    // The interface to listen on: every interface unless set (tests use
    // "127.0.0.1"). Takes effect at the next start.
    void set_bind_address(const QString &address) { bind_address_ = address; }
    void set_limits(const HttpLimits &limits) { limits_ = limits; }
    // The access token every request must carry ("token" parameter or
    // "Authorization: Bearer"); empty: none asked for. Takes effect at the
    // next start. An address that shows a few wrong tokens is refused for a
    // while ("429 Too Many Requests", see TokenGuard), and the operator is
    // told through the host's report().
    void set_token(const QString &token) { token_ = token.toStdString(); }
    // How many wrong tokens are forgiven and how long an address is held
    // back (tests use other times than the server's own).
    void set_token_guard(const TokenGuard::Settings &settings) { token_guard_.configure(settings); }
    // How long a request waits for the UI thread's snapshot before it is
    // answered "503 Service Unavailable".
    void set_ui_timeout(std::chrono::milliseconds timeout) { ui_timeout_ = timeout; }
    void set_environment(const RemoteEnvironment &env);
    // The transfer journal the remote reads (/api/journal, /api/journal.csv)
    // and each machine's last transfers (/api/journal/last); unset: the
    // journal is not offered.
    void set_journal(const QString &journal_path, std::shared_ptr<const RecentTransfers> recent);
    // A JSON document for the dashboard at `path` ("/api/servers": every
    // server's machines from the message bus; "/api/changes": the last
    // program changes), made on the connection's thread when asked for.
    // Without one the path answers 404: the page leaves that part out.
    void set_json_source(const std::string &path, std::function<QByteArray()> json);

    // The folder the remote browses, e.g. the read folder after a machine
    // change; ignored when empty.
    void set_folder(const QString &path);
    RemoteSession session() const;

private:
    void serve(const httplib::Request &request, httplib::Response &response,
               const std::string &token, BoundedHttpServer &http);
    // The token check: true when the request may go on, else the reply is
    // set (403, or 429 while its address is held back).
    bool token_accepted(const httplib::Request &request, httplib::Response &response,
                        const std::string &token, BoundedHttpServer &http);
    void report_token_notes();
    // /api/journal, /api/journal.csv and /api/journal/last; false for any
    // other path.
    bool serve_journal(const httplib::Request &request, httplib::Response &response);
    // With `notes_record` >= 0 the snapshot carries that record's notes.
    std::optional<RemoteSnapshot> snapshot_from_ui(int notes_record = -1);
    void apply(const std::vector<RemoteAction> &actions);
    void run_commands();
    void run_command(const RemoteAction &command);

    RemoteHost &host_;
    QTimer command_timer_;
    QTimer machine_change_timer_;
    std::deque<RemoteAction> pending_commands_; // UI thread
    // Tells the operator about wrong tokens that came after an address's
    // last note, once its minute has passed (UI thread).
    QTimer token_notes_timer_;

    QString bind_address_ = QStringLiteral("0.0.0.0");
    HttpLimits limits_;
    std::string token_;
    TokenGuard token_guard_;
    std::chrono::milliseconds ui_timeout_{5000};
    std::unique_ptr<BoundedHttpServer> http_;
    int port_ = 0;

    mutable std::mutex session_mutex_;
    RemoteSession session_;
    RemoteEnvironment env_;
    QString journal_path_;
    std::shared_ptr<const RecentTransfers> recent_transfers_;
    std::map<std::string, std::function<QByteArray()>> json_sources_;

    // Requests waiting for the UI thread's snapshot.
    std::mutex ui_mutex_;
    std::condition_variable ui_answered_;
    bool stopping_ = false; // guarded by ui_mutex_
};

} // namespace dnc
