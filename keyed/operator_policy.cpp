/*
 * Gives OperatorPolicy's default bodies: notices and endProgram do nothing, and a wait for a held
 * file is one plain pause that never gives up. operatorPolicy returns the installed policy, or a
 * file-scope default when none is installed.
 */
#include "keyed/operator_policy.h"

#include "platform/platform.h"

namespace talmidor {

namespace {

OperatorPolicy quiet;
OperatorPolicy* installed = nullptr;

}  // namespace

void OperatorPolicy::showNotice(int /*row*/, const std::string& /*text*/) {}

void OperatorPolicy::withdrawNotice() {}

bool OperatorPolicy::waitForHeldFile(int milliseconds) {
  platform().system->pause(milliseconds);
  return true;
}

void OperatorPolicy::endProgram(const std::string& /*text*/, int /*exitStatus*/) {}

OperatorPolicy& operatorPolicy() {
  return installed != nullptr ? *installed : quiet;
}

void setOperatorPolicy(OperatorPolicy* policy) {
  installed = policy;
}

}  // namespace talmidor
