// The File menu's utilities and "Setup Sheet".
//
// The ten items "Utility1".."Utility10" take their captions from
// "DNCUtilities.ini" in the user-data folder when the window is created;
// an item without a utility stays hidden. Choosing one runs that utility
// for the current machine (scripting/utilities.h): a ".pcu" script in the
// machine's script engine, or a program started on its own. "Setup Sheet"
// hands the file selected in the file list and the machine's name to the
// setup-sheet program of "MarlixPath".
//
// Threads: UI thread.
#pragma once

namespace dnc
{

class MainWindow;

void install_utilities_menu(MainWindow &window);

} // namespace dnc
