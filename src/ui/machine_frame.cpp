/*
 * One machine's panel: the editor, status line, file name, port display, flow lamp, progress bar
 * and the six action buttons. Each button's tooltip is built from a "purpose" property (its
 * designer tooltip, saved at construction), plus disabled_reason_ while the engine has it greyed.
 * The setters here that change enabled state or purpose end in update_tooltips. Print is enabled
 * only when both print_enabled_ and print_available_ are set, so its state goes through
 * update_print_button. The flow lamp's picture follows flow_ and connected_, and connected_ is
 * taken from the port display's text.
 */
#include "ui/machine_frame.h"

#include "ui/nc_editor.h"
#include "ui/status_pictures.h"
#include "ui_machine_frame.h"

#include <QFileInfo>

namespace dnc
{

namespace
{

// Appended to "Send" or "Receive" when a script runs with that button.
const QString kScriptMark = QStringLiteral(" *");
// Name of the dynamic property that holds a button's tooltip without the disabled reason.
const char kPurpose[] = "purpose";

} // namespace

// Normal, and any value not listed, falls through to red.
QColor note_colour(NoteColour colour)
{
    switch (colour) {
    case NoteColour::Binary:
        return QColor(0x00, 0x80, 0x00);
    case NoteColour::Mazatrol:
        return QColor(0x80, 0x00, 0x80);
    case NoteColour::AutoServe:
        return QColor(0x00, 0x00, 0xff);
    case NoteColour::Normal:
        break;
    }
    return QColor(0xff, 0x00, 0x00);
}

// Hex digits without "#"; Binary and Mazatrol use slightly different shades here than note_colour
// does.
QString note_html_colour(NoteColour colour)
{
    switch (colour) {
    case NoteColour::Binary:
        return QStringLiteral("0DA60D");
    case NoteColour::Mazatrol:
        return QStringLiteral("800094");
    case NoteColour::AutoServe:
        return QStringLiteral("0000FF");
    case NoteColour::Normal:
        break;
    }
    return QStringLiteral("FF0000");
}

MachineFrame::MachineFrame(int machine, QWidget *parent)
    : QWidget(parent), machine_(machine), ui_(std::make_unique<Ui::MachineFrame>())
{
    ui_->setupUi(this);
    // Machine 2 gives "DNCFrame2".
    setObjectName(QStringLiteral("DNCFrame%1").arg(machine));
    QFont status_font = ui_->statusLine->font();
    status_font.setBold(true);
    status_font.setPointSizeF(status_font.pointSizeF() + 2);
    ui_->statusLine->setFont(status_font);
    // Runs the designer's text through set_status so the status line takes the Normal colour.
    set_status(ui_->statusLine->text(), NoteColour::Normal);
    for (QPushButton *b : {ui_->sendButton, ui_->receiveButton, ui_->clearButton, ui_->saveButton,
                           ui_->printButton, ui_->resetButton})
        b->setProperty(kPurpose, b->toolTip());
    set_flow(true);
    update_print_button();
}

MachineFrame::~MachineFrame() = default;

NcEditor *MachineFrame::editor() const
{
    return ui_->editor;
}

QAbstractButton *MachineFrame::notes_button() const
{
    return ui_->notesButton;
}

QPushButton *MachineFrame::button(FrameButton which) const
{
    switch (which) {
    case FrameButton::Send:
        return ui_->sendButton;
    case FrameButton::Receive:
        return ui_->receiveButton;
    case FrameButton::Clear:
    // Clear and Stop are one button, so enabling or disabling either changes both.
    case FrameButton::Stop:
        return ui_->clearButton;
    case FrameButton::Save:
        return ui_->saveButton;
    case FrameButton::Reset:
        return ui_->resetButton;
    case FrameButton::Print:
        // Print falls through to the print button, as does any value not listed.
        break;
    }
    return ui_->printButton;
}

void MachineFrame::set_status(const QString &text, NoteColour colour)
{
    status_colour_ = colour;
    QPalette palette = ui_->statusLine->palette();
    palette.setColor(QPalette::WindowText, note_colour(colour));
    ui_->statusLine->setPalette(palette);
    ui_->statusLine->setText(text);
    ui_->statusLine->setToolTip(text);
}

QString MachineFrame::status_text() const
{
    return ui_->statusLine->text();
}

void MachineFrame::set_file_name(const QString &path)
{
    // Only the file name is shown and the full path goes into the tooltip; an empty path clears
    // both.
    ui_->fileNameEdit->setText(path.isEmpty() ? QString() : QFileInfo(path).fileName());
    ui_->fileNameEdit->setToolTip(path);
}

QString MachineFrame::file_name_shown() const
{
    return ui_->fileNameEdit->text();
}

void MachineFrame::set_port_display(const QString &text)
{
    ui_->portDisplay->setText(text);
    // Only the exact text "Not Connected" counts as disconnected, so any other text, empty
    // included, counts as connected. The lamp is redrawn only when this state flips.
    const bool connected = text != QLatin1String("Not Connected");
    if (connected != connected_) {
        connected_ = connected;
        update_flow_lamp();
    }
}

QString MachineFrame::port_display() const
{
    return ui_->portDisplay->text();
}

void MachineFrame::set_flow(bool on)
{
    flow_ = on;
    update_flow_lamp();
}

void MachineFrame::update_flow_lamp()
{
    // The picture is made at the indicator's current width.
    ui_->flowIndicator->setPixmap(flow_pixmap(flow_, ui_->flowIndicator->width(), connected_));
}

void MachineFrame::set_progress_visible(bool visible)
{
    ui_->progressBar->setVisible(visible);
}

void MachineFrame::set_progress(int percent)
{
    // Out-of-range values are pinned: 120 shows 100, and -5 shows 0.
    ui_->progressBar->setValue(std::clamp(percent, 0, 100));
}

bool MachineFrame::progress_visible() const
{
    // Asks about the bar relative to this frame, so the answer can be true while the frame itself
    // is hidden; const_cast because isVisibleTo takes a non-const pointer.
    return ui_->progressBar->isVisibleTo(const_cast<MachineFrame *>(this));
}

int MachineFrame::progress() const
{
    return ui_->progressBar->value();
}

void MachineFrame::set_button_enabled(FrameButton which, bool enabled)
{
    // Print goes through its flag, so a frame without printing stays grey even when the engine
    // enables it.
    if (which == FrameButton::Print) {
        print_enabled_ = enabled;
        update_print_button();
        return;
    }
    button(which)->setEnabled(enabled);
    update_tooltips();
}

bool MachineFrame::button_enabled(FrameButton which) const
{
    // For Print this reads the real button, so it reflects both flags together.
    return button(which)->isEnabled();
}

void MachineFrame::set_print_available(bool available)
{
    print_available_ = available;
    update_print_button();
}

void MachineFrame::update_print_button()
{
    ui_->printButton->setEnabled(print_enabled_ && print_available_);
    update_tooltips();
}

void MachineFrame::set_disabled_reason(const QString &reason)
{
    disabled_reason_ = reason;
    update_tooltips();
}

void MachineFrame::set_purpose(QPushButton *button, const QString &text)
{
    button->setProperty(kPurpose, text);
    update_tooltips();
}

void MachineFrame::update_tooltips()
{
    for (QPushButton *b : {ui_->sendButton, ui_->receiveButton, ui_->clearButton, ui_->saveButton,
                           ui_->printButton, ui_->resetButton}) {
        const QString purpose = b->property(kPurpose).toString();
        // Print without a printer hand is grey for a reason of its own.
        const bool engine_grey = !b->isEnabled() && (b != ui_->printButton || print_available_);
        b->setToolTip(engine_grey && !disabled_reason_.isEmpty()
                          ? purpose + QStringLiteral("\n\n") + disabled_reason_
                          : purpose);
    }
}

void MachineFrame::set_subprograms(bool on)
{
    ui_->subprogramLabel->setText(on ? QStringLiteral("Subs") : QString());
}

QString MachineFrame::subprogram_text() const
{
    return ui_->subprogramLabel->text();
}

void MachineFrame::set_script_markers(bool send, bool receive)
{
    // With a send script the button reads "Send *".
    ui_->sendButton->setText(QStringLiteral("Send") + (send ? kScriptMark : QString()));
    ui_->receiveButton->setText(QStringLiteral("Receive") + (receive ? kScriptMark : QString()));
    set_purpose(ui_->sendButton, send ? QStringLiteral("Send the program; a script runs with it")
                                      : QStringLiteral("Send the program in the editor to the machine"));
    set_purpose(ui_->receiveButton, receive ? QStringLiteral("Receive a program; a script runs with it")
                                            : QStringLiteral("Receive a program from the machine"));
}

} // namespace dnc
