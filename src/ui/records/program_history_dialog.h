// A program's history in git: every version a machine saved (commit, time,
// author, message), and two versions side by side with the lines that
// differ coloured and the words that changed marked. The file as it is on
// disk now can be compared too ("File on disk now"), so that the operator
// sees what was changed by hand since the last save.
#pragma once

#include "records/program_history.h"

#include <QDialog>
#include <memory>
#include <vector>

namespace Ui
{
class ProgramHistoryDialog;
}

namespace dnc
{

struct DiffRow;

class ProgramHistoryDialog : public QDialog
{
    Q_OBJECT
public:
    ProgramHistoryDialog(ProgramHistory &history, QString file, QWidget *parent = nullptr);
    ~ProgramHistoryDialog() override;

    const std::vector<ProgramVersion> &versions() const { return versions_; }
    // Compares version `older` with `newer` (indexes into versions(); -1:
    // the file on disk now).
    void compare(int older, int newer);
    const std::vector<DiffRow> &diff() const { return diff_; }

    // The side-by-side table of `rows` as HTML (what the view shows).
    static QString diff_html(const std::vector<DiffRow> &rows);

private:
    QStringList lines_of(int version);
    void compare_chosen();

    std::unique_ptr<Ui::ProgramHistoryDialog> ui_;
    ProgramHistory &history_;
    QString file_;
    std::vector<ProgramVersion> versions_;
    std::vector<DiffRow> diff_;
};

} // namespace dnc
