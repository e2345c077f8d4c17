// Settings > "Machines": adds, copies, renames, deletes and reorders the
// machines, each a section of DNC.ini.
//
// Clicking a machine selects it (its name goes into "Edit Name"); clicking
// it again deselects it. "Add" with a machine selected starts the new one
// as a copy of it, otherwise as a fresh machine. Either way "Port:" offers
// the ports of this computer that no machine uses, the next one after the
// copied machine's first; with none free the new machine keeps the copied
// (or default) port and shows "Duplicate Port" until it gets one of its own. Add, rename and delete
// change DNC.ini at once; a new order is written when the dialog closes.
// The main window follows every change so that each frame stays bound to
// its own section: an added machine joins while the others go on, a
// renamed one keeps running, a delete or a new order builds the machines
// again, and a transfer that this would stop is stopped only after the
// operator said so.
#pragma once

#include "comm/port_discovery.h"

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

namespace Ui
{
class MachinesDialog;
}

namespace dnc
{

class MainWindow;

class MachinesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MachinesDialog(MainWindow &window, QWidget *parent = nullptr);
    ~MachinesDialog() override;

    // The names as the dialog lists them.
    QStringList listed_names() const;
    // The selected row, -1 for none.
    int selected_row() const;
    // Selects `row` as a click on it does (-1: none).
    void select_row(int row);

    // The serial devices present (tests hand in their own).
    using PortSource = std::function<QList<SerialDeviceInfo>()>;
    void set_port_source(PortSource source);
    // The port "Add" gives the new machine; 0 when none is free.
    int offered_port() const;

    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void add();
    void rename();
    void remove();
    void move_selected(int step);
    void apply_new_order();
    void fill_list(const QStringList &names);
    // Fills "Port:" with the free ports, the proposed one chosen.
    void fill_ports();
    // True when no transfer would stop, or the operator agreed to stop them.
    bool may_stop_transfers(const QStringList &remaining, const QString &what);
    void show_problem(const QString &text);

    MainWindow &window_;
    std::unique_ptr<Ui::MachinesDialog> ui_;
    PortSource port_source_;
    QList<PortEntry> free_ports_;
    int remembered_row_ = -1;
    bool order_changed_ = false;
};

} // namespace dnc
