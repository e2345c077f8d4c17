/*
 * Shows a file's saved versions from a ProgramHistory and a side-by-side comparison of any two of
 * them. The constructor loads up to kMaxVersions versions into versions_ and fills the table and
 * two combos, whose item data is the index into versions_, or -1 for the file on disk. Selecting a
 * table row moves the combos, and every combo change runs compare_chosen. compare reads both sides
 * through lines_of, diffs them with side_by_side, counts the kinds of rows for the summary and
 * renders the rows as an HTML table.
 */
#include "ui/records/program_history_dialog.h"

#include "records/program_diff.h"
#include "ui_program_history_dialog.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>

namespace dnc
{

namespace
{

constexpr int kMaxVersions = 500;

// CR LF becomes LF before the split, and a last empty piece left by a trailing newline is dropped:
// "A\r\nB\n" gives A and B, and empty bytes give no lines.
QStringList program_lines(const QByteArray &bytes)
{
    // Byte = character, as the editor reads a program; CR LF and LF alike.
    QString text = QString::fromLatin1(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The spans are taken in list order; the text between them is escaped as it is, and each span is
// wrapped in a coloured span: for "G01X5" with one span at 3 of length 2, "G01" stays plain and
// "X5" is marked.
QString marked(const QString &line, const QList<DiffSpan> &changes, const char *colour)
{
    QString html;
    int at = 0;
    for (const DiffSpan &span : changes) {
        html += line.mid(at, span.start - at).toHtmlEscaped();
        html += QStringLiteral("<span style=\"background-color:%1;\">%2</span>")
                    .arg(QLatin1String(colour), line.mid(span.start, span.length).toHtmlEscaped());
        at = span.start + span.length;
    }
    return html + line.mid(at).toHtmlEscaped();
}

QString short_id(const QString &commit)
{
    return commit.left(10);
}

} // namespace

ProgramHistoryDialog::ProgramHistoryDialog(ProgramHistory &history, QString file, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ProgramHistoryDialog>()), history_(history),
      file_(std::move(file))
{
    ui_->setupUi(this);
    ui_->fileLabel->setText(file_);
    setWindowTitle(tr("Program History - %1").arg(QFileInfo(file_).fileName()));
    QString error;
    // When no version can be read, versions_ is empty and error holds the reason that the summary
    // shows.
    versions_ = history_.versions(file_, kMaxVersions, &error);

    QTableWidget *table = ui_->versionsTable;
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels({tr("Commit"), tr("Time"), tr("Author"), tr("Message")});
    table->setRowCount(int(versions_.size()));
    for (int i = 0; i < int(versions_.size()); ++i) {
        const ProgramVersion &v = versions_[std::size_t(i)];
        const QString cells[] = {short_id(v.commit),
                                 v.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), v.author,
                                 v.message};
        for (int column = 0; column < 4; ++column)
            table->setItem(i, column, new QTableWidgetItem(cells[column]));
        table->item(i, 0)->setToolTip(v.commit);
    }
    table->resizeColumnsToContents();

    for (QComboBox *combo : {ui_->olderCombo, ui_->newerCombo}) {
        // Item data -1 stands for the file on disk; every other item carries its index into
        // versions_, one less than its combo index.
        combo->addItem(tr("File on disk now"), -1);
        for (int i = 0; i < int(versions_.size()); ++i) {
            const ProgramVersion &v = versions_[std::size_t(i)];
            combo->addItem(QStringLiteral("%1  %2  %3")
                               .arg(short_id(v.commit),
                                    v.when.toString(QStringLiteral("yyyy-MM-dd HH:mm")), v.author),
                           i);
        }
    }
    if (versions_.empty()) {
        ui_->summaryLabel->setText(error.isEmpty() ? tr("No saved version of this file yet")
                                                   : error);
    } else {
        // The last save against the one before it (or the file now).
        ui_->newerCombo->setCurrentIndex(1);
        ui_->olderCombo->setCurrentIndex(versions_.size() > 1 ? 2 : 0);
        // The comparison is run directly here because the combos are only connected further down.
        compare_chosen();
    }
    // Choosing a version compares it with the one before it.
    connect(table, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = ui_->versionsTable->currentRow();
        if (row < 0)
            return;
        // Row r is combo index r + 1 and the older side is the next row, or the file on disk for
        // the last row; each index that really changes runs compare_chosen, so one selection can
        // compare twice.
        ui_->newerCombo->setCurrentIndex(row + 1);
        ui_->olderCombo->setCurrentIndex(row + 1 < int(versions_.size()) ? row + 2 : 0);
    });
    connect(ui_->olderCombo, &QComboBox::currentIndexChanged, this,
            &ProgramHistoryDialog::compare_chosen);
    connect(ui_->newerCombo, &QComboBox::currentIndexChanged, this,
            &ProgramHistoryDialog::compare_chosen);
    connect(ui_->closeButton, &QPushButton::clicked, this, &QDialog::accept);
    ui_->splitter->setSizes({200, 480});
}

ProgramHistoryDialog::~ProgramHistoryDialog() = default;

QStringList ProgramHistoryDialog::lines_of(int version)
{
    QByteArray bytes;
    if (version < 0) {
        QFile file(file_);
        // A file that cannot be opened reads as no lines.
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        return program_lines(bytes);
    }
    QString error;
    // A version's content is read from the history by its full commit id.
    history_.content(file_, versions_[std::size_t(version)].commit, &bytes, &error);
    return program_lines(bytes);
}

void ProgramHistoryDialog::compare_chosen()
{
    compare(ui_->olderCombo->currentData().toInt(), ui_->newerCombo->currentData().toInt());
}

void ProgramHistoryDialog::compare(int older, int newer)
{
    diff_ = side_by_side(lines_of(older), lines_of(newer));
    int changed = 0;
    int removed = 0;
    int added = 0;
    for (const DiffRow &row : diff_) {
        // Each bool adds as 0 or 1, so every row is counted under its kind.
        changed += row.kind == DiffRow::Changed;
        removed += row.kind == DiffRow::Removed;
        added += row.kind == DiffRow::Added;
    }
    ui_->summaryLabel->setText(
        changed + removed + added == 0
            ? tr("The two versions are the same")
            : tr("%1 lines changed, %2 removed, %3 added").arg(changed).arg(removed).arg(added));
    ui_->diffView->setHtml(diff_html(diff_));
}

QString ProgramHistoryDialog::diff_html(const std::vector<DiffRow> &rows)
{
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\" width=\"100%\" "
                                  "style=\"font-family:monospace; white-space:pre;\">");
    for (const DiffRow &row : rows) {
        const char *left_colour = "";
        const char *right_colour = "";
        QString left = row.left.toHtmlEscaped();
        QString right = row.right.toHtmlEscaped();
        switch (row.kind) {
        case DiffRow::Same:
            break;
        case DiffRow::Changed:
            // Changed rows get a pale background on both sides, and their changed spans are tinted
            // red on the left and green on the right.
            left_colour = " bgcolor=\"#fdf2d0\"";
            right_colour = " bgcolor=\"#fdf2d0\"";
            left = marked(row.left, row.left_changes, "#f4a7a0");
            right = marked(row.right, row.right_changes, "#9fdfa8");
            break;
        case DiffRow::Removed:
            left_colour = " bgcolor=\"#fbdcd8\"";
            right_colour = " bgcolor=\"#eeeeee\"";
            break;
        case DiffRow::Added:
            left_colour = " bgcolor=\"#eeeeee\"";
            right_colour = " bgcolor=\"#d8f3dc\"";
            break;
        }
        // Only line numbers above zero are shown; any other number leaves the cell blank.
        const auto number = [](int line) { return line > 0 ? QString::number(line) : QString(); };
        // %1 and %4 are attribute strings placed inside the td tags, and they are empty for rows
        // that are the same.
        html += QStringLiteral("<tr><td align=\"right\" style=\"color:#777;\"%1>%2&nbsp;</td>"
                               "<td width=\"50%\"%1>%3</td>"
                               "<td align=\"right\" style=\"color:#777;\"%4>%5&nbsp;</td>"
                               "<td width=\"50%\"%4>%6</td></tr>")
                    .arg(QLatin1String(left_colour), number(row.left_line), left,
                         QLatin1String(right_colour), number(row.right_line), right);
    }
    return html + QStringLiteral("</table>");
}

} // namespace dnc
