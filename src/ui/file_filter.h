// The file list's filter: what the operator types into the filter box,
// turned into a file name pattern, and that pattern matched the way an
// operator expects on the shop floor (letter case ignored; "*.*" and a
// trailing ".*" also match names without an extension).
#pragma once

#include <QString>

namespace dnc
{

// The pattern for the filter text `text`, with `extension` (the machine's
// DefaultExtension, e.g. ".nc") appended where the text has no "." and
// `use_extension` is set:
//   ""      -> "*.nc" (or "*.*" without the extension)
//   "12"    -> "*12*.nc" (or "*12*")
//   "O1.n"  -> "*O1*.n"
//   "*.nc"  -> "*.nc"
QString file_list_filter(const QString &text, const QString &extension, bool use_extension);

// The pattern as the file list matches it: every letter in either case, and
// an optional extension where the pattern ends with ".*".
QString matching_pattern(const QString &pattern);

} // namespace dnc
