// A front end that hands the host its table through an entry directory, for the host's
// tests of the directory and of `run` through the start entry. Its table is the SQL
// front's test table "COUNTER"; the directory also names a locator of a table the
// catalogue lacks. The host value ZEB_TEST_DIRECTORY picks a broken directory (the cases
// below); without it the directory is whole. The start entry stands in for the
// configuration: it registers its node with the hub, waits for the stop entry and leaves
// the ordinary stop's code in the termination anchor; ZEB_TEST_START=selfstop stops at
// once with another code, ZEB_TEST_START=refuse answers 64. Each entry says on standard
// output that it was called.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "host/anchor.h"
#include "host/node_table.h"
#include "host/sqlfront/entry_directory.h"
#include "host/sqlfront/front_end.h"
#include "tests/support/fake_probe_table.h"

namespace {

namespace directory = zebhost::sqlfront::directory;
namespace probe = zebhost::sqlfront::probe;

probe::HostServices* host = nullptr;
zebtest::FakeProbeTable* table = nullptr;

std::string hostValue(const char* name) {
  const char* value = nullptr;
  return host->valueLookup(name, &value) == 0 ? value : "";
}

void say(const std::string& line) {
  std::printf("test front end: %s\n", line.c_str());
  std::fflush(stdout);
}

std::uint32_t version(const char** level, const char** date, const char** time) {
  *level = "TEST";
  *date = __DATE__;
  *time = __TIME__;
  return 0;
}

std::uintptr_t word(probe::Entry entry) {
  return reinterpret_cast<std::uintptr_t>(entry);
}

// The stop entry's word to the start entry.
std::mutex stopMutex;
std::condition_variable stopAsked;
bool stopping = false;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint32_t ZEBCVTII(directory::TextParameter* parameter) {
  const std::string_view text(parameter->text, parameter->length);
  if (!text.empty() && std::string_view("STOP").starts_with(text)) {
    say("stop entry called with " + std::string(text));
    std::lock_guard<std::mutex> lock(stopMutex);
    stopping = true;
    stopAsked.notify_all();
    return 0;
  }
  say(std::string("start entry called on ") +
      (gettid() == getpid() ? "the main thread" : "a thread of its own"));
  const std::string start = hostValue("ZEB_TEST_START");
  if (start == "refuse") return 64;
  zebhost::NodeRegistration node;
  node.node = "DIRECTORY::CONFIG";
  node.realNode = "DIRECTORY";
  node.status = "Y";
  zebhost::processNodeTable().insertNode(node);
  std::uint32_t code = 0x420000 + 6710;  // the ordinary stop
  if (start == "selfstop") {
    code = 0x420000 + 6711;  // a database failure
  } else {
    std::unique_lock<std::mutex> lock(stopMutex);
    stopAsked.wait(lock, [] { return stopping; });
  }
  void* anchor = nullptr;
  zebhost::locateCreateAnchor(zebhost::kTerminationAnchor, zebhost::kTerminationAnchorSize,
                              &anchor);
  *zebhost::terminationWord(anchor) = code;
  say("start entry returns");
  return 0;
}

__attribute__((visibility("default"))) std::uint32_t ZEBCVTIC(directory::TextParameter*) {
  return 64;
}
__attribute__((visibility("default"))) std::uint32_t ZEBCDIAG(directory::DiagnoseParameter*) {
  return 0;
}
__attribute__((visibility("default"))) std::uint32_t ZEBCBKUP(directory::TextParameter*) {
  return 0;
}

__attribute__((visibility("default"))) int ZebFrontEndRegister(
    probe::HostServices* services, zebhost::sqlfront::FrontEndRegistration* registration) {
  // Lives as long as the process: the host calls its entries until it ends.
  if (table == nullptr) {
    host = services;
    table = new zebtest::FakeProbeTable(*services);
  }
  registration->catalog = table->catalog();
  // A front end with a directory leaves its locators to it; this case gives them twice.
  if (hostValue("ZEB_TEST_DIRECTORY") == "twice")
    registration->locators = {{"COUNTER", table->table().locator}};
  return 0;
}

__attribute__((visibility("default"))) int cnt1entd() {
  static directory::Descriptor counter;
  static directory::Descriptor emitter;
  static directory::Entry entries[7];
  static directory::ComponentBlock block;
  const std::string broken = hostValue("ZEB_TEST_DIRECTORY");
  if (broken == "refuse") return 12;
  if (broken == "none") return 0;

  const probe::LocatorEntries& locator = table->table().locator;
  counter = directory::Descriptor();
  counter.words[directory::kWordKind] = directory::kDescriptorKind;
  counter.words[directory::kWordLevel] = directory::kDescriptorLevel;
  counter.words[directory::kWordSetUp] = word(locator.setUpLocate);
  counter.words[directory::kWordProcess] = word(locator.processLocate);
  counter.words[directory::kWordTearDown] = word(locator.tearDownLocate);
  counter.words[directory::kWordTearDownAgain] = word(locator.tearDownLocate);
  counter.words[directory::kWordVersion] = reinterpret_cast<std::uintptr_t>(&version);
  emitter = directory::Descriptor();
  emitter.words[directory::kWordKind] = directory::kDescriptorKind;
  emitter.words[directory::kWordLevel] = directory::kDescriptorLevel;
  emitter.words[directory::kWordProcess] = word(zebtest::FakeProbeTable::emitter());
  emitter.words[directory::kWordVersion] = reinterpret_cast<std::uintptr_t>(&version);
  if (broken == "bad-descriptor") counter.words[directory::kWordKind] = 22;
  if (broken == "half-locator") counter.words[directory::kWordTearDown] = 0;
  if (broken == "bad-emitter") emitter.words[directory::kWordLevel] = 129;

  const std::pair<const char*, const void*> named[] = {
      {"ZEBCVT0L", &counter},  // a table the catalogue does not offer
      {broken == "no-locator" ? "ZEBCVTQL" : "COUNTER", &counter},
      {directory::kEmitterEntry, &emitter},
      {directory::kStartEntry, reinterpret_cast<const void*>(&ZEBCVTII)},
      {directory::kDiagnoseEntry, reinterpret_cast<const void*>(&ZEBCDIAG)},
      {directory::kBackupEntry, reinterpret_cast<const void*>(&ZEBCBKUP)},
      {directory::kCommandEntry, reinterpret_cast<const void*>(&ZEBCVTIC)},
  };
  for (std::size_t i = 0; i < std::size(named); ++i) {
    entries[i] = directory::Entry();
    std::snprintf(entries[i].name, sizeof entries[i].name, "%s", named[i].first);
    entries[i].target = named[i].second;
  }
  if (broken == "unnamed") entries[0].name[0] = '\0';
  block = directory::ComponentBlock();
  std::snprintf(block.name, sizeof block.name, "%s", "TESTDIR");
  block.entries = entries;
  block.entryCount = static_cast<std::uint32_t>(std::size(named));
  block.one = 1;
  return directory::wnlcnmnt(&block, 0);
}

}  // extern "C"
