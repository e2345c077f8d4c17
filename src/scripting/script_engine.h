// One machine's script engine: a Lua 5.4 state that holds one script at a
// time, runs its main block, and can be halted from any thread.
//
// The state opens only the standard libraries base, string, table, math and
// utf8 (no io, os, package or debug: a script reaches files only through
// the library's own routines and cannot start programs behind the
// operator's back). Of the base library, dofile and loadfile are removed
// and load accepts source text only, so nothing but the configured script
// file is ever loaded as precompiled code.
//
// A script file (".pcu") holds Lua source text or a chunk precompiled with
// luac5.4. Each load gives the script a fresh table of its own globals,
// whose unknown names fall through to the library (routines and standard
// libraries) and whose property names (Global1, DefaultSaveDir, ...) read
// and write through the library's property functions. Loading replaces the
// script that was loaded before.
//
// Halting: a hook on every function call and every 1000 instructions looks
// at the engine's halt flag, so halt() from another thread stops an endless
// loop at once, and a library routine that waits looks at the flag too.
// halt() (Reset, the machine going away) also stops a line script that was
// about to start when the operator pressed Reset: it holds until a new
// Send, Receive or utility begins (a Hold of kind Fresh, and every load).
// A script that stops itself (halt_own_run) ends only its own run. A
// script that runs on the UI thread for longer than a moment lets the UI
// thread handle its events every 100 ms, so the window stays alive and the
// operator's Reset reaches it. A state uses at most 256 MB; beyond that the
// script fails with "not enough memory" instead of the server running out.
//
// Threads: load() and run() hold the engine for the calling thread; another
// thread waits until it is free (the UI thread handles its events while it
// waits, so a script on another thread that waits for the UI thread can
// finish). The same thread may load and run again inside a run (a routine
// that starts a Send runs the send-button script): each run keeps the
// script it started with. halt(), close() and halt_requested() may be
// called from any thread.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct lua_State;
struct lua_Debug;

namespace dnc
{

class ScriptEngine
{
public:
    // `install` registers the library into a new state; `owner` is what
    // the library's routines find through owner().
    ScriptEngine(void (*install)(lua_State *), void *owner);
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine &) = delete;
    ScriptEngine &operator=(const ScriptEngine &) = delete;

    // The engine running in `L` (for the library's routines).
    static ScriptEngine &of(lua_State *L);
    void *owner() const { return owner_; }

    // Loads the script file at `path` as the engine's script. False with
    // the reason (the system's, or the syntax error with its line); the
    // engine then holds no script.
    bool load(const QString &path, QString *error);
    bool has_script() const;
    // The file of the loaded script (empty when none is loaded).
    QString script_path() const;

    enum class Outcome {
        Done,   // the main block ran to its end
        Halted, // halt() stopped it
        Failed, // an error ended it; *error holds the text with its line
        Closed, // the engine is closing; nothing ran
    };
    // Runs the loaded script's main block (nothing when none is loaded).
    Outcome run(QString *error);

    // Stops what runs now: every run of this engine ends at its next
    // function call or its next 1000 instructions. Runs that start later
    // end at once too, until a Fresh hold or a load begins new work.
    void halt();
    // A routine stops the script that called it (Stop, ScriptReset): that
    // run ends; the next line's run goes ahead.
    void halt_own_run();
    bool halt_requested() const { return halt_.load(std::memory_order_relaxed); }
    // The flag itself, for waits that end early on a halt (serial writes).
    const std::atomic<bool> &halt_flag() const { return halt_; }
    // The machine goes away: halt, and nothing runs any more.
    void close();
    bool closing() const { return closing_.load(); }

    // Raises the error that ends a halted run (for routines that halt
    // their own script). Does not return.
    [[noreturn]] static void raise_halt(lua_State *L);
    // Inside a routine that let the UI thread handle events: raises the
    // halt error when the engine was halted or closed meanwhile.
    void check_halt(lua_State *L);

    // Holds the engine for this thread while it lives (re-entrant). False
    // (held() == false) when the engine is closing, or when this thread is
    // inside a hook of a run of this engine (a nested run there could be
    // neither halted nor let the window breathe).
    class Hold
    {
    public:
        // Continue: work of the transfer under way (a line script), which
        // an earlier halt() still stops. Fresh: the operator starts new work
        // (Send, Receive, a utility), which an earlier halt() no longer
        // concerns.
        enum Kind { Continue, Fresh };
        explicit Hold(ScriptEngine &engine, Kind kind = Continue);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        bool held() const { return held_; }

    private:
        ScriptEngine &engine_;
        bool held_;
    };

private:
    bool acquire(Hold::Kind kind);
    void release();
    static void hook(lua_State *L, lua_Debug *ar);
    static void *allocate(void *ud, void *ptr, std::size_t old_size, std::size_t new_size);
    void pump_events_if_due(lua_State *L);

    lua_State *L_ = nullptr;
    void *owner_;
    int script_ref_;
    QString script_path_;
    std::size_t memory_used_ = 0; // guarded by holding the engine

    // halt_ stops the run under way; stopped_ carries a halt() over to
    // runs that start before new work begins.
    std::atomic<bool> halt_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> closing_{false};

    std::mutex mutex_;
    std::condition_variable free_cv_;
    std::thread::id holder_; // guarded by mutex_
    int depth_ = 0;          // guarded by mutex_

    // Runs on the UI thread let events through now and then (guarded by
    // holding the engine).
    bool run_on_ui_ = false;
    bool pumping_ = false; // the hook handles the UI thread's events
    std::int64_t last_pump_ns_ = 0;
    unsigned hook_calls_ = 0;
};

} // namespace dnc
