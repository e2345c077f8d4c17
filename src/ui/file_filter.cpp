/*
 * Two pure text functions. file_list_filter turns the filter box's text into a wildcard pattern,
 * and matching_pattern rewrites a pattern so that a case-sensitive wildcard match treats upper and
 * lower case letters alike.
 */
#include "ui/file_filter.h"

namespace dnc
{

QString file_list_filter(const QString &text, const QString &extension, bool use_extension)
{
    const QString ext = use_extension ? extension : QString();
    QString filter;
    if (text.isEmpty()) {
        filter = use_extension ? QStringLiteral("*") + ext : QStringLiteral("*.*");
    } else {
        const qsizetype dot = text.indexOf(QLatin1Char('.'));
        if (dot < 0) {
            filter = QStringLiteral("*") + text + QStringLiteral("*") + ext;
            // When the text is "*", ".nc" gives "***.nc", which collapses to "*.nc".
            filter.replace(QStringLiteral("***"), QStringLiteral("*"));
        } else {
            QString name = text.left(dot);
            // Stars before the first dot are dropped and the name is wrapped in single stars:
            // "*AB.nc" becomes "*AB*.nc".
            name.remove(QLatin1Char('*'));
            filter = QStringLiteral("*") + name + QStringLiteral("*") + text.mid(dot);
        }
    }
    // Text ending in "*" would double the star: "12*" without an extension gives "*12**", which
    // becomes "*12*".
    filter.replace(QStringLiteral("**"), QStringLiteral("*"));
    return filter;
}

QString matching_pattern(const QString &pattern)
{
    QString base = pattern;
    if (base.endsWith(QLatin1String(".*")))
        base = base.chopped(2) + QLatin1Char('*');
    QString result;
    result.reserve(base.size() * 4);
    for (const QChar c : base) {
        // Only letters that have two cases become bracket sets: "*.nc" becomes "*.[nN][cC]".
        // Caseless letters pass through unchanged.
        if (c.isLetter() && c.toLower() != c.toUpper()) {
            result += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        } else if (c == u'[' || c == u']') {
            // Brackets in a typed name are the characters themselves.
            result += QLatin1Char('[') + c + QLatin1Char(']');
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace dnc
