// Texts between the program (UTF-16) and Lua (byte strings, UTF-8 by
// convention).
//
// Program text reaches a script as UTF-8. What a script hands back is read
// as UTF-8 too, but without loss: a byte that does not belong to a valid
// UTF-8 sequence becomes the character with that code (as a byte on the
// serial line does), never a replacement character. A script that builds a
// line from control bytes ("\x12") or Latin-1 bytes therefore sends exactly
// those bytes.
#pragma once

#include <QString>

struct lua_State;

namespace dnc::lua
{

// The bytes of a Lua string as program text (see above).
QString text_from_bytes(const char *data, std::size_t size);

// Pushes program text as a Lua string (UTF-8).
void push_text(lua_State *L, const QString &text);

} // namespace dnc::lua
