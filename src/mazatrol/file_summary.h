// What the server shows of a Mazatrol program file instead of its bytes:
// the file style, the control model and, for every program in it, its work
// number, kind, block count and description.
//
// Example, a Norvex-style file from an "M32" control with two programs
// (lines end with CR LF):
//   Norvex file
//   ---------------
//   Control: M32
//   ---------------
//   Work No: 1234 (M)
//   Blocks: 40
//   Description: FLANGE
//   ---------------
//   Work No: 1235 (E)
//   ...
//
// The file is read in fixed steps (133 bytes from the start in the Norvex
// style, 128 bytes after the 378-byte header in the Camware style). Reading
// never runs past the end of the file: a short last step is a short block
// like any other.
#pragma once

#include <QIODevice>
#include <QString>

namespace dnc
{

struct MazatrolFileInfo {
    bool ok = false;
    QString summary; // lines joined by CR LF; on failure the reason ("Not a Norvex file")
    QString status;  // "Norvex file" for a Norvex-style file that starts with STX
    // The control table row of the first block (-1: none matched); only
    // meaningful when first_block_read is set.
    int control_row = -1;
    bool first_block_read = false;
};

// The summary of the program file open for reading in `file`, read in the
// Camware style (`camware`) or the Norvex style, for a machine of
// `file_type` (2 "Mazatrol", 3 "Mazatrol T1"). An empty file fails with an
// empty summary.
MazatrolFileInfo summarise_mazatrol_file(QIODevice &file, bool camware, int file_type);

} // namespace dnc
