#include "config/operations_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/test_environment.h"

namespace talmidor {
namespace {

class OperationsLogTest : public TestEnvironment {};

TEST(WithoutPasswordsTest, HidesEveryFormOfAPassword) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"restore /b /srv/office/", "restore /b /srv/office/"},
      {"host=db password=s3cret dbname=x", "host=db password=*** dbname=x"},
      {"PGPASSWORD=s3cret keyedfile", "PGPASSWORD=*** keyedfile"},
      {"password 's3 cret' port=5", "password *** port=5"},
      {"postgresql://anna:s3cret@db/office", "postgresql://anna:***@db/office"},
      {"postgresql://anna@db/office", "postgresql://anna@db/office"},
      {"a=1&password=x&b=2", "a=1&password=***&b=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutPasswords(c.text), c.expected) << c.text;
}

TEST_F(OperationsLogTest, AppendsOneGroupWritableLinePerEntryWithoutPasswords) {
  ASSERT_TRUE(startOperationsLog(dir()));
  ASSERT_TRUE(appendOperationsLog(dir(), "keyedfile", "restore password=s3cret\nstatus 0"));
  ASSERT_TRUE(appendOperationsLog(dir(), "T01 pts/3", "ended with status 1"));
  const std::string log = readFile(kOperationsLogName);
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  size_t firstEnd = log.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  const std::string first = log.substr(0, firstEnd);
  const std::string second = log.substr(firstEnd + 1);
  // ISO time, account, actor and what happened, each entry on one line.
  EXPECT_EQ(first.substr(4, 1) + first.substr(10, 1), "-T") << first;
  EXPECT_NE(first.find(" keyedfile: restore password=*** status 0"), std::string::npos) << first;
  EXPECT_NE(second.find(" T01 pts/3: ended with status 1\n"), std::string::npos) << second;
  EXPECT_EQ(second.find('\n'), second.size() - 1);
  struct stat info {};
  ASSERT_EQ(stat(operationsLogPath(dir()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
}

// The log is the installation's choice: without the file nothing is written, nor made.
TEST_F(OperationsLogTest, AnInstallationWithoutALogIsNotLogged) {
  EXPECT_FALSE(appendOperationsLog(dir(), "keyedfile", "delete"));
  EXPECT_FALSE(appendOperationsLog("", "keyedfile", "delete"));
  EXPECT_NE(access(operationsLogPath(dir()).c_str(), F_OK), 0);
}

TEST_F(OperationsLogTest, NeverWritesThroughALinkOrIntoAFifo) {
  writeFile("elsewhere", "theirs\n");
  ASSERT_EQ(symlink((dir() + "elsewhere").c_str(), operationsLogPath(dir()).c_str()), 0);
  EXPECT_FALSE(appendOperationsLog(dir(), "keyedfile", "delete"));
  EXPECT_FALSE(startOperationsLog(dir()));
  EXPECT_EQ(readFile("elsewhere"), "theirs\n");
  unlink(operationsLogPath(dir()).c_str());
  ASSERT_EQ(mkfifo(operationsLogPath(dir()).c_str(), 0660), 0);
  EXPECT_FALSE(appendOperationsLog(dir(), "keyedfile", "delete"));
}

}  // namespace
}  // namespace talmidor
