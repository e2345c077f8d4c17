// The Settings menu's dialogs: "Configuration" (the current machine's
// settings), "Machines", "Directories" (the directory shortcuts) and
// "App Settings", each opened modally over the main window.
#pragma once

namespace dnc
{

class MainWindow;

// Connects Settings > "Configuration", "Machines", "Directories" and
// "App Settings" to their dialogs and enables them.
void install_settings_menu(MainWindow &window);

} // namespace dnc
