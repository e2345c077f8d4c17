/*
 * Ties transfer records to the engine. install_records makes a Records and points the engine's
 * transfer hook at add(), which only queues into the RecordKeeper. With program history on, it
 * also sets the save hook, which keeps the saved content on the saving thread. The keeper's
 * recorded callback comes back into recorded() on the records thread, which updates recent_ and
 * then calls each listener.
 */
#include "records/records.h"

#include "engine/engine.h"
#include "records/journal.h"
#include "records/program_history.h"
#include "records/recent_transfers.h"
#include "records/record_keeper.h"

#include "config/lock_down.h"
#include "records/journal_export.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace dnc
{

Records::Records(RecordsOptions options)
    : options_(std::move(options)), recent_(std::make_shared<RecentTransfers>())
{
    if (options_.program_history)
        history_ = std::make_shared<ProgramHistory>();
    RecordKeeperOptions keeper;
    keeper.journal_path = journal_path();
    keeper.journal_days = options_.journal_days;
    keeper.history = history_;
    keeper.problem = options_.problem;
    keeper.recovered = options_.recovered;
    // This captures this, so the keeper's thread must end before the other members go; the
    // destructor sees to that.
    keeper.recorded = [this](const TransferRecord &record) { recorded(record); };
    keeper_ = std::make_unique<RecordKeeper>(std::move(keeper));
}

Records::~Records()
{
    // Stopping the records thread first means no recorded() call runs while listeners_ or recent_
    // are being destroyed.
    keeper_.reset();
}

QString Records::journal_path() const
{
    return QDir(options_.user_data_folder).filePath(QString::fromLatin1(kJournalFileName));
}

void Records::listen(std::function<void(const TransferRecord &)> listener)
{
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back(std::move(listener));
}

void Records::add(TransferRecord record)
{
    keeper_->add(std::move(record));
}

void Records::load_recent(const QStringList &machines)
{
    recent_->load(journal_path(), machines);
}

QByteArray Records::last_changes_json(const QStringList &save_folders,
                                      const AllowedFolders &allowed) const
{
    QJsonArray changes;
    if (history_) {
        QStringList folders;
        for (const QString &folder : save_folders)
            folders << (folder.isEmpty() ? options_.user_data_folder : folder);
        folders.removeDuplicates();
        // At most 20 changes are asked for and the allowed filter runs afterwards, so fewer than
        // 20 can come back.
        for (const ProgramChange &change : history_->last_changes(folders, 20)) {
            if (!allowed.allows(change.file))
                continue;
            changes.append(
                QJsonObject{{QStringLiteral("file"), change.file},
                            {QStringLiteral("commit"), change.version.commit},
                            {QStringLiteral("author"), change.version.author},
                            {QStringLiteral("when"), journal_time_text(change.version.when)},
                            {QStringLiteral("message"), change.version.message}});
        }
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("changes"), changes}})
        .toJson(QJsonDocument::Compact);
}

void Records::recorded(const TransferRecord &record)
{
    recent_->add(record);
    // recent_ is updated before any listener runs; the lock makes listen() on another thread wait
    // until this row has reached every listener.
    std::lock_guard lock(listeners_mutex_);
    for (const auto &listener : listeners_)
        listener(record);
}

std::shared_ptr<Records> install_records(Engine &engine, RecordsOptions options)
{
    auto records = std::make_shared<Records>(std::move(options));
    // The lambda holds a shared_ptr, so the Records live as long as this hook stays set.
    engine.hooks().transfer_recorded = [records](Machine &, const TransferRecord &record) {
        records->add(record);
    };
    if (ProgramHistory *history = records->history()) {
        // The program as saved goes into the repository at once; the commit
        // follows on the records thread.
        engine.hooks().program_saved = [history, keep = records](Machine &, const QString &path) {
            QString error;
            return history->keep_content(path, &error);
        };
    }
    return records;
}

} // namespace dnc
