/*
 * Runs the web remote's HTTP server and carries requests from httplib's connection threads to the
 * UI thread and back. serve routes each request in turn: dashboard pages without a token, then the
 * token check, the journal, the JSON sources, and finally a snapshot fetched from the UI thread
 * for the machine APIs or for handle_remote_request. The actions a request yields are queued to
 * apply on the UI thread, which shows notes at once and hands commands to single-shot timers.
 * run_commands then carries those commands out through the host with remote_command_active set.
 * session_mutex_ guards the session, environment, journal and JSON sources, while ui_mutex_ with
 * ui_answered_ guards the snapshot hand-off and stopping_.
 */
#include "remote/remote_server.h"

#include "engine/transfer_record.h"
#include "records/journal_export.h"
#include "records/recent_transfers.h"
#include "remote/dashboard.h"
#include "remote/journal_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace dnc
{

namespace
{

// A 10 ms single shot lets apply return before any command or machine change runs.
constexpr int kTimerInterval = 10; // ms
// How often wrong tokens waiting for their note are looked at.
constexpr int kTokenNotesInterval = 10000; // ms
const char *const kContentType = "text/plain; charset=utf-8";

// Only the name is case-folded: "Token" and "TOKEN" both match. The length is checked first, so
// the five-character literal is never overrun.
bool same_token_name(const std::string &name)
{
    return name.size() == 5 && std::equal(name.begin(), name.end(), "token",
                                          [](char a, char b) { return std::tolower(a) == b; });
}

// The request's parameters, less the access token (a request that carries
// only the token is a request without parameters).
RemoteParams params_of(const httplib::Request &request)
{
    // Every token parameter is dropped, whatever its case; the other parameters keep their order.
    RemoteParams params;
    for (const auto &[name, value] : request.params) {
        if (!same_token_name(name))
            params.add(name, value);
    }
    return params;
}

// The machine whose notes GET /api/notes asks for ("machine", its place in
// /api/machines); -1 when it names none.
int notes_machine(const httplib::Request &request)
{
    // "2" gives 2; "x", "-1" or a missing parameter give -1, since toInt fails on empty text.
    bool ok = false;
    const int record = QString::fromStdString(request.get_param_value("machine")).toInt(&ok);
    return ok && record >= 0 ? record : -1;
}

// The token a request carries: its "Authorization: Bearer" header, else
// its "token" parameter.
std::string token_of(const httplib::Request &request)
{
    // The header wins over the parameter, and its scheme is matched without case. "Bearer " with
    // nothing after it falls back to the parameter.
    const std::string authorization = request.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    if (authorization.size() > bearer.size() &&
        std::equal(bearer.begin(), bearer.end(), authorization.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return authorization.substr(bearer.size());
    for (const auto &[name, value] : request.params) {
        if (same_token_name(name))
            return value;
    }
    return {};
}

bool expects_body(const httplib::Request &request)
{
    // Requests that may carry a body are left to the POST route so that httplib reads the body
    // first; all others are served in pre-routing.
    return request.has_header("Content-Length") || request.has_header("Transfer-Encoding") ||
           request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

} // namespace

// The machine-change timer runs the host's machine change itself. The token notes timer repeats
// every 10 s until report_token_notes stops it.
RemoteServer::RemoteServer(RemoteHost &host, QObject *parent) : QObject(parent), host_(host)
{
    command_timer_.setSingleShot(true);
    command_timer_.setInterval(kTimerInterval);
    machine_change_timer_.setSingleShot(true);
    machine_change_timer_.setInterval(kTimerInterval);
    connect(&command_timer_, &QTimer::timeout, this, &RemoteServer::run_commands);
    connect(&machine_change_timer_, &QTimer::timeout, this, [this] { host_.change_machine(); });
    token_notes_timer_.setInterval(kTokenNotesInterval);
    connect(&token_notes_timer_, &QTimer::timeout, this, &RemoteServer::report_token_notes);
}

RemoteServer::~RemoteServer()
{
    stop();
}

bool RemoteServer::start(const QString &address_text, int port)
{
    // Stopping first lets a restart rebind. An empty address fails without any message.
    stop();
    if (address_text.isEmpty())
        return false;

    auto http = std::make_unique<BoundedHttpServer>(limits_);
    // Vouching is asked for only when a token is set; token_accepted vouches for each request
    // whose token matches.
    if (!token_.empty())
        http->require_vouching();
    http->set_tcp_nodelay(true);
    // SO_REUSEADDR lets a restarted server take its port back at once; unlike
    // httplib's default it leaves out SO_REUSEPORT, with which a second
    // server (or another program) could bind the same port and silently
    // take part of the requests.
    http->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Request bodies are capped at 64 KiB.
    http->set_payload_max_length(64 * 1024);
    // Every path, every method without a body: served before httplib's
    // routing. Form posts come through the POST route once their body is read.
    http->set_pre_routing_handler([this, token = token_, server = http.get()](
                                      const httplib::Request &req, httplib::Response &res) {
        if (expects_body(req))
            return httplib::Server::HandlerResponse::Unhandled;
        serve(req, res, token, *server);
        return httplib::Server::HandlerResponse::Handled;
    });
    // The pattern matches every path, so each POST reaches serve.
    http->Post("[\\s\\S]*", [this, token = token_, server = http.get()](const httplib::Request &req,
                                                                        httplib::Response &res) {
        serve(req, res, token, *server);
    });
    // An exception from any handler becomes a bare 500, so none of its details reach the client.
    http->set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
            res.status = 500;
            res.set_content("Internal error", kContentType);
        });

    bool bound = false;
    // EINVAL stands when the port is out of range and no bind is tried, so the message still has
    // an error to name.
    int error = EINVAL;
    if (port >= 0 && port <= 65535) {
        // errno is cleared so that a stale value cannot describe this failure.
        errno = 0;
        bound = http->start(bind_address_.toStdString(), port);
        error = errno;
    }
    if (!bound && error == EAGAIN) {
        // Bound, but the system gave no thread to accept clients on.
        host_.show_message(QString(),
                           QStringLiteral("DNC Remote\r\nCould not start the web remote: ") +
                               QString::fromLocal8Bit(std::strerror(error)),
                           0);
        return false;
    }
    if (!bound) {
        QString text = QStringLiteral("Could not bind socket");
        if (error != 0)
            text += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
        host_.show_message(QString(),
                           QStringLiteral("DNC Remote\r\n") + text +
                               QStringLiteral("\r\nBad IP Address or already in use"),
                           0);
        return false;
    }
    // http_ is set only on success, so a failed start leaves the server stopped with port_ at 0.
    port_ = http->bound_port();
    http_ = std::move(http);
    return true;
}

void RemoteServer::stop()
{
    // Does nothing when the server is not running.
    if (!http_)
        return;
    {
        // With stopping_ set and the waiters woken, a connection thread waiting in
        // snapshot_from_ui gives up at once instead of waiting up to ui_timeout_.
        std::lock_guard lock(ui_mutex_);
        stopping_ = true;
    }
    ui_answered_.notify_all();
    http_->shut_down();
    http_.reset();
    port_ = 0;
    std::lock_guard lock(ui_mutex_);
    // Cleared once http_ is gone, so snapshots after a later start are waited for again.
    stopping_ = false;
}

void RemoteServer::set_environment(const RemoteEnvironment &env)
{
    // Connection threads read env_ under the same mutex.
    std::lock_guard lock(session_mutex_);
    env_ = env;
}

void RemoteServer::set_journal(const QString &journal_path,
                               std::shared_ptr<const RecentTransfers> recent)
{
    std::lock_guard lock(session_mutex_);
    journal_path_ = journal_path;
    recent_transfers_ = std::move(recent);
}

void RemoteServer::set_json_source(const std::string &path, std::function<QByteArray()> json)
{
    std::lock_guard lock(session_mutex_);
    // One source per path; setting the same path again replaces the earlier source.
    json_sources_[path] = std::move(json);
}

void RemoteServer::set_folder(const QString &path)
{
    // An empty path leaves the session's folder as it was.
    if (path.isEmpty())
        return;
    std::lock_guard lock(session_mutex_);
    session_.set_folder(remote_local_path(path));
}

RemoteSession RemoteServer::session() const
{
    // Returns a copy, so the caller never holds references into state the connection threads
    // change.
    std::lock_guard lock(session_mutex_);
    return session_;
}

bool RemoteServer::token_accepted(const httplib::Request &request, httplib::Response &response,
                                  const std::string &token, BoundedHttpServer &http)
{
    // An empty token means no access check at all.
    if (token.empty())
        return true;
    const TokenGuard::Clock::time_point now = TokenGuard::Clock::now();
    // An address held back for its wrong tokens gets the same answer
    // whatever it sends now, so the answer tells nothing about its guess.
    const std::chrono::milliseconds held = token_guard_.held_back(request.remote_addr, now);
    if (held.count() > 0) {
        // A hold of 1500 ms is reported as 2 s.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(held).count();
        response.status = 429;
        response.set_header("Retry-After", std::to_string(seconds));
        response.set_content("Too many wrong access tokens from this address; try again in " +
                                 std::to_string(seconds) + " s",
                             kContentType);
        return false;
    }
    const std::string given = token_of(request);
    // same_token's time does not depend on where the tokens differ.
    if (same_token(given, token)) {
        http.vouch_for(request);
        return true;
    }
    // A request without any token is no guess (an app not set up yet).
    if (!given.empty()) {
        // token_guard_ may return an empty note. The report and the timer start are queued to the
        // UI thread, where the host and the timer live, and the timer later brings out notes the
        // guard held back.
        const QString note = token_guard_.failed(request.remote_addr, now);
        QMetaObject::invokeMethod(
            this,
            [this, note] {
                if (!note.isEmpty())
                    host_.report(note);
                if (!token_notes_timer_.isActive())
                    token_notes_timer_.start();
            },
            Qt::QueuedConnection);
    }
    // A missing token and a wrong one get the same 403.
    response.status = 403;
    response.set_content("This server asks for its access token", kContentType);
    return false;
}

void RemoteServer::report_token_notes()
{
    // The timer stops once the guard has no notes left to report.
    for (const QString &note : token_guard_.due_notes(TokenGuard::Clock::now()))
        host_.report(note);
    if (!token_guard_.notes_pending())
        token_notes_timer_.stop();
}

void RemoteServer::serve(const httplib::Request &request, httplib::Response &response,
                         const std::string &token, BoundedHttpServer &http)
{
    // The dashboard's pages hold no data of their own: they are served to
    // anyone, and ask for the access token, which they then send with every
    // request for data (at /api/...).
    if (const std::optional<WebFile> file = dashboard_file(request.path)) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(file->content.constData(), static_cast<size_t>(file->content.size()),
                             file->type);
        return;
    }
    // Every path past the dashboard pages needs the token.
    if (!token_accepted(request, response, token, http))
        return;
    if (serve_journal(request, response))
        return;
    if (request.path == "/api/servers" || request.path == "/api/changes") {
        // The source is copied under the lock and called after it is released, on the connection
        // thread, so a slow source does not hold up other requests' session handling.
        std::function<QByteArray()> source;
        {
            std::lock_guard lock(session_mutex_);
            const auto found = json_sources_.find(request.path);
            if (found != json_sources_.end())
                source = found->second;
        }
        response.set_header("Cache-Control", "no-store");
        // An unset source answers 404, with a text chosen by path.
        if (!source) {
            response.status = 404;
            response.set_content(request.path == "/api/servers"
                                     ? "This server shows only its own machines (MqttDashboard=0)"
                                     : "Program history is off (ProgramHistory=git)",
                                 kContentType);
            return;
        }
        const QByteArray json = source();
        response.set_content(json.constData(), static_cast<size_t>(json.size()),
                             "application/json");
        return;
    }
    const bool notes = request.path == "/api/notes";
    // Only /api/notes asks the UI thread for a record's notes; every other path passes -1.
    const std::optional<RemoteSnapshot> snapshot = snapshot_from_ui(notes ? notes_machine(request) : -1);
    // No snapshot means the UI thread did not answer within ui_timeout_ or the server is stopping.
    if (!snapshot) {
        response.status = 503;
        response.set_content("Server busy", kContentType);
        return;
    }
    if (request.path == "/api/machines" || notes) {
        response.set_header("Cache-Control", "no-store");
        const QByteArray json = notes ? notes_json(*snapshot) : machines_json(*snapshot);
        response.set_content(json.constData(), static_cast<size_t>(json.size()),
                             "application/json");
        return;
    }
    const RemoteParams params = params_of(request);
    RemoteOutcome outcome;
    {
        std::lock_guard lock(session_mutex_);
        // The session is shared by all clients, so handling runs under session_mutex_.
        outcome = handle_remote_request(params, *snapshot, session_, env_);
        // Queued while the session is locked, so the UI thread carries out
        // the actions of successive requests in the order they were handled.
        if (!outcome.actions.empty()) {
            const QString client = QString::fromStdString(request.remote_addr);
            for (RemoteAction &action : outcome.actions)
                action.client = client;
            QMetaObject::invokeMethod(
                this, [this, actions = std::move(outcome.actions)] { apply(actions); },
                Qt::QueuedConnection);
        }
    }
    // outcome.status is 200, or 403 for a refused path.
    response.status = outcome.status;
    response.set_content(outcome.reply.constData(), static_cast<size_t>(outcome.reply.size()),
                         kContentType);
}

bool RemoteServer::serve_journal(const httplib::Request &request, httplib::Response &response)
{
    // Returns false for any other path, so serve goes on to its other routes.
    const bool csv = request.path == "/api/journal.csv";
    const bool last = request.path == "/api/journal/last";
    if (request.path != "/api/journal" && !csv && !last)
        return false;
    QString path;
    std::shared_ptr<const RecentTransfers> recent;
    AllowedFolders allowed;
    {
        // The values are copied under the lock, so the journal is read without holding it.
        std::lock_guard lock(session_mutex_);
        path = journal_path_;
        recent = recent_transfers_;
        allowed = env_.allowed;
    }
    response.set_header("Cache-Control", "no-store");
    // An empty journal path means the server keeps no journal.
    if (path.isEmpty()) {
        response.status = 404;
        response.set_content("This server keeps no transfer journal", kContentType);
        return true;
    }
    if (last) {
        // Each machine's last transfers, for the dashboard.
        QJsonObject machines;
        if (recent) {
            for (const QString &machine : recent->machines()) {
                QJsonArray rows;
                for (const TransferRecord &record : recent->last(machine)) {
                    // A record is kept when it names no file or names a file within the allowed
                    // folders.
                    if (record.file.isEmpty() || allowed.allows(record.file))
                        rows.append(transfer_record_json(record));
                }
                machines.insert(machine, rows);
            }
        }
        const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("machines"), machines}})
                                    .toJson(QJsonDocument::Compact);
        response.set_content(json.constData(), static_cast<size_t>(json.size()),
                             "application/json");
        return true;
    }
    // The parameters come without the token, as params_of removes it.
    const JournalRequest wanted = journal_request(params_of(request), csv);
    if (!wanted.problem.isEmpty()) {
        response.status = 400;
        const QByteArray text = wanted.problem.toUtf8();
        response.set_content(text.constData(), static_cast<size_t>(text.size()), kContentType);
        return true;
    }
    std::vector<JournalRow> rows;
    bool more = false;
    QString error;
    // Rows are read with the allowed folders, and a failed read answers 503 with the reader's
    // error.
    if (!read_journal(path, wanted.query, allowed, &rows, &more, &error)) {
        response.status = 503;
        const QByteArray text = (QStringLiteral("The journal cannot be read: ") + error).toUtf8();
        response.set_content(text.constData(), static_cast<size_t>(text.size()), kContentType);
        return true;
    }
    // CSV is sent as a download named journal.csv.
    if (csv) {
        const QByteArray text = journal_csv(rows);
        response.set_header("Content-Disposition", "attachment; filename=\"journal.csv\"");
        response.set_content(text.constData(), static_cast<size_t>(text.size()),
                             "text/csv; charset=utf-8");
    } else {
        const QByteArray json = journal_json(rows, more);
        response.set_content(json.constData(), static_cast<size_t>(json.size()),
                             "application/json");
    }
    return true;
}

std::optional<RemoteSnapshot> RemoteServer::snapshot_from_ui(int notes_record)
{
    // Shared ownership keeps the object alive for the UI-thread lambda even when this wait has
    // timed out and returned.
    struct Call {
        bool done = false;
        RemoteSnapshot snapshot;
    };
    auto call = std::make_shared<Call>();
    QMetaObject::invokeMethod(
        this,
        [this, call, notes_record] {
            // Runs on the UI thread, the only thread that may call the host.
            RemoteSnapshot snapshot = host_.remote_snapshot();
            if (notes_record >= 0) {
                snapshot.notes_record = notes_record;
                snapshot.notes = host_.notes(notes_record);
            }
            {
                std::lock_guard lock(ui_mutex_);
                call->snapshot = std::move(snapshot);
                call->done = true;
            }
            ui_answered_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(ui_mutex_);
    // Waits at most ui_timeout_, and wakes early on an answer or on stop.
    ui_answered_.wait_for(lock, ui_timeout_, [&] { return call->done || stopping_; });
    if (!call->done)
        return std::nullopt;
    return std::move(call->snapshot);
}

void RemoteServer::apply(const std::vector<RemoteAction> &actions)
{
    // Runs on the UI thread. A selection happens at once and (re)starts the machine-change timer.
    // Notes and ready notes show at once, so a RESET's ready note comes before the reset runs.
    // Commands are queued and restart the command timer.
    for (const RemoteAction &action : actions) {
        switch (action.kind) {
        case RemoteAction::SelectMachine:
            host_.select_machine(action.index);
            machine_change_timer_.start();
            break;
        case RemoteAction::Note:
            host_.note(action.index, action.text);
            break;
        case RemoteAction::ReadyNote:
            host_.show_ready_note(action.index);
            break;
        case RemoteAction::Command:
            pending_commands_.push_back(action);
            command_timer_.start();
            break;
        }
    }
}

void RemoteServer::run_commands()
{
    // Commands run in the order they were queued.
    while (!pending_commands_.empty()) {
        const RemoteAction command = pending_commands_.front();
        pending_commands_.pop_front();
        // A machine named by the same request changes first, so that the
        // command runs with that machine's settings.
        if (machine_change_timer_.isActive()) {
            machine_change_timer_.stop();
            host_.change_machine();
        }
        run_command(command);
    }
    std::lock_guard lock(session_mutex_);
    // Reset under the session lock, which handle_remote_request also holds when it sets this
    // field.
    session_.pending_command = RemoteOther;
}

void RemoteServer::run_command(const RemoteAction &command)
{
    const int record = command.index;
    // Whatever the command starts or stops is on record as this client's.
    const OriginScope origin(TransferOrigin{TransferOrigin::WebRemote, command.client});
    std::atomic<bool> &remote_command_active = host_.remote_command_active();
    // Cleared before each command, so no command inherits the flag of the one before.
    remote_command_active = false;
    switch (command.command) {
    // The flag is set for the machine change, clear and file name reset, then cleared again.
    case RemoteReset:
        // A name left by an earlier RECEIVE (or a save that was refused)
        // goes first: the machine waits for its control's requests again,
        // not for a program to save under that name.
        host_.set_global_filename(record, QString());
        remote_command_active = true;
        host_.change_machine();
        host_.clear(record);
        host_.set_and_display_filename(record, QString());
        remote_command_active = false;
        break;
    case RemoteReceive:
        // A send that started since the request was answered keeps its line.
        if (host_.is_sending(record))
            break;
        // The flag is left set; per the host's rule, the receive clears it where it ends.
        remote_command_active = true;
        host_.set_global_filename(record, command.text);
        host_.clear(record);
        host_.receive(record);
        host_.set_and_display_filename(record, command.text);
        break;
    case RemoteSend: {
        if (host_.is_sending(record))
            break;
        remote_command_active = true;
        host_.set_global_filename(record, command.text);
        // A fresh snapshot gives the record's current file_type. A record whose file_type is 1
        // goes to binary_send, which takes its name from the global_filename set above.
        const RemoteSnapshot snapshot = host_.remote_snapshot();
        const bool binary = record < static_cast<int>(snapshot.records.size()) &&
                            snapshot.records[record].file_type == 1;
        // A Mazatrol machine's load returns true without loading anything while the flag is set.
        if (binary)
            host_.binary_send(record);
        else if (host_.load_editor_file(record, command.text))
            host_.send(record);
        else
            remote_command_active = false; // nothing started: nothing may save under the name
        break;
    }
    // Any other command does nothing and leaves the flag cleared.
    default:
        break;
    }
}

} // namespace dnc
