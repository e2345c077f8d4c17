// The "Machines" page of multi-machine mode: one item per machine, in
// machine order, with the machine's name, its last note, the short name of
// its file, and a progress bar while a transfer reports progress. A stripe
// in the machine's status colour says its mode. A machine whose port is not
// open (down, taken by another machine, failing) is in trouble, whatever
// its mode: its item is drawn in the trouble colour with the warning sign
// and says why. Clicking an item selects that machine.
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
    // The trouble follows `trouble`: why the machine's port is not open,
    // empty while it is (asked every half second and whenever a port's
    // display changes).
    void set_trouble_source(std::function<QString(int machine)> trouble);
    QString trouble_shown(int machine) const;
    bool port_closed_shown(int machine) const { return !trouble_shown(machine).isEmpty(); }
    void refresh_port_states();

    void select_machine(int machine);
    int selected_machine() const;

signals:
    void machine_clicked(int machine);

private:
    MachineListModel *model_;
    std::function<QString(int)> trouble_;
    QTimer port_timer_;
};

} // namespace dnc
