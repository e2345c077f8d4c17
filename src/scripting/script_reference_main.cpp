// Writes the script reference page: the hand-written page with the tables
// of the library's registration table in place of its @SCRIPT_REFERENCE@
// line, so that the page always lists exactly what scripts can call.
//
// Usage: dnc-script-reference <template> <output>
#include "scripting/script_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <template> <output>\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], qPrintable(in.errorString()));
        return 1;
    }
    QString page = QString::fromUtf8(in.readAll());
    const QString marker = QStringLiteral("@SCRIPT_REFERENCE@");
    if (!page.contains(marker)) {
        std::fprintf(stderr, "%s has no %s line\n", argv[1], qPrintable(marker));
        return 1;
    }
    page.replace(marker, dnc::script_reference_markdown().trimmed());

    const QString output = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(QFileInfo(output).absolutePath());
    QFile out(output);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(page.toUtf8()) < 0 ||
        !out.flush()) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
