/*
 * Shows the transfer journal in a table, filtered by three combos, a file field and two optional
 * dates. search turns the filters into a JournalQuery, reads at most one row more than kShownRows
 * so it can tell whether more rows match, keeps the rows it shows in rows_ and fills the table
 * from them. selected_file reads the current row's file back from rows_ and decides whether the
 * Open File and History buttons are enabled; the callbacks behind those buttons are set from
 * outside. Save as CSV runs the same filters without the row limit and writes the result through
 * QSaveFile.
 */
#include "ui/records/journal_dialog.h"

#include "records/journal_export.h"
#include "ui_journal_dialog.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QSaveFile>

namespace dnc
{

namespace
{

// The order of the table's columns and of the cells array in search; ColumnCount is the number of
// columns.
enum Column {
    StartColumn,
    EndColumn,
    MachineColumn,
    KindColumn,
    FileColumn,
    LinesColumn,
    BytesColumn,
    ResultColumn,
    OriginColumn,
    CommitColumn,
    Sha256Column,
    ColumnCount
};

// The first entry of the machine, kind and result combos, standing for no filter.
const char *const kAll = "(all)";

QString shown_time(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Trouble stands out: red for what went wrong, amber for what was stopped.
QColor result_colour(TransferResult result)
{
    switch (result) {
    case TransferResult::Done:
        // An invalid colour, so rows that are Done keep the table's own background.
        return {};
    case TransferResult::Cancelled:
    case TransferResult::NotFound:
        return QColor(0xff, 0xf0, 0xc8);
    // Every other result, such as LineLost, Refused or SaveFailed, gets the red tint.
    default:
        return QColor(0xff, 0xd6, 0xd0);
    }
}

} // namespace

JournalDialog::JournalDialog(QString journal_path, const QStringList &machines, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::JournalDialog>()),
      journal_path_(std::move(journal_path))
{
    ui_->setupUi(this);
    ui_->machineCombo->addItem(QString::fromLatin1(kAll));
    ui_->machineCombo->addItems(machines);
    ui_->kindCombo->addItem(QString::fromLatin1(kAll));
    for (const auto kind :
         {TransferKind::Send, TransferKind::Receive, TransferKind::Get, TransferKind::Save,
          TransferKind::Log, TransferKind::List, TransferKind::Compare, TransferKind::Binary,
          TransferKind::Mazatrol, TransferKind::Direct})
        ui_->kindCombo->addItem(transfer_kind_name(kind));
    ui_->resultCombo->addItem(QString::fromLatin1(kAll));
    for (const auto result :
         {TransferResult::Done, TransferResult::Cancelled, TransferResult::LineLost,
          TransferResult::Refused, TransferResult::NotFound, TransferResult::SaveFailed})
        ui_->resultCombo->addItem(transfer_result_name(result));
    // The dates start as the last seven days but stay disabled until their boxes are checked;
    // query reads a date only when its box is checked.
    const QDate today = QDate::currentDate();
    ui_->sinceDate->setDate(today.addDays(-7));
    ui_->untilDate->setDate(today);
    ui_->sinceDate->setEnabled(false);
    ui_->untilDate->setEnabled(false);
    connect(ui_->sinceCheck, &QCheckBox::toggled, ui_->sinceDate, &QWidget::setEnabled);
    connect(ui_->untilCheck, &QCheckBox::toggled, ui_->untilDate, &QWidget::setEnabled);

    QTableWidget *table = ui_->rowsTable;
    table->setColumnCount(ColumnCount);
    table->setHorizontalHeaderLabels({tr("Start"), tr("End"), tr("Machine"), tr("Kind"), tr("File"),
                                      tr("Lines"), tr("Bytes"), tr("Result"), tr("Started by"),
                                      tr("Commit"), tr("SHA-256")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);

    connect(ui_->searchButton, &QPushButton::clicked, this, &JournalDialog::search);
    connect(ui_->fileEdit, &QLineEdit::returnPressed, this, &JournalDialog::search);
    connect(ui_->closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->csvButton, &QPushButton::clicked, this, &JournalDialog::ask_and_save_csv);
    connect(ui_->openButton, &QPushButton::clicked, this, [this] {
        const QString file = selected_file();
        if (!file.isEmpty() && open_file_)
            open_file_(file);
    });
    // A double-click clicks Open File, so it does nothing while that button is disabled.
    connect(table, &QTableWidget::cellDoubleClicked, ui_->openButton, &QPushButton::click);
    connect(ui_->historyButton, &QPushButton::clicked, this, [this] {
        const QString file = selected_file();
        if (!file.isEmpty() && show_history_)
            show_history_(file);
    });
    const auto follow_selection = [this] {
        const bool file = !selected_file().isEmpty();
        ui_->openButton->setEnabled(file && open_file_);
        ui_->historyButton->setEnabled(file && show_history_);
    };
    connect(table, &QTableWidget::itemSelectionChanged, this, follow_selection);
    // History stays hidden until set_show_history gives it a callback.
    ui_->historyButton->setVisible(false);
    follow_selection();
    // This first search runs before any callback is set; set_open_file and set_show_history update
    // the buttons again afterwards.
    search();
}

JournalDialog::~JournalDialog() = default;

void JournalDialog::set_open_file(std::function<void(const QString &)> open)
{
    open_file_ = std::move(open);
    ui_->openButton->setEnabled(!selected_file().isEmpty() && open_file_);
}

void JournalDialog::set_show_history(std::function<void(const QString &)> show)
{
    show_history_ = std::move(show);
    ui_->historyButton->setVisible(bool(show_history_));
    ui_->historyButton->setEnabled(!selected_file().isEmpty() && show_history_);
}

JournalQuery JournalDialog::query(bool every_row) const
{
    JournalQuery q;
    const QString machine = ui_->machineCombo->currentText().trimmed();
    // The machine filter compares the text with "(all)", while kind and result treat index 0 as no
    // filter.
    if (machine != QLatin1String(kAll))
        q.machine = machine;
    q.file = ui_->fileEdit->text().trimmed();
    if (ui_->kindCombo->currentIndex() > 0)
        q.kind = ui_->kindCombo->currentText();
    if (ui_->resultCombo->currentIndex() > 0)
        q.result = ui_->resultCombo->currentText();
    if (ui_->sinceCheck->isChecked())
        q.since = QDateTime(ui_->sinceDate->date(), QTime(0, 0));
    if (ui_->untilCheck->isChecked())
        q.until = QDateTime(ui_->untilDate->date().addDays(1), QTime(0, 0));
    // A search on screen asks for kShownRows + 1 = 1001 rows; the extra row only shows that more
    // rows match.
    q.limit = every_row ? kMaxJournalLimit : kShownRows + 1;
    return q;
}

void JournalDialog::search()
{
    QString error;
    std::vector<JournalRow> found;
    // When the journal cannot be read, the table keeps its earlier rows and only the label
    // changes.
    if (!query_journal(journal_path_, query(false), &found, &error)) {
        ui_->countLabel->setText(
            tr("The journal cannot be read: %1: %2").arg(journal_path_, error));
        return;
    }
    const bool more = int(found.size()) > kShownRows;
    if (more)
        found.resize(kShownRows);
    rows_ = std::move(found);

    QTableWidget *table = ui_->rowsTable;
    // Sorting is off while the rows are set, so table row i stays rows_[i], which selected_file
    // relies on.
    table->setSortingEnabled(false);
    table->clearContents();
    table->setRowCount(int(rows_.size()));
    for (int i = 0; i < int(rows_.size()); ++i) {
        const TransferRecord &r = rows_[std::size_t(i)].record;
        // The commit cell shows the first ten characters plus a "+" when the full value ends in
        // one; the tooltip carries the full value.
        const QString cells[ColumnCount] = {
            shown_time(r.start),
            shown_time(r.end),
            r.machine,
            transfer_kind_name(r.kind),
            r.file,
            QString::number(r.lines),
            QString::number(r.bytes),
            transfer_result_text(r),
            transfer_origin_text(r.origin),
            r.commit.left(10) +
                (r.commit.endsWith(QLatin1Char('+')) ? QStringLiteral("+") : QString()),
            r.sha256,
        };
        const QColor colour = result_colour(r.result);
        for (int column = 0; column < ColumnCount; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            if (column == LinesColumn || column == BytesColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (colour.isValid())
                item->setBackground(colour);
            if (column == CommitColumn || column == FileColumn)
                item->setToolTip(column == CommitColumn ? r.commit : r.file);
            table->setItem(i, column, item);
        }
    }
    table->resizeColumnsToContents();
    // The file column is fitted to its contents and then capped at 380 pixels; the full path stays
    // in the tooltip.
    table->setColumnWidth(FileColumn, std::min(table->columnWidth(FileColumn), 380));
    if (rows_.empty())
        ui_->countLabel->setText(tr("No transfers match"));
    else if (more)
        ui_->countLabel->setText(
            tr("The newest %1 rows; more match: narrow the filters, or save them all as CSV")
                .arg(kShownRows));
    else
        ui_->countLabel->setText(tr("%n row(s), newest first", nullptr, int(rows_.size())));
}

QString JournalDialog::selected_file() const
{
    const int row = ui_->rowsTable->currentRow();
    // No file is returned when nothing is selected, even if a current cell remains, or when the
    // row lies outside rows_.
    if (row < 0 || row >= int(rows_.size()) || ui_->rowsTable->selectedItems().isEmpty())
        return {};
    return rows_[std::size_t(row)].record.file;
}

bool JournalDialog::save_csv(const QString &path, QString *error)
{
    std::vector<JournalRow> all;
    // The CSV queries again with every_row, so it can hold more rows than the table shows.
    if (!query_journal(journal_path_, query(true), &all, error))
        return false;
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(journal_csv(all)) < 0 || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void JournalDialog::ask_and_save_csv()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save Journal as CSV"), QStringLiteral("journal.csv"), tr("CSV files (*.csv)"));
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;
    QString error;
    if (!save_csv(path, &error))
        QMessageBox::warning(this, tr("Journal Not Saved"), tr("%1: %2").arg(path, error));
}

} // namespace dnc
