// The window's Records menu: "Transfer Journal..." (the journal's rows)
// and "Program History..." (the versions of the current machine's program
// when program history is on).
#pragma once

namespace dnc
{

class MainWindow;

void install_records_menu(MainWindow &window);

} // namespace dnc
