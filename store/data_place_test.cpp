#include "store/data_place.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "testing/test_environment.h"

namespace talmidor {
namespace {

class DataPlaceTest : public TestEnvironment {
 protected:
  // The server's defaults from the environment would show through what a string leaves out.
  void SetUp() override {
    TestEnvironment::SetUp();
    for (const char* name : {"PGHOST", "PGPORT", "PGDATABASE"}) {
      const char* value = std::getenv(name);
      saved_[name] = value != nullptr ? value : "";
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (!value.empty()) ::setenv(name.c_str(), value.c_str(), 1);
    }
    TestEnvironment::TearDown();
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST_F(DataPlaceTest, ConnectionStringsAreShownAndWrittenWithoutTheirPassword) {
  struct Case {
    std::string connection, described, withoutPassword;
  };
  const Case cases[] = {
      {"host=db1 port=5433 dbname=kelo user=kelo password=s3cret",
       "host db1 port 5433 database kelo", "host=db1 port=5433 dbname=kelo user=kelo"},
      {"password = 'a b\\'c' host=db1", "host db1 port (default) database (default)", "host=db1"},
      {"hostaddr=10.0.0.5 dbname='my db'", "host 10.0.0.5 port (default) database my db",
       "hostaddr=10.0.0.5 dbname='my db'"},
      {"postgresql://kelo:s3cret@db1:5433/kelo?sslmode=require&password=x",
       "host db1 port 5433 database kelo", "postgresql://kelo@db1:5433/kelo?sslmode=require"},
      {"postgres://db1/kelo", "host db1 port (default) database kelo", "postgres://db1/kelo"},
      {"", "host (default) port (default) database (default)", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describeConnectionTarget(c.connection), c.described) << c.connection;
    EXPECT_EQ(connectionWithoutPassword(c.connection), c.withoutPassword) << c.connection;
  }
  ::setenv("PGHOST", "/run/pg", 1);
  EXPECT_EQ(describeConnectionTarget("dbname=kelo"), "host /run/pg port (default) database kelo");
}

TEST_F(DataPlaceTest, AMarkRefusesEveryOtherPlaceAndNoMarkRefusesNothing) {
  StoreChoice sqlite{"SQLite", "", "", ""};
  StoreChoice server{"PostgreSQL", "host=db1 dbname=kelo", "finques", ""};
  EXPECT_EQ(dataPlaceConflict(dir(), sqlite), "") << "no mark: the settings hold";
  EXPECT_EQ(dataPlaceConflict(dir(), server), "");

  DataPlace place{server, "2026-03-15 10:00:00", {"DADES/TVRebut.dat"}};
  place.where.connection += " password=s3cret";
  ASSERT_TRUE(writeDataPlace(dir(), place));
  EXPECT_EQ(readFile(kDataPlaceMark).find("s3cret"), std::string::npos);
  DataPlace read;
  ASSERT_TRUE(readDataPlace(dir(), read));
  EXPECT_EQ(read.names, place.names);
  EXPECT_EQ(read.since, place.since);

  const std::string onServer =
      "the PostgreSQL server host db1 port (default) database kelo, schema finques";
  struct Case {
    StoreChoice choice;
    std::string conflict;
  };
  const Case cases[] = {
      {server, ""},
      {{"postgresql", "dbname=kelo host=db1.office port=5432", "finques", ""}, ""},
      {sqlite, onServer},
      {{"", "", "", ""}, onServer},
      {{"PostgreSQL", "host=db1 dbname=kelo", "other", ""}, onServer},
      {{"PostgreSQL", "host=db1 dbname=test", "finques", ""}, onServer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dataPlaceConflict(dir(), c.choice), c.conflict)
        << c.choice.engine << " " << c.choice.connection << " " << c.choice.schema;
  }
  ASSERT_TRUE(writeDataPlace(dir(), {sqlite, "2026-03-15 11:00:00", {}}));
  EXPECT_EQ(dataPlaceConflict(dir(), sqlite), "");
  EXPECT_EQ(dataPlaceConflict(dir(), server), "the SQLite files in " + dir() + "DADES");
}

}  // namespace
}  // namespace talmidor
