// A client's XML document into the import of the export and import table, sent as whole
// lines the way a client sends it: every request answers exactly one row, a refused
// request ends the document, no request leaves a parent owned, and nothing crashes,
// overruns, leaks or hangs. Whatever the document did, the configuration still works
// afterwards: a small known-good document imports under the same start, the subtree it
// joined exports with it, and every few inputs the whole configuration does.
//
// The first byte chooses how the document is sent: bits 0-2 the lines per request
// (1 to 8), bit 3 all lines in one request, bits 4-5 the start (0 and 1: the top of the
// configuration, 2: a managed-system group, 3: a managed system under it). The rest is
// the document.
//
// Each request is a client's statement, parsed by the host's parser and run as the host's
// own table request (HostTables, one for the process). Starting a configuration costs far
// more than importing a small document, so one configuration serves many inputs; it is
// replaced every kInputsPerConfiguration inputs so that the export after each input stays
// small and a finding reproduces from a short run of inputs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/exchange_table.h"
#include "frontend/xml_import.h"
#include "manager/configuration.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "manager/directory_role.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"
#include "tests/support/anchored_configuration.h"
#include "tests/support/capture_trace.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/import_items.h"
#include "tests/support/library_configuration.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/table_sql.h"

namespace {

using zebtest::HostTables;

constexpr int kInputsPerConfiguration = 200;
constexpr int kInputsPerWholeExport = 25;
// A document of some tens of KB reaches every bound of the reader but the line lengths,
// which the unit tests cover; a request per line of it stays quick.
constexpr std::size_t kMostDocument = 24 * 1024;
constexpr std::size_t kMostRequests = 256;
constexpr const char* kTable = "ZEBCVTZL";
constexpr std::uint64_t kConnection = 41;
constexpr const char* kUser = "fuzz";
constexpr const char* kNull = "0000000000000000";

std::time_t fixedClock() { return 1797325507; }

void check(bool condition) {
  if (!condition) std::abort();
}

enum class Start { kTop, kGroup, kSystem };

// The configuration of the current run of inputs, its session and the items an import
// may start under.
class Scratch {
 public:
  Scratch() {
    zebexim::setClock(&fixedClock);
    zebexim::setImportFactory(&zeb_MakeXmlImport);
  }
  // The configuration for the next input, a fresh one when the last has served its run.
  void next() {
    if (configuration_ == nullptr || ++inputs_ > kInputsPerConfiguration) restart();
  }
  CMConfiguration& configuration() { return **configuration_; }
  HostTables& tables() { return tables_; }
  const std::string& session() const { return session_; }
  CMUserSession& user() {
    CMUserSession* found = configuration().sessions().manager().findSession(zebtest::handleOfText(session_));
    check(found != nullptr);
    return *found;
  }
  std::string startHandle(Start start) const {
    switch (start) {
      case Start::kGroup: return group_;
      case Start::kSystem: return system_;
      case Start::kTop: break;
    }
    return kNull;
  }
  // A name no item of the current configuration has yet.
  std::string freshName() { return "PROBE" + std::to_string(++probes_); }
  // The whole configuration is exported every few inputs and at the last input of each
  // configuration; in between the probe's subtree is: a whole export after every input
  // cost more than the rest of the input, and grew with the configuration.
  bool wholeExportDue() const { return inputs_ % kInputsPerWholeExport == 0 || inputs_ == kInputsPerConfiguration; }

 private:
  void restart() {
    configuration_.reset();
    configuration_ = std::make_unique<zebtest::AnchoredConfiguration>(
        [](const std::string& directory) { check(zebtest::installSampleApplication(directory)); });
    configuration().items().setItemMaker(&zebtest::makeImportItem);
    session_ = configuration_->logOn(kUser, kConnection);
    CMConfigItem* group =
        zebtest::makeStoredItem(configuration(), nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;START;>");
    check(group != nullptr);
    CMConfigItem* system =
        zebtest::makeStoredItem(configuration(), group, CMObjectType::kManagedSystem, "<8;0;1;START.SYSTEM;>");
    check(system != nullptr);
    group_ = zebtest::handleText(*group);
    system_ = zebtest::handleText(*system);
    inputs_ = 1;
  }

  zebtest::ScopedTimeZone utc_{"UTC"};
  zebtest::ScopedSetting plugins_{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()};
  // Synced writes would make every input wait for the disk.
  zebtest::ScopedSetting noSync_{"ZEB_DB_SYNC", "NO"};
  // The host's table requests, on whichever configuration the anchor holds.
  HostTables tables_;
  std::unique_ptr<zebtest::AnchoredConfiguration> configuration_;
  std::string session_;
  std::string group_;
  std::string system_;
  int inputs_ = 0;
  int probes_ = 0;
};

// Runs a statement of the fuzzer's connection, which must end without a failure and
// without waiting.
HostTables::Answer ended(Scratch& scratch, const std::string& sql) {
  HostTables::Answer answer = scratch.tables().run(sql, {kUser, kConnection});
  check(answer.failure.empty());
  check(!answer.waiting);
  return answer;
}

// Sends one request of the import and answers the status of its one row.
std::int32_t send(Scratch& scratch, const std::string& start, const std::string& lines, bool last) {
  const HostTables::Answer answer = ended(scratch, zebtest::TableSql(kTable, 2, scratch.session())
                                                       .integer("RUN_TYPE", 0)
                                                       .text("START_HNDL", start)
                                                       .integer("LAST_LINE", last ? 1 : 0)
                                                       .parameter("XML_LINE", lines));
  check(answer.rows.size() == 1);
  // Every request gives back the parents it owned, refused or not.
  check(scratch.user().ownedObjectCount() == 0);
  return answer.integer(0, "STATUS");
}

// An export as its rows join it: the whole configuration, or (with a start) the subtree
// of the start's item; every row answers 0 and the last one ends the document.
std::string exported(Scratch& scratch, const std::string& start = "") {
  zebtest::TableSql sql(kTable, 3, scratch.session());
  sql.integer("RUN_TYPE", start.empty() ? zebexim::kFull : zebexim::kExtended);
  if (!start.empty()) sql.text("START_HNDL", start);
  const HostTables::Answer answer = ended(scratch, sql);
  check(!answer.rows.empty());
  std::string joined;
  for (std::size_t i = 0; i < answer.rows.size(); ++i) {
    check(answer.integer(i, "STATUS") == 0);
    check((answer.integer(i, "LAST_LINE") != 0) == (i + 1 == answer.rows.size()));
    joined += answer.text(i, "XML_BLOCK");
  }
  return joined;
}

// A known-good document of one item under the start: the element that the start takes.
std::string probeDocument(Start start, const std::string& name) {
  const char* element = start == Start::kTop ? "MGSYSGROUP" : start == Start::kGroup ? "MGSYS" : "RESOURCE";
  return std::string("<CNFG Appl=\"VZ\">\n  <") + element + ">\n    <RESNAME>" + name + "</RESNAME>\n  </" +
         element + ">\n</CNFG>\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The manager's messages would bury the fuzzer's own output.
  zebtest::CapturingTraceSink quiet;
  static Scratch scratch;
  scratch.next();

  const std::uint8_t how = data[0];
  std::size_t perRequest = (how & 0x08) != 0 ? kMostDocument : (how & 0x07) + 1u;
  const Start start = (how & 0x30) == 0x20 ? Start::kGroup : (how & 0x30) == 0x30 ? Start::kSystem : Start::kTop;
  const std::string startHandle = scratch.startHandle(start);

  // A client's text parameter holds no NUL; the reader reads whole lines only.
  std::string document;
  for (std::size_t i = 1; i < size && document.size() < kMostDocument; ++i) {
    if (data[i] != 0) document.push_back(static_cast<char>(data[i]));
  }
  if (document.empty() || document.back() != '\n') document.push_back('\n');
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < document.size();) {
    const std::size_t end = document.find('\n', at) + 1;
    lines.emplace_back(document.data() + at, end - at);
    at = end;
  }
  perRequest = std::max(perRequest, (lines.size() + kMostRequests - 1) / kMostRequests);

  for (std::size_t i = 0; i < lines.size(); i += perRequest) {
    std::string text;
    for (std::size_t j = i; j < std::min(lines.size(), i + perRequest); ++j) text += lines[j];
    // A refusal ends the document: a client sends nothing more of it.
    if (send(scratch, startHandle, text, i + perRequest >= lines.size()) != 0) break;
  }

  const std::string name = scratch.freshName();
  check(send(scratch, startHandle, probeDocument(start, name), true) == 0);
  const std::string probed = "<RESNAME>" + name + "</RESNAME>";
  if (start == Start::kTop) {
    // At the top the probe is a group of its own: found by its name, and its subtree
    // (what lies below it) exports.
    CMConfigItem* group = scratch.configuration().directory().find(
        name.c_str(), CMObjectType(CMObjectType::kManagedSystemGroup), CMResourceType(0));
    check(group != nullptr);
    exported(scratch, zebtest::handleText(*group));
  } else {
    check(exported(scratch, startHandle).find(probed) != std::string::npos);
  }
  if (scratch.wholeExportDue()) check(exported(scratch).find(probed) != std::string::npos);
  return 0;
}
