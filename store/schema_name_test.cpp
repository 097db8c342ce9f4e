/*
 * Feeds a table of names to schemaNameProblem and requires an empty result for each accepted name,
 * or a reason containing the expected fragment for each refused one.
 */
#include "store/schema_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmidor {
namespace {

TEST(SchemaNames, AreRefusedWhenTheServerWouldNotKeepThemAsWritten) {
  struct Case {
    std::string name, problem;  // problem: a part of the reason, "" when accepted
  };
  // Lengths count bytes: 62 'a' plus the two-byte é make 64 bytes, so a name of 63 characters is
  // still refused.
  const std::vector<Case> cases = {
      {"finques", ""},
      {"Finques \"Nord\" 2026", ""},
      {std::string(63, 'a'), ""},
      {"caf\xc3\xa9", ""},
      {"", "empty"},
      {std::string(63, 'a') + "b", "longer than 63 bytes (64)"},
      {std::string(62, 'a') + "\xc3\xa9", "longer than 63 bytes"},
      {"finques ", "blank"},
      {" finques", "blank"},
      {"fin\tques", "control character"},
  };
  for (const Case& c : cases) {
    std::string problem = schemaNameProblem(c.name);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
  }
}

}  // namespace
}  // namespace talmidor
