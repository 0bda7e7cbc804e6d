// Start-up of the configuration on stored configurations of the sizes registered at the
// bottom: one system group, managed systems below it and resources below each system,
// every item with an attribute text of a length drawn at random (the fixture below says
// how). The records of one size are stored once in a scratch data directory,
// outside any timing, and kept for all runs of that size; then
//   Configuration_Load: the whole constructor (database, recovery, globals, product
//   check, loading every item into memory); the destructor runs outside the timing;
//   Raw_Load: an open of the same data file through the keyed-file service, one plain
//   cursor over all of it, and the close.
// Nothing holds the data file between runs, so that each side maps it afresh on every
// run, as a start-up of the process does; the file's first-open check has run once
// for both before any timing.
// Both run in the same process on the same file; the ratios are printed last. The load
// runs with the database's internal trace off, as its cost when off is what counts;
// Configuration_LoadTraceOn is the same load with the trace on, a row of its own. The load
// also reports the heap the loaded configuration holds, per item (heap_per_item) and
// against the bytes of the stored attribute texts (heap_per_text), as counters; the
// first load of a size prints them with the bytes of the data file's records, and then
// what the heap holds once every item's attributes have been read (a loaded item keeps
// its stored text unread until its first use).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "bench/keyed_browse.h"
#include "bench/ratio_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "database/data_base.h"
#include "foundation/message_log.h"
#include "host/keyed_file.h"
#include "host/settings.h"
#include "manager/configuration.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/deferred_update.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/spec_item.h"
#include "tests/support/test_environment.h"

namespace {

constexpr int kResourcesPerSystem = 499;
constexpr int kRecordLength = 296;

CMConfigHandle groupHandle() { return CMConfigHandle::createPermanentHandle(CMObjectType(1), 1); }
CMConfigHandle systemHandle(int s) {
  return CMConfigHandle::createPermanentHandle(CMObjectType(2), static_cast<unsigned long>(s + 1));
}
CMConfigHandle resourceHandle(int s, int r) {
  return CMConfigHandle::createPermanentHandle(CMObjectType(4),
                                               static_cast<unsigned long>(1 + s * kResourcesPerSystem + r));
}

CMConfiguration::Options loadedItems() {
  CMConfiguration::Options options;
  options.itemMaker = [](const CMConfiguration::ItemSpec& spec) { return new zebtest::SpecItem(spec); };
  return options;
}

// The attribute text of an item: its name, then string attributes until the text has
// reached `length` characters.
std::string attributeText(const std::string& name, std::size_t length, std::mt19937& random) {
  std::string text = "<8;0;1;" + name + ";>";
  for (int key = 200; text.size() < length; ++key) {
    const std::size_t room = length - text.size();
    std::string value(std::min<std::size_t>(room, 40 + random() % 120), 'a');
    for (char& c : value) c = static_cast<char>('a' + random() % 26);
    text += '<';
    text += std::to_string(key);
    text += ";0;1;";
    text += value;
    text += ";>";
  }
  return text;
}

struct Stored {
  zebtest::RealConfiguration real;
  zebtest::ScopedSetting noSync{"ZEB_DB_SYNC", "NO"};
  int size;
  int systems;
  int items;
  std::size_t textBytes = 0;
  std::size_t heldAfterLoad = 0;  // measured by the first load

  // About `size` items: the group, size / 500 systems and their resources.
  explicit Stored(int requested)
      : size(requested),
        systems(requested / (kResourcesPerSystem + 1)),
        items(1 + systems + systems * kResourcesPerSystem) {
    {
      zebtest::TestEnvironment environment;
      CM_Log log;
      CMDataBase database("RZEBAPL", &log);
      std::mt19937 random(29);
      std::uniform_int_distribution<std::size_t> length(300, 2000);
      auto record = [&](const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& name) {
        const std::string text = attributeText(name, length(random), random);
        textBytes += text.size();
        return CMDeferredUpdate(CMDeferredUpdate::kInsert,
                                CMReturnedDataRecord(CMDataBaseKey(parent, handle),
                                                     CMRecordData(handle.getType(), CMConfigHandle(),
                                                                  CMResourceType(), text.c_str(), 0, "")));
      };
      std::vector<CMDeferredUpdate> writes;
      writes.push_back(record(CMConfigHandle(), groupHandle(), "GROUP"));
      for (int s = 0; s < systems; ++s) {
        writes.push_back(record(groupHandle(), systemHandle(s), "SYS" + std::to_string(s)));
        for (int r = 0; r < kResourcesPerSystem; ++r) {
          writes.push_back(record(systemHandle(s), resourceHandle(s, r), "RES" + std::to_string(r)));
        }
        database.applyWrites(writes, {});
        writes.clear();
      }
      database.waitForQueuedWrites();
      database.quiesce();
    }
    // The first start stores the installed application and the prototype roots, so that
    // every timed start reads the same records and writes nothing.
    check(real.start(loadedItems()));
    real.stop();
  }
  ~Stored() {
    real.stop();
    std::filesystem::remove_all(real.directory());
  }
  Stored(const Stored&) = delete;
  Stored& operator=(const Stored&) = delete;

  static void check(const CMConfiguration& configuration) {
    if (configuration.isConfigOK() != 1) {
      std::fprintf(stderr, "start-up failed at step %d\n", static_cast<int>(configuration.getStartStep()));
      std::abort();
    }
  }

  // Opens the data file, browses all of it and closes it; answers the physical records
  // read, 0 when the file does not open.
  static int browse() {
    zebhost::KeyedFileService& service = zebhost::keyedFileService();
    zebhost::KeyedHandle file;
    int reason = 0;
    if (service.openFile("RZEBAPLD", 8, {20, kRecordLength, zebhost::KeyOrder::kDataKey}, false, &file, &reason) !=
        zebhost::kKeyedOk) {
      return 0;
    }
    const int records = zebbench::browseWholeDataFile(file);
    service.closeFile(file, &reason);
    return records;
  }
};

std::unique_ptr<Stored> made;

// The store of one size at a time (the benchmarks run size by size): each run of that
// size reads the same files, and the next size replaces them.
Stored& stored(int size) {
  if (made == nullptr || made->size != size) {
    made.reset();
    made = std::make_unique<Stored>(size);
  }
  return *made;
}

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The process's resident memory of one kind from /proc/self/status ("RssAnon:" is what
// the heap and stacks keep in memory, "RssFile:" the mapped files' pages, the data file
// among them), in bytes; free heap pages are handed back first, so that only what is
// held counts.
std::size_t resident(const char* kind) {
  malloc_trim(0);
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kilobytes = 0;
  const std::size_t length = std::strlen(kind);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, kind, length) == 0) kilobytes = std::strtoull(line + length, nullptr, 10);
  }
  std::fclose(status);
  return kilobytes * 1024;
}

// Counts what the configuration holds by walking the loaded tree.
int countItems(CMConfigItem* item) {
  int count = 1;
  for (CMConfigItem* child : item->childItems()) count += countItems(child);
  return count;
}

// Reads every item's attributes once, as a pass over the whole configuration would.
void readEveryItem(CMConfigItem* item) {
  benchmark::DoNotOptimize(item->getAttributeSet().entries());
  for (CMConfigItem* child : item->childItems()) readEveryItem(child);
}

void load(benchmark::State& state, bool traceOn) {
  const zebtest::ScopedSetting trace("ZEB_DATABASE_TRACE", traceOn ? "YES" : "NO");
  Stored& s = stored(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const bool measure = s.heldAfterLoad == 0;
    const std::size_t residentBefore = measure ? resident("RssAnon:") : 0;
    const std::size_t before = heapInUse();
    CMConfiguration& configuration = s.real.start(loadedItems());
    state.PauseTiming();
    Stored::check(configuration);
    if ((configuration.isDataBaseTraceActive() != 0) != traceOn) state.SkipWithError("database trace not as asked");
    if (measure) {
      s.heldAfterLoad = heapInUse() - before;
      CMConfigItem* group = configuration.directory().find(groupHandle(), {.load = false, .verify = false});
      const int items = group != nullptr ? countItems(group) : 0;
      if (items != s.items) state.SkipWithError("items missing after load");
      const std::size_t fileBytes = static_cast<std::size_t>(s.browse()) * kRecordLength;
      std::printf("memory: %d items loaded; heap held after load %.1f MB (%.0f bytes per item); stored attribute "
                  "texts %.1f MB (held / texts = %.2f); data file records %.1f MB (held / records = %.2f)\n",
                  items, s.heldAfterLoad / 1e6, static_cast<double>(s.heldAfterLoad) / items, s.textBytes / 1e6,
                  static_cast<double>(s.heldAfterLoad) / s.textBytes, fileBytes / 1e6,
                  static_cast<double>(s.heldAfterLoad) / fileBytes);
      // A loaded item keeps its stored text unread until its first use: what the heap
      // holds once every item has been read.
      if (group != nullptr) readEveryItem(group);
      const std::size_t heldAfterRead = heapInUse() - before;
      std::printf("memory: after every item's attributes were read once: %.1f MB (%.0f bytes per item; held / "
                  "texts = %.2f)\n",
                  heldAfterRead / 1e6, static_cast<double>(heldAfterRead) / items,
                  static_cast<double>(heldAfterRead) / s.textBytes);
      // What the process keeps resident for the loaded configuration: its anonymous
      // memory grown since before the start. The data file's mapped pages (RssFile) are
      // the store's own page cache, shared and given back under pressure; printed beside.
      const std::size_t residentAfterRead = resident("RssAnon:") - residentBefore;
      std::printf("memory: resident after every item was read: %.1f MB anonymous (%.0f bytes per item), %.1f MB "
                  "of mapped files\n",
                  residentAfterRead / 1e6, static_cast<double>(residentAfterRead) / items,
                  resident("RssFile:") / 1e6);
      std::printf("figure resident_after_read_per_stored_text/%d = %.2f\n", s.size,
                  static_cast<double>(residentAfterRead) / s.textBytes);
    }
    s.real.stop();
    state.ResumeTiming();
  }
  state.counters["heap_per_item"] = static_cast<double>(s.heldAfterLoad) / s.items;
  state.counters["heap_per_text"] = static_cast<double>(s.heldAfterLoad) / s.textBytes;
}

void Configuration_Load(benchmark::State& state) { load(state, false); }
void Configuration_LoadTraceOn(benchmark::State& state) { load(state, true); }

void Raw_Load(benchmark::State& state) {
  stored(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (Stored::browse() == 0) state.SkipWithError("no records");
  }
}

// Start-up runs threads of its own: both sides are measured in real time, several
// passes each, so that one pass that meets other load does not decide. Registered size
// by size, so that each size's store is built once.
const int registered = [] {
  for (int size : {10000, 100000, 1000000}) {
    benchmark::RegisterBenchmark("Configuration_Load", Configuration_Load)
        ->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
    benchmark::RegisterBenchmark("Raw_Load", Raw_Load)
        ->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
    benchmark::RegisterBenchmark("Configuration_LoadTraceOn", Configuration_LoadTraceOn)
        ->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
  }
  return 0;
}();

}  // namespace

int main(int argc, char** argv) {
  const int result = RatioReporter::runAll(argc, argv, "Configuration_", "Raw_");
  made.reset();
  return result;
}
