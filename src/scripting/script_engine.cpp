/*
 * Wraps one Lua state per machine. The constructor opens a reduced set of standard libraries, lets
 * the caller install its library, and sets a hook that fires on calls and on instruction counts;
 * allocate() counts every byte against a fixed cap. load() and run() each take a Hold, which
 * acquire() grants to one thread at a time (again and again for that same thread), setting up the
 * halt flags for the new run. The hook raises the halt error when halt_ or closing_ is set. On the
 * UI thread it also lets events through now and then, and marks pumping_ so that a hold taken from
 * inside that pump is refused.
 */
#include "scripting/script_engine.h"

#include "scripting/lua_text.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>

namespace dnc
{

namespace
{

// The error value of a halted run; it never reaches the operator.
constexpr char kHaltedMessage[] = "script halted";

// The cap that allocate() compares memory_used_ against; a request beyond it gets null, which Lua
// reports as a memory error.
constexpr std::size_t kMemoryLimit = std::size_t(256) * 1024 * 1024;
// Instructions between two count hooks, besides the hook on every function call.
constexpr int kHookInstructions = 1000;
// 100 ms in nanoseconds: the least time between two event pumps of one UI-thread run.
constexpr std::int64_t kPumpIntervalNs = 100'000'000;

std::int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// With no application object, no thread counts as the UI thread, so runs then never pump events.
bool on_ui_thread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// load() of the base library for source text only: a precompiled chunk
// built inside a script could crash the state.
int load_text_only(lua_State *L)
{
    // The number of script arguments, taken before the wrapped load is inserted below them at
    // index 1.
    const int args = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    // load(chunk, chunkname, mode, env): mode is always "t".
    while (lua_gettop(L) < 4)
        lua_pushnil(L);
    lua_pushliteral(L, "t");
    lua_replace(L, 4);
    // At least three arguments keep chunk, chunkname and mode; env is passed only when the script
    // gave one, so a missing env never reaches load as an explicit nil.
    lua_call(L, std::max(args, 3), LUA_MULTRET);
    // Every result of load (the function, or nil and the message) goes back to the script.
    return lua_gettop(L);
}

void open_standard_libraries(lua_State *L)
{
    static const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string},
        {LUA_TABLIBNAME, luaopen_table}, {LUA_MATHLIBNAME, luaopen_math},
        {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    // With glb set to 1, each library also becomes a global; the copy luaL_requiref leaves on the
    // stack is popped.
    for (const luaL_Reg &lib : libraries) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    // Both would read files, precompiled ones included, so they become nil.
    lua_pushnil(L);
    lua_setglobal(L, "dofile");
    lua_pushnil(L);
    lua_setglobal(L, "loadfile");
    // The original load becomes the single upvalue of the wrapper that replaces it.
    lua_getglobal(L, "load");
    lua_pushcclosure(L, load_text_only, 1);
    lua_setglobal(L, "load");
}

} // namespace

ScriptEngine::ScriptEngine(void (*install)(lua_State *), void *owner)
    : owner_(owner), script_ref_(LUA_NOREF)
{
    // The engine is the allocator's user data, so every allocation of this state counts toward its
    // limit.
    L_ = lua_newstate(&ScriptEngine::allocate, this);
    *static_cast<ScriptEngine **>(lua_getextraspace(L_)) = this;
    open_standard_libraries(L_);
    install(L_);
    // Set last, so setup code runs without the hook; from here on it fires for every run of this
    // state.
    lua_sethook(L_, &ScriptEngine::hook, LUA_MASKCALL | LUA_MASKCOUNT, kHookInstructions);
}

ScriptEngine::~ScriptEngine()
{
    // close() sets closing_ and wakes waiting threads before the state is freed.
    close();
    lua_close(L_);
}

ScriptEngine &ScriptEngine::of(lua_State *L)
{
    // Reads back the pointer the constructor stored in the state's extra space.
    return **static_cast<ScriptEngine **>(lua_getextraspace(L));
}

void *ScriptEngine::allocate(void *ud, void *ptr, std::size_t old_size, std::size_t new_size)
{
    auto *engine = static_cast<ScriptEngine *>(ud);
    // When ptr is null, old_size says what kind of object is made, not a size.
    const std::size_t old_bytes = ptr ? old_size : 0;
    // A zero new size frees the block and takes its size off the count.
    if (new_size == 0) {
        std::free(ptr);
        engine->memory_used_ -= old_bytes;
        return nullptr;
    }
    // Only growth is checked; shrinking and freeing always go ahead. With 255 MB used, growing a 1
    // MB block to 2 MB reaches exactly 256 MB and passes; growing it to 3 MB fails.
    if (new_size > old_bytes && engine->memory_used_ - old_bytes + new_size > kMemoryLimit)
        return nullptr;
    void *moved = std::realloc(ptr, new_size);
    // The count changes only when realloc succeeded; on failure the old block stays as it was.
    if (moved)
        engine->memory_used_ = engine->memory_used_ - old_bytes + new_size;
    return moved;
}

// ---------------------------------------------------------------- holding

bool ScriptEngine::acquire(Hold::Kind kind)
{
    const auto me = std::this_thread::get_id();
    const bool ui = on_ui_thread();
    std::unique_lock lock(mutex_);
    // The holding thread just deepens its hold, except from inside the hook's event pump, where a
    // nested run is refused.
    if (depth_ > 0 && holder_ == me) {
        if (pumping_)
            return false;
        ++depth_;
        return true;
    }
    // The UI thread keeps handling its events between 1 ms waits; other threads wait in 50 ms
    // steps. close() ends both loops with false.
    while (depth_ > 0) {
        if (closing_)
            return false;
        if (ui) {
            // The mutex is dropped while events run, since an event may itself take a Hold of this
            // engine, which locks mutex_.
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            lock.lock();
            free_cv_.wait_for(lock, std::chrono::milliseconds(1));
        } else {
            free_cv_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    if (closing_)
        return false;
    // The outermost hold: this thread becomes the holder and the new run's halt state is set up.
    holder_ = me;
    depth_ = 1;
    // A halt of the script that called Stop was meant for that run only; a
    // Reset holds for the transfer it ended, up to the next new work.
    if (kind == Hold::Fresh)
        stopped_ = false;
    // A Continue hold inherits a pending halt(): halt_ starts true, so the run ends at its first
    // hook.
    halt_ = stopped_.load();
    // Only runs that began on the UI thread pump events in the hook.
    run_on_ui_ = ui;
    last_pump_ns_ = steady_ns();
    return true;
}

void ScriptEngine::release()
{
    std::lock_guard lock(mutex_);
    // Only the outermost release frees the engine and wakes every waiter.
    if (--depth_ == 0) {
        holder_ = {};
        free_cv_.notify_all();
    }
}

// held_ is false when acquire refused, and the destructor then releases nothing.
ScriptEngine::Hold::Hold(ScriptEngine &engine, Kind kind)
    : engine_(engine), held_(engine.acquire(kind))
{
}

ScriptEngine::Hold::~Hold()
{
    if (held_)
        engine_.release();
}

// ---------------------------------------------------------------- halting

void ScriptEngine::halt()
{
    // halt_ ends the current run; stopped_ keeps the halt for later Continue holds.
    stopped_ = true;
    halt_ = true;
}

void ScriptEngine::halt_own_run()
{
    // stopped_ stays unchanged, so the next outermost hold sets halt_ from stopped_ again.
    halt_ = true;
}

void ScriptEngine::close()
{
    // Both flags are set before the notify, so a waiter that wakes sees closing_ when it checks
    // again.
    closing_ = true;
    halt_ = true;
    std::lock_guard lock(mutex_);
    free_cv_.notify_all();
}

void ScriptEngine::raise_halt(lua_State *L)
{
    // An ordinary error value; run() tells it apart by halt_ and closing_, not by its text.
    lua_pushstring(L, kHaltedMessage);
    lua_error(L);
    std::abort(); // lua_error does not return
}

void ScriptEngine::check_halt(lua_State *L)
{
    if (halt_ || closing_)
        raise_halt(L);
}

void ScriptEngine::pump_events_if_due(lua_State *L)
{
    // The clock is read only every 64th hook: calls come often.
    if ((++hook_calls_ & 63) != 0)
        return;
    const std::int64_t now = steady_ns();
    // last_pump_ns_ is set in acquire, so the first pump comes once a run has gone on for 100 ms.
    if (now - last_pump_ns_ < kPumpIntervalNs)
        return;
    {
        std::lock_guard lock(mutex_);
        // While pumping_ is set, a Hold from this thread is refused, so no event handler starts a
        // nested run inside the hook.
        pumping_ = true;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    {
        std::lock_guard lock(mutex_);
        pumping_ = false;
    }
    // Read after the pump, so time spent in events does not count toward the next interval.
    last_pump_ns_ = steady_ns();
    // A Reset handled among those events ends the run right here.
    check_halt(L);
}

void ScriptEngine::hook(lua_State *L, lua_Debug *)
{
    ScriptEngine &engine = of(L);
    engine.check_halt(L);
    if (engine.run_on_ui_)
        engine.pump_events_if_due(L);
}

// ---------------------------------------------------------------- scripts

bool ScriptEngine::load(const QString &path, QString *error)
{
    // A load is new work, so it clears a pending halt().
    Hold hold(*this, Hold::Fresh);
    if (!hold.held()) {
        *error = closing_ ? QStringLiteral("the machine is closing")
                          : QStringLiteral("the machine's script is still running");
        return false;
    }
    lua_State *L = L_;
    const int top = lua_gettop(L);
    // The old script is dropped first, so a failed load leaves no script; luaL_unref ignores
    // LUA_NOREF.
    luaL_unref(L, LUA_REGISTRYINDEX, script_ref_);
    script_ref_ = LUA_NOREF;
    script_path_.clear();

    const QByteArray name = QFile::encodeName(path);
    // Mode "bt" accepts the configured file as source or precompiled; the chunk or an error
    // message is pushed.
    if (luaL_loadfilex(L, name.constData(), "bt") != LUA_OK) {
        std::size_t size = 0;
        const char *text = lua_tolstring(L, -1, &size);
        *error = text ? lua::text_from_bytes(text, size) : QStringLiteral("unknown error");
        lua_settop(L, top);
        return false;
    }
    // The script's own globals: a fresh table that falls through to the
    // library (the metatable the library installed).
    lua_newtable(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "dnc.environment");
    lua_setmetatable(L, -2);
    // For a main chunk the first upvalue is _ENV; when the chunk has none, lua_setupvalue pops
    // nothing, so the table is popped here.
    if (!lua_setupvalue(L, -2, 1))
        lua_pop(L, 1);
    // luaL_ref pops the chunk; each run calls this same function, so globals a script sets last
    // until the next load.
    script_ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    script_path_ = path;
    lua_settop(L, top);
    return true;
}

bool ScriptEngine::has_script() const
{
    return script_ref_ != LUA_NOREF;
}

QString ScriptEngine::script_path() const
{
    return script_path_;
}

ScriptEngine::Outcome ScriptEngine::run(QString *error)
{
    // A Continue hold: a halt() since the last Fresh hold ends this run at its first hook.
    Hold hold(*this);
    if (!hold.held())
        return Outcome::Closed;
    if (script_ref_ == LUA_NOREF)
        return Outcome::Done;
    lua_State *L = L_;
    const int top = lua_gettop(L);
    // On the stack, the chunk stays alive even if a nested load unrefs script_ref_.
    lua_rawgeti(L, LUA_REGISTRYINDEX, script_ref_);
    const int status = lua_pcall(L, 0, 0, 0);
    Outcome outcome = Outcome::Done;
    if (status != LUA_OK) {
        // Any error while halt_ or closing_ is set counts as Halted, whatever its value.
        if (halt_ || closing_) {
            outcome = Outcome::Halted;
        } else {
            outcome = Outcome::Failed;
            std::size_t size = 0;
            const char *text = lua_tolstring(L, -1, &size);
            *error = text ? lua::text_from_bytes(text, size)
                          : QStringLiteral("error object is a %1 value")
                                .arg(QString::fromUtf8(luaL_typename(L, -1)));
        }
    }
    lua_settop(L, top);
    return outcome;
}

} // namespace dnc
