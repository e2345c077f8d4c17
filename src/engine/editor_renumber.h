// "Renumber" on a machine's editor: the block numbers of the program are
// rewritten with the machine's renumbering settings (start, increment,
// existing blocks only, spacing, comments) and its comment characters.
//
// Threads: UI thread.
#pragma once

#include "nc/renumber.h"

namespace dnc
{

class Machine;
struct MachineSettingsRecord;

// The machine's renumbering settings and comment characters.
RenumberOptions renumber_options(const MachineSettingsRecord &record);

// Renumbers the program in the machine's editor in place and moves the
// editor to line 1. A program that changed counts as unsaved. A machine
// without an end comment character gets ")" (in memory), as the
// renumbering took it. abort2 is cleared first; setting it meanwhile leaves
// the rest of the program as it was.
void renumber_editor(Machine &machine);

} // namespace dnc
