// What the spreadsheet link costs: a script writes 1,000 cells into a real
// LibreOffice Calc (started headless with a private profile, as the tests
// start it), then reads them back, through the server's link (a helper
// process speaking UNO). The first call attaches and starts the helper; it
// is timed on its own.
//
// Usage: bench_spreadsheet_write [cells]   (default 1000)
#include "calc_instance.h"
#include "send_bench.h"

#include "scripting/scripting.h"

#include <QTemporaryDir>
#include <cstdlib>

using namespace dnc;
using namespace dnc::bench;

namespace
{

// Runs `source` as a utility script on machine 0; seconds, or -1.
double timed_script(Scripting &scripting, Machine &machine, const QString &folder,
                    const QByteArray &source)
{
    const QString path = folder + QStringLiteral("/bench.pcu");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(source) < 0)
        return -1;
    file.close();
    QString error;
    const auto start = Clock::now();
    if (!scripting.run_utility_script(machine, path, &error))
        return -1;
    return seconds_since(start);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int cells = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::printf("starting a headless Calc...\n");
    dnc::test::CalcInstance calc;
    if (!calc.ok()) {
        std::printf("no Calc: %s\n", qPrintable(calc.why_not()));
        return 1;
    }
    QTemporaryDir dir;
    BenchEngine bench(1, 9600, HandshakeNone);
    ScriptingOptions options;
    options.user_data_folder = dir.path();
    options.spreadsheet_connection = calc.connection();
    const auto scripting = install_scripting(bench.engine(), options);
    Machine &machine = bench.machine(0);

    const double attach = timed_script(*scripting, machine, dir.path(), "ExcelAdd(1, 1, 'start')");
    const QByteArray write =
        QStringLiteral("for row = 1, %1 do ExcelAdd(row, 2, tostring(row * 1.5)) "
                       "end")
            .arg(cells)
            .toUtf8();
    const double written = timed_script(*scripting, machine, dir.path(), write);
    const QByteArray read =
        QStringLiteral("for row = 1, %1 do Global1 = ExcelGet(row, 2) end").arg(cells).toUtf8();
    const double readback = timed_script(*scripting, machine, dir.path(), read);
    const QByteArray check = calc.python(
        QStringLiteral("print(sheet.getCellByPosition(1, %1).getValue())").arg(cells - 1).toUtf8());
    if (attach < 0 || written < 0 || readback < 0) {
        std::printf("a script did not run\n");
        return 1;
    }
    std::printf("attach (helper start + first cell): %7.1f ms\n", attach * 1e3);
    std::printf("%d cells written:                  %7.1f ms  (%.2f ms per cell)\n", cells,
                written * 1e3, written * 1e3 / cells);
    std::printf("%d cells read:                     %7.1f ms  (%.2f ms per cell)\n", cells,
                readback * 1e3, readback * 1e3 / cells);
    std::printf("last cell in Calc: %s (expected %g)\n", check.constData(), cells * 1.5);
    return 0;
}
