// Column printing in the window: the frame's "Print" button prints the
// machine's editor (in its colours with "PrintColor"), the file browser's
// "Print File" button the selected file, both through one "Print Columns"
// dialog that remembers the column choice for "PrintColumns".
#pragma once

namespace dnc
{

class MainWindow;

void install_printing(MainWindow &window);

} // namespace dnc
