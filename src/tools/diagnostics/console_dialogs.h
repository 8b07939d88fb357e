#pragma once
// The dialogs of `velmora --self-test`: nobody is there to click, so every
// message goes to stderr and every question gets the cautious answer (No,
// Cancel, nothing), as if the user had declined. A message box at start (a
// missing catalog, say) then no longer stops an unattended run.

#include "platform/dialogs.h"

#include <memory>

namespace vel {

std::unique_ptr<Dialogs> make_console_dialogs();

} // namespace vel
