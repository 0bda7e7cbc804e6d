/*
 * Checks that a work unit takes one id from its database, sends its writes there under that id and
 * returns the database's answer, while one without a database keeps a null id and answers 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/db_work_unit.h"

namespace db_work_unit_test {

// Hands out ids as the database does and records the writes it is given.
class RecordingDataBase : public CMWorkUnitDataBase {
 public:
  CMWorkUnitId registerWorkUnit() override { return ++last_; }
  int Put(const CMReturnedDataRecord& record, const CMWorkUnitId& id) override { return note("put", id); }
  int Update(const CMReturnedDataRecord& record, const CMWorkUnitId& id) override { return note("update", id); }
  int Delete(const CMReturnedDataRecord& record, const CMWorkUnitId& id) override { return note("delete", id); }

  std::vector<std::string> writes;
  // Returned by every write, so changing it shows that the work unit passes the result through.
  int answer = 1;

 private:
  int note(const char* what, const CMWorkUnitId& id) {
    writes.push_back(std::string(what) + " " + id.getString());
    return answer;
  }
  // Starts two below the 32-bit wrap: the first id is 4294967295, and the second carries into the
  // high word as 1,0.
  CMWorkUnitId last_{0, 4294967294u};
};

TEST(DBWorkUnit, RegistersOnceAndWritesUnderItsId) {
  RecordingDataBase database;
  CMDBWorkUnit first(&database);
  CMDBWorkUnit second(&database);
  EXPECT_EQ(first.getWUnit().getString(), "4294967295");
  EXPECT_EQ(second.getWUnit().getString(), "1,0");

  const CMReturnedDataRecord record;
  EXPECT_EQ(second.insert(record), 1);
  EXPECT_EQ(second.update(record), 1);
  database.answer = 0;
  EXPECT_EQ(second.Delete(record), 0);
  EXPECT_EQ(database.writes, (std::vector<std::string>{"put 1,0", "update 1,0", "delete 1,0"}));

  // A copy shares the id and the database; registering again would have given 1,1.
  const CMDBWorkUnit copy(first);
  EXPECT_EQ(copy.getWUnit().getString(), "4294967295");
  EXPECT_EQ(copy.getDataBase(), &database);
  EXPECT_EQ(database.writes.size(), 3u);
}

TEST(DBWorkUnit, WithoutADataBaseWritesAreDropped) {
  CMDBWorkUnit unit;
  const CMReturnedDataRecord record;
  EXPECT_TRUE(unit.getWUnit().isNull());
  // The answer is 1 even with a null id, so it does not prove that a database assigned one.
  EXPECT_EQ(unit.IsWorkUnitRegistered(), 1);
  EXPECT_EQ(unit.insert(record), 0);
  EXPECT_EQ(unit.update(record), 0);
  EXPECT_EQ(unit.Delete(record), 0);
  EXPECT_TRUE(CMDBWorkUnit(nullptr).getWUnit().isNull());
}

}  // namespace db_work_unit_test
