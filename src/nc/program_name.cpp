#include "nc/program_name.h"

namespace dnc
{

namespace
{

// A program number comes before the program's first block: a few leader,
// "%" and comment lines at most.
constexpr int kLinesLookedAt = 20;

} // namespace

QString program_name(const QStringList &lines)
{
    const qsizetype end = std::min<qsizetype>(lines.size(), kLinesLookedAt);
    for (qsizetype i = 0; i < end; ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('%')) || line.startsWith(QLatin1Char('(')))
            continue;
        if (!line.startsWith(QLatin1Char('O'), Qt::CaseInsensitive) &&
            !line.startsWith(QLatin1Char(':')))
            return {};
        qsizetype digits = 1;
        while (digits < line.size() && line.at(digits).isDigit() &&
               line.at(digits).unicode() < 128)
            ++digits;
        if (digits == 1)
            return {};
        return QStringLiteral("O") + line.mid(1, digits - 1);
    }
    return {};
}

} // namespace dnc
