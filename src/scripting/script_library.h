// The script function library: every routine and property that scripts
// call, in one registration table. The table is the single source of the
// names, the parameters (the parameter text as scripts have always known
// it), the argument counts and the result kinds: the Lua state is filled
// from it, and the script reference page (docs/scripts.md) is generated
// from it at build time.
//
// In Lua every routine is a global function of the same name taking the
// same arguments in the same order; every property is a global variable
// that reads and writes through (Global1 = 5, x = DefaultSaveDir). All
// arguments are required; a call with more or fewer is an error in the
// script. Booleans are Lua booleans, numbers Lua numbers, texts Lua strings.
#pragma once

#include <QString>
#include <span>

struct lua_State;

namespace dnc
{

// What a routine hands back.
enum class ScriptResult {
    None,           // nothing
    Integer,        // a Lua integer
    Variant,        // a value; the row's result text says which kind
    VariantNothing, // declared as a value, but hands back nothing
};

struct ScriptRoutine {
    const char *name;
    // "Address: string; S: string", or empty for none.
    const char *parameters;
    ScriptResult result;
    // What the result is, for the reference: "number", "text", "boolean",
    // "integer", or empty.
    const char *result_kind;
    // The reference's group heading.
    const char *group;
    // What it does, for the reference (one or two sentences).
    const char *description;
    int (*function)(lua_State *L);
};

struct ScriptProperty {
    const char *name;
    const char *description;
};

// The routines in registration order.
std::span<const ScriptRoutine> script_routines();
// The properties (Global1 to Global9 count as nine).
std::span<const ScriptProperty> script_properties();

// The number of arguments a routine takes (from its parameter text).
int argument_count(const ScriptRoutine &routine);

// Registers every routine as a global function of `L` and installs the
// metatable through which a script's globals reach the library and the
// properties (registry key "dnc.environment").
void install_script_library(lua_State *L);

// The reference tables in Markdown: one table per group with name,
// parameters, result and description, then the properties.
QString script_reference_markdown();

} // namespace dnc
