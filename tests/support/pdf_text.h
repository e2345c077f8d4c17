// The text of a PDF page by page, laid out as on the page (pdftotext from
// poppler-utils), for checking what a printout says.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace dnc::test
{

// Empty when pdftotext cannot read the file. The printout's font joins
// "ff", "fi" and "fl" into one ligature glyph, which pdftotext gives back
// as one character (a temporary folder named "test_ui-ouOffp" came back
// as "ouOﬀp"): the text is normalized so that those read as the letters.
inline QStringList pdf_text_pages(const QString &pdf)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return {};
    QStringList pages = QString::fromUtf8(tool.readAllStandardOutput())
                            .normalized(QString::NormalizationForm_KC)
                            .split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

} // namespace dnc::test
