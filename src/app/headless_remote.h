// The web remote of the headless server: what only a front-end knows (the
// machine list, the status lines, the folder the remote browses from) comes
// from the headless workspace; everything else from the engine.
#pragma once

#include "remote/engine_remote_host.h"

namespace dnc
{

class HeadlessWorkspace;

class HeadlessRemoteHost : public EngineRemoteHost
{
public:
    HeadlessRemoteHost(Engine &engine, HeadlessWorkspace &workspace, QString user_data_folder);

    void select_machine(int index) override;
    void change_machine() override;
    // A line of the server's output, beside the machines' notes.
    void report(const QString &text) override;

protected:
    QStringList machine_names() override;
    int selected_machine() override;
    QString status_text(int record) override;
    QString file_list_folder() override;
    int progress(int record) override;

private:
    HeadlessWorkspace &workspace_;
    QString user_data_folder_;
};

} // namespace dnc
