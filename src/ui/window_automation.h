// Automation and the back-plot bridge in the desktop window.
//
// WindowAutomationHost is what automation asks of the window: its handle
// (the window id), the one file selected in the file list, the "Machine:"
// drop-down and the machine change, the frames' status lines, the window's
// own Renumber and Save (whose dialog opens from the event loop, after the
// call has returned), and Close, which closes the window as the operator's
// close does.
//
// install_back_plot_menu() shows File > Veltrik with "Load From Veltrik",
// "Send To Veltrik" and "DNC From Veltrik" on the current machine; like the
// other file commands they are off for a Binary machine.
#pragma once

#include "automation/automation_host.h"

namespace dnc
{

class MainWindow;

class WindowAutomationHost : public AutomationHost
{
public:
    explicit WindowAutomationHost(MainWindow &window);

    qint64 window_handle() override;
    QString selected_filename() override;
    void close() override;
    QStringList machine_names() override;
    QString current_machine_name() override;
    bool set_machine_names(const QStringList &names, QString *error) override;
    void change_machine(int index) override;
    QString status_text(int machine) override;
    void renumber() override;
    bool save(int machine, QString *error) override;

private:
    MainWindow &window_;
};

// Once, after MainWindow::start(). The items act through the window's
// serving core of the moment, so they keep working after the machine list
// was reloaded.
void install_back_plot_menu(MainWindow &window);

} // namespace dnc
