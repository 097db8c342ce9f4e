#pragma once
// The help viewer and the message box.

#include <cstdint>
#include <string>

namespace talmidor {

// Shows the help of a topic. In run mode "WIN" the topic's page AJUDA\<topic>.HTM is opened by
// the suite's page opener through the command interpreter (COMSPEC), given as an argument
// vector; elsewhere the text AJUDA\<topic>.HLP of the current directory (the data root) is
// shown in a scrollable window until Esc (F1 opens the general topic). A missing text is
// created empty when the AJUDA directory exists. A topic that could lead out of AJUDA (path
// separators, "..", a colon, control characters) reads and runs nothing: the window is empty.
void showHelp(const std::string& topic);

// Shows text centred in a single-line box near screen row row and leaves it open: the box is
// the innermost window until the caller closes it with popScreen. The box is always opened, so
// that popScreen stays paired: an empty message gives a box with one blank line, and a message
// needing more lines than the screen holds shows the lines that fit (the box then fills the
// screen's height).
void showMessageBox(int16_t row, const std::string& text);

// A message the operator must see: the box of showMessageBox, a beep, and a wait for one key,
// then the box is closed. Keys typed before the box appeared are dropped first, and the wait
// has no hot keys: a key typed ahead cannot dismiss the message unseen, nor Alt+X or Alt+C
// open a tool over it. Every message that waits for a key goes through here.
void showMessageAndWait(int16_t row, const std::string& text);
// The text of the last message shown by showMessageAndWait ("" before the first): what the
// program notes in the installation's log when it ends after a failure it told the operator.
const std::string& lastWaitedMessage();

}  // namespace talmidor
