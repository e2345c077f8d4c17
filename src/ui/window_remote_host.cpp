/*
 * Answers the web remote from the main window rather than the engine: machine list and selection
 * from the drop-down, status and progress from each machine's frame, and the folder from the file
 * list.
 */
#include "ui/window_remote_host.h"

#include "ui/machine_frame.h"
#include "ui/main_window.h"


namespace dnc
{

WindowRemoteHost::WindowRemoteHost(Engine &engine, MainWindow &window)
    : EngineRemoteHost(engine), window_(window)
{
}

void WindowRemoteHost::select_machine(int index)
{
    window_.set_dropdown_index(index);
}

void WindowRemoteHost::change_machine()
{
    window_.machine_change();
}

QStringList WindowRemoteHost::machine_names()
{
    return window_.machine_names();
}

int WindowRemoteHost::selected_machine()
{
    return window_.dropdown_index();
}

QString WindowRemoteHost::status_text(int record)
{
    const MachineFrame *frame = window_.frame(record);
    return frame ? frame->status_text() : QString();
}

int WindowRemoteHost::progress(int record)
{
    const MachineFrame *frame = window_.frame(record);
    // -1 when the frame is missing or its bar is hidden.
    return frame && frame->progress_visible() ? frame->progress() : -1;
}

QString WindowRemoteHost::file_list_folder()
{
    return window_.file_list_folder();
}

} // namespace dnc
