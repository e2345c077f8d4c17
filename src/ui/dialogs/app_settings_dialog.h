// Settings > "App Settings": what is not per machine, kept in the global
// section of DNC.ini. "Display": the editor's and the file list's fonts,
// setup sheets printed or previewed, print columns (colour printing and the
// kept splitter are shown as DNC.ini sets them). "Highlight": the five
// address colouring rules and the comment rule, each in one of eight
// colours. "Server": multi-machine mode (from the next start), the Mazatrol
// file style, the web remote, the folders and the USB adapter's chip.
//
// "Save" writes the settings and the window applies them; "Cancel" writes
// nothing. Ticking or clearing "Use Remote Mobile App " is the exception:
// it is stored (with the address and port shown) and the web remote starts
// or stops at once. The page shows the dashboard's address as a link, and
// warns while the remote is on without an access token ("RemoteToken").
#pragma once

#include "config/app_settings.h"

#include <QDialog>
#include <functional>
#include <memory>

class QComboBox;

namespace Ui
{
class AppSettingsDialog;
}

namespace dnc
{

class MainWindow;

class AppSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AppSettingsDialog(MainWindow &window, QWidget *parent = nullptr);
    ~AppSettingsDialog() override;

    void load(const AppSettings &settings);
    // The settings as the controls show them; the keys the window only
    // reads keep their stored values.
    AppSettings settings() const;

    // This computer's IPv4 addresses for the "IP Address:" list (tests
    // hand in their own).
    using AddressSource = std::function<QStringList()>;
    void set_address_source(AddressSource source);

    // The remote box ticked or cleared.
    void set_remote(bool on);
    // "Save": true when the settings were written (the dialog then closes).
    bool save();

private:
    void fill_addresses();
    void enable_address_controls(bool on);
    // The dashboard's link and the warning follow the remote's settings.
    void show_remote_access();

    MainWindow &window_;
    std::unique_ptr<Ui::AppSettingsDialog> ui_;
    AppSettings loaded_;
    AddressSource address_source_;
};

} // namespace dnc
