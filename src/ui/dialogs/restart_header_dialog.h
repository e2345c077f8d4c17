// Select Start in the middle of a program: before the send starts the
// operator sees the blocks that put back the modal state the program had
// set before the chosen line (work offset, tool, spindle, coolant, length
// offset) and the chosen line as it goes out, and sends or cancels.
//
// Threads: UI thread.
#pragma once

#include "nc/restart_header.h"

#include <QDialog>
#include <memory>

namespace Ui
{
class RestartHeaderDialog;
}

namespace dnc
{

class RestartHeaderDialog : public QDialog
{
    Q_OBJECT
public:
    // `line` is the chosen editor line (from 1).
    RestartHeaderDialog(int line, const RestartHeader &header, QWidget *parent = nullptr);
    ~RestartHeaderDialog() override;

    // The blocks as shown, the chosen line last.
    QStringList shown_lines() const;

private:
    std::unique_ptr<Ui::RestartHeaderDialog> ui_;
};

} // namespace dnc
