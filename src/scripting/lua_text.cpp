#include "scripting/lua_text.h"

#include <algorithm>
#include <lua.hpp>

namespace dnc::lua
{

namespace
{

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes) and its
// code point, or 0 when the bytes there are not one.
int utf8_sequence(const unsigned char *p, std::size_t left, char32_t *code)
{
    const unsigned char b = p[0];
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (b < 0x80) {
        *code = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        length = 2;
        value = b & 0x1F;
        minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3;
        value = b & 0x0F;
        minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4;
        value = b & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (std::size_t(length) > left)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not text.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

} // namespace

QString text_from_bytes(const char *data, std::size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    // NC blocks are nearly always plain ASCII: one conversion for the whole
    // line, since every output-line script reads and writes every line.
    if (std::all_of(p, p + size, [](unsigned char c) { return c < 0x80; }))
        return QString::fromLatin1(data, qsizetype(size));
    // A UTF-8 sequence never gives more UTF-16 units than it has bytes.
    QString text(qsizetype(size), Qt::Uninitialized);
    QChar *out = text.data();
    std::size_t i = 0;
    while (i < size) {
        char32_t code = 0;
        const int length = utf8_sequence(p + i, size - i, &code);
        if (length == 0) {
            *out++ = QChar(char16_t(p[i]));
            ++i;
            continue;
        }
        if (code < 0x10000) {
            *out++ = QChar(char16_t(code));
        } else {
            *out++ = QChar::highSurrogate(code);
            *out++ = QChar::lowSurrogate(code);
        }
        i += std::size_t(length);
    }
    text.truncate(out - text.constData());
    return text;
}

void push_text(lua_State *L, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    lua_pushlstring(L, bytes.constData(), std::size_t(bytes.size()));
}

} // namespace dnc::lua
