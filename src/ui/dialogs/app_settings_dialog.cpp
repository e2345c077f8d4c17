/*
 * The application settings dialog. load() puts an AppSettings into the widgets and keeps it as
 * loaded_. settings() starts from loaded_ and overwrites each field the dialog edits, so fields it
 * does not show pass through unchanged, and colour boxes left without a selection keep their
 * stored names. save() writes the whole set to the window's ini file, applies it and closes. The
 * Remote check box is the exception: it saves its three remote values at once through
 * save_remote_settings, applies them and updates loaded_.
 */
#include "ui/dialogs/app_settings_dialog.h"

#include "comm/port_discovery.h"
#include "config/ini_file.h"
#include "config/lock_down.h"
#include "engine/workspace.h"
#include "remote/adapter_info.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui_app_settings_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>

namespace dnc
{

namespace
{

// The eight colours a rule can have, in the order the boxes offer them,
// with the names DNC.ini stores.
struct Colour {
    const char *stored;
    const char *shown;
    QColor colour;
};
// The order here is the order of the items in every colour box; the stored name becomes each
// item's data.
const Colour kColours[] = {
    {"clBlack", "Black", QColor(0, 0, 0)},   {"clRed", "Red", QColor(255, 0, 0)},
    {"clLime", "Lime", QColor(0, 255, 0)},   {"clYellow", "Yellow", QColor(255, 255, 0)},
    {"clBlue", "Blue", QColor(0, 0, 255)},   {"clFuchsia", "Fuchsia", QColor(255, 0, 255)},
    {"clAqua", "Aqua", QColor(0, 255, 255)}, {"clWhite", "White", QColor(255, 255, 255)},
};

// A 16×16 square in the colour. With a one-pixel pen, drawRect(0,0,15,15) outlines the square's
// outermost pixels in gray.
QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    QPainter painter(&pixmap);
    painter.setPen(Qt::gray);
    painter.drawRect(0, 0, 15, 15);
    return QIcon(pixmap);
}

// The editors' own paper colour.
const QColor kEditorPaper(233, 255, 242);

// Black as a background leaves the editor's own paper, so the background
// boxes call it that.
void fill_colours(QComboBox *box, bool background)
{
    // Each item carries the swatch, the shown text and, as UserRole data, the stored name that
    // show_colour and chosen_colour use.
    for (const Colour &c : kColours) {
        // Only in a background box, the item whose stored name equals kDefaultColourName gets the
        // editor-paper swatch and the text "Editor's"; its stored name does not change.
        const bool paper =
            background && QLatin1String(c.stored) == QLatin1String(kDefaultColourName);
        box->addItem(swatch(paper ? kEditorPaper : c.colour),
                     paper ? QStringLiteral("Editor's") : QString::fromLatin1(c.shown),
                     QString::fromLatin1(c.stored));
    }
}

// A stored name that is none of the eight shows no colour and is kept as
// it is unless the operator picks one.
void show_colour(QComboBox *box, const QString &stored)
{
    // MatchFixedString compares without regard to case, so "CLRED" selects "clRed". When nothing
    // matches, the index is -1 and the box shows no selection.
    box->setCurrentIndex(box->findData(stored, Qt::UserRole, Qt::MatchFixedString));
}

QString chosen_colour(const QComboBox *box, const QString &stored)
{
    // With no selection the stored name comes back unchanged.
    return box->currentIndex() < 0 ? stored : box->currentData().toString();
}

// A long path wraps after any folder instead of running out of its box.
QString wrappable_path(const QString &path)
{
    QString text = QDir::toNativeSeparators(path);
    text.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    return text;
}

} // namespace

// Without a parent, the dialog is parented to the main window. Addresses come from the local IPv4
// list unless set_address_source replaces that source.
AppSettingsDialog::AppSettingsDialog(MainWindow &window, QWidget *parent)
    : QDialog(parent ? parent : &window), window_(window),
      ui_(std::make_unique<Ui::AppSettingsDialog>()),
      address_source_([] { return local_ipv4_addresses(); })
{
    ui_->setupUi(this);
    for (QComboBox *box : {ui_->color1Combo, ui_->color2Combo, ui_->color3Combo, ui_->color4Combo,
                           ui_->color5Combo, ui_->commentColorCombo})
        fill_colours(box, false);
    for (QComboBox *box : {ui_->backColor1Combo, ui_->backColor2Combo, ui_->backColor3Combo,
                           ui_->backColor4Combo, ui_->backColor5Combo, ui_->commentBackColorCombo})
        fill_colours(box, true);
    // Address letters are upper case, as the control writes them.
    for (QLineEdit *edit : {ui_->address1Edit, ui_->address2Edit, ui_->address3Edit,
                            ui_->address4Edit, ui_->address5Edit}) {
        // textEdited fires only on the operator's typing, not on setText, so upper-casing here
        // does not call itself again. The cursor is restored because setText moves it.
        connect(edit, &QLineEdit::textEdited, edit, [edit](const QString &text) {
            const int cursor = edit->cursorPosition();
            edit->setText(text.toUpper());
            edit->setCursorPosition(cursor);
        });
    }
    // Typed addresses are not added as items; the list comes only from fill_addresses.
    ui_->ipAddressCombo->setInsertPolicy(QComboBox::NoInsert);
    ui_->userDataPathBox->setText(wrappable_path(window_.user_data_folder()));
    ui_->installPathBox->setText(
        wrappable_path(QCoreApplication::applicationDirPath() + QLatin1Char('/')));
    ui_->chipBox->setText(QStringLiteral("Chip=") + last_identified_adapter().chip);

    // clicked is not emitted by setChecked, so load() filling the box does not save the remote
    // settings.
    connect(ui_->remoteCheck, &QCheckBox::clicked, this, &AppSettingsDialog::set_remote);
    connect(ui_->ipAddressCombo, &QComboBox::currentTextChanged, this,
            &AppSettingsDialog::show_remote_access);
    connect(ui_->ipPortSpin, &QSpinBox::valueChanged, this, &AppSettingsDialog::show_remote_access);
    QPalette warning = ui_->tokenWarning->palette();
    warning.setColor(QPalette::Window, QColor(255, 236, 200));
    warning.setColor(QPalette::WindowText, QColor(0x7a, 0x2c, 0x00));
    ui_->tokenWarning->setPalette(warning);
    connect(ui_->saveButton, &QPushButton::clicked, this, &AppSettingsDialog::save);

    // The settings are read from the window's ini file when the dialog is built, and the first
    // page is shown.
    load(load_app_settings(IniFile(window_.ini_path())));
    ui_->pages->setCurrentIndex(0);
}

AppSettingsDialog::~AppSettingsDialog() = default;

void AppSettingsDialog::set_address_source(AddressSource source)
{
    // The new source is asked at once only when the remote is on.
    address_source_ = std::move(source);
    if (ui_->remoteCheck->isChecked())
        fill_addresses();
}

void AppSettingsDialog::load(const AppSettings &s)
{
    // Kept so that settings() passes through unshown fields and falls back to stored colour names.
    loaded_ = s;
    (s.large_editor_font() ? ui_->editorLargeRadio : ui_->editorSmallRadio)->setChecked(true);
    ui_->editorBoldCheck->setChecked(s.editor_bold);
    (s.large_file_font() ? ui_->fileLargeRadio : ui_->fileSmallRadio)->setChecked(true);
    ui_->fileBoldCheck->setChecked(s.file_bold);
    (s.setup_print ? ui_->setupPrintRadio : ui_->setupPreviewRadio)->setChecked(true);
    // A stored column count that is not in the list gives index -1, and settings() then keeps the
    // loaded value.
    ui_->printColumnsCombo->setCurrentIndex(
        ui_->printColumnsCombo->findText(QString::number(s.print_columns)));
    ui_->printColorCheck->setChecked(s.print_color);
    ui_->saveSplitterCheck->setChecked(s.save_splitter_position);
    ui_->splitterPercentLabel->setText(
        QStringLiteral("%1 % of the window width").arg(s.splitter_percent));

    QLineEdit *addresses[] = {ui_->address1Edit, ui_->address2Edit, ui_->address3Edit,
                              ui_->address4Edit, ui_->address5Edit};
    QComboBox *colours[] = {ui_->color1Combo, ui_->color2Combo, ui_->color3Combo, ui_->color4Combo,
                            ui_->color5Combo};
    QComboBox *backs[] = {ui_->backColor1Combo, ui_->backColor2Combo, ui_->backColor3Combo,
                          ui_->backColor4Combo, ui_->backColor5Combo};
    QCheckBox *bolds[] = {ui_->bold1Check, ui_->bold2Check, ui_->bold3Check, ui_->bold4Check,
                          ui_->bold5Check};
    for (size_t n = 0; n < size_t(kAddressHighlightCount); ++n) {
        const AddressHighlight &rule = s.address_highlights[n];
        addresses[n]->setText(rule.address);
        show_colour(colours[n], rule.colour);
        show_colour(backs[n], rule.back_colour);
        bolds[n]->setChecked(rule.bold);
    }
    show_colour(ui_->commentColorCombo, s.comment_colour);
    show_colour(ui_->commentBackColorCombo, s.comment_back_colour);
    ui_->commentBoldCheck->setChecked(s.comment_bold);
    ui_->useColorHighlightCheck->setChecked(s.use_color_highlight);

    ui_->multiServerCheck->setChecked(s.multi_server);
    (s.mazatrol_camware ? ui_->camwareRadio : ui_->norvexRadio)->setChecked(true);
    ui_->ipPortSpin->setValue(s.ip_port);
    ui_->ipAddressCombo->setEditText(s.ip_address);
    ui_->remoteCheck->setChecked(s.remote);
    // Addresses are fetched only when the remote is on; show_remote_access then runs once, because
    // fill_addresses blocks the box's signals.
    if (s.remote)
        fill_addresses();
    enable_address_controls(s.remote);
    show_remote_access();
}

AppSettings AppSettingsDialog::settings() const
{
    AppSettings s = loaded_;
    // Large means 12 points and small means 9.
    s.edit_font_size = ui_->editorLargeRadio->isChecked() ? 12 : 9;
    s.editor_bold = ui_->editorBoldCheck->isChecked();
    s.file_font_size = ui_->fileLargeRadio->isChecked() ? 12 : 9;
    s.file_bold = ui_->fileBoldCheck->isChecked();
    s.setup_print = ui_->setupPrintRadio->isChecked();
    // With no column count selected, the loaded value stays.
    if (ui_->printColumnsCombo->currentIndex() >= 0)
        s.print_columns = ui_->printColumnsCombo->currentText().toInt();

    const QLineEdit *addresses[] = {ui_->address1Edit, ui_->address2Edit, ui_->address3Edit,
                                    ui_->address4Edit, ui_->address5Edit};
    const QComboBox *colours[] = {ui_->color1Combo, ui_->color2Combo, ui_->color3Combo,
                                  ui_->color4Combo, ui_->color5Combo};
    const QComboBox *backs[] = {ui_->backColor1Combo, ui_->backColor2Combo, ui_->backColor3Combo,
                                ui_->backColor4Combo, ui_->backColor5Combo};
    const QCheckBox *bolds[] = {ui_->bold1Check, ui_->bold2Check, ui_->bold3Check, ui_->bold4Check,
                                ui_->bold5Check};
    for (size_t n = 0; n < size_t(kAddressHighlightCount); ++n) {
        AddressHighlight &rule = s.address_highlights[n];
        // Stored trimmed and upper case, whatever was typed.
        rule.address = addresses[n]->text().trimmed().toUpper();
        rule.colour = chosen_colour(colours[n], loaded_.address_highlights[n].colour);
        rule.back_colour = chosen_colour(backs[n], loaded_.address_highlights[n].back_colour);
        rule.bold = bolds[n]->isChecked();
    }
    s.comment_colour = chosen_colour(ui_->commentColorCombo, loaded_.comment_colour);
    s.comment_back_colour = chosen_colour(ui_->commentBackColorCombo, loaded_.comment_back_colour);
    s.comment_bold = ui_->commentBoldCheck->isChecked();
    s.use_color_highlight = ui_->useColorHighlightCheck->isChecked();

    s.multi_server = ui_->multiServerCheck->isChecked();
    s.mazatrol_camware = ui_->camwareRadio->isChecked();
    s.remote = ui_->remoteCheck->isChecked();
    s.ip_address = ui_->ipAddressCombo->currentText().trimmed();
    s.ip_port = ui_->ipPortSpin->value();
    return s;
}

void AppSettingsDialog::fill_addresses()
{
    QComboBox *box = ui_->ipAddressCombo;
    // The operator's entry is read before the box is refilled, so it survives the refill.
    QString address = box->currentText().trimmed();
    const QStringList addresses = address_source_ ? address_source_() : QStringList();
    // Signals are blocked so the refill does not run show_remote_access halfway; both callers run
    // it afterwards.
    const QSignalBlocker block(box);
    box->clear();
    box->addItems(addresses);
    // An empty entry takes the first local address, if there is one.
    if (address.isEmpty() && !addresses.isEmpty())
        address = addresses.first();
    box->setEditText(address);
}

void AppSettingsDialog::enable_address_controls(bool on)
{
    ui_->ipAddressLabel->setEnabled(on);
    ui_->ipAddressCombo->setEnabled(on);
    ui_->portLabel->setEnabled(on);
    ui_->ipPortSpin->setEnabled(on);
}

void AppSettingsDialog::show_remote_access()
{
    const bool on = ui_->remoteCheck->isChecked();
    QString address = ui_->ipAddressCombo->currentText().trimmed();
    // The lock-down settings are read again from the ini file on every call.
    const LockDownSettings lock_down = load_lock_down_settings(IniFile(window_.ini_path()));
    if (!lock_down.remote_bind.isEmpty() && lock_down.remote_bind != QStringLiteral("0.0.0.0"))
        address = lock_down.remote_bind;
    if (address.isEmpty())
        address = QStringLiteral("localhost");
    const QString url =
        QStringLiteral("http://%1:%2/dashboard").arg(address).arg(ui_->ipPortSpin->value());
    // The link can be clicked only while the remote is on; the URL is HTML-escaped in both forms.
    ui_->dashboardLink->setText(
        on ? QStringLiteral("<a href=\"%1\">%1</a>").arg(url.toHtmlEscaped())
           : QStringLiteral("%1 (while the remote is on)").arg(url.toHtmlEscaped()));
    ui_->dashboardLink->setEnabled(on);
    // The token warning shows only when the remote is on and lock-down sets no access token.
    ui_->tokenWarning->setVisible(on && lock_down.remote_token.isEmpty());
}

void AppSettingsDialog::set_remote(bool on)
{
    {
        // The blocker is scoped so that only this setChecked runs without signals.
        const QSignalBlocker block(ui_->remoteCheck);
        ui_->remoteCheck->setChecked(on);
    }
    if (on)
        fill_addresses();
    enable_address_controls(on);
    const QString address = ui_->ipAddressCombo->currentText().trimmed();
    const int port = ui_->ipPortSpin->value();
    QString error;
    // The remote settings are saved at once, not when Save is pressed. On failure the check box
    // and the controls go back to the previous state, and nothing is applied.
    if (!save_remote_settings(window_.ini_path(), on, address, port, &error)) {
        MessageDialog::ask(this, QStringLiteral("Cannot Save Settings"), error, MessageOk);
        const QSignalBlocker block(ui_->remoteCheck);
        ui_->remoteCheck->setChecked(!on);
        enable_address_controls(!on);
        show_remote_access();
        return;
    }
    // loaded_ now matches what the ini file holds, before the window applies it.
    loaded_.remote = on;
    loaded_.ip_address = address;
    loaded_.ip_port = port;
    show_remote_access();
    window_.apply_app_settings();
}

bool AppSettingsDialog::save()
{
    QString error;
    // On failure the dialog stays open and false is returned.
    if (!save_app_settings(window_.ini_path(), settings(), &error)) {
        MessageDialog::ask(this, QStringLiteral("Cannot Save Settings"), error, MessageOk);
        return false;
    }
    // The window applies the saved settings before the dialog closes.
    window_.apply_app_settings();
    accept();
    return true;
}

} // namespace dnc
