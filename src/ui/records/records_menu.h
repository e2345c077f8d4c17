// The window's Records menu: "Transfer Journal..." (the journal's rows).
#pragma once

namespace dnc
{

class MainWindow;

void install_records_menu(MainWindow &window);

} // namespace dnc
