// Mazatrol transfers for every machine of an Engine whose file type is
// "Mazatrol" (2) or "Mazatrol T1" (3): the frame's Send and Receive steps
// that open a machine's program files, Reset, a program file's summary in
// the editor, and each machine's exchange with its control.
//
// install_mazatrol() fills the engine's Mazatrol hooks, so that every way
// of pressing Send, Receive or Reset (the window, the web remote,
// automation) starts exactly these steps. The front-end keeps the returned
// object for what it starts itself: showing a Mazatrol file it opens or
// that is dropped on a machine (load_mazatrol_file), and a change of the
// file style setting.
//
// The file style ("MazatrolCamware") is read at every file operation; a
// transfer keeps the style its files were opened with, so a change of the
// setting never mixes two styles in one file.
//
// Threads: UI thread, except received() (the line's event thread) and
// set_camware_style() / camware_style() (any thread).
#pragma once

#include "engine/auto_save.h"
#include "mazatrol/file_summary.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace dnc
{

class Engine;
class Machine;
class MazatrolExchange;

struct MazatrolOptions {
    // "MazatrolCamware": Camware style (true) or Norvex style (false).
    bool camware = false;
    // The server's own files: a receive the web remote starts never writes
    // into one of them. Unset: none.
    std::function<ServerFiles()> server_files;
};

class MazatrolTransfers
{
public:
    MazatrolTransfers(Engine &engine, MazatrolOptions options);
    ~MazatrolTransfers();
    MazatrolTransfers(const MazatrolTransfers &) = delete;
    MazatrolTransfers &operator=(const MazatrolTransfers &) = delete;

    // "MazatrolCamware": Camware style (true) or Norvex style (false).
    void set_camware_style(bool camware) { camware_ = camware; }
    bool camware_style() const { return camware_; }

    // ---- the program files ----
    // Shows the summary of the Mazatrol file at `path` in the machine's
    // editor instead of its bytes, its status as the machine's note, and
    // makes it the machine's file. False (with a message naming the file)
    // for a file that cannot be read, is empty, or is not of the style set.
    bool load_mazatrol_file(Machine &machine, const QString &path);
    // The summary of the file at `path` for the machine's file type, in the
    // style set; the row of its first block becomes the machine's
    // mazak_control_type. *open_error gets the system's reason when the
    // file cannot be opened.
    MazatrolFileInfo mazatrol_file_info(Machine &machine, const QString &path,
                                        QString *open_error = nullptr);
    // A numbered copy of an existing `path` in the machine's backup folder
    // (see mazatrol_backup). False, with a message, when it fails.
    bool mazak_backup_file(Machine &machine, const QString &path);
    // Closes the machine's send and receive files; the path of the receive
    // file when it was open and is empty.
    QString mazak_close_files(Machine &machine);

    // ---- the frame's actions (hooks) ----
    // Send: the exchange set to sending (102) and the send file opened: the
    // web remote's file while it carries out a command, else the file
    // selected in the front-end's file list. False when no file is open.
    bool mazak_prepare_send(Machine &machine);
    // Receive: the exchange set to receiving (101) and, unless auto-serve
    // is on, the receive file opened: the web remote's file while it
    // carries out a command (never one of the server's own files), else
    // the one the operator chooses. False when no file is open.
    bool mazak_prepare_receive(Machine &machine);
    // Reset: the exchange stops, the files close, and a receive file that
    // received nothing is deleted.
    void reset(Machine &machine);
    // The machine is going away: its exchange ends before its line does.
    void machine_closing(Machine &machine);
    // Line's event thread: characters from the machine's control.
    void received(Machine &machine, const QByteArray &bytes);

private:
    // The machine's exchange, made on first use (UI thread).
    MazatrolExchange &exchange(Machine &machine);
    std::shared_ptr<MazatrolExchange> find_exchange(const Machine &machine);
    // The exchange's thread runs; else the machine's note says why not.
    bool exchange_thread_started(Machine &machine, MazatrolExchange &exchange);
    bool open_send_file(Machine &machine, MazatrolExchange &exchange);
    bool open_receive_file(Machine &machine, MazatrolExchange &exchange);
    QString receive_file_question(Machine &machine);

    Engine &engine_;
    std::atomic<bool> camware_;
    const std::function<ServerFiles()> server_files_;
    std::mutex exchanges_mutex_;
    std::unordered_map<const Machine *, std::shared_ptr<MazatrolExchange>> exchanges_;
};

// Fills the engine's Mazatrol hooks with a MazatrolTransfers of `options`
// and returns it. The hooks keep it alive.
std::shared_ptr<MazatrolTransfers> install_mazatrol(Engine &engine, MazatrolOptions options);

} // namespace dnc
