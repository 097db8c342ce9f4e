// The rights of the installation's roles, with real roles on the test server: the
// administrator's owns the schema, the operators' reads and writes records, and a role that
// may only read can neither write nor hold anything that would block the others.

#include "store/server_roles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "store/engine_selection.h"
#include "store/record_manager.h"
#include "store/server_connection.h"
#include "store/server_fixture.h"
#include "testing/test_environment.h"

namespace talmidor {
namespace {

// Each test gets three login roles named with this process's id and a schema owned by the
// administrator role. The test is skipped unless TALMIDOR_STORE names a postgresql: store.
class ServerRolesTest : public TestEnvironment {
 protected:
  void SetUp() override {
    TestEnvironment::SetUp();
    resetRecordManager();
    resetStoreEngine();
    const char* store = std::getenv("TALMIDOR_STORE");
    if (store == nullptr || std::string(store).rfind("postgresql:", 0) != 0) {
      GTEST_SKIP() << "roles of the server";
    }
    // Made before anything connects, so that the schema is the administrator's.
    suffix_ = std::to_string(::getpid());
    // The process id in every name keeps concurrent runs from reaching each other's roles.
    admin = "tadmin_" + suffix_;
    operators = "toperators_" + suffix_;
    reader = "treader_" + suffix_;
    schema = storeChoiceWithEnvironment({}).schema;
    // This runs in a separate session, before the process's own connection exists.
    superuser("CREATE ROLE " + admin + " LOGIN; CREATE ROLE " + operators + " LOGIN; CREATE ROLE " +
              reader + " LOGIN; CREATE SCHEMA " + quoteIdentifier(schema) + " AUTHORIZATION " +
              admin);
  }
  void TearDown() override {
    resetRecordManager();
    resetStoreEngine();
    // suffix_ stays empty when SetUp skipped before naming anything, so there is nothing to drop.
    if (!suffix_.empty()) {
      // DROP OWNED BY removes the privileges granted to the roles first, since DROP ROLE refuses a
      // role that still holds any.
      superuser("DROP SCHEMA IF EXISTS " + quoteIdentifier(schema) + " CASCADE; DROP OWNED BY " +
                admin + ", " + operators + ", " + reader + "; DROP ROLE " + admin + ", " +
                operators + ", " + reader);
    }
    TestEnvironment::TearDown();
  }
  // Runs sql in its own OtherSession and fails the test if the session reports any error text.
  void superuser(const std::string& sql) {
    OtherSession su;
    su.value(sql);
    EXPECT_EQ(su.error(), "") << sql;
  }
  // The process's connection, as role (its open files closed first).
  int16_t connectAs(const std::string& role) {
    // The previous role's handles and engine are dropped first, so every later call runs as the
    // new role.
    resetRecordManager();
    resetStoreEngine();
    StoreChoice choice = storeChoiceWithEnvironment({});
    choice.connection = "user=" + role;
    return selectStoreEngine(choice);
  }
  // Evaluates the check in a fresh session and returns its text, which is "t" or "f" for a
  // boolean.
  std::string privilege(const std::string& check) {
    OtherSession su;
    return su.value("SELECT " + check);
  }

  std::string admin, operators, reader, schema;

 private:
  std::string suffix_;
};

// The administrator makes one file before the grant and one after, which tests both the table
// grant and the default privileges. The operators then insert, lock-read and delete in each file.
// The same session is refused a create and is shown by the catalog to hold no create or
// table-admin rights.
TEST_F(ServerRolesTest, OperatorsReadAndWriteRecordsAndNothingMore) {
  ASSERT_EQ(connectAs(admin), 0);
  Handle before, h;
  makeFile(dir() + "before.dat", before, "12");
  std::string problem;
  ASSERT_EQ(grantOperatorRights(operators, problem), 0) << problem;
  makeFile(dir() + "after.dat", h, "12");  // made later: the rights reach it too

  ASSERT_EQ(connectAs(operators), 0);
  for (const char* file : {"before.dat", "after.dat"}) {
    Handle o;
    ASSERT_EQ(o.open(dir() + file), 0) << file;
    EXPECT_EQ(o.insert("3rec"), 0) << file;
    // This is a locked read of record "1", which the Delete on the next line removes.
    EXPECT_EQ(o.call(kOpGetEqual + kLockBiasNoWait, "1"), 0) << file;
    EXPECT_EQ(o.call(kOpDelete), 0) << file;
    EXPECT_EQ(o.close(), 0);
  }
  Handle made;
  EXPECT_EQ(made.open(dir() + "before.dat"), 0);
  FileDefinition def;
  // The smallest definition that creates: 4-byte records and one key of a default segment.
  def.recordLength = 4;
  def.keys.push_back({{SegmentSpec()}});
  std::string block = creationBlock(def), name = dir() + "new.dat";
  uint32_t length = static_cast<uint32_t>(block.size());
  EXPECT_EQ(callRecordManager(kOpCreate, made.block.data(), block.data(), length, name.data(),
                              static_cast<uint8_t>(name.size()), kCreateNoOverwrite),
            kStatusAccessDenied)
      << "the operators make no data files";
  const std::string s = quoteIdentifier(schema);
  // No CREATE on the schema, which is why the create above was refused.
  EXPECT_EQ(privilege("has_schema_privilege('" + operators + "', '" + schema + "', 'CREATE')"),
            "f");
  // bool_or over every table in the schema for the rights outside the four granted; "f" means no
  // table gives any of them.
  EXPECT_EQ(privilege("bool_or(has_table_privilege('" + operators +
                      "', c.oid, 'TRUNCATE, REFERENCES, TRIGGER')) FROM pg_class c WHERE "
                      "relnamespace = '" +
                      s + "'::regnamespace"),
            "f");
  EXPECT_EQ(privilege("bool_and(pg_get_userbyid(relowner) = '" + admin +
                      "') FROM pg_class WHERE relnamespace = '" + s + "'::regnamespace"),
            "t")
      << "the administrator owns every table";
}

// The superuser gives reader only USAGE and SELECT. Reads succeed, while both lock biases, inserts
// and an exclusive open return 46.
TEST_F(ServerRolesTest, ARoleThatMayOnlyReadGets46ForWritesHoldsAndLocks) {
  ASSERT_EQ(connectAs(admin), 0);
  Handle h;
  makeFile(dir() + "r.dat", h, "12");
  const std::string s = quoteIdentifier(schema);
  superuser("GRANT USAGE ON SCHEMA " + s + " TO " + reader +
            "; GRANT SELECT ON ALL TABLES IN SCHEMA " + s + " TO " + reader);
  ASSERT_EQ(connectAs(reader), 0);
  Handle r;
  ASSERT_EQ(r.open(dir() + "r.dat"), 0);
  EXPECT_EQ(r.call(kOpGetEqual, "2"), 0) << "reading is its right";
  EXPECT_EQ(r.call(kOpGetEqual + kLockBiasNoWait, "1"), kStatusAccessDenied);
  EXPECT_EQ(r.call(kOpGetEqual + kLockBiasWait, "1"), kStatusAccessDenied);
  EXPECT_EQ(r.insert("3rec"), kStatusAccessDenied);
  // A refused call must not spoil the handle for later reads.
  EXPECT_EQ(r.call(kOpGetFirst), 0) << "a refusal leaves the file usable";
  Handle x;
  std::string name = dir() + "r.dat";
  // An open passes no data buffer, so its length is zero.
  x.length = 0;
  EXPECT_EQ(callRecordManager(kOpOpen, x.block.data(), nullptr, x.length, name.data(),
                              static_cast<uint8_t>(name.size()), kOpenExclusive),
            kStatusAccessDenied)
      << "an exclusive hold would keep every operator out";
}

// The rights are refused for an unknown role and for the running role itself. They are also
// refused when the running role is not the schema's owner, with the problem naming the owner.
TEST_F(ServerRolesTest, RightsAreGivenOnlyByTheSchemasOwnerToAnotherRole) {
  ASSERT_EQ(connectAs(admin), 0);
  struct Case {
    std::string role;
    int16_t status;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"nobody_" + operators, kStatusInvalidOperation, "does not exist"},
      {admin, kStatusInvalidOperation, "a role of their own"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_EQ(grantOperatorRights(c.role, problem), c.status) << c.role;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
  // The grants let reader connect to the schema, but reader still does not own it, so the grant
  // call must refuse with 46.
  superuser("GRANT USAGE ON SCHEMA " + quoteIdentifier(schema) + " TO " + reader +
            "; GRANT SELECT ON ALL TABLES IN SCHEMA " + quoteIdentifier(schema) + " TO " + reader);
  ASSERT_EQ(connectAs(reader), 0);
  std::string problem;
  EXPECT_EQ(grantOperatorRights(operators, problem), kStatusAccessDenied);
  EXPECT_NE(problem.find("belongs to role \"" + admin + "\""), std::string::npos) << problem;
}

}  // namespace
}  // namespace talmidor
