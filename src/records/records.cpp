#include "records/records.h"

#include "engine/engine.h"
#include "records/journal.h"
#include "records/recent_transfers.h"
#include "records/record_keeper.h"

#include <QDir>

namespace dnc
{

Records::Records(RecordsOptions options)
    : options_(std::move(options)), recent_(std::make_shared<RecentTransfers>())
{
    RecordKeeperOptions keeper;
    keeper.journal_path = journal_path();
    keeper.journal_days = options_.journal_days;
    keeper.problem = options_.problem;
    keeper.recovered = options_.recovered;
    keeper.recorded = [recent = recent_](const TransferRecord &record) { recent->add(record); };
    keeper_ = std::make_unique<RecordKeeper>(std::move(keeper));
}

Records::~Records()
{
    keeper_.reset();
}

QString Records::journal_path() const
{
    return QDir(options_.user_data_folder).filePath(QString::fromLatin1(kJournalFileName));
}

void Records::load_recent(const QStringList &machines)
{
    recent_->load(journal_path(), machines);
}

void Records::add(TransferRecord record)
{
    keeper_->add(std::move(record));
}

std::shared_ptr<Records> install_records(Engine &engine, RecordsOptions options)
{
    auto records = std::make_shared<Records>(std::move(options));
    engine.hooks().transfer_recorded = [records](Machine &, const TransferRecord &record) {
        records->add(record);
    };
    return records;
}

} // namespace dnc
