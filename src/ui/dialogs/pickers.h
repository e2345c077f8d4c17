// The folder and file pickers of the settings dialogs.
#pragma once

#include <QString>

class QWidget;

namespace dnc
{

// The folder picker, opened at `start`: the chosen folder with a trailing
// "/", or an empty text when the operator cancelled.
QString pick_folder(QWidget *parent, const QString &title, const QString &start);

// The file-open dialog in `folder` with the filter `filter` ("Script
// Files (*.pcu);;All Files (*)"): the chosen file, or an empty text.
QString pick_file(QWidget *parent, const QString &title, const QString &folder,
                  const QString &filter);

} // namespace dnc
