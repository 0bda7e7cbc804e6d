// The crash test's configuration child: starts the whole configuration on the keyed
// store of the data directory (ZEB_DATA_DIR) and makes, changes and deletes items through
// it as the manager does (createNewItem, updateDataBase and deleteFromDataBase inside the
// thread's work unit), after checking what an earlier, killed run left. The parent
// (crash_test.cpp, scripts/crashtest.sh) kills it at a named crash point or after a delay
// and starts it again.
//
//   zeb_crash_config_child <units>          check, then run units up to <units>; 0 when done
//   zeb_crash_config_child <units> check    check only
//   ... import                              the import stream in place of the units
// Exit 1: a check failed (the reason on stderr); 3: start-up failed.
//
// Unit 1 makes four groups; unit k from 2 on makes resource k below group k % 4, changes
// the resource of unit k-1 and deletes the one of unit k-5. Every record carries, in
// attribute 20, a tag naming it ("g0".."g3", "r<k>") and its version. After the outermost
// doneWithWorkUnit returned, "committed k tag=handle ..." is appended to the file "oracle"
// (O_APPEND, synced): the handles the unit was given. At the next start: start-up
// healthy, no unit listed, every committed record present with its final images under
// the handle the oracle names, the unit in flight wholly present or wholly absent, no
// handle held by two records, the configuration finds every stored item, the next-handle
// counters above every handle ever committed (deleted ones too) and every stored one,
// and a second clean restart changes nothing. Every new handle is checked against every
// handle committed before.
//
// The import stream: round k places the export file "ABCQJ<k>.cdi" in the import folder
// (the default, "import" in the data directory; written aside and renamed, so that a kill
// never leaves half a file there) and runs the automatic import. File k holds two global
// variables "F<k>V<i>" and 1 + k % 3 groups "F<k>G<j>", each with two resources
// "F<k>G<j>R<m>", tagged as above; the file, its variables and its record (object type
// 37, named "ABCQJ<k>") are one unit. At the next start the same checks hold, with the
// file in flight wholly imported with its variables and its record or not at all; then
// the automatic import runs again and must import that file, and a second start and
// import must change nothing: every file imported once.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/auto_imported_data.h"
#include "database/data_base.h"
#include "foundation/exception.h"
#include "host/data_directory.h"
#include "manager/auto_import.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/next_handle_table.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/export_file_text.h"
#include "tests/support/real_configuration.h"
#include "tests/support/spec_item.h"
#include "tests/support/whole_lines.h"

namespace {

constexpr int kGroups = 4;
constexpr short kTagAttribute = 20;

std::string groupTag(int g) { return "g" + std::to_string(g); }
std::string resourceTag(int k) { return "r" + std::to_string(k); }

// Version v of a record's tag value: 100 to 1,500 characters, so that some records span
// chunks.
std::string valueOf(const std::string& tag, int v) {
  unsigned mix = 0;
  for (char c : tag) mix = mix * 31 + static_cast<unsigned char>(c);
  const unsigned version = static_cast<unsigned>(v);
  const std::size_t length = 100 + (mix * 397 + version * 131) % 1401;
  std::string value = tag + ":" + std::to_string(v) + ":";
  value.resize(length, static_cast<char>('a' + (mix + version) % 26));
  return value;
}

std::string attributesOf(const std::string& tag, int v) {
  CMAttributeSet set;
  auto* name = new CMAttribute(8, 0);
  name->setValue(tag);
  set.insert(name);
  auto* value = new CMAttribute(kTagAttribute, 0);
  value->setValue(valueOf(tag, v));
  set.insert(value);
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return text.c_str();
}

// Tag -> value: the stored state after units 1..k.
using State = std::map<std::string, std::string>;

State modelAfter(int k) {
  State state;
  if (k >= 1) {
    for (int g = 0; g < kGroups; ++g) state[groupTag(g)] = valueOf(groupTag(g), 0);
  }
  for (int j = 2; j <= k; ++j) {
    state[resourceTag(j)] = valueOf(resourceTag(j), 0);
    if (j > 2) state[resourceTag(j - 1)] = valueOf(resourceTag(j - 1), 1);
    if (j > 6) state.erase(resourceTag(j - 5));
  }
  return state;
}

// The import stream: the base name of file k, its groups and their resources.
std::string importName(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "ABCQJ%04d", k);
  return name;
}
std::string importGroupTag(int k, int j) { return "F" + std::to_string(k) + "G" + std::to_string(j); }
std::string importResourceTag(int k, int j, int m) { return importGroupTag(k, j) + "R" + std::to_string(m); }
int importGroups(int k) { return 1 + k % 3; }
constexpr int kImportResources = 2;
constexpr int kImportVariables = 2;
std::string importVariableName(int k, int i) { return "F" + std::to_string(k) + "V" + std::to_string(i); }
std::string importVariableValue(int k, int i) { return "value" + std::to_string(k * 10 + i); }
// The names of the file's variables begin so, and no tag's does.
bool isImportVariable(const std::string& name) {
  return name.size() > 1 && name[0] == 'F' && name.find('V') != std::string::npos && name.find('G') == std::string::npos;
}
// What a record of an imported file holds in place of a tag's value.
constexpr const char* kImportedRecord = "imported";

State importModelAfter(int k) {
  State state;
  for (int f = 1; f <= k; ++f) {
    state[importName(f)] = kImportedRecord;
    for (int i = 0; i < kImportVariables; ++i) state[importVariableName(f, i)] = importVariableValue(f, i);
    for (int j = 0; j < importGroups(f); ++j) {
      state[importGroupTag(f, j)] = valueOf(importGroupTag(f, j), 0);
      for (int m = 0; m < kImportResources; ++m) {
        state[importResourceTag(f, j, m)] = valueOf(importResourceTag(f, j, m), 0);
      }
    }
  }
  return state;
}

std::string oraclePath() { return (zebhost::dataDirectory() / "oracle").string(); }

std::string textOf(const CMConfigHandle& handle) {
  return std::to_string(handle.getType().getType()) + "." + std::to_string(handle.getId());
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "crash check failed: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// What the oracle says: the last committed unit, the handle of every committed tag and
// every handle ever committed.
struct Oracle {
  int last = 0;
  std::map<std::string, std::string> handles;
  std::set<std::string> everCommitted;
};

Oracle readOracle() {
  Oracle oracle;
  for (const std::string& line : zebtest::wholeLines(oraclePath())) {
    std::istringstream words(line);
    std::string word;
    words >> word >> oracle.last;
    while (words >> word) {
      const std::size_t equals = word.find('=');
      oracle.handles[word.substr(0, equals)] = word.substr(equals + 1);
      oracle.everCommitted.insert(word.substr(equals + 1));
    }
  }
  return oracle;
}

void appendOracle(int k, const std::map<std::string, CMConfigHandle>& given, Oracle& oracle) {
  std::string line = "committed " + std::to_string(k);
  for (const auto& [tag, handle] : given) {
    line += " " + tag + "=" + textOf(handle);
    oracle.handles[tag] = textOf(handle);
    oracle.everCommitted.insert(textOf(handle));
  }
  line += "\n";
  oracle.last = k;
  const int fd = ::open(oraclePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0) {
    std::perror("oracle");
    std::_Exit(2);
  }
  ::close(fd);
}

struct Stored {
  State values;
  std::map<std::string, CMConfigHandle> handles;
  std::array<int, CMConfiguration::kNextHandleRows> counters{};
  bool operator==(const Stored&) const = default;
};

std::unique_ptr<CMConfiguration> startConfiguration() {
  CMConfiguration::Options options;
  // The record of an imported file is the framework's own class.
  options.itemMaker = [](const CMConfiguration::ItemSpec& spec) -> CMConfigItem* {
    if (spec.type.getType() == CMObjectType::kAutoImportedData) return nullptr;
    return new zebtest::SpecItem(spec);
  };
  auto configuration = std::make_unique<CMConfiguration>(
      "RZEBAPL", "crash child", nullptr,
      [](const char*, CM_Log*) { return std::make_unique<zebtest::TestSqlPath>(1); }, std::move(options));
  if (configuration->isConfigOK() != 1 || configuration->getStartStep() != CMConfiguration::kStarted) {
    std::fprintf(stderr, "start-up ended at step %d\n", static_cast<int>(configuration->getStartStep()));
    std::_Exit(3);
  }
  return configuration;
}

// Reads the records below `parent` into `stored`; answers their handles.
std::vector<CMConfigHandle> readLevel(CMDataBase& db, const CMConfigHandle& parent, Stored& stored) {
  CMReturnedRecordSet set;
  try {
    if (!db.Get(set, CMRealDBKey(CMDataBaseKey(parent, CMConfigHandle())))) fail("children read failed");
  } catch (const CMException& e) {
    fail("torn record, code " + std::to_string(e.code()));
  }
  std::vector<CMConfigHandle> handles;
  while (CMReturnedDataRecord* record = set.get()) {
    std::unique_ptr<CMReturnedDataRecord> owned(record);
    const CMConfigHandle handle = record->getKey().getHandle();
    const int type = handle.getType().getType();
    const char* text = record->getData().getAttributeString();
    const CMAttributeSet attributes(text != nullptr ? text : "", 0);
    if (type == CMObjectType::kAutoImportedData) {
      const CMAttribute* named = attributes.findAttrKey(cmattr::kImportedFileName, 0);
      if (named == nullptr) fail("record of an imported file " + textOf(handle) + " without its name");
      std::string name;
      named->getValue(name, 0);
      if (!stored.handles.emplace(name, handle).second) fail("two records of file " + name);
      stored.values[name] = kImportedRecord;
      continue;
    }
    if (type != CMObjectType::kManagedSystemGroup && type != CMObjectType::kResource) continue;
    const CMAttribute* tagged = attributes.findAttrKey(kTagAttribute, 0);
    if (tagged == nullptr) fail("record " + textOf(handle) + " without its tag");
    std::string value;
    tagged->getValue(value, 0);
    const std::string tag = value.substr(0, value.find(':'));
    if (!stored.handles.emplace(tag, handle).second) fail("two records of " + tag);
    stored.values[tag] = value;
    handles.push_back(handle);
  }
  return handles;
}

// What the configuration holds now, checked against the oracle. A unit in flight that
// the restart completed is added to the oracle.
Stored readAndCheck(CMConfiguration& configuration, Oracle& oracle, bool imports) {
  const std::function<State(int)> model = imports ? importModelAfter : modelAfter;
  CMDataBase& db = *configuration.getRealDataBase();
  db.waitForQueuedWrites();
  CMAttributeSet globals;
  db.getGlobalAttributes(globals);
  if (globals.findAttrKey(cmattr::kActiveWorkUnits, 0) != nullptr) fail("units still listed");
  Stored stored;
  for (const CMConfigHandle& group : readLevel(db, CMConfigHandle(), stored)) readLevel(db, group, stored);
  if (imports) {
    // The stored variables of the files, beside the files' items: both or neither.
    CMSymParmSet variables;
    variables = globals;
    for (const CMSymParm* parm : variables) {
      if (isImportVariable(parm->getName())) stored.values[parm->getName()] = parm->getValue();
    }
  }
  const int k = oracle.last;
  const bool asCommitted = stored.values == model(k);
  const bool withInFlight = stored.values == model(k + 1);
  if (!asCommitted && !withInFlight) {
    fail("state matches neither " + std::string(imports ? "file " : "unit ") + std::to_string(k) + " nor the next");
  }
  // Every committed record under its handle; no handle given to two records.
  std::set<std::string> seen;
  for (const auto& [tag, handle] : stored.handles) {
    if (!seen.insert(textOf(handle)).second) fail("handle " + textOf(handle) + " stored twice");
    auto committed = oracle.handles.find(tag);
    if (committed != oracle.handles.end() && committed->second != textOf(handle)) {
      fail(tag + " stored as " + textOf(handle) + ", committed as " + committed->second);
    }
    if (committed == oracle.handles.end() && oracle.everCommitted.count(textOf(handle)) != 0) {
      fail("handle " + textOf(handle) + " of " + tag + " was committed before for another record");
    }
    CMConfigItem* item = configuration.directory().find(handle);
    if (item == nullptr) fail("the configuration does not find " + tag + " (" + textOf(handle) + ")");
  }
  // The counters: above every handle ever committed and every stored one.
  stored.counters = configuration.getNextHandleTable().getPermanentCounters();
  auto checkAbove = [&](const std::string& handle, const char* what) {
    const int type = std::stoi(handle.substr(0, handle.find('.')));
    const long id = std::stol(handle.substr(handle.find('.') + 1));
    const int row = CMNextHandleTable::findRow(type);
    if (row < 0) fail("no next-handle counter for type " + std::to_string(type));
    const int next = stored.counters[static_cast<std::size_t>(row)];
    if (next != CMNextHandleTable::kUsedUp && next <= id) {
      fail("next handle of type " + std::to_string(type) + " is " + std::to_string(next) + ", not above " + what +
           " " + handle + " (after unit " + std::to_string(k) + ")");
    }
  };
  for (const std::string& handle : oracle.everCommitted) checkAbove(handle, "committed");
  for (const auto& [tag, handle] : stored.handles) checkAbove(textOf(handle), "stored");
  if (withInFlight && !asCommitted) {
    std::map<std::string, CMConfigHandle> completed;
    if (imports) {
      for (const auto& [tag, value] : model(k + 1)) {
        if (model(k).count(tag) == 0 && !isImportVariable(tag)) completed[tag] = stored.handles.at(tag);
      }
    } else if (k + 1 == 1) {
      for (int g = 0; g < kGroups; ++g) completed[groupTag(g)] = stored.handles.at(groupTag(g));
    } else {
      completed[resourceTag(k + 1)] = stored.handles.at(resourceTag(k + 1));
    }
    appendOracle(k + 1, completed, oracle);
  }
  return stored;
}

CMConfigItem* findCommitted(CMConfiguration& configuration, const Oracle& oracle, const std::string& tag) {
  const std::string& handle = oracle.handles.at(tag);
  const int type = std::stoi(handle.substr(0, handle.find('.')));
  const auto id = static_cast<unsigned long>(std::stol(handle.substr(handle.find('.') + 1)));
  CMConfigItem* item =
      configuration.directory().find(CMConfigHandle::createPermanentHandle(CMObjectType(type), id));
  if (item == nullptr) fail("item " + tag + " not found");
  return item;
}

CMConfigItem* create(CMConfiguration& configuration, const Oracle& oracle, CMConfigItem* parent, int type,
                     const std::string& tag) {
  const std::string text = attributesOf(tag, 0);
  const CMItemMade made = configuration.items().createNewItem(
      {.parent = parent, .type = CMObjectType(type), .attributeText = text.c_str()});
  CMConfigItem* item = made.item;
  if (item == nullptr) fail("creating " + tag + " failed, code " + std::to_string(made.code.code()));
  if (oracle.everCommitted.count(textOf(item->getHandle())) != 0) {
    fail("handle " + textOf(item->getHandle()) + " handed out again for " + tag);
  }
  if (!item->updateDataBase(0)) fail("storing " + tag + " failed");
  return item;
}

// Unit k as the manager runs it: one outermost level of the thread's work unit.
void runUnit(CMConfiguration& configuration, Oracle& oracle, int k) {
  std::map<std::string, CMConfigHandle> given;
  CMConfigItem* deleted = nullptr;
  configuration.store().getWorkUnit();
  if (k == 1) {
    for (int g = 0; g < kGroups; ++g) {
      given[groupTag(g)] = create(configuration, oracle, nullptr, CMObjectType::kManagedSystemGroup, groupTag(g))
                               ->getHandle();
    }
  } else {
    CMConfigItem* group = findCommitted(configuration, oracle, groupTag(k % kGroups));
    given[resourceTag(k)] =
        create(configuration, oracle, group, CMObjectType::kResource, resourceTag(k))->getHandle();
    if (k > 2) {
      CMConfigItem* previous = findCommitted(configuration, oracle, resourceTag(k - 1));
      previous->getAttributeSet() = attributesOf(resourceTag(k - 1), 1).c_str();
      previous->setAttributesChanged(1);
      if (!previous->updateDataBase(0)) fail("changing " + resourceTag(k - 1) + " failed");
    }
    if (k > 6) {
      deleted = findCommitted(configuration, oracle, resourceTag(k - 5));
      if (!deleted->deleteFromDataBase(0)) fail("deleting " + resourceTag(k - 5) + " failed");
    }
  }
  if (!configuration.store().doneWithWorkUnit(1)) fail("commit of unit " + std::to_string(k) + " failed");
  appendOracle(k, given, oracle);
  if (deleted != nullptr) {
    deleted->getParent()->getChildren(0, nullptr)->remove(deleted);
    configuration.items().remove(deleted);
    if (!deleted->isDeferDelete()) delete deleted;
  }
}

// Writes file k aside and renames it into the import folder.
void placeImportFile(int k) {
  const std::filesystem::path folder = CMAutoImport::getImportDataPathName();
  std::filesystem::create_directories(folder);
  CMSymParmSet variables;
  for (int i = 0; i < kImportVariables; ++i) {
    variables.insert(new CMSymParm(importVariableName(k, i).c_str(), importVariableValue(k, i).c_str(),
                                   CMSymParm::kUserParm, 0, nullptr));
  }
  CMAttributeSet root;
  root.insert(new CMAttribute(variables));
  std::string rootText(static_cast<std::size_t>(root.getCharAttributeSize()), '\0');
  root.getCharAttribute(rootText.data(), static_cast<int>(rootText.size()));
  std::string text = "$EXPORT$\n" + zebtest::imageLine(CMConfigHandle(), CMConfigHandle(), 0, rootText.c_str());
  for (int j = 0; j < importGroups(k); ++j) {
    const CMConfigHandle group = CMConfigHandle::createPermanentHandle(
        CMObjectType(CMObjectType::kManagedSystemGroup), static_cast<unsigned long>(1 + j));
    text += zebtest::imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                               attributesOf(importGroupTag(k, j), 0));
    for (int m = 0; m < kImportResources; ++m) {
      const CMConfigHandle resource = CMConfigHandle::createPermanentHandle(
          CMObjectType(CMObjectType::kResource), static_cast<unsigned long>(100 + j * kImportResources + m));
      text += zebtest::imageLine(resource, group, CMObjectType::kResource,
                                 attributesOf(importResourceTag(k, j, m), 0));
    }
  }
  const std::filesystem::path aside = folder / (importName(k) + ".part");
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) fail("writing " + aside.string() + " failed");
  }
  std::filesystem::rename(aside, folder / (importName(k) + ".cdi"));
}

// How many files the rounds placed (files 1..n).
int placedImportFiles() {
  int n = 0;
  while (std::filesystem::exists(std::filesystem::path(CMAutoImport::getImportDataPathName()) /
                                 (importName(n + 1) + ".cdi"))) {
    ++n;
  }
  return n;
}

void runAutoImport(CMConfiguration& configuration, int placed) {
  constexpr int kNoImportFiles = static_cast<int>(0x420000 + CMAutoImport::kNoImportFiles);
  const int rc = configuration.imports().autoImport();
  if (rc != 0 && !(rc == kNoImportFiles && placed == 0)) fail("automatic import answered " + std::to_string(rc));
}

std::string nameOf(const CMConfigItem& item) {
  char text[201] = {};
  item.getName(text, sizeof text);
  return text;
}

// Round k of the import stream: file k placed and imported whole with its record, under
// handles never committed before; the oracle learns them. (Each restart checks the whole
// stored configuration; a round checks only its own file, which keeps rounds cheap.)
void runImportRound(CMConfiguration& configuration, Oracle& oracle, int k) {
  placeImportFile(k);
  runAutoImport(configuration, k);
  std::map<std::string, CMConfigHandle> given;
  auto take = [&](const std::string& tag, const CMConfigItem* item) {
    if (item == nullptr) fail("file " + importName(k) + " imported without " + tag);
    if (oracle.everCommitted.count(textOf(item->getHandle())) != 0) {
      fail("handle " + textOf(item->getHandle()) + " handed out again for " + tag);
    }
    if (!given.emplace(tag, item->getHandle()).second) fail(tag + " imported twice");
  };
  take(importName(k), configuration.directory().find(importName(k).c_str(),
                                                     CMObjectType(CMObjectType::kAutoImportedData), CMResourceType(0)));
  for (int j = 0; j < importGroups(k); ++j) {
    CMConfigItem* group = configuration.directory().find(
        importGroupTag(k, j).c_str(), CMObjectType(CMObjectType::kManagedSystemGroup), CMResourceType(0));
    take(importGroupTag(k, j), group);
    const CMConfigItemSet* children = group->getChildren(0, nullptr);
    if (children == nullptr || children->entries() != kImportResources) {
      fail(importGroupTag(k, j) + " imported without its resources");
    }
    for (const CMConfigItem* child : *children) take(nameOf(*child), child);
  }
  for (int j = 0; j < importGroups(k); ++j) {
    for (int m = 0; m < kImportResources; ++m) {
      if (given.count(importResourceTag(k, j, m)) == 0) fail("file " + importName(k) + " imported without " +
                                                             importResourceTag(k, j, m));
    }
  }
  for (int i = 0; i < kImportVariables; ++i) {
    std::string value;
    if (!configuration.getGlobalVariables().getGlobalVariable(importVariableName(k, i).c_str(), value) ||
        value != importVariableValue(k, i)) {
      fail("file " + importName(k) + " imported without its variable " + importVariableName(k, i));
    }
  }
  appendOracle(k, given, oracle);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int units = std::atoi(argv[1]);
  bool checkOnly = false;
  bool imports = false;
  for (int i = 2; i < argc; ++i) {
    checkOnly = checkOnly || std::string(argv[i]) == "check";
    imports = imports || std::string(argv[i]) == "import";
  }
  Oracle oracle = readOracle();
  Stored first;
  {
    auto configuration = startConfiguration();
    first = readAndCheck(*configuration, oracle, imports);
    if (imports) {
      // The file the killed run placed goes in now, once.
      const int placed = placedImportFiles();
      runAutoImport(*configuration, placed);
      first = readAndCheck(*configuration, oracle, imports);
      if (oracle.last != placed) {
        fail(std::to_string(placed) + " files placed, " + std::to_string(oracle.last) + " imported");
      }
    }
  }
  auto configuration = startConfiguration();
  if (!(readAndCheck(*configuration, oracle, imports) == first)) fail("a clean restart changed the configuration");
  if (imports) {
    runAutoImport(*configuration, oracle.last);
    if (!(readAndCheck(*configuration, oracle, imports) == first)) {
      fail("a second automatic import changed the configuration");
    }
  }
  if (checkOnly) return 0;
  for (int k = oracle.last + 1; k <= units; ++k) {
    if (imports) {
      runImportRound(*configuration, oracle, k);
    } else {
      runUnit(*configuration, oracle, k);
    }
  }
  return 0;
}
