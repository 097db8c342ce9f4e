#pragma once
// The operator aids line: when the installation asks for it ([Usuari] LiniaAjuda=S in
// Kelo.ini), the bottom row of the screen shows the keys of the page being edited, and a
// refusal shows its reason there until the next key. Without it nothing is drawn there and
// refusals stay as the suite has them: a beep.

#include <string>

namespace talmidor {

struct AidsLineState {
  std::string keys;  // what the bottom row shows between refusals
  bool showingReason = false;
};
AidsLineState& aidsLineState();
void resetAidsLine();

// Whether the installation asked for the aids line.
bool aidsLineOn();

// The keys of the page (already in the operator's language); shown at once.
void showAidsKeys(const std::string& keys);
// The reason for a refusal (already in the operator's language), until the next key.
void showRefusalReason(const std::string& reason);
// A key arrived: a reason on show gives way to the keys again. Called by the key reading.
void aidsLineKeyArrived();

}  // namespace talmidor
