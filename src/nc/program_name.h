// The program number a program starts with ("O0007", or ":0007" on some
// controls), as the name a received program is offered to be saved under.
#pragma once

#include <QString>
#include <QStringList>

namespace dnc
{

// "O" and the digits of the program number the program starts with, as
// written ("O0007" for "O0007 (PART7)" and for ":0007"). Leader blanks, "%"
// lines and comment lines before it are passed over; empty when the first
// other line is not a program number, or within the first lines there is
// none.
QString program_name(const QStringList &lines);

} // namespace dnc
