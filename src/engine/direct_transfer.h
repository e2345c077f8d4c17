// Direct text transfer: "Send Text" streams a program file to the machine
// and "Receive Text" writes what the machine sends straight into a file,
// both through the machine's normal send and receive (tape code, end of
// block, flow control, end rules, counters and notes) but without loading
// the program into the editor, so that programs far larger than an editor
// should hold go through with memory that does not grow with the file.
//
// Stop closes both files (frame_stop). A direct send ends with "Finished
// Sending Direct", a direct receive with "Finished Receiving Direct"; after
// either the machine's next transfer uses its editor again.
//
// Threads: UI thread.
#pragma once

#include <QString>

namespace dnc
{

class Machine;

// "Send Text": with auto-serve on, first asks to turn it off (only Yes goes
// on); then asks for the file to send (starting in DefaultReadDirectory,
// every file shown) and starts the direct send.
void send_text(Machine &machine);

// "Receive Text": the auto-serve question as for "Send Text"; then asks for
// the file to write (starting in DefaultSaveDirectory, with
// DefaultExtension) and starts the direct receive.
void receive_text(Machine &machine);

// The direct send of the file at `path` on a machine of file type Normal:
// the editor is emptied, the file becomes the machine's file name, and the
// frame's Send sends it. False (with a message or note saying why) when the
// file cannot be read or the machine cannot send text now.
bool start_direct_send(Machine &machine, const QString &path);

// The direct receive into the file at `path` (created, or emptied): the
// frame's Receive with the received lines going into the file. False (with
// a message or note saying why) when the file cannot be created or the
// machine cannot receive text now.
bool start_direct_receive(Machine &machine, const QString &path);

} // namespace dnc
