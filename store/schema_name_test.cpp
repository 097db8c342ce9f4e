#include "store/schema_name.h"

#include <gtest/gtest.h>

#include <string>

namespace talmidor {
namespace {

struct Case {
  std::string name;
  bool accepted;
};

TEST(SchemaName, AcceptsWhatTheServerKeepsAsWrittenAndRefusesTheRest) {
  const Case cases[] = {
      {"talmidor", true},
      {"Oficina Centre", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {std::string(63, 'a') + "b", false},
      {"", false},
      {"oficina ", false},
      {" oficina", false},
      {"ofi\tcina", false},
      {"ofi\ncina", false},
  };
  for (const Case& c : cases) {
    const std::string problem = schemaNameProblem(c.name);
    EXPECT_EQ(problem.empty(), c.accepted) << "name \"" << c.name << "\": " << problem;
  }
}

}  // namespace
}  // namespace talmidor
