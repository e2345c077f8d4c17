// The small pictures of the window, drawn rather than loaded: the flow
// indicator, the trouble sign of the list panel, the pictures of the
// message dialog and the program's icon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace dnc
{

// A round lamp: green while the machine lets the server send, red while it
// holds the flow, grey (`lit` false) while there is no line to the machine.
QPixmap flow_pixmap(bool on, int size, bool lit = true);

// A warning sign in the trouble colour: the machine's port is not open.
QPixmap trouble_pixmap(int size);

enum class MessagePicture { Warning, Stop, Question, Information };
QPixmap message_pixmap(MessagePicture picture, int size);

QIcon program_icon();

} // namespace dnc
