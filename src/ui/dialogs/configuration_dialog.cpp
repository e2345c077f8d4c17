/*
 * Edits the settings of the machine that is current when the dialog opens, across pages picked
 * from a navigation tree. Radio buttons sit in QButtonGroups whose ids are the stored values.
 * Loading checks a button by value, and storing reads checkedId back, falling back to the loaded
 * value when nothing is checked. The port box takes a number, "COMn" or a device, and its label
 * shows the resulting port and device. Save writes the controls over a record read from the ini
 * file, then has the window reload the machine from that file. Choosing a file type changes the
 * live record at once.
 */
#include "ui/dialogs/configuration_dialog.h"

#include "comm/port_session.h"
#include "config/global_settings.h"
#include "config/ini_file.h"
#include "config/machine_list.h"
#include "config/settings_io.h"
#include "engine/frame_actions.h"
#include "engine/machine.h"
#include "nc/expression.h"
#include "ui/dialogs/pickers.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui_configuration_dialog.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <algorithm>
#include <climits>
#include <cmath>

namespace dnc
{

namespace
{

// Script pickers (kinds other than 0) use the .pcu filter; the translation file picker (kind 0)
// shows all files.
const QString kScriptFilter = QStringLiteral("Script Files (*.pcu);;All Files (*)");
const QString kAnyFileFilter = QStringLiteral("All Files (*)");

// A number the operator wrote, as the settings store it: the text
// evaluated as an expression ("2*50", "1,5"), rounded to the nearest whole
// number; 0 when it is not a number.
int rounded_value(const QString &text)
{
    // nearbyint rounds halves to even in the default rounding mode, so "2.5" gives 2 and "3.5"
    // gives 4.
    const double value = std::nearbyint(evaluate_value(text));
    // Clamping first keeps the conversion to int defined: "1e12" gives INT_MAX.
    return int(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}

// The button of `group` whose id is `value` is checked; a value without a
// button leaves the group as it is.
void check(QButtonGroup *group, int value)
{
    if (QAbstractButton *button = group->button(value))
        button->setChecked(true);
}

int checked_or(const QButtonGroup *group, int fallback)
{
    // Qt reports -1 when no button is checked, so -1 cannot serve as a button's value.
    const int id = group->checkedId();
    return id == -1 ? fallback : id;
}

QButtonGroup *button_group(QObject *parent,
                           std::initializer_list<std::pair<QAbstractButton *, int>> buttons)
{
    // The group belongs to `parent` and goes with it. Qt groups are exclusive, so checking one
    // button clears the others.
    auto *group = new QButtonGroup(parent);
    for (const auto &[button, value] : buttons)
        group->addButton(button, value);
    return group;
}

} // namespace

// machine_ is the index current at construction, and every later lookup uses it. Devices come from
// present_serial_devices unless set_port_source replaces the source.
ConfigurationDialog::ConfigurationDialog(MainWindow &window, QWidget *parent)
    : QDialog(parent ? parent : &window), window_(window), machine_(window.current_machine()),
      ui_(std::make_unique<Ui::ConfigurationDialog>()), port_source_(present_serial_devices)
{
    ui_->setupUi(this);
    // Parity ids are the letters' character codes, so store_into_record turns the checked id back
    // into 'O', 'E' or 'N'.
    parity_ =
        button_group(this, {{ui_->parityOdd, 'O'}, {ui_->parityEven, 'E'}, {ui_->parityNone, 'N'}});
    data_bits_ = button_group(this, {{ui_->dataBits7, 7}, {ui_->dataBits8, 8}});
    stop_bits_ = button_group(this, {{ui_->stopBits1, 1}, {ui_->stopBits2, 2}});
    handshake_ = button_group(this, {{ui_->handshakeXonXoff, HandshakeXonXoff},
                                     {ui_->handshakeRtsCts, HandshakeRtsCts},
                                     {ui_->handshakeNone, HandshakeNone},
                                     {ui_->handshakeHwXonXoff, HandshakeHwXonXoff}});
    format_ = button_group(this, {{ui_->formatIso, PunchIso},
                                  {ui_->formatAscii, PunchAscii},
                                  {ui_->formatOther, PunchOther}});
    end_of_line_ = button_group(
        this, {{ui_->eolCrLf, EobCrLf}, {ui_->eolLfCrCr, EobLfCrCr}, {ui_->eolLf, EobLf}});
    output_method_ =
        button_group(this, {{ui_->sendByCharacterRadio, 0}, {ui_->sendByLineRadio, 1}});

    // Each tree entry carries its page number, so the entries may be put
    // in any order.
    for (int i = 0; i < ui_->navigationTree->topLevelItemCount(); ++i)
        ui_->navigationTree->topLevelItem(i)->setData(0, Qt::UserRole, i);
    // The page title is bold and 2 points larger, e.g. 9 pt becomes 11 pt.
    QFont title_font = ui_->pageTitleLabel->font();
    title_font.setBold(true);
    title_font.setPointSizeF(title_font.pointSizeF() + 2);
    ui_->pageTitleLabel->setFont(title_font);
    QFont name_font = ui_->machineNameLabel->font();
    name_font.setBold(true);
    ui_->machineNameLabel->setFont(name_font);
    ui_->machineNameLabel->setText(window_.current_machine_name());

    // Only the renumber fields are held to digits. The other number fields go through
    // rounded_value, so expressions such as "2*50" are accepted there.
    const auto *digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    ui_->renumberStartEdit->setValidator(digits);
    ui_->renumberIncrementEdit->setValidator(digits);
    // Typed text is never added as an item. A double click on the text rescans the devices (see
    // eventFilter).
    ui_->commPortCombo->setInsertPolicy(QComboBox::NoInsert);
    ui_->commPortCombo->lineEdit()->installEventFilter(this);

    // The port list must be filled before loading: setting the port text emits editTextChanged,
    // and show_port_device then reads listing_.
    connect_controls();
    fill_port_list();
    // When no machine has that index, the controls keep the form's own values.
    if (const Machine *m = window_.machine(machine_))
        load_from_record(m->record());
    show_page(SerialFormat);
}

ConfigurationDialog::~ConfigurationDialog() = default;

QString ConfigurationDialog::machine_name() const
{
    return machine_section_name(window_.current_machine_name());
}

void ConfigurationDialog::connect_controls()
{
    // Pages are chosen by the number each entry carries, not by its position. A null current item
    // (the tree being cleared) is ignored.
    connect(ui_->navigationTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) {
                if (item)
                    show_page(item->data(0, Qt::UserRole).toInt());
            });
    connect(ui_->saveButton, &QPushButton::clicked, this, &ConfigurationDialog::save);
    // activated fires only on the operator's choice, so setCurrentIndex in load_from_record never
    // changes the live record.
    connect(ui_->fileTypeCombo, &QComboBox::activated, this,
            &ConfigurationDialog::file_type_chosen);
    connect(ui_->commPortCombo, &QComboBox::editTextChanged, this,
            &ConfigurationDialog::show_port_device);

    // clicked and textEdited come only from the operator, not from setChecked or setText while
    // loading. Both flags are cleared after a successful save, and translation_changed_ is passed
    // to save_machine_settings.
    connect(ui_->autoServeCheck, &QCheckBox::clicked, this, [this] { auto_serve_clicked_ = true; });
    connect(ui_->formatOther, &QRadioButton::clicked, this,
            [this] { translation_changed_ = true; });
    connect(ui_->translationFileEdit, &QLineEdit::textEdited, this,
            [this] { translation_changed_ = true; });

    const struct {
        QToolButton *button;
        QLineEdit *edit;
        const char *title;
    } folders[] = {
        {ui_->readDirButton, ui_->readDirEdit, "Default Read and Display Directory"},
        {ui_->saveDirButton, ui_->saveDirEdit, "Default Save Directory"},
        {ui_->backupDirButton, ui_->backupDirEdit, "Backup Directory"},
    };
    for (const auto &f : folders) {
        QLineEdit *edit = f.edit;
        const QString title = QString::fromLatin1(f.title);
        connect(f.button, &QToolButton::clicked, this,
                [this, edit, title] { pick_folder_into(edit, title); });
    }
    const struct {
        QToolButton *button;
        QLineEdit *edit;
        int script_kind; // 0: the translation file
    } files[] = {
        {ui_->inputScriptButton, ui_->inputScriptEdit, ScriptInputLine},
        {ui_->outputScriptButton, ui_->outputScriptEdit, ScriptOutputLine},
        {ui_->sendScriptButton, ui_->sendScriptEdit, ScriptSendButton},
        {ui_->receiveScriptButton, ui_->receiveScriptEdit, ScriptReceiveButton},
        {ui_->translationFileButton, ui_->translationFileEdit, 0},
    };
    for (const auto &f : files) {
        QLineEdit *edit = f.edit;
        const int kind = f.script_kind;
        connect(f.button, &QToolButton::clicked, this,
                [this, edit, kind] { pick_file_into(edit, kind); });
    }
    // Nothing happens when the window has no "actionHelpIndex".
    connect(ui_->scriptHelpButton, &QPushButton::clicked, this, [this] {
        if (QAction *help = window_.action(QStringLiteral("actionHelpIndex")))
            help->trigger();
    });
}

void ConfigurationDialog::show_page(int page)
{
    // An out-of-range page is pulled into range: 12 with 10 pages shows page 9. The title comes
    // from the tree entry that carries that number.
    page = std::clamp(page, 0, ui_->pageStack->count() - 1);
    QTreeWidget *tree = ui_->navigationTree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toInt() != page)
            continue;
        // setCurrentItem emits currentItemChanged, which calls show_page again. The guard stops
        // that second call from going further, since the item is then current.
        if (tree->currentItem() != item)
            tree->setCurrentItem(item);
        ui_->pageTitleLabel->setText(item->text(0));
    }
    ui_->pageStack->setCurrentIndex(page);
}

int ConfigurationDialog::current_page() const
{
    return ui_->pageStack->currentIndex();
}

// ---------------------------------------------------------------- ports

void ConfigurationDialog::set_port_source(PortSource source)
{
    port_source_ = std::move(source);
    fill_port_list();
}

void ConfigurationDialog::fill_port_list()
{
    // The port map is read from the ini file on each fill, so an entry written by a save shows up
    // in the next listing.
    port_map_ = port_map(IniFile(window_.ini_path()));
    // An empty source function gives an empty device list rather than a call.
    listing_ = list_ports(port_source_ ? port_source_() : QList<SerialDeviceInfo>{}, port_map_);
    QComboBox *box = ui_->commPortCombo;
    // clear() would replace the typed text, so the text is put back. Signals are blocked
    // meanwhile, and show_port_device runs once at the end.
    const QString typed = box->currentText();
    {
        const QSignalBlocker block(box);
        box->clear();
        for (qsizetype i = 0; i < listing_.items.size(); ++i) {
            box->addItem(listing_.items.at(i));
            // The hint shows when the pointer rests on the item.
            if (!listing_.hints.at(i).isEmpty())
                box->setItemData(int(i), listing_.hints.at(i), Qt::ToolTipRole);
        }
        box->setEditText(typed);
    }
    show_port_device();
}

PortChoice ConfigurationDialog::port_choice() const
{
    QString text = ui_->commPortCombo->currentText().trimmed();
    if (is_port_device_text(text)) {
        // For a device, the port numbers that machine_port_numbers reads for this section are
        // passed as already in use.
        const QSet<int> in_use = machine_port_numbers(IniFile(window_.ini_path()), machine_name());
        return port_choice_for_device(text, listing_, port_map_, in_use);
    }
    // "COM3" is read as 3, the way the port is named everywhere else.
    if (text.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive))
        text.remove(0, 3);
    // "COM3" and "3" both give 3, and "2*5" gives 10.
    int number = rounded_value(text);
    // A number outside 1..255, and text that is no number (0), falls back to port 1.
    if (number < 1 || number > 255)
        number = 1;
    return port_choice_for_number(number, listing_, port_map_);
}

void ConfigurationDialog::show_port_device()
{
    const PortChoice port = port_choice();
    // Number 0 means the device found no free port number. The label then names the device, and
    // the tooltip is left unchanged.
    if (port.number == 0) {
        ui_->portDeviceLabel->setText(
            QStringLiteral("No free port number for %1").arg(port.device));
        return;
    }
    QString text = QStringLiteral("%1 = %2").arg(port_name(port.number), port.device);
    if (!port.friendly_name.isEmpty())
        text += QStringLiteral("  (%1)").arg(port.friendly_name);
    else if (port.device.startsWith(QLatin1Char('/')) && !QFileInfo::exists(port.device))
        text += QStringLiteral("  (not present)");
    // A long /dev/serial/by-id name wraps after a folder instead of
    // widening the dialog; the hint keeps the name as it is written.
    QString shown = text;
    shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    ui_->portDeviceLabel->setText(shown);
    // When a map entry would be written, the tooltip says so. save then passes this device to
    // save_machine_settings.
    if (port.write_map_entry)
        text += QStringLiteral("\nSaving gives %1 this device").arg(port_name(port.number));
    ui_->portDeviceLabel->setToolTip(text);
}

bool ConfigurationDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A double click on the port text rescans the devices. The event still goes to the base
    // filter, so the line edit handles it as usual.
    if (watched == ui_->commPortCombo->lineEdit() && event->type() == QEvent::MouseButtonDblClick)
        fill_port_list();
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- file type

void ConfigurationDialog::apply_file_type(int type)
{
    // Binary turns off every framing group and forces no handshake. Returning to another type
    // brings back the loaded handshake if None is still checked: loaded RTS/CTS, then Binary, then
    // Normal checks RTS/CTS again.
    const bool binary = type == FileBinary;
    for (QWidget *group :
         {static_cast<QWidget *>(ui_->dataBitsGroup), static_cast<QWidget *>(ui_->stopBitsGroup),
          static_cast<QWidget *>(ui_->handshakeGroup), static_cast<QWidget *>(ui_->formatGroup),
          static_cast<QWidget *>(ui_->endOfLineGroup), static_cast<QWidget *>(ui_->parityGroup)})
        group->setEnabled(!binary);
    // A binary transfer has no flow control.
    if (binary)
        ui_->handshakeNone->setChecked(true);
    else if (handshake_->checkedId() == HandshakeNone && loaded_handshake_ != HandshakeNone)
        check(handshake_, loaded_handshake_);
    // Only a Normal machine serves its control's requests.
    const bool normal = type == FileNormal;
    // The box is enabled only while the type was Normal, so its state is remembered when leaving
    // Normal and restored on return. Saving it must come before it is unchecked below.
    if (!normal && ui_->autoServeCheck->isEnabled())
        auto_serve_before_file_type_ = ui_->autoServeCheck->isChecked();
    if (normal && !ui_->autoServeCheck->isEnabled())
        ui_->autoServeCheck->setChecked(auto_serve_before_file_type_);
    if (!normal)
        ui_->autoServeCheck->setChecked(false);
    // Example: checked under Normal, then Mazatrol remembers true, unchecks and disables the box.
    // Normal again finds it disabled, checks it and enables it.
    ui_->autoServeCheck->setEnabled(normal);
}

void ConfigurationDialog::file_type_chosen(int type)
{
    apply_file_type(type);
    // The choice takes effect at once, Save or not: the machine exchanges
    // this kind of file and the File menu follows. A running transfer is
    // not changed under way; it takes the type with the saved settings.
    Machine *m = window_.machine(machine_);
    // With no machine, or with a transfer running on it, only the controls change.
    if (!m || window_.transfer_running(machine_))
        return;
    // The combo's index is the file type value, as in load_from_record and store_into_record.
    m->record().file_type = type;
    window_.enable_file_commands(type != FileBinary);
}

// ---------------------------------------------------------------- pickers

void ConfigurationDialog::pick_folder_into(QLineEdit *edit, const QString &title)
{
    // The chosen folder replaces the text; a cancelled picker clears it.
    edit->setText(pick_folder(this, title, edit->text()));
}

void ConfigurationDialog::pick_file_into(QLineEdit *edit, int script_kind)
{
    // The picker starts in the user data folder. Its title depends on whether a script or the
    // translation file is picked.
    const QString chosen = pick_file(
        this,
        script_kind ? QStringLiteral("Script File") : QStringLiteral("Character Translation File"),
        window_.user_data_folder(), script_kind ? kScriptFilter : kAnyFileFilter);
    // A cancelled file picker leaves the field unchanged.
    if (chosen.isEmpty())
        return;
    edit->setText(chosen);
    // The translation file only marks the change; the file itself is handled by
    // save_machine_settings.
    if (script_kind == 0) {
        translation_changed_ = true;
        return;
    }
    // A line script chosen anew is loaded again before its next use.
    if (Machine *m = window_.machine(machine_);
        m && (script_kind == ScriptInputLine || script_kind == ScriptOutputLine))
        m->record().compiled[size_t(script_kind)] = false;
}

// ---------------------------------------------------------------- record

void ConfigurationDialog::load_from_record(const MachineSettingsRecord &r)
{
    ui_->machineNameLabel->setText(window_.current_machine_name());
    // Setting the text emits editTextChanged, so the port label follows the loaded port.
    ui_->commPortCombo->setEditText(QString::number(r.comm_port));
    // A rate not in the list gives index -1, which leaves no rate selected.
    ui_->baudRateCombo->setCurrentIndex(
        ui_->baudRateCombo->findText(QString::number(r.comm_baud_rate)));

    // The loaded values serve as store_into_record's fallbacks for groups with nothing checked,
    // e.g. a stored value that no button has. Upper-casing makes a stored "e" check Even.
    loaded_parity_ = r.comm_parity.toUpper().unicode();
    loaded_data_bits_ = r.comm_data_bits;
    loaded_stop_bits_ = r.comm_stop_bits;
    loaded_handshake_ = r.comm_handshake;
    loaded_format_ = r.punch_format;
    loaded_end_of_line_ = r.EOB_type;
    check(parity_, loaded_parity_);
    check(data_bits_, loaded_data_bits_);
    check(stop_bits_, loaded_stop_bits_);
    check(handshake_, loaded_handshake_);
    check(format_, loaded_format_);
    check(end_of_line_, loaded_end_of_line_);
    check(output_method_, r.send_char_or_line);

    // The box is enabled and cleared before apply_file_type, so the type's rules start from a
    // known state.
    ui_->autoServeCheck->setEnabled(true);
    ui_->autoServeCheck->setChecked(false);
    // A file type outside Normal..MazatrolT1 leaves the combo at its current index, and that index
    // is then applied.
    if (r.file_type >= FileNormal && r.file_type <= FileMazatrolT1)
        ui_->fileTypeCombo->setCurrentIndex(r.file_type);
    apply_file_type(ui_->fileTypeCombo->currentIndex());
    // Set after apply_file_type so the stored flag, not the box, is what a return to Normal
    // restores. For example, a Binary record with the flag on shows the box off and disabled, and
    // choosing Normal turns it on.
    auto_serve_before_file_type_ = r.auto_dnc_flag;
    if (ui_->autoServeCheck->isEnabled())
        ui_->autoServeCheck->setChecked(r.auto_dnc_flag);

    ui_->readDirEdit->setText(r.DefaultReadDirectory);
    ui_->saveDirEdit->setText(r.DefaultSaveDirectory);
    ui_->backupDirEdit->setText(r.backup_directory);
    ui_->filterFilesCheck->setChecked(r.FilterFiles);
    ui_->extensionEdit->setText(r.DefaultExtension);

    // Numbers are shown as whole numbers and read back through rounded_value.
    ui_->characterDelayEdit->setText(QString::number(r.punch_wait));
    ui_->stripBlankLinesCheck->setChecked(r.StripBlankLines);
    ui_->startCommentEdit->setText(r.StartCommentChar);
    ui_->endCommentEdit->setText(r.EndCommentChar);
    ui_->stripCommentsCheck->setChecked(r.StripComments);
    ui_->beforeEdit->setText(r.BeforeString);
    ui_->afterEdit->setText(r.AfterString);
    ui_->stripCharsEdit->setText(r.StripChars);

    ui_->waitForSignalCheck->setChecked(r.WaitForSignalChecked);
    ui_->endChar34Check->setChecked(r.EndChar34);
    // Both end rules may be on: a tape then ends at its second "%" or its
    // DC4, whichever comes first, and the DC4 right after a second "%" is
    // that tape's own end.
    ui_->endSecondPercentCheck->setChecked(r.EndSecondPercent);
    ui_->endChar20Check->setChecked(r.EndChar20);
    ui_->endOnStringCheck->setChecked(r.EndOnString);
    ui_->endStringEdit->setText(r.EndofReceiveString);
    ui_->afterReceiveTimerCheck->setChecked(r.AfterReceiveTimer);
    ui_->secondsAfterEdit->setText(QString::number(r.AutoReceiveSeconds));
    ui_->sendChar20Check->setChecked(r.SendChar20);

    ui_->getCommandEdit->setText(r.GetCommand);
    ui_->saveCommandEdit->setText(r.SaveCommand);
    ui_->logCommandEdit->setText(r.LogCommand);
    ui_->resetCommandEdit->setText(r.ResetCommand);
    ui_->autoSaveCommandEdit->setText(r.AutoSaveCommand);
    ui_->listCommandEdit->setText(r.ListCommand);
    ui_->restartCommandEdit->setText(r.RestartCommand);
    ui_->compareCommandEdit->setText(r.CompareCommand);
    ui_->logProgNumberEdit->setText(r.LogProgNumber);
    ui_->requestSubfoldersCheck->setChecked(r.RequestSubfolders);
    ui_->requestMaxFilesEdit->setText(QString::number(r.RequestMaxFiles));
    ui_->saveReplyCheck->setChecked(r.SaveReply);

    ui_->renumberStartEdit->setText(QString::number(r.RenumberStart));
    ui_->renumberIncrementEdit->setText(QString::number(r.RenumberIncrement));
    ui_->existingOnlyCheck->setChecked(r.ExistingOnly);
    ui_->addSpacesCheck->setChecked(r.AddSpaces);
    ui_->includeCommentsCheck->setChecked(r.IncludeComments);

    ui_->inputScriptEdit->setText(r.ReceiveLineScript);
    ui_->outputScriptEdit->setText(r.SendLineScript);
    ui_->sendScriptEdit->setText(r.SendButtonScript);
    ui_->receiveScriptEdit->setText(r.ReceiveButtonScript);

    ui_->translationFileEdit->setText(r.CharTransFile);
    ui_->useLoopCheck->setChecked(r.UseLOOP);
    ui_->useSubprogramsCheck->setChecked(r.UseSubprograms);

    // Select Start is shown on a window action, with its signals blocked so showing it runs no
    // handler. store_into_record does not write it, so save keeps the value read from the file.
    if (QAction *select_start = window_.action(QStringLiteral("actionSelectStart"))) {
        const QSignalBlocker block(select_start);
        select_start->setChecked(r.SelectStart);
    }
}

void ConfigurationDialog::store_into_record(MachineSettingsRecord &r) const
{
    // port_choice is worked out again from the same text. save has already refused number 0.
    r.comm_port = port_choice().number;
    r.comm_baud_rate = baud_rate_from_text(ui_->baudRateCombo->currentText());
    // A group with nothing checked keeps the loaded value. The parity id is a character code
    // turned back into a QChar.
    r.comm_parity = QChar(char16_t(checked_or(parity_, loaded_parity_)));
    r.comm_data_bits = checked_or(data_bits_, loaded_data_bits_);
    r.comm_stop_bits = checked_or(stop_bits_, loaded_stop_bits_);
    r.comm_handshake = checked_or(handshake_, loaded_handshake_);
    r.punch_format = checked_or(format_, loaded_format_);
    r.EOB_type = checked_or(end_of_line_, loaded_end_of_line_);
    r.file_type = ui_->fileTypeCombo->currentIndex();

    r.DefaultReadDirectory = ui_->readDirEdit->text();
    r.DefaultSaveDirectory = ui_->saveDirEdit->text();
    r.backup_directory = ui_->backupDirEdit->text();
    r.FilterFiles = ui_->filterFilesCheck->isChecked();
    r.DefaultExtension = ui_->extensionEdit->text();

    // Delays, seconds and counts take expressions, e.g. "2*50" stores 100.
    r.punch_wait = rounded_value(ui_->characterDelayEdit->text());
    r.StripBlankLines = ui_->stripBlankLinesCheck->isChecked();
    r.StartCommentChar = ui_->startCommentEdit->text();
    r.EndCommentChar = ui_->endCommentEdit->text();
    r.StripComments = ui_->stripCommentsCheck->isChecked();
    r.BeforeString = ui_->beforeEdit->text();
    r.AfterString = ui_->afterEdit->text();
    r.StripChars = ui_->stripCharsEdit->text();

    r.WaitForSignalChecked = ui_->waitForSignalCheck->isChecked();
    r.EndChar34 = ui_->endChar34Check->isChecked();
    r.EndChar20 = ui_->endChar20Check->isChecked();
    r.EndSecondPercent = ui_->endSecondPercentCheck->isChecked();
    r.EndOnString = ui_->endOnStringCheck->isChecked();
    r.EndofReceiveString = ui_->endStringEdit->text();
    r.AfterReceiveTimer = ui_->afterReceiveTimerCheck->isChecked();
    r.AutoReceiveSeconds = rounded_value(ui_->secondsAfterEdit->text());
    r.SendChar20 = ui_->sendChar20Check->isChecked();

    // The box is unchecked for every type but Normal, so those types store false.
    r.auto_dnc_flag = ui_->autoServeCheck->isChecked();
    r.GetCommand = ui_->getCommandEdit->text();
    r.SaveCommand = ui_->saveCommandEdit->text();
    r.LogCommand = ui_->logCommandEdit->text();
    r.ResetCommand = ui_->resetCommandEdit->text();
    r.AutoSaveCommand = ui_->autoSaveCommandEdit->text();
    r.ListCommand = ui_->listCommandEdit->text();
    r.RestartCommand = ui_->restartCommandEdit->text();
    r.CompareCommand = ui_->compareCommandEdit->text();
    r.LogProgNumber = ui_->logProgNumberEdit->text();
    r.RequestSubfolders = ui_->requestSubfoldersCheck->isChecked();
    r.RequestMaxFiles = rounded_value(ui_->requestMaxFilesEdit->text());
    r.SaveReply = ui_->saveReplyCheck->isChecked();

    r.RenumberStart = rounded_value(ui_->renumberStartEdit->text());
    r.RenumberIncrement = rounded_value(ui_->renumberIncrementEdit->text());
    r.ExistingOnly = ui_->existingOnlyCheck->isChecked();
    r.AddSpaces = ui_->addSpacesCheck->isChecked();
    r.IncludeComments = ui_->includeCommentsCheck->isChecked();

    r.ReceiveLineScript = ui_->inputScriptEdit->text();
    r.SendLineScript = ui_->outputScriptEdit->text();
    r.SendButtonScript = ui_->sendScriptEdit->text();
    r.ReceiveButtonScript = ui_->receiveScriptEdit->text();

    r.CharTransFile = ui_->translationFileEdit->text();
    r.UseLOOP = ui_->useLoopCheck->isChecked();
    r.UseSubprograms = ui_->useSubprogramsCheck->isChecked();
    // Nothing checked stores 0, the character-by-character button's id.
    r.send_char_or_line = checked_or(output_method_, 0);
}

// ---------------------------------------------------------------- save

bool ConfigurationDialog::save()
{
    // Without the machine there is nothing to save into, so the dialog closes as rejected.
    Machine *m = window_.machine(machine_);
    if (!m) {
        reject();
        return false;
    }
    MachineSettingsRecord &live = m->record();
    // New settings restart the machine's port: a transfer under way (or a
    // send waiting for the machine's start) stops only when the operator
    // says so.
    const bool busy = window_.transfer_running(machine_) || live.waiting_for_xon_to_punch ||
                      live.waiting_for_cts_to_punch;
    if (busy) {
        // Any answer but Yes closes the dialog unsaved. Yes resets the machine's transfer state
        // first.
        if (MessageDialog::ask(this, QString(), QStringLiteral("Cancel Send?"), MessageYesNo) !=
            AnswerYes) {
            reject();
            return false;
        }
        frame_reset(*m);
    }

    // A device without a free port number keeps the dialog open, so the operator can choose
    // another.
    const PortChoice port = port_choice();
    if (port.number == 0) {
        MessageDialog::ask(this, QStringLiteral("Comm Port"),
                           QStringLiteral("No free port number for %1").arg(port.device),
                           MessageOk);
        return false;
    }
    // The settings go to the file first; the machine then loads them from
    // there, with its port closed, so no transfer thread sees them change.
    const QString ini = window_.ini_path();
    // Reading the file first keeps the keys the dialog does not show; the controls then overwrite
    // the ones it does.
    MachineSettingsRecord stored;
    load_machine_settings(IniFile(ini), machine_name(), window_.user_data_folder(), stored);
    store_into_record(stored);
    QString error;
    // The device is passed only when the choice needs a new map entry. An empty string writes
    // none.
    if (!save_machine_settings(ini, machine_name(), stored, translation_changed_, {}, &error,
                               port.write_map_entry ? port.device : QString())) {
        MessageDialog::ask(this, QStringLiteral("Cannot Save Settings"), error, MessageOk);
        return false;
    }
    auto_serve_clicked_ = false;
    translation_changed_ = false;
    // Refilling rereads the port map, which may now hold the new entry. Reloading shows the values
    // as written, e.g. "2.5" as 2, and resets the loaded fallbacks.
    fill_port_list();
    load_from_record(stored);

    // The live send-button flag is cleared before the window reloads this machine's settings from
    // the file.
    live.send_button_flag = false;
    window_.reload_machine_settings(machine_);
    accept();
    return true;
}

} // namespace dnc
