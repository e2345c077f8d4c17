// The link between scripts and the spreadsheet the operator has open: a
// running LibreOffice Calc, reached through a small helper process
// (calc_bridge.py, run by the Python interpreter that has the UNO module)
// that the server talks to over a pipe.
//
// The link is one for all machines. It attaches lazily: the first cell
// call that finds no sheet bound asks the running Calc for its current
// document and that document's active sheet, and keeps them until
// release(). Each attempt tells the calling machine how it went, by the
// notes "Cannot Find Excel" (no Calc listening, or no UNO module),
// "Excel Workbook Not Found", "No Excel Sheet" and "Excel Start". The
// server never starts Calc and goes on without it.
//
// Why a helper process: the server does not link LibreOffice's libraries
// (a shop-floor box without an office suite runs the same server), and a
// spreadsheet that hangs or crashes takes down only the helper: every call
// has a time limit, a halted script stops waiting at once, and the next
// call starts a new helper.
//
// Threads: any; calls are served one at a time.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace dnc
{

class SpreadsheetLink
{
public:
    // `python` runs the helper; `connection` is the UNO connection string
    // of the running Calc ("socket,host=localhost,port=2002;urp;").
    SpreadsheetLink(QString python, QString connection);
    ~SpreadsheetLink();
    SpreadsheetLink(const SpreadsheetLink &) = delete;
    SpreadsheetLink &operator=(const SpreadsheetLink &) = delete;

    // How a call reaches its caller: the machine's note, and the flag that
    // ends a wait early (the script was halted).
    struct Caller {
        std::function<void(const QString &)> note;
        const std::atomic<bool> *halt = nullptr;
    };

    enum class Result {
        Done,
        NotAttached, // no sheet; the note has said why
        Failed,      // the spreadsheet refused or did not answer; see error
    };

    // The cell's value becomes `text` as if typed in (a number stays a
    // number). Rows and columns from 1.
    Result set_cell(int row, int col, const QString &text, const Caller &caller, QString *error);
    // The cell's value as text (a number in its shortest form; an empty
    // cell gives empty text).
    Result get_cell(int row, int col, const Caller &caller, QString *text, QString *error);
    // The cell's background becomes colour `index` of the spreadsheet
    // palette (1 to 56; -4142 takes the fill away).
    Result set_colour(int row, int col, int index, const Caller &caller, QString *error);
    // Drops the bound document and sheet; the next cell call attaches
    // again.
    void release();

    // How long one answer may take.
    static constexpr int kAnswerTimeoutMs = 15000;

private:
    bool attached(const Caller &caller);
    // One request and its answer; nothing when the helper could not be
    // started or did not answer (then *error says why and the helper is
    // gone).
    std::optional<QJsonObject> request(const QJsonObject &request, const Caller &caller,
                                       QString *error);
    Result cell_request(const QJsonObject &request, const Caller &caller, QJsonObject *answer,
                        QString *error);
    bool start_helper(QString *error);
    void stop_helper();

    const QString python_;
    const QString connection_;
    std::mutex mutex_;
    bool attached_ = false;
    int pid_ = -1;
    int to_helper_ = -1;
    int from_helper_ = -1;
    QByteArray pending_; // bytes read after the last answer
};

} // namespace dnc
