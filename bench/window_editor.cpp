// The window's NC editor with large programs:
//   open      a 1,000,000-line program from its file into a shown editor
//             (read, handed to the editor, first lines coloured and drawn);
//   append    100,000 received lines handed to the window from another
//             thread in chunks of 32, as a receive hands them over, until
//             the editor holds them all and shows the last one;
//   receive   the same 100,000 lines received over a pseudo-terminal by the
//             engine into the window's editor.
// The longest time the UI thread was busy at a stretch (a 5 ms timer probe)
// is printed with each.
//
// Usage: bench_window_editor [open-lines] [append-lines]
// Targets: open under 1 s, append and receive under 1 s, no stall over 50 ms.
#include "send_bench.h"

#include "engine/program_file.h"
#include "engine/receiving.h"
#include "nc/syntax_highlight.h"
#include "ui/machine_frame.h"
#include "ui/nc_editor.h"
#include "ui/nc_lexer.h"
#include "ui/window_workspace.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

using namespace dnc;
using namespace dnc::bench;

namespace
{

// The longest gap between two ticks of a 5 ms timer, minus the 5 ms.
class StallProbe
{
public:
    StallProbe()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
            longest_ = std::max(longest_, gap - 5.0);
            last_ = now;
        });
    }
    void start()
    {
        longest_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return std::max(longest_, 0.0);
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
};

void print(const char *what, double seconds, double stall_ms, const char *target)
{
    std::printf("%-8s %8.3f s   longest stall %6.1f ms   %s\n", what, seconds, stall_ms, target);
}

HighlightRules demo_rules()
{
    HighlightSettings h;
    h.Address = {"X", "Y", "Z", "F", "N"};
    h.Color = {"clRed", "clBlue", "clFuchsia", "clLime", "clAqua"};
    h.CommentColor = "clBlue";
    h.UseColorHighlight = true;
    return build_highlight_rules(h);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int open_lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int append_lines = argc > 2 ? std::atoi(argv[2]) : 100000;

    MachineFrame frame(0);
    frame.resize(900, 700);
    NcEditor *editor = frame.editor();
    editor->nc_lexer()->set_rules(demo_rules());
    editor->nc_lexer()->set_state_source([] {
        DisplayState s;
        s.UseColorHighlight = true;
        return s;
    });
    frame.show();
    WindowWorkspace ws;
    ws.set_frames({&frame});
    StallProbe probe;

    // ---- open
    QTemporaryDir dir;
    const QString path = dir.filePath("big.nc");
    {
        QStringList lines = numbered_program(open_lines, 30);
        lines.first() = "(BIG PROGRAM)";
        QString error;
        write_program_file(path, join_program_lines(lines), &error);
    }
    probe.start();
    auto start = Clock::now();
    QStringList lines;
    QString error;
    if (!read_program_file(path, &lines, &error)) {
        std::printf("cannot read %s: %s\n", qPrintable(path), qPrintable(error));
        return 1;
    }
    ws.set_editor_text(0, lines);
    editor->mark_line(1);
    editor->repaint();
    const double open_s = seconds_since(start);
    QApplication::processEvents();
    print("open", open_s, probe.stop(), "(target: under 1 s)");
    std::printf("         %d lines, %.1f MB\n", editor->line_count(), QFileInfo(path).size() / 1e6);

    // ---- append from another thread
    ws.clear_editor(0);
    const QStringList received = numbered_program(append_lines, 30);
    probe.start();
    start = Clock::now();
    std::thread event_thread([&] {
        for (int i = 0; i < append_lines; i += 32) {
            ws.memo_add_lines(0, received.mid(i, 32));
            ws.highlight_line(0, ws.editor_line_count(0));
        }
    });
    const bool appended = run_until(
        [&] {
            return editor->line_count() == append_lines && editor->marked_line() == append_lines;
        },
        60);
    const double append_s = seconds_since(start);
    event_thread.join();
    print("append", appended ? append_s : -1, probe.stop(), "(target: under 1 s)");

    // ---- receive over a pseudo-terminal
    ws.clear_editor(0);
    FastReader line;
    Engine engine(ws);
    engine.set_machine_count(1);
    ws.set_engine(&engine);
    {
        MachineSettingsRecord &r = engine.machine(0).record();
        load_machine_settings(IniFile::from_bytes("[M]\n"), "M", dir.path(), r);
        r.comm_port = 1;
        r.comm_baud_rate = 115200;
        r.comm_data_bits = 8;
        r.comm_parity = QLatin1Char('N');
        r.comm_stop_bits = 1;
        r.comm_handshake = HandshakeNone;
    }
    engine.set_port_map({{1, line.device()}});
    const auto receiving = install_receiving(engine, ReceivingOptions{dir.path() + "/", {}, {}});
    receiving->receive_start(engine.machine(0));
    QByteArray bytes;
    for (const QString &l : received)
        bytes += l.toLatin1() + "\r\n";
    probe.start();
    start = Clock::now();
    std::thread control([&] { write_all(line.master_fd(), bytes); });
    const bool complete = run_until([&] { return editor->line_count() == append_lines; }, 120);
    const double receive_s = seconds_since(start);
    control.join();
    print("receive", complete ? receive_s : -1, probe.stop(), "(target: under 1 s)");
    ws.set_engine(nullptr);
    return 0;
}
