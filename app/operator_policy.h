#pragma once
// The keyed-file layer's messages, waits and ends on the console: its notices are message
// boxes, a held file is waited for with Esc offered as a way out, and a failure is told in a
// box that waits for a key before every file is closed and the program ends. A wait for the
// data server (its answer, or a new connection after it was lost) shows a box from the first
// second on, and Esc gives it up.

#include "store/engine_selection.h"

namespace talmidor {

// The console's way of showing a wait for the data server (installed at start-up): a box in
// the operator's language while it lasts; false when the operator pressed Esc to give it up.
bool showServerWait(ServerWait wait);

// Installs the console's policy for the keyed-file layer and the messages of the waits for
// the data server (done at start-up).
void installConsoleOperatorPolicy();

}  // namespace talmidor
