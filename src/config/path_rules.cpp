/*
 * Pure text rules on "/"-separated paths, extensions and name patterns, with no file-system
 * access; normalize_folder relies on has_file_extension to tell a file path from a folder path.
 */
#include "config/path_rules.h"

namespace dnc
{

bool has_file_extension(const QString &path)
{
    // With no "/" the index is -1, so the search for "." starts at 0; for "v1.2/prog" it starts
    // after index 4 and finds none, giving false.
    const qsizetype last_separator = path.lastIndexOf(QLatin1Char('/'));
    return path.indexOf(QLatin1Char('.'), last_separator + 1) >= 0;
}

QString normalize_folder(const QString &path, const QString &prefix)
{
    if (path.isEmpty())
        return path;
    // A bare name such as "NC" becomes prefix + "NC"; with the default empty prefix it stays
    // unchanged, without a trailing "/".
    if (!path.contains(QLatin1Char('/')))
        return prefix + path;
    if (!has_file_extension(path) && !path.endsWith(QLatin1Char('/')))
        return path + QLatin1Char('/');
    return path;
}

QString normalize_extension(const QString &extension)
{
    const QString text = extension.trimmed();
    if (text.isEmpty())
        return QStringLiteral(".*");
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? QLatin1Char('.') + text : text.mid(dot);
}

bool wildcard_match(const QString &pattern, const QString &name)
{
    // Without this shortcut the loop would need a "." in the name, so "README" would fail.
    if (pattern == QStringLiteral("*.*"))
        return true;
    // Greedy match that returns to the last "*" on a mismatch: linear in
    // practice and never exponential, whatever the pattern.
    qsizetype p = 0, n = 0, star = -1, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (star >= 0) {
            // The last "*" absorbs one more name character and matching resumes after it: "*.nc"
            // against "a.b.nc" retries from "b", then from the second ".", which lines up.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace dnc
