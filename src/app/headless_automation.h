// What automation asks of the headless server: there is no window (handle
// 0) and no file list (no selected file); the machine drop-down is the
// machine list of DNC.ini; Close stops the server in order and ends it
// with exit status 0, without asking about unsaved text; Save writes the
// editor under the machine's file name, as accepting the save dialog's
// suggestion would.
#pragma once

#include "automation/automation_host.h"

#include <functional>

namespace dnc
{

class Engine;
class HeadlessWorkspace;
class Receiving;

class HeadlessAutomationHost : public AutomationHost
{
public:
    // `select_machine` makes a machine current; `stop_and_exit` stops the
    // server and ends the event loop.
    HeadlessAutomationHost(Engine &engine, Receiving &receiving, HeadlessWorkspace &workspace,
                           std::function<void(int)> select_machine,
                           std::function<void()> stop_and_exit);

    qint64 window_handle() override { return 0; }
    QString selected_filename() override { return {}; }
    void close() override;
    QStringList machine_names() override;
    QString current_machine_name() override;
    bool set_machine_names(const QStringList &names, QString *error) override;
    void change_machine(int index) override;
    QString status_text(int machine) override;
    void renumber() override;
    bool save(int machine, QString *error) override;

private:
    Engine &engine_;
    Receiving &receiving_;
    HeadlessWorkspace &workspace_;
    std::function<void(int)> select_machine_;
    std::function<void()> stop_and_exit_;
};

} // namespace dnc
