/*
 * Thin wrappers over the Qt file dialogs. A chosen folder goes through normalize_folder, a
 * cancelled folder pick comes back as an empty text untouched, and the file picker returns Qt's
 * result as it is.
 */
#include "ui/dialogs/pickers.h"

#include "config/path_rules.h"

#include <QFileDialog>

namespace dnc
{

QString pick_folder(QWidget *parent, const QString &title, const QString &start)
{
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, start);
    return chosen.isEmpty() ? QString() : normalize_folder(chosen);
}

QString pick_file(QWidget *parent, const QString &title, const QString &folder,
                  const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

} // namespace dnc
