/*
 * Keeps the nine globals in a fixed array behind a mutex; numbers outside 1 to 9 read as the empty
 * value and writes to them are dropped.
 */
#include "scripting/script_globals.h"

namespace dnc
{

void ScriptGlobals::reset()
{
    std::lock_guard lock(mutex_);
    values_.fill(ScriptValue(qint64(0)));
}

ScriptValue ScriptGlobals::get(int number) const
{
    std::lock_guard lock(mutex_);
    if (number < 1 || number > kCount)
        return {};
    return values_[std::size_t(number - 1)];
}

void ScriptGlobals::set(int number, ScriptValue value)
{
    std::lock_guard lock(mutex_);
    if (number >= 1 && number <= kCount)
        values_[std::size_t(number - 1)] = std::move(value);
}

} // namespace dnc
