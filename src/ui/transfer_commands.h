// The File menu's transfers of whole files for the current machine:
//   "Send Text"       streams a program file without the editor
//   "Receive Text"    writes what the machine sends straight into a file
//   "Send Binary"     sends the file selected in the file list byte for byte
//   "Receive Binary"  receives a file byte for byte
// The two text transfers need a machine of file type Normal and follow the
// window's file commands; the binary ones work on every machine.
#pragma once

namespace dnc
{

class MainWindow;

void install_transfer_commands(MainWindow &window);

} // namespace dnc
