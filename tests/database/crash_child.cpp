// The crash test's child: runs a fixed stream of work units on the store of the data
// directory (ZEB_DATA_DIR; the relational store when VRFQJAPL names one), after checking what an earlier, killed run left. The
// parent (crash_test.cpp, scripts/crashtest.sh) kills it with SIGKILL, at a named crash
// point (ZEB_TEST_CRASHPOINT) or after a delay, and starts it again.
//
//   zeb_crash_child <units>          check, then run units up to <units>; 0 when done
//   zeb_crash_child <units> check    check only
// Exit 1: a check failed (the reason on stderr); 3: start-up failed.
//
// Units have up to 6 writes; the wide ones (see isWide) more than the database thread
// applies in one pass (ZEB_CRASH_PASS_WRITES caps a pass). ZEB_CRASH_CHECKPOINT_BYTES makes the log ask for a checkpoint
// from that length on (checkpoints sync the data file before the log starts again).
//
// The oracle: after each unit's commit returned and the global attribute "V" was saved,
// "committed k" is appended to the file "oracle" (O_APPEND, synced). At the next start:
// every unit still listed has its writes in the log; after recovery no unit is listed
// any more, every committed unit is present with its final images, the unit in flight
// is wholly present or wholly absent, every read succeeds, the alternate index knows
// exactly the stored items, V belongs to the last or the next unit, and a second clean
// restart changes nothing.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "database/data_base.h"
#include "database/data_base_log.h"
#include "foundation/exception.h"
#include "foundation/message_log.h"
#include "host/data_directory.h"
#include "host/settings.h"
#include "manager/config_work_unit.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/framework_attributes.h"
#include "tests/support/test_environment.h"
#include "tests/support/whole_lines.h"

namespace {

constexpr int kParents = 4;

CMConfigHandle parentOf(int k) { return CMConfigHandle::createPermanentHandle(2, static_cast<unsigned long>(1 + k % kParents)); }
CMConfigHandle itemOf(int k) { return CMConfigHandle::createPermanentHandle(4, static_cast<unsigned long>(k)); }

// Wide units: on the keyed store, every 2nd of the first 16 also writes all the wide
// items (ids from kFirstWide), more writes than the database thread applies in one
// pass, so that such a unit spans several apply passes and a kill can land between
// them. The relational store applies up to 4,096 writes in one pass: it gets wide units
// only when ZEB_CRASH_WIDE_ITEMS asks for them, with passes made short enough by
// ZEB_CRASH_PASS_WRITES. Under the power-loss layer (power_loss_child.cpp) there are none
// either: recovery applies a unit write by write, each synced, which takes seconds for a
// wide one.
constexpr int kFirstWide = 100000;
constexpr int kLastWideUnit = 16;
int wideItems() {
  static const int items = [] {
    const char* value = std::getenv("ZEB_CRASH_WIDE_ITEMS");
    if (value != nullptr && *value != '\0') return std::atoi(value);
    return zebhost::getSetting("VRFQJAPL", "").empty() && std::getenv("ZEB_TEST_POWER_LOSS") == nullptr ? 600 : 0;
  }();
  return items;
}
bool wideUnits() { return wideItems() > 0; }
bool isWide(int k) { return wideUnits() && k % 2 == 0 && k <= kLastWideUnit; }

// Drained (ZEB_CRASH_DRAINED=YES): each unit waits until its writes are in the file, and
// the global variable is never saved, so no commit of the root record comes between the
// last write pass of a unit and the log's start of the next unit.
bool drained() {
  static const bool set = [] {
    const char* value = std::getenv("ZEB_CRASH_DRAINED");
    return value != nullptr && std::string(value) == "YES";
  }();
  return set;
}

// Version v of item k's record text: an attribute set whose one value holds 100 to
// 1,500 characters, so that some records span chunks (and both stores keep it).
std::string textOf(int k, int v) {
  // The wide items are short: their number is what counts.
  const std::size_t length =
      k >= kFirstWide ? 40 : 100 + static_cast<std::size_t>((k * 397 + v * 131) % 1401);
  std::string value = std::to_string(k) + ":" + std::to_string(v) + ":";
  value.resize(length, static_cast<char>('a' + (k + v) % 26));
  CMAttributeSet set;
  auto* attribute = new CMAttribute(1, 0);
  attribute->setValue(value);
  set.insert(attribute);
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return text.c_str();
}

CMReturnedDataRecord recordOf(int k, int v) {
  const std::string text = v < 0 ? std::string() : textOf(k, v);
  return CMReturnedDataRecord(CMDataBaseKey(parentOf(k), itemOf(k)),
                              CMRecordData(4, CMConfigHandle(), 4097, text.c_str(), 0, "item"));
}

// Item id -> text: the stored state after units 1..k.
using State = std::map<int, std::string>;

// The writes of unit k, on the unit and on the model.
void unitWrites(int k, CMConfigWorkUnit* unit, State* model) {
  auto put = [&](int j, int v, bool insert) {
    if (unit != nullptr) insert ? unit->insert(recordOf(j, v)) : unit->update(recordOf(j, v));
    if (model != nullptr) (*model)[j] = textOf(j, v);
  };
  auto remove = [&](int j) {
    if (unit != nullptr) unit->Delete(recordOf(j, -1));
    if (model != nullptr) model->erase(j);
  };
  put(k, 0, true);
  if (k > 1) {
    put(k - 1, 1, false);
    put(k - 1, 2, false);
  }
  if (k > 5) remove(k - 5);
  if (k % 7 == 0 && k > 2) {
    put(k - 2, 3, false);
    remove(k - 2);
    put(k - 2, 4, true);
  }
  if (isWide(k)) {
    for (int i = 0; i < wideItems(); ++i) put(kFirstWide + i, k, k == 2);
  }
}

State modelAfter(int k) {
  State state;
  for (int j = 1; j <= k; ++j) unitWrites(j, nullptr, &state);
  return state;
}

// The global attribute V of unit k; every 11th is long enough to take the root record
// over a chunk boundary.
std::string variableOf(int k) { return std::to_string(k) + (k % 11 == 0 ? ":" + std::string(300, 'v') : ""); }

std::string oraclePath() { return (zebhost::dataDirectory() / "oracle").string(); }

int lastCommitted() {
  int last = 0;
  for (const std::string& line : zebtest::wholeLines(oraclePath())) {
    std::istringstream words(line);
    std::string word;
    int k = 0;
    if (words >> word >> k) last = k;
  }
  return last;
}

void appendOracle(int k) {
  const int fd = ::open(oraclePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const std::string line = "committed " + std::to_string(k) + "\n";
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0) {
    std::perror("oracle");
    std::_Exit(2);
  }
  ::close(fd);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "crash check failed: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

struct Stored {
  State items;
  std::string variable;
  bool operator==(const Stored&) const = default;
};

// What the store holds now, checked against the oracle's last unit k.
Stored readAndCheck(CMDataBase& db, int k) {
  CMAttributeSet globals;
  db.getGlobalAttributes(globals);
  if (globals.findAttrKey(cmattr::kActiveWorkUnits, 0) != nullptr) fail("units still listed");
  Stored stored;
  if (const CMAttribute* v = globals.findAttrKey(1, 0)) v->getValue(stored.variable, 0);
  for (int p = 0; p < kParents; ++p) {
    CMReturnedRecordSet set;
    try {
      if (!db.Get(set, CMRealDBKey(CMDataBaseKey(parentOf(p), CMConfigHandle())))) fail("children read failed");
    } catch (const CMException& e) {
      fail("torn record, code " + std::to_string(e.code()));
    }
    while (CMReturnedDataRecord* record = set.get()) {
      std::unique_ptr<CMReturnedDataRecord> owned(record);
      const char* text = record->getData().getAttributeString();
      stored.items[static_cast<int>(record->getKey().getHandle().getId())] = text != nullptr ? text : "";
    }
  }
  const bool asCommitted = stored.items == modelAfter(k);
  const bool withInFlight = stored.items == modelAfter(k + 1);
  if (!asCommitted && !withInFlight) fail("state matches neither unit " + std::to_string(k) + " nor the next");
  if (k > 0 && !drained() && stored.variable != variableOf(k) && stored.variable != variableOf(k + 1)) {
    fail("V is '" + stored.variable.substr(0, 20) + "' after unit " + std::to_string(k));
  }
  // The alternate index: every stored item, and no other, has its parent.
  std::vector<int> known;
  for (int j = 1; j <= k + 1; ++j) known.push_back(j);
  if (wideUnits()) {
    for (int i = 0; i < wideItems(); ++i) known.push_back(kFirstWide + i);
  }
  for (const int j : known) {
    CMConfigHandle parent;
    const CMReturnCode rc = db.getParentHandle(itemOf(j), parent);
    const bool stored_j = stored.items.count(j) != 0;
    if (stored_j != rc.OK() || (stored_j && !(parent == parentOf(j)))) {
      fail("alternate index wrong for item " + std::to_string(j));
    }
  }
  return stored;
}

// Before recovery: each unit still listed has its writes in the log, which was synced
// before the unit was listed (a unit without writes is never listed). A unit whose
// writes were lost would vanish at recovery unseen when the oracle had not listed it yet.
void checkListedUnitsAreLogged(CMDataBase& db) {
  CMAttributeSet globals;
  db.getGlobalAttributes(globals);
  const CMAttribute* listed = globals.findAttrKey(cmattr::kActiveWorkUnits, 0);
  if (listed == nullptr) return;
  std::vector<CMLoggedWorkUnit> units;
  for (int i = 0; i < listed->getCount(); ++i) {
    std::string id;
    listed->getValue(id, i);
    units.push_back({CMWorkUnitId(id), {}, {}});
  }
  if (db.getLog().readLogRecordsInto(units).bad()) fail("the log cannot be read");
  for (const CMLoggedWorkUnit& unit : units) {
    if (unit.writes.empty()) fail("listed unit " + unit.id.getString() + " has no logged writes");
  }
}

std::unique_ptr<CMDataBase> startDataBase(const CM_Log& log) {
  auto db = std::make_unique<CMDataBase>("RZEBAPL", &log);
  if (!db->isOpen()) {
    std::fprintf(stderr, "database did not open\n");
    std::_Exit(3);
  }
  // Short passes make the wide units span passes on the relational store too.
  if (const char* writes = std::getenv("ZEB_CRASH_PASS_WRITES"); writes != nullptr && *writes != '\0') {
    db->setWritesPerPassAtMost(std::strtoull(writes, nullptr, 10));
  }
  // A small length makes the log ask for checkpoints within the stream.
  if (const char* bytes = std::getenv("ZEB_CRASH_CHECKPOINT_BYTES"); bytes != nullptr && *bytes != '\0') {
    db->getLog().setCheckpointBytes(std::strtoull(bytes, nullptr, 10));
  }
  checkListedUnitsAreLogged(*db);
  const int cold = zebhost::getSetting("ZEB_START", "") == "COLD" ? 1 : 0;
  const CMReturnCode recovered = db->recoverWorkInProcess(cold);
  if (recovered.bad()) {
    log.LogError(66, recovered.code());
    std::_Exit(3);
  }
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int units = std::atoi(argv[1]);
  const bool checkOnly = argc > 2 && std::string(argv[2]) == "check";
  zebtest::TestEnvironment environment;
  CM_Log log;
  const int committed = lastCommitted();
  Stored first;
  {
    auto db = startDataBase(log);
    first = readAndCheck(*db, committed);
  }
  auto db = startDataBase(log);
  if (!(readAndCheck(*db, committed) == first)) fail("a clean restart changed the store");
  if (checkOnly) return 0;
  CMConfigWorkUnit unit;
  for (int k = committed + 1; k <= units; ++k) {
    unit.enterLevel();
    unitWrites(k, &unit, nullptr);
    if (!unit.leaveLevel(1, db.get())) fail("commit of unit " + std::to_string(k) + " failed");
    if (drained()) {
      db->waitForQueuedWrites();
      appendOracle(k);
      continue;
    }
    CMAttributeSet globals;
    db->getGlobalAttributes(globals);
    globals.removeAndDestroy(CMAttributeKey(1, 0));
    auto* variable = new CMAttribute(1, 0);
    variable->setValue(variableOf(k));
    globals.insert(variable);
    db->saveGlobalAttributes(globals);
    appendOracle(k);
  }
  return 0;
}
