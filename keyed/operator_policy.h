#pragma once
// What the keyed-file layer asks of the program around it: to tell the operator why it waits
// or cannot go on, to wait for a file another user holds, and to end the program. The layer
// itself only returns statuses; the program installs a policy that shows its messages on the
// screen. Until one is installed, nothing is shown, a held file is waited for in plain pauses
// and a failure is returned to the caller as its status.

#include <string>

namespace talmidor {

class OperatorPolicy {
 public:
  virtual ~OperatorPolicy() = default;

  // A notice that stays while the layer waits (box at row), until withdrawNotice.
  virtual void showNotice(int row, const std::string& text);
  virtual void withdrawNotice();

  // One wait of milliseconds for a file another user holds while its notice shows. false
  // when the operator chose to give up waiting.
  virtual bool waitForHeldFile(int milliseconds);

  // The layer cannot go on: tells the operator the text (none when empty: the operator chose
  // to end), closes every file and ends the program with exitStatus. The default returns,
  // and the layer gives the failure's status back to its caller.
  virtual void endProgram(const std::string& text, int exitStatus);
};

// The policy in use; the default one until setOperatorPolicy.
OperatorPolicy& operatorPolicy();
// Installs policy (not owned; it must outlive its use); nullptr puts the default back.
void setOperatorPolicy(OperatorPolicy* policy);

}  // namespace talmidor
