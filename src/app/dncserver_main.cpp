// dncserver: the DNC server. See server_start.h for the start-up order and
// command_line.h for the options.
#include "app/server_start.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QString reason;
    if (dnc::wants_window(argc, argv, &reason)) {
        QApplication app(argc, argv);
        return dnc::run_server(app);
    }
    if (!reason.isEmpty())
        std::fprintf(stderr, "dncserver: %s\n", qPrintable(reason));
    QCoreApplication app(argc, argv);
    return dnc::run_server(app);
}
