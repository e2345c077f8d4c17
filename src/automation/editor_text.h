// A machine's editor as one text, the way automation clients and the
// back-plot program exchange it.
#pragma once

#include <QString>
#include <QStringList>

namespace dnc
{

// Every line followed by CR LF (nothing for an empty editor).
QString join_editor_text(const QStringList &lines);

// The lines of a text: CR LF, LF and CR end a line; a line end at the end
// of the text does not start another line, so a program of n lines ending
// with a line end gives n lines.
QStringList split_editor_text(const QString &text);

} // namespace dnc
