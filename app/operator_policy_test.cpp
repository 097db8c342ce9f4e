#include "app/operator_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/fixed_texts.h"
#include "config/session.h"
#include "console/keys.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

class ServerWaitMessageTest : public TestEnvironment {
 protected:
  bool shows(FixedText text) const {
    std::string wanted(fixedText(text, session().language));
    for (const std::string& row : console.lines()) {
      if (row.find(wanted) != std::string::npos) return true;
    }
    return false;
  }
};

// The answer's wait and the reconnection each show their box in the operator's language, the
// second replacing the first; keys typed meanwhile are dropped, Esc gives up, and the end of
// the wait gives the screen back as it was.
TEST_F(ServerWaitMessageTest, EachWaitShowsItsBoxUntilItEndsAndEscGivesItUp) {
  session().language = "SPA";
  const std::vector<std::string> before = console.lines();
  // The terminal has nothing waiting at each look unless the test types something.
  console.pushNothing();
  EXPECT_TRUE(showServerWait(ServerWait::Started));
  EXPECT_TRUE(shows(FixedText::serverWait));
  console.pushText("12");
  console.pushNothing();
  EXPECT_TRUE(showServerWait(ServerWait::Still)) << "other keys do not end the wait";
  EXPECT_EQ(console.pendingEvents(), 0u) << "and are dropped";
  EXPECT_TRUE(showServerWait(ServerWait::Over));
  EXPECT_EQ(console.lines(), before);

  console.pushNothing();
  EXPECT_TRUE(showServerWait(ServerWait::Started));
  console.pushNothing();
  EXPECT_TRUE(showServerWait(ServerWait::Reconnecting));
  EXPECT_TRUE(shows(FixedText::serverReconnecting));
  EXPECT_FALSE(shows(FixedText::serverWait));
  console.pushKey(kEsc);
  EXPECT_FALSE(showServerWait(ServerWait::Reconnecting));
  EXPECT_TRUE(showServerWait(ServerWait::Over));
  EXPECT_EQ(console.lines(), before);
}

}  // namespace
}  // namespace talmidor
