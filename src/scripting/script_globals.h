// A machine's nine script globals, Global1 to Global9: values that scripts
// keep from one run to the next (a line script carries its state from line
// to line in them). They are set back to the number 0 at every script
// load, every Send and Receive press, every Reset and before a utility
// script.
//
// Threads: any; each call takes the globals' own lock.
#pragma once

#include <QString>
#include <array>
#include <mutex>
#include <variant>

namespace dnc
{

// What a global (or a property) holds: nothing, a boolean, an integer, a
// number or a text.
using ScriptValue = std::variant<std::monostate, bool, qint64, double, QString>;

class ScriptGlobals
{
public:
    static constexpr int kCount = 9;

    ScriptGlobals() { reset(); }

    // Every global back to the integer 0.
    void reset();
    // Global `number` (1 to 9).
    ScriptValue get(int number) const;
    void set(int number, ScriptValue value);

private:
    mutable std::mutex mutex_;
    std::array<ScriptValue, kCount> values_;
};

} // namespace dnc
