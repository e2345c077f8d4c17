/*
 * Builds and updates the saved-files log as the lines of an NC program, and stores it through the
 * program-file reader and writer. Entries are formatted by saved_files_log_entry or
 * compare_log_entry and placed newest first by with_saved_files_log_entry; add_to_saved_files_log
 * reads the file, adds the entry and writes the whole log back.
 */
#include "engine/saved_files_log.h"

#include "engine/program_file.h"

#include <QFileInfo>
#include <algorithm>

namespace dnc
{

namespace
{

// "%", the marker line and the title come before the entries; "%" ends it.
constexpr int kHeaderLines = 3;
// The header lines plus the closing "%": the size of a log with no entries.
constexpr int kFrameLines = 4;

} // namespace

QStringList new_saved_files_log(const QString &log_command)
{
    const QString marker_line =
        log_command.isEmpty() ? QStringLiteral("()") : log_command + QStringLiteral(" )");
    return {QStringLiteral("%"), marker_line, QStringLiteral("(SAVED FILES LOG)"),
            QStringLiteral("%")};
}

QString saved_files_log_entry(const QString &path, const QDateTime &when, qint64 size,
                              const QLocale &locale)
{
    return QLatin1Char('(') + path.toUpper() + QLatin1Char(' ') +
           locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), QLocale::ShortFormat) + QLatin1Char(' ') +
           QString::number(size) + QStringLiteral("CHARS)");
}

QString compare_log_entry(const QString &path, const QDateTime &when, const QString &verdict,
                          const QLocale &locale)
{
    return QStringLiteral("(COMPARE ") + path.toUpper() + QLatin1Char(' ') +
           locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), QLocale::ShortFormat) + QLatin1Char(' ') + verdict +
           QLatin1Char(')');
}

QStringList with_saved_files_log_entry(QStringList log, const QString &entry, int max_log,
                                       const QString &log_command)
{
    if (log.size() < kFrameLines)
        log = new_saved_files_log(log_command);
    // Index 3 is just after the title, so the newest entry comes first.
    log.insert(kHeaderLines, entry);
    const int kept = std::max(max_log, 0);
    // With max_log 2 and two entries already there, the insert gives 7 lines; 7 > 6 removes index
    // 5, the oldest entry just before the closing "%". A negative max_log is taken as 0, so even
    // the new entry is removed.
    while (log.size() > kept + kFrameLines)
        log.removeAt(kept + kHeaderLines);
    return log;
}

bool add_to_saved_files_log(const QString &log_path, const QString &entry, int max_log,
                            const QString &log_command, QString *error)
{
    QStringList log;
    // A missing file leaves the list empty, and with_saved_files_log_entry then starts a new log.
    if (QFileInfo::exists(log_path) && !read_program_file(log_path, &log, error))
        return false;
    log = with_saved_files_log_entry(log, entry, max_log, log_command);
    return write_program_file(log_path, join_program_lines(log), error);
}

} // namespace dnc
