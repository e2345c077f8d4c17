/*
 * Shared helpers for the script routines. They find the running script's machine through the
 * engine's owner, convert Lua arguments to Qt and integer types, carry work to the UI thread and
 * then check for a halt, and raise errors carrying the script's position.
 */
#include "scripting/library_support.h"

#include "engine/engine.h"
#include "engine/machine.h"

#include <cmath>
#include <limits>

namespace dnc::lib
{

MachineScripts &scripts(lua_State *L)
{
    // The engine's owner must be a MachineScripts; the cast is not checked.
    return *static_cast<MachineScripts *>(ScriptEngine::of(L).owner());
}

Machine &machine(lua_State *L)
{
    return scripts(L).machine();
}

Workspace &workspace(lua_State *L)
{
    return machine(L).workspace();
}

int machine_index(lua_State *L)
{
    return machine(L).index();
}

QString text_arg(lua_State *L, int n)
{
    // Booleans are turned into "True" or "False" first, because luaL_checklstring rejects boolean
    // values.
    if (lua_type(L, n) == LUA_TBOOLEAN)
        return lua_toboolean(L, n) ? QStringLiteral("True") : QStringLiteral("False");
    std::size_t size = 0;
    const char *text = luaL_checklstring(L, n, &size);
    return lua::text_from_bytes(text, size);
}

int int_arg(lua_State *L, int n)
{
    lua_Integer value = 0;
    if (lua_isinteger(L, n)) {
        value = lua_tointeger(L, n);
    } else {
        const double number = luaL_checknumber(L, n);
        if (!std::isfinite(number))
            luaL_argerror(L, n, "number is not finite");
        // nearbyint uses the current rounding mode, by default to nearest with halves to even: 2.5
        // becomes 2 and 3.5 becomes 4. The 32-bit range is checked after rounding.
        value = lua_Integer(std::nearbyint(number));
    }
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        luaL_argerror(L, n, "number does not fit a 32-bit integer");
    return int(value);
}

double double_arg(lua_State *L, int n)
{
    return double(luaL_checknumber(L, n));
}

void on_ui(lua_State *L, const std::function<void()> &work)
{
    machine(L).run_on_ui_blocking(work);
    // The halt is checked after the work, because the UI thread may have halted this script while
    // it waited.
    ScriptEngine::of(L).check_halt(L);
}

void raise(lua_State *L, const QString &text)
{
    // Level 1 puts the calling script's "file:line:" in front of the message.
    luaL_where(L, 1);
    lua::push_text(L, text);
    lua_concat(L, 2);
    lua_error(L);
    std::abort(); // lua_error does not return
}

} // namespace dnc::lib
