// Many clients at once against a real `zebhost run`, each on a thread and a libpq
// connection of its own: they change the same property of one queue, read it, change a
// second queue that one of them deletes half-way, and change, move between two systems,
// read and delete queues of their own while the others read them. Read back through the
// tables afterwards, and again after a restart of the host: every acknowledged change
// is in the audit, every queue still there holds a value it was given and the same after
// the restart, and no deleted queue comes back.

#include <signal.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/frontend/tables_host_fixture.h"

namespace concurrent_clients_host_test {

using namespace zebtest::tableshost;

constexpr int kClients = 6;
constexpr int kRounds = 5;
constexpr int kDoomedRound = kRounds / 2;
// A delete finds a queue busy while another client changes it, or owned while another
// client moves a queue of its system: it is asked again, at most this often.
constexpr int kDeleteTries = 2000;
// The symbolic parameters, which every queue may hold and the audit tables show as text.
constexpr int kKey = 1;
const std::string kOk = "0";
const std::string kNotFound = wide(6048);
const std::string kBusy = wide(6024);
// What a change or a delete is answered while another client's request owns the queue
// or its system (a move, a delete).
const std::string kOwned = wide(6001);

std::string valueOf(const char* what, int client, int round) {
  return std::string("V=") + what + "C" + std::to_string(client) + "R" + std::to_string(round);
}

// The fields of a row as libpq's client gave them ("a|b").
std::vector<std::string> fields(const std::string& row) {
  std::vector<std::string> all;
  std::string::size_type at = 0;
  for (std::string::size_type bar; (bar = row.find('|', at)) != std::string::npos; at = bar + 1) {
    all.push_back(row.substr(at, bar - at));
  }
  all.push_back(row.substr(at));
  return all;
}

// One client: its connection and session, and what it was told.
class Client {
 public:
  Client(const std::string& sockets, const std::string& user) : connection_(sockets, kPort, user) {
    session_ = connection_.logOn(user);
  }
  bool ready() const { return connection_.connected() && session_.size() == 16; }
  // The rows of one query ("failed: ..." or "no answer: ..." instead when it failed).
  std::vector<std::string> rows(const std::string& query) {
    if (!connection_.send(query)) return {"failed: " + connection_.error()};
    return connection_.answer();
  }
  // The status of a query that answers one row; the row itself when it is not one.
  std::string status(const std::string& query) {
    const std::vector<std::string> all = rows(query);
    if (all.size() != 1) return "rows: " + std::to_string(all.size()) + (all.empty() ? "" : " " + all[0]);
    return fields(all[0])[0];
  }
  std::string where(int action) const {
    return " WHERE PRB_ACT = " + std::to_string(action) + " AND USER_HNDL = '" + session_ + "'";
  }

  std::string change(const std::string& handle, const std::string& value) {
    return status("SELECT STATUS FROM ZEBCVTBL" + where(4) + " AND HANDLE = '" + handle +
                  "' AND PROP_NAME = " + std::to_string(kKey) +
                  " AND PROP_LAST = 1 AND PROPAPPEND = 0 AND PROP_VAL = '" + value + "'");
  }
  // The property's own value: the status and the value.
  std::pair<std::string, std::string> read(const std::string& handle) {
    const std::vector<std::string> all =
        rows("SELECT STATUS, PROP_NAME, PROP_VAL FROM ZEBCVTBL" + where(3) + " AND HANDLE = '" + handle +
             "' AND DATA_SRC = 1");
    std::pair<std::string, std::string> found{"no rows", ""};
    for (const std::string& row : all) {
      const std::vector<std::string> f = fields(row);
      if (f.size() != 3) return {row, ""};
      if (f[0] != kOk) return {f[0], ""};
      found.first = kOk;
      if (f[1] == std::to_string(kKey)) found.second = f[2];
    }
    return found;
  }
  // The queue moved below `system`: the new handle, or empty when it did not move.
  std::string move(const std::string& handle, const std::string& system) {
    const std::vector<std::string> all =
        rows("SELECT STATUS, NEW_HNDL FROM ZEBCVTCL" + where(3) + " AND TO_HNDL = '" + system +
             "' AND COPY_TYPE = 2 AND SYSTEM.PARMA(\"DEFINE_GROUP\", '" + handle + "', " +
             std::to_string(handle.size()) + ")");
    if (all.size() != 1) return {};
    const std::vector<std::string> f = fields(all[0]);
    return f.size() == 2 && f[0] == kOk ? f[1] : std::string();
  }
  // Deletes the queue, asking again while it or its system is busy or owned by another
  // client's request: the last answer.
  std::string remove(const std::string& handle) {
    std::string answer = kBusy;
    for (int i = 0; i < kDeleteTries && (answer == kBusy || answer == kOwned); ++i) {
      answer = status("SELECT STATUS FROM ZEBCVTAL" + where(1) + " AND TO_HNDL = '" + handle + "'");
    }
    return answer;
  }

  // Acknowledged changes: item and value.
  std::vector<std::pair<std::string, std::string>> acknowledged;
  // Every queue it had, under every handle it had.
  std::vector<std::string> handles;
  int moves = 0;
  int doomedDeleted = 0;

 private:
  zebtest::TableClient connection_;
  std::string session_;
};

class ConcurrentClientsHostTest : public TablesHostTest {
 protected:
  void SetUp() override {
    TablesHostTest::SetUp();
    if (HasFatalFailure()) return;
    AgentSystem alpha{"SYSA", "HOSTA", {"ORDERS.IN", "ORDERS.OLD"}};
    for (int i = 0; i < kClients; ++i) alpha.queues.push_back("OWN." + std::to_string(i));
    std::string error;
    handles = storeAgentSystems(scratch, data, groupHandle, {alpha, {"SYSB", "HOSTB", {}}}, error);
    ASSERT_FALSE(handles.empty()) << error;
  }

  // Starts the host with a watchdog; false after a failure it reports.
  bool start() {
    run = startHost("AFFINITY.SA 0 " + me + " 1\n* 4\n");
    if (run == nullptr) return false;
    watchdog = std::make_unique<HostWatchdog>(*run, std::chrono::minutes(5));
    return true;
  }
  void stop() {
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(), 0) << run->errors();
    watchdog.reset();
  }
  std::unique_ptr<Client> client() {
    auto made = std::make_unique<Client>(sockets, me);
    EXPECT_TRUE(made->ready());
    EXPECT_EQ(made->status("SELECT STATUS FROM ZEBCVTHL" + made->where(3) + " AND ACTION = 6"), kOk);
    return made;
  }

  // What one client does in each round.
  void work(int index, Client& self) {
    const std::string queue = handles.at("HOSTA:SYSA/ORDERS.IN");
    const std::string doomed = handles.at("HOSTA:SYSA/ORDERS.OLD");
    const std::string systems[] = {handles.at("HOSTA:SYSA"), handles.at("HOSTB:SYSB")};
    std::string mine = handles.at("HOSTA:SYSA/OWN." + std::to_string(index));
    self.handles.push_back(mine);
    int in = 0;
    auto note = [&self](const std::string& handle, const std::string& value, const std::string& answer) {
      if (answer == kOk) {
        self.acknowledged.emplace_back(handle, value);
      } else {
        EXPECT_TRUE(answer == kNotFound || answer == kOwned) << handle << " " << value << " answered " << answer;
      }
    };
    for (int r = 0; r < kRounds; ++r) {
      note(queue, valueOf("Q", index, r), self.change(queue, valueOf("Q", index, r)));
      if (index == 0 && r == kDoomedRound) {
        EXPECT_EQ(self.remove(doomed), kOk);
        ++self.doomedDeleted;
      } else {
        note(doomed, valueOf("D", index, r), self.change(doomed, valueOf("D", index, r)));
      }
      const auto [status, seen] = self.read(queue);
      EXPECT_EQ(status, kOk);
      EXPECT_NE(possibleQueueValues.count(seen), 0u) << seen;
      note(mine, valueOf("M", index, r), self.change(mine, valueOf("M", index, r)));
      if (const std::string moved = self.move(mine, systems[1 - in]); !moved.empty()) {
        mine = moved;
        in = 1 - in;
        self.handles.push_back(mine);
        ++self.moves;
      }
      const std::string neighbour = latestOf((index + 1) % kClients);
      publish(index, mine);
      if (!neighbour.empty()) {
        const std::string status = self.read(neighbour).first;
        EXPECT_TRUE(status == kOk || status == kNotFound) << neighbour << " " << status;
      }
    }
    if (index % 2 == 0) {
      EXPECT_EQ(self.remove(mine), kOk) << mine;
    }
  }
  std::string latestOf(int index) {
    std::lock_guard<std::mutex> lock(latestMutex);
    return latest[index];
  }
  void publish(int index, const std::string& handle) {
    std::lock_guard<std::mutex> lock(latestMutex);
    latest[index] = handle;
  }

  // The settings changes the audit tables show: item handle and new value.
  std::set<std::pair<std::string, std::string>> auditedChanges(Client& reader) {
    std::set<std::pair<std::string, std::string>> changes;
    const std::vector<std::string> records =
        reader.rows("SELECT STATUS, RECORD_HNDL, RECORD_TIME, OBJ_HNDL FROM ZEBCVTWL" + reader.where(3) +
                    " AND FILTER = ''");
    for (const std::string& record : records) {
      const std::vector<std::string> f = fields(record);
      if (f.size() != 4 || f[0] != kOk) {
        ADD_FAILURE() << record;
        continue;
      }
      for (const std::string& detail :
           reader.rows("SELECT STATUS, NEW_VALUE FROM ZEBCVTXL" + reader.where(3) + " AND TIME = '" + f[2] +
                       "' AND HANDLE = '" + f[1] + "'")) {
        const std::vector<std::string> d = fields(detail);
        if (d.size() == 2 && d[0] == kOk) changes.emplace(f[3], d[1]);
      }
    }
    return changes;
  }

  std::string me = zebtest::pgwire::userName();
  std::map<std::string, std::string> handles;
  std::unique_ptr<HostProcess> run;
  std::unique_ptr<HostWatchdog> watchdog;
  std::set<std::string> possibleQueueValues = [] {
    std::set<std::string> values{""};
    for (int c = 0; c < kClients; ++c) {
      for (int r = 0; r < kRounds; ++r) values.insert(valueOf("Q", c, r));
    }
    return values;
  }();
  std::mutex latestMutex;
  std::string latest[kClients];
};

TEST_F(ConcurrentClientsHostTest, EveryAcknowledgedChangeIsAuditedAndStoredAndNoDeletedQueueReturns) {
  ASSERT_TRUE(start());
  std::vector<std::unique_ptr<Client>> clients;
  // No client lists the queues first: each queue is loaded by whichever clients ask
  // for it first, several at once.
  for (int i = 0; i < kClients; ++i) clients.push_back(client());
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) threads.emplace_back([this, i, &clients] { work(i, *clients[i]); });
    for (std::thread& thread : threads) thread.join();
  }
  const std::string queue = handles.at("HOSTA:SYSA/ORDERS.IN");
  const std::string doomed = handles.at("HOSTA:SYSA/ORDERS.OLD");
  std::map<std::string, std::set<std::string>> acknowledgedOf;
  std::set<std::string> queues{queue, doomed};
  int moves = 0;
  int doomedDeleted = 0;
  for (const std::unique_ptr<Client>& c : clients) {
    for (const auto& [handle, value] : c->acknowledged) acknowledgedOf[handle].insert(value);
    queues.insert(c->handles.begin(), c->handles.end());
    moves += c->moves;
    doomedDeleted += c->doomedDeleted;
  }
  clients.clear();
  EXPECT_EQ(doomedDeleted, 1);
  EXPECT_GT(moves, 0);
  EXPECT_FALSE(acknowledgedOf[queue].empty());

  // Every acknowledged change is audited; every queue still there holds one of its own
  // acknowledged values once it had any.
  std::unique_ptr<Client> reader = client();
  const std::set<std::pair<std::string, std::string>> audited = auditedChanges(*reader);
  for (const auto& [handle, values] : acknowledgedOf) {
    for (const std::string& value : values) {
      EXPECT_NE(audited.count({handle, value}), 0u) << handle << " " << value;
    }
  }
  std::map<std::string, std::pair<std::string, std::string>> before;
  for (const std::string& handle : queues) {
    SCOPED_TRACE(handle);
    const auto [status, value] = before[handle] = reader->read(handle);
    EXPECT_TRUE(status == kOk || status == kNotFound) << status;
    const auto own = acknowledgedOf.find(handle);
    if (status == kOk && own != acknowledgedOf.end()) {
      EXPECT_NE(own->second.count(value), 0u) << value;
    }
  }
  EXPECT_EQ(before.at(doomed).first, kNotFound);
  reader.reset();
  stop();

  // What the host reads back from its store is what it held: no change lost, no deleted
  // or moved-away queue stored again.
  ASSERT_TRUE(start());
  reader = client();
  for (const std::string& handle : queues) EXPECT_EQ(reader->read(handle), before.at(handle)) << handle;
  reader.reset();
  stop();
}

}  // namespace concurrent_clients_host_test
