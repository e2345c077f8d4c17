// The column print job: an NC program in one to four columns per portrait
// page on any QPrinter (a printer through CUPS, a PDF file, a print
// preview), laid out as nc/print_layout.h describes. The program's lines
// are drawn in "Arial" (or the system's nearest sans-serif font), black on
// white, or, for an editor's program with "PrintColor", character by
// character in the editor's colouring (text colour, bold, background).
#pragma once

#include "nc/syntax_highlight.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class QPrinter;

namespace dnc
{

// What one job prints.
struct PrintSource {
    QString title;       // the file's full path, or the editor's file name
    QStringList lines;   // the program
    qint64 chars = 0;    // a file's size in bytes, or the editor's characters
    bool colour = false; // draw in the editor's colours ("PrintColor")
    HighlightRules rules{};
    bool editor_bold = false; // the editor's "Bold" font option
};

// A program file as a job: its lines (bytes as characters, CR LF, LF or CR
// ending a line), its full path as the title and its size. False with the
// system's reason when it cannot be read.
bool print_source_from_file(const QString &path, PrintSource *source, QString *error);

// An editor's program as a job; its characters count a CR LF after every
// line.
PrintSource print_source_from_editor(const QString &title, const QStringList &lines);

// Prints `source` in `columns` columns with the left margin of "PrintMargin"
// `print_margin`, dated `when` on page 1. False with the reason when the
// printer cannot start (a PDF file that cannot be written, a printer that
// is gone).
bool print_columns(QPrinter &printer, const PrintSource &source, int columns, int print_margin,
                   const QDateTime &when, QString *error);

} // namespace dnc
