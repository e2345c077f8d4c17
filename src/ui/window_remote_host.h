// The web remote of the desktop window: the machine list and selection come
// from the "Machine:" drop-down, the status lines from the frames, the
// folder from the file list, and the machine change is the window's own.
#pragma once

#include "remote/engine_remote_host.h"

namespace dnc
{

class MainWindow;

class WindowRemoteHost : public EngineRemoteHost
{
public:
    WindowRemoteHost(Engine &engine, MainWindow &window);

    void select_machine(int index) override;
    void change_machine() override;

protected:
    QStringList machine_names() override;
    int selected_machine() override;
    QString status_text(int record) override;
    QString file_list_folder() override;
    int progress(int record) override;

private:
    MainWindow &window_;
};

} // namespace dnc
