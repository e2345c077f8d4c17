/*
 * Keeps the machine list in step with the INI file. Add, rename and delete write the file at once
 * through the machine-list functions and then update the main window. Moving a machine up or down
 * changes only the list widget and sets order_changed_, which done() turns into one reorder and
 * reload. The selection lives in remembered_row_ rather than in the widget: an event filter on the
 * viewport swallows presses, selects on release, and deselects a machine that is clicked again.
 * Every selection change refills the port box, because the proposed free port depends on the
 * selected machine's CommPort.
 */
#include "ui/dialogs/machines_dialog.h"

#include "comm/port_session.h"
#include "config/global_settings.h"
#include "config/ini_file.h"
#include "config/machine_list.h"
#include "engine/workspace.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui_machines_dialog.h"

#include <QApplication>
#include <QMouseEvent>

namespace dnc
{

MachinesDialog::MachinesDialog(MainWindow &window, QWidget *parent)
    : QDialog(parent ? parent : &window), window_(window),
      ui_(std::make_unique<Ui::MachinesDialog>()), port_source_(present_serial_devices)
{
    ui_->setupUi(this);
    // port_source_ is already set by the initializer list, so the fill_ports reached through
    // fill_list and select_row(-1) can list the devices.
    fill_list(window_.machine_names());
    // The filter sits on the viewport, which is where the mouse events of the rows arrive.
    ui_->machineList->viewport()->installEventFilter(this);
    connect(ui_->machineList, &QListWidget::currentRowChanged, this, [this](int row) {
        // Moving through the list with the keyboard selects as a click does.
        if (row >= 0 && row != remembered_row_)
            select_row(row);
    });
    connect(ui_->addButton, &QPushButton::clicked, this, &MachinesDialog::add);
    connect(ui_->renameButton, &QPushButton::clicked, this, &MachinesDialog::rename);
    connect(ui_->deleteButton, &QPushButton::clicked, this, &MachinesDialog::remove);
    connect(ui_->upButton, &QToolButton::clicked, this, [this] { move_selected(-1); });
    connect(ui_->downButton, &QToolButton::clicked, this, [this] { move_selected(1); });
}

MachinesDialog::~MachinesDialog() = default;

void MachinesDialog::set_port_source(PortSource source)
{
    port_source_ = std::move(source);
    // The box is refilled at once, so a source handed in after construction takes effect straight
    // away.
    fill_ports();
}

int MachinesDialog::offered_port() const
{
    // Returns the chosen item's data: a port number, or 0 for the "None free" item.
    return ui_->newPortCombo->currentData().toInt();
}

void MachinesDialog::fill_ports()
{
    const IniFile ini(window_.ini_path());
    const QMap<int, QString> map = port_map(ini);
    const PortListing listing =
        list_ports(port_source_ ? port_source_() : QList<SerialDeviceInfo>{}, map);
    // Kept for add, which looks up whether the offered port still needs a Com entry in the map.
    free_ports_ = free_ports(listing, map, machine_port_numbers(ini));
    const int row = selected_row();
    // The CommPort of the selected machine, or 1 when its section has none or no machine is
    // selected.
    const int copied_port =
        row >= 0 ? ini.read_int(ui_->machineList->item(row)->text(), QStringLiteral("CommPort"), 1)
                 : 1;
    QComboBox *box = ui_->newPortCombo;
    box->clear();
    for (const PortEntry &entry : std::as_const(free_ports_)) {
        const QString what = entry.friendly_name.isEmpty() ? entry.device : entry.friendly_name;
        // Each item shows the port name and the adapter's name, or the device when there is no
        // adapter name; the item's data is the port number.
        box->addItem(QStringLiteral("%1  (%2)").arg(port_name(entry.number), what), entry.number);
    }
    if (free_ports_.isEmpty()) {
        // Data 0 makes offered_port report that no port is free, and add then writes no CommPort.
        box->addItem(QStringLiteral("None free: keeps %1").arg(port_name(copied_port)), 0);
        box->setToolTip(QStringLiteral(
            "Every port of this computer has its machine: the new machine shows \"Duplicate "
            "Port\" until Configuration gives it a port of its own"));
    } else {
        box->setToolTip(QStringLiteral(
            "The port the new machine gets: a port of this computer that no machine uses"));
    }
    // proposed_port gets 0 when no machine is selected. If findData finds nothing and returns -1,
    // the first item is chosen.
    box->setCurrentIndex(std::max(box->findData(proposed_port(free_ports_, row >= 0 ? copied_port : 0)), 0));
}

QStringList MachinesDialog::listed_names() const
{
    QStringList names;
    for (int i = 0; i < ui_->machineList->count(); ++i)
        names.append(ui_->machineList->item(i)->text());
    return names;
}

int MachinesDialog::selected_row() const
{
    // A remembered row past the end of the list counts as no selection.
    return remembered_row_ >= 0 && remembered_row_ < ui_->machineList->count() ? remembered_row_
                                                                               : -1;
}

void MachinesDialog::select_row(int row)
{
    if (row < 0 || row >= ui_->machineList->count()) {
        remembered_row_ = -1;
        ui_->machineList->setCurrentRow(-1);
        ui_->machineList->clearSelection();
        fill_ports();
        return;
    }
    // remembered_row_ is set before setCurrentRow, so the currentRowChanged handler sees this row
    // as already chosen and does not call select_row again.
    remembered_row_ = row;
    ui_->machineList->setCurrentRow(row);
    ui_->editNameEdit->setText(ui_->machineList->item(row)->text());
    fill_ports();
}

bool MachinesDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != ui_->machineList->viewport())
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The selection follows the release, where a second click on the
        // selected machine deselects it.
        return true;
    case QEvent::MouseButtonRelease: {
        const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
        // The clicked row toggles the selection. For example, with row 2 selected, a release on
        // row 2 deselects, a release on row 4 selects row 4, and a release on empty space below
        // the rows gives -1 and also deselects.
        const int row = ui_->machineList->indexAt(at).row();
        select_row(row == selected_row() ? -1 : row);
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void MachinesDialog::fill_list(const QStringList &names)
{
    remembered_row_ = -1;
    ui_->machineList->clear();
    ui_->machineList->addItems(names);
    // The new list starts with nothing selected, and the port box is refilled for that state.
    select_row(-1);
}

void MachinesDialog::show_problem(const QString &text)
{
    // The operator is at this dialog: the answer is shown here even when
    // messages otherwise go to the remote app.
    MessageDialog::ask(this, QString(), text, MessageOk);
}

bool MachinesDialog::may_stop_transfers(const QStringList &remaining, const QString &what)
{
    // The window is given the names the machines would have after the change; the names it returns
    // are shown in the question.
    const QStringList stopped = window_.transfers_stopped_by_reload(remaining);
    if (stopped.isEmpty())
        return true;
    const QString body = QStringLiteral("A transfer is running on %1. %2 restarts the machines "
                                        "and stops it. Go on?")
                             .arg(stopped.join(QStringLiteral(", ")), what);
    // Only Yes lets the change go ahead.
    return MessageDialog::ask(this, QStringLiteral("Transfer Running"), body, MessageYesNo) ==
           AnswerYes;
}

void MachinesDialog::add()
{
    const QString name = ui_->addNameEdit->text().trimmed();
    if (name.isEmpty())
        return;
    const int row = selected_row();
    // With a machine selected, its section is copied; an empty name gives add_machine no section
    // to copy.
    const QString copy_from = row >= 0 ? ui_->machineList->item(row)->text() : QString();
    const MachineListResult result = add_machine(window_.ini_path(), name, copy_from);
    if (!result.ok()) {
        show_problem(result.error);
        return;
    }
    // The new machine gets the free port offered, so it never takes the
    // port of the machine it was copied from.
    const int port = offered_port();
    if (port > 0) {
        // The entry is looked up in the list from the last fill_ports, which is the list the box's
        // items were built from.
        const auto entry = std::find_if(free_ports_.cbegin(), free_ports_.cend(),
                                        [port](const PortEntry &e) { return e.number == port; });
        QString error;
        const bool stored = IniFile::update(
            window_.ini_path(),
            [&](IniFile &ini) {
                ini.write_int(name, QStringLiteral("CommPort"), port);
                if (entry != free_ports_.cend() && entry->needs_map_entry)
                    ini.write_string(QLatin1String(kGlobalSection), QStringLiteral("Com%1").arg(port),
                                     entry->device);
                return true;
            },
            &error);
        // A failed port write is reported, but the machine is already in the file, so it still
        // joins the list and the window.
        if (!stored)
            show_problem(error);
    }
    ui_->machineList->addItem(name);
    window_.add_machine_entry(name);
    ui_->addNameEdit->clear();
    // The port just given is now in use, so the box is refilled from the file.
    fill_ports();
}

void MachinesDialog::rename()
{
    const int row = selected_row();
    const QString name = ui_->editNameEdit->text().trimmed();
    if (name.isEmpty() || row < 0)
        return;
    const QString old_name = ui_->machineList->item(row)->text();
    // An unchanged name writes nothing.
    if (name == old_name)
        return;
    const MachineListResult result = rename_machine(window_.ini_path(), old_name, name);
    if (!result.ok()) {
        show_problem(result.error);
        return;
    }
    ui_->machineList->item(row)->setText(name);
    ui_->editNameEdit->setText(name);
    // The window's index comes from the old name in the window's own list, because the dialog's
    // rows may be in a new order that is not yet applied.
    window_.rename_machine_entry(int(window_.machine_names().indexOf(old_name)), name);
}

void MachinesDialog::remove()
{
    const int row = selected_row();
    if (row < 0)
        return;
    const QString name = ui_->machineList->item(row)->text();
    QStringList remaining = listed_names();
    // The list as it would be after the delete, in the dialog's current order.
    remaining.removeAt(row);
    if (!may_stop_transfers(remaining, QStringLiteral("Deleting \"%1\"").arg(name)))
        return;
    const QString ini = window_.ini_path();
    if (order_changed_) {
        // A new order still to be written goes into the file first, so the
        // machines are built again only once.
        const MachineListResult reordered = reorder_machines(ini, listed_names());
        if (!reordered.ok()) {
            show_problem(reordered.error);
            return;
        }
        order_changed_ = false;
    }
    const MachineListResult result = delete_machine(ini, name);
    if (!result.ok()) {
        show_problem(result.error);
        return;
    }
    // The window always serves a machine: with the last one gone, a fresh
    // "Default" takes its place in the file as at start-up.
    QString error;
    if (!has_machine_sections(IniFile(ini)) && !ensure_default_machine(ini, &error))
        show_problem(error);
    // The machines are rebuilt from the file, then the list is refilled from the window's names
    // and the first machine is selected.
    window_.reload_machines();
    fill_list(window_.machine_names());
    select_row(0);
    ui_->addNameEdit->clear();
    ui_->editNameEdit->clear();
}

void MachinesDialog::move_selected(int step)
{
    const int row = selected_row();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= ui_->machineList->count())
        return;
    // For example, step 1 on row 0 of three moves the machine below its neighbour and keeps it
    // selected at row 1. Only the widget changes; the file waits for done().
    QListWidgetItem *item = ui_->machineList->takeItem(row);
    ui_->machineList->insertItem(target, item);
    remembered_row_ = -1;
    select_row(target);
    order_changed_ = true;
}

void MachinesDialog::apply_new_order()
{
    // Cleared first, so a declined or failed reorder still counts as handled.
    order_changed_ = false;
    const QStringList names = listed_names();
    // A list moved back into the window's own order writes nothing.
    if (names == window_.machine_names())
        return;
    if (!may_stop_transfers(names, QStringLiteral("The new order")))
        return;
    // The wait cursor covers the file write and the rebuild of all machines; it is restored before
    // any message is shown.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const MachineListResult result = reorder_machines(window_.ini_path(), names);
    if (result.ok())
        window_.reload_machines();
    QApplication::restoreOverrideCursor();
    if (!result.ok())
        show_problem(result.error);
}

void MachinesDialog::done(int result)
{
    // Every way of closing, accept or reject, first applies a pending new order.
    if (order_changed_)
        apply_new_order();
    QDialog::done(result);
}

} // namespace dnc
