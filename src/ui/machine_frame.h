// One machine's frame: its port display, file name, status line, the "Subs"
// label, the flow indicator, the NC editor and the six transfer buttons.
// The buttons only report that they were pressed; the main window runs the
// engine's frame actions for them.
//
// Threads: UI thread (WindowWorkspace carries the engine's calls here).
#pragma once

#include "engine/workspace.h"

#include <QWidget>
#include <memory>

class QAbstractButton;
class QPushButton;

namespace Ui
{
class MachineFrame;
}

namespace dnc
{

class NcEditor;

// The colour of a status note as the frame's status line shows it, and as
// the list panel writes it ("RRGGBB").
QColor note_colour(NoteColour colour);
QString note_html_colour(NoteColour colour);

class MachineFrame : public QWidget
{
    Q_OBJECT
public:
    MachineFrame(int machine, QWidget *parent = nullptr);
    ~MachineFrame() override;

    int machine() const { return machine_; }
    NcEditor *editor() const;
    QPushButton *button(FrameButton button) const;
    // Opens the machine's notes (the main window connects it).
    QAbstractButton *notes_button() const;

    // ---- what the engine shows ----
    void set_status(const QString &text, NoteColour colour);
    QString status_text() const;
    NoteColour status_colour() const { return status_colour_; }
    // Shows the file name without its folder; empty clears it.
    void set_file_name(const QString &path);
    QString file_name_shown() const;
    void set_port_display(const QString &text);
    QString port_display() const;
    void set_flow(bool on);
    bool flow() const { return flow_; }
    // The flow lamp is lit only while the machine's line is connected: a
    // green lamp beside "Not Connected" would say the opposite of the text.
    bool flow_lamp_lit() const { return connected_; }
    void set_progress_visible(bool visible);
    void set_progress(int percent);
    bool progress_visible() const;
    int progress() const;
    // The engine's enable and disable; Print also needs a printer hand
    // (set_print_available).
    void set_button_enabled(FrameButton button, bool enabled);
    bool button_enabled(FrameButton button) const;

    // ---- what the machine's settings show ----
    // "Subs" while subprograms are expanded, empty otherwise.
    void set_subprograms(bool on);
    QString subprogram_text() const;
    // A mark on Send (output-line or send-button script) and on Receive
    // (input-line or receive-button script).
    void set_script_markers(bool send, bool receive);
    // Printing is there to be used (it comes with the printing feature).
    void set_print_available(bool available);
    // Why the engine's disabled buttons are grey (a served machine, a
    // transfer that runs); their tooltips say it after what they do.
    void set_disabled_reason(const QString &reason);

private:
    void update_print_button();
    void update_flow_lamp();
    void update_tooltips();
    // What a button does, without the reason it is grey.
    void set_purpose(QPushButton *button, const QString &text);

    const int machine_;
    std::unique_ptr<Ui::MachineFrame> ui_;
    NoteColour status_colour_ = NoteColour::Normal;
    bool flow_ = false;
    bool connected_ = true;
    bool print_enabled_ = true;
    bool print_available_ = false;
    QString disabled_reason_;
};

} // namespace dnc
