#include "engine/engine.h"

#include "engine/machine.h"
#include "engine/send_engine.h"
#include "engine/transfer_tally.h"

#include <algorithm>

namespace dnc
{

namespace
{

// How long the stop waits for each send worker (each looks at its flags
// every few milliseconds).
constexpr int kWorkerStopMs = 1000;

} // namespace

Engine::Engine(Workspace &workspace) : workspace_(workspace) {}

Engine::~Engine()
{
    // Every machine stops its transfer before any of them goes away, so no
    // worker waits for a machine that is already gone, and the stop takes
    // as long as the slowest worker's next flag check, not their sum.
    struct Cut {
        Machine *machine;
        int end_line;
    };
    std::vector<Cut> cut;
    for (auto &machine : machines_) {
        MachineSettingsRecord &r = machine->record();
        if (r.punching && machine->sender().worker_running())
            cut.push_back({machine.get(), r.global_end_line});
        r.abort2 = true;
        r.exit_loops_flag = true;
        machine->transfer().cancelled_by(TransferOrigin{TransferOrigin::Server, {}});
        machine->sender().stop_worker();
    }
    for (auto &machine : machines_)
        machine->sender().wait_for_worker(kWorkerStopMs);
    for (const Cut &c : cut) {
        c.machine->note(send_stopped_note(c.machine->record().global_line_index, c.end_line,
                                          QStringLiteral("Server Stopping")));
    }
    // What the lines have not sent yet is not waited for: a line that does
    // not take it (a machine that stopped reading, CTS held low) must not
    // hold the stop.
    for (auto &machine : machines_)
        machine->port().purge(false, true);
    while (!machines_.empty())
        machines_.pop_back();
}

void Engine::set_machine_count(int count)
{
    count = std::max(count, 0);
    while (int(machines_.size()) > count)
        machines_.pop_back();
    while (int(machines_.size()) < count)
        machines_.push_back(std::make_unique<Machine>(*this, int(machines_.size())));
}

int Engine::machine_count() const
{
    return int(machines_.size());
}

Machine &Engine::machine(int index)
{
    Q_ASSERT(index >= 0 && index < machine_count());
    return *machines_[std::size_t(index)];
}

Machine *Engine::find_machine(int index)
{
    if (index < 0 || index >= machine_count())
        return nullptr;
    return machines_[std::size_t(index)].get();
}

void Engine::set_port_map(const QMap<int, QString> &port_map)
{
    {
        std::lock_guard lock(port_map_mutex_);
        port_map_ = port_map;
    }
    for (auto &machine : machines_)
        machine->port().set_port_map(port_map);
}

QMap<int, QString> Engine::port_map() const
{
    std::lock_guard lock(port_map_mutex_);
    return port_map_;
}

int Engine::current_machine() const
{
    const int current = current_machine_;
    if (machines_.empty())
        return 0;
    return std::clamp(current, 0, machine_count() - 1);
}

TransferOrigin Engine::current_origin() const
{
    if (const TransferOrigin *scoped = OriginScope::current())
        return *scoped;
    return TransferOrigin{default_origin_.load(), {}};
}

int Engine::show_message(const QString &title, const QString &body, int kind)
{
    if (use_remote_app_ && kind != MessageAlwaysDialog) {
        if (Machine *machine = find_machine(current_machine()))
            machine->note(title + QLatin1Char(' ') + body);
        return AnswerNone;
    }
    return workspace_.show_message(title, body, kind);
}

} // namespace dnc
