/*
 * Converts between an editor's lines and one text: joining puts CR LF after every line, and
 * splitting scans the text once, cutting a line at each CR, LF or CR LF.
 */
#include "automation/editor_text.h"

namespace dnc
{

QString join_editor_text(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

QStringList split_editor_text(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        // A CR directly followed by LF is one line end, so "a\r\nb" gives "a" and "b" with no
        // empty line between them.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

} // namespace dnc
