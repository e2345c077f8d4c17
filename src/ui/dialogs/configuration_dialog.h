// Settings > "Configuration": the current machine's settings on eight pages
// chosen from the tree on the left ("Serial Format", "Files", "Machine",
// "Start and End", "Auto Serve", "Editor", "Scripts", "Advanced").
//
// "Save" stores the settings in the machine's section of DNC.ini through
// the settings writer, which corrects values out of range; the machine then
// takes them over (its port reopened with them). When the machine is
// transferring, "Cancel Send?" is asked first. "Cancel" writes nothing; only
// a "File Type" chosen takes effect at once (the machine and the File menu
// follow it until its settings are loaded again).
//
// The "Comm Port" box lists the ports found on this computer (the device
// and the adapter's name show beside the number and as the item's hint);
// a number, a device path or "socket://host:port" may be typed. A device
// gets a port number of its own and a "Com<N>=" entry in the global
// section when it has none yet.
#pragma once

#include "comm/port_discovery.h"

#include <QDialog>
#include <functional>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QLineEdit;

namespace Ui
{
class ConfigurationDialog;
}

namespace dnc
{

class MainWindow;
struct MachineSettingsRecord;

class ConfigurationDialog : public QDialog
{
    Q_OBJECT
public:
    // The pages, in the tree's order.
    enum Page : int {
        SerialFormat,
        Files,
        MachinePage,
        StartAndEnd,
        AutoServe,
        Editor,
        Scripts,
        Advanced,
    };

    // Shows the current machine's settings.
    explicit ConfigurationDialog(MainWindow &window, QWidget *parent = nullptr);
    ~ConfigurationDialog() override;

    void show_page(int page);
    int current_page() const;

    // Sets every control from `record`.
    void load_from_record(const MachineSettingsRecord &record);
    // The configuration fields of `record` from the controls; a radio
    // group without a checked button keeps the value it showed.
    void store_into_record(MachineSettingsRecord &record) const;

    // Looks for the ports present again (also a double click on the box).
    void fill_port_list();
    // Where the ports come from (tests name their own devices).
    using PortSource = std::function<QList<SerialDeviceInfo>()>;
    void set_port_source(PortSource source);
    // The port the "Comm Port" box names, as it would be stored.
    PortChoice port_choice() const;

    // "&Save": true when the settings were stored (the dialog then closes).
    bool save();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connect_controls();
    void file_type_chosen(int type);
    void apply_file_type(int type);
    void show_port_device();
    void pick_folder_into(QLineEdit *edit, const QString &title);
    // `script_kind` is the ScriptKind of a script edit, 0 for the translation file.
    void pick_file_into(QLineEdit *edit, int script_kind);
    QString machine_name() const;

    MainWindow &window_;
    const int machine_; // frame index of the machine shown
    std::unique_ptr<Ui::ConfigurationDialog> ui_;
    QButtonGroup *parity_;
    QButtonGroup *data_bits_;
    QButtonGroup *stop_bits_;
    QButtonGroup *handshake_;
    QButtonGroup *format_;
    QButtonGroup *end_of_line_;
    QButtonGroup *output_method_;
    PortSource port_source_;
    PortListing listing_;
    QMap<int, QString> port_map_;
    // What the radio groups showed when loaded (kept when none is checked).
    int loaded_parity_ = 'N';
    int loaded_data_bits_ = 7;
    int loaded_stop_bits_ = 2;
    int loaded_handshake_ = 2;
    int loaded_format_ = 1;
    int loaded_end_of_line_ = 0;
    bool auto_serve_before_file_type_ = false;
    bool auto_serve_clicked_ = false;
    bool translation_changed_ = false;
};

} // namespace dnc
