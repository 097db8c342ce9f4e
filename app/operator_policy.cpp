#include "app/operator_policy.h"

#include <string>

#include "config/fixed_texts.h"
#include "config/session.h"
#include "console/help.h"
#include "console/keys.h"
#include "console/screen_stack.h"
#include "keyed/keyed_files.h"
#include "keyed/operator_policy.h"
#include "platform/platform.h"
#include "store/engine_selection.h"

namespace talmidor {

namespace {

class ConsoleOperatorPolicy : public OperatorPolicy {
 public:
  void showNotice(int row, const std::string& text) override {
    showMessageBox(static_cast<int16_t>(row), text);
  }

  void withdrawNotice() override { popScreen(); }

  // Keys typed meanwhile are dropped, except Esc, which asks whether to stop waiting; a
  // second Esc gives up.
  bool waitForHeldFile(int milliseconds) override {
    Console& console = *platform().console;
    console.present();
    bool escape = false;
    for (int i = 0; i < 4096; ++i) {
      ConsoleEvent event = console.nextEvent();
      if (event.kind == ConsoleEvent::Kind::None) break;
      if (event.kind == ConsoleEvent::Kind::Key && event.key == kEsc) escape = true;
    }
    inputState().typeahead.clear();
    if (escape) {
      showMessageBox(15, std::string(fixedText(FixedText::endWaitQuestion, session().language)));
      console.beep();
      console.present();
      dropPendingInput();
      bool end = waitRawKey() == kEsc;
      popScreen();
      if (end) return false;
    }
    platform().system->pause(milliseconds);
    return true;
  }

  // The message, a beep, one key; then every file is closed and the program ends.
  void endProgram(const std::string& text, int exitStatus) override {
    if (!text.empty()) showMessageAndWait(12, text);
    int16_t closed = 0;
    closeAllKeyedFiles(closed);
    platform().system->endProcess(exitStatus);
  }
};

ConsoleOperatorPolicy consolePolicy;

// The message box of a wait for the data server, while one is shown.
enum class ShownWait { none, answer, reconnection };
ShownWait shownWait = ShownWait::none;

}  // namespace

// Keys typed during the wait are dropped, as in the wait for a held file, except Esc.
bool showServerWait(ServerWait wait) {
  Console& console = *platform().console;
  ShownWait wanted = wait == ServerWait::Over           ? ShownWait::none
                     : wait == ServerWait::Reconnecting ? ShownWait::reconnection
                                                        : ShownWait::answer;
  if (wanted != shownWait) {
    if (shownWait != ShownWait::none) popScreen();
    shownWait = wanted;
    if (wanted != ShownWait::none) {
      FixedText text =
          wanted == ShownWait::answer ? FixedText::serverWait : FixedText::serverReconnecting;
      showMessageBox(12, std::string(fixedText(text, session().language)));
    }
    console.present();
  }
  if (wanted == ShownWait::none) return true;
  bool escape = false;
  for (int i = 0; i < 4096; ++i) {
    ConsoleEvent event = console.waitingEvent();
    if (event.kind == ConsoleEvent::Kind::None) break;
    if (event.kind == ConsoleEvent::Kind::Key && event.key == kEsc) escape = true;
  }
  return !escape;
}

void installConsoleOperatorPolicy() {
  setOperatorPolicy(&consolePolicy);
  setServerWaitHook(showServerWait);
}

}  // namespace talmidor
