// The "Machines" page of multi-machine mode: one item per machine, in
// machine order, with the machine's name, its last note in the machine's
// status colour, the short name of its file, a progress bar while a
// transfer reports progress, and the closed-port picture while its serial
// port is closed. Clicking an item selects that machine.
//
// Threads: UI thread (WindowWorkspace carries notes from other threads
// here).
#pragma once

#include "engine/workspace.h"

#include <QListView>
#include <QTimer>
#include <functional>

namespace dnc
{

class MachineListModel;

class MachineListPanel : public QListView
{
    Q_OBJECT
public:
    explicit MachineListPanel(QWidget *parent = nullptr);
    ~MachineListPanel() override;

    // One item per machine, notes empty, file "---", progress hidden.
    void set_machines(const QStringList &names);
    // One more item at the end, the others keep what they show.
    void add_machine(const QString &name);
    int count() const;
    QString caption(int machine) const;
    void set_caption(int machine, const QString &name);

    // The item's note, drawn in the status colour.
    void set_note(int machine, const QString &text, NoteColour colour);
    QString note_text(int machine) const;
    // The note as marked-up text: bold, size 10, the colour "RRGGBB".
    QString note_html(int machine) const;
    // The short file name ("---" before the first file).
    void set_file_name(int machine, const QString &path);
    QString info(int machine) const;
    void set_progress_visible(int machine, bool visible);
    void set_progress(int machine, int percent);
    bool progress_visible(int machine) const;
    int progress(int machine) const;
    // The closed-port picture follows `is_open` (asked every half second
    // and whenever an item is drawn again).
    void set_port_state_source(std::function<bool(int machine)> is_open);
    bool port_closed_shown(int machine) const;
    void refresh_port_states();

    void select_machine(int machine);
    int selected_machine() const;

signals:
    void machine_clicked(int machine);

private:
    MachineListModel *model_;
    std::function<bool(int)> port_open_;
    QTimer port_timer_;
};

} // namespace dnc
