// The front end's entries: the directory the registration entry hands the host, the start
// and stop entry over a real configuration run as the host runs it (the background loop
// on the start thread), the operator command, the diagnostics and the backup entry.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "database/data_base_backup.h"
#include "foundation/config_environment.h"
#include "frontend/anchor.h"
#include "frontend/entries.h"
#include "frontend/locator.h"
#include "frontend/request_wrapper.h"
#include "frontend/table_list.h"
#include "frontend/zebtables.h"
#include "host/node_table.h"
#include "host/sqlfront/front_end.h"
#include "manager/client_port.h"
#include "manager/configuration.h"
#include "tests/support/capture_trace.h"
#include "tests/support/front_end_host.h"
#include "tests/support/library_configuration.h"
#include "tests/support/scoped_setting.h"

namespace directory = zebhost::sqlfront::directory;
namespace probe = zebhost::sqlfront::probe;
using zebtest::FrontEndHost;
using zebtest::ScopedSetting;

namespace entries_test {

// Calls the start and stop entry with a counted text. An empty text is a start, and that call does
// not return until the background loop has ended, so tests that need a running configuration make
// it on another thread.
std::uint32_t startStop(const std::string& text) {
  directory::TextParameter parameter{text.data(), 0, static_cast<std::uint32_t>(text.size())};
  return ZEBCVTII(&parameter);
}

// Answers null both without an anchor and with an anchor that has no configuration. A test that
// must tell the two apart asks zeb_GetAncPtr() itself.
CMConfigurationRun* anchoredConfiguration() {
  const ZebAnchor* anchor = zeb_GetAncPtr();
  return anchor != nullptr ? anchor->configuration : nullptr;
}

// A table with only the common columns, to ask every directory locator once.
struct BareRow {
  ZebRowHeader header;
};
class BareTable : public ZebTable<BareRow> {
 public:
  BareTable(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, ZebTableBinding::common()) {}
};
// Its catalogue entry lists no columns of its own. That makes it usable with every locator,
// whatever table the locator normally serves.
const ZebTableClass kBareClass{"BARE", &zeb_MakeTable<BareTable>, &ZebTableBinding::common,
                               [] { return zebhost::sqlfront::CatalogTable{"BARE", {}}; }};
// A data directory of its own, on the keyed files.
class EntriesTest : public ::testing::Test {
 protected:
  // The scratch directory is made first because the data directory setting takes its path. The
  // settings are scoped, so a value set for one test does not reach the next.
  EntriesTest()
      : directory_(zebtest::makeScratchDir("frontend")),
        dataDir_("ZEB_DATA_DIR", directory_),
        noConnectionText_("VRFQJAPL", ""),
        noSource_("ZEB_GRV_NAME", "") {}
  // Drops the anchor a test may have left. The destructor body runs before the members go, so
  // host, trace sink and settings still exist at that moment.
  ~EntriesTest() override { zeb_DeleteAnc(); }

  std::string directory_;
  ScopedSetting dataDir_;
  ScopedSetting noConnectionText_;
  ScopedSetting noSource_;
  FrontEndHost host;
  zebtest::CapturingTraceSink trace;
};

// The configuration running on its start thread as the host runs it, with an
// application besides the framework's so the background loop stays up.
class RunningTest : public EntriesTest {
 protected:
  // Returns once the background loop registered the node, or the start ended early.
  void start() {
    // Has to precede the start: without an application the background loop stops at once, and
    // there would be no running configuration to test.
    ASSERT_TRUE(zebtest::installSampleApplication(directory_));
    // Told once, by whichever comes first; the start thread may tell long after.
    struct Signal {
      std::promise<void> ready;
      // Both the listener and the end of the start thread call tell(). Setting a promise twice
      // throws, so the flag lets the first call through and turns later ones into nothing.
      std::once_flag told;
      void tell() {
        std::call_once(told, [this] { ready.set_value(); });
      }
    };
    // Shared with the listener and the thread, because the thread tells again when the start
    // returns, long after this function and its locals are gone.
    const auto signal = std::make_shared<Signal>();
    std::future<void> running = signal->ready.get_future();
    // Set before the thread starts; otherwise the registration could happen unheard, and the wait
    // would last until the start ended.
    zebhost::processNodeTable().setRegistrationListener([signal](const zebhost::NodeRegistration&) { signal->tell(); });
    // The result is stored before the signal, and is read after join(), so the test thread sees
    // the finished value.
    startThread_ = std::thread([this, signal] {
      startResult_ = startStop("");
      signal->tell();
    });
    running.wait();
    zebhost::processNodeTable().setRegistrationListener(nullptr);
    // Tells the two ways of waking apart: a registration leaves a configuration, an early end does
    // not. The message is built just on failure, when the thread is ending by itself and join()
    // can return.
    ASSERT_NE(anchoredConfiguration(), nullptr) << "the start ended with " << join() << ": " << traceText();
  }
  std::string traceText() const {
    std::string all;
    for (const std::string& line : trace.texts()) all += line + "\n";
    return all;
  }
  // Waits for the start call to return and gives its result. It may be used once per start, since
  // joining a thread that is no longer joinable throws.
  std::uint32_t join() {
    startThread_.join();
    return startResult_;
  }
  // Stops a configuration that a failed assertion left running. Destroying a joinable std::thread
  // would end the whole process, and the thread must be finished before the base destructor
  // deletes the anchor it uses.
  ~RunningTest() override {
    if (startThread_.joinable()) {
      startStop("STOP");
      startThread_.join();
    }
  }

  ScopedSetting plugins_{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()};
  std::thread startThread_;
  // Starts as a value other than 0, so a result that was never stored cannot pass for a successful
  // start.
  std::uint32_t startResult_ = 0xFFFFFFFFu;
};

TEST(DirectoryTest, TheRegistrationEntryHandsTheHostThirtyFiveEntriesInOrder) {
  const directory::ComponentBlock* block = nullptr;
  {
    // The block is fetched while the scope is alive. The pointer is used after it, which holds
    // because it must be the block zeb_ComponentBlock() returns.
    directory::RegistrationScope scope;
    ASSERT_EQ(cnt1entd(), 0);
    block = scope.block();
  }
  ASSERT_EQ(block, &zeb_ComponentBlock());
  EXPECT_STREQ(block->name, "TABLERIN");
  ASSERT_EQ(block->entryCount, 35u);
  EXPECT_EQ(block->one, 1u);
  const char* const names[35] = {
      "ZEBCVTAL", "ZEBCVTBL", "ZEBCVTCL", "ZEBCVTDL", "ZEBCVTEL", "ZEBCVTFL", "ZEBCVTGL", "ZEBCVTHL", "ZEBCVTII",
      "ZEBCDIAG", "ZEBCBKUP", "ZEBCVTIC", "ZEBCVTJL", "ZEBCVTKL", "ZEBCVTLL", "ZEBCVTML", "ZEBCVTNL", "ZEBCVTOL",
      "ZEBCVTPE", "ZEBCVTQL", "ZEBCVTRL", "ZEBCVTSL", "ZEBCVTTL", "ZEBCVTUL", "ZEBCVTVL", "ZEBCVTWL", "ZEBCVTXL",
      "ZEBCVTYL", "ZEBCVTZL", "ZEBCVT0L", "ZEBCVT1L", "ZEBCVT2L", "ZEBCVT3L", "ZEBCVT4L", "ZEBCVT5L"};
  for (int i = 0; i < 35; ++i) {
    const directory::Entry& entry = block->entries[i];
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(entry.name, names[i]);
    ASSERT_NE(entry.target, nullptr);
    // The name field is NUL-padded to its end.
    for (std::size_t c = std::strlen(names[i]); c < directory::kEntryNameLength; ++c) EXPECT_EQ(entry.name[c], '\0');
    const std::string name = names[i];
    // These four names are functions the host calls directly, so their target is code and must not
    // be read as a descriptor.
    if (name == "ZEBCVTII" || name == "ZEBCDIAG" || name == "ZEBCBKUP" || name == "ZEBCVTIC") continue;
    const auto* d = static_cast<const directory::Descriptor*>(entry.target);
    EXPECT_EQ(d->words[directory::kWordKind], directory::kDescriptorKind);
    EXPECT_EQ(d->words[directory::kWordLevel], directory::kDescriptorLevel);
    const bool emitter = name == "ZEBCVTPE";
    // Goes through every word, not just the known ones: a word outside the list must be 0. The
    // emitter ZEBCVTPE has no set-up or tear-down, so for it those three words must be 0 as well.
    for (std::size_t w = 0; w < directory::kDescriptorWords; ++w) {
      const bool used = w == directory::kWordKind || w == directory::kWordLevel || w == directory::kWordProcess ||
                        w == directory::kWordVersion ||
                        (!emitter && (w == directory::kWordSetUp || w == directory::kWordTearDown ||
                                      w == directory::kWordTearDownAgain));
      EXPECT_EQ(d->words[w] != 0, used) << "word " << w;
    }
    if (!emitter) {
      // Both tear-down words have to name the same function.
      EXPECT_EQ(d->words[directory::kWordTearDown], d->words[directory::kWordTearDownAgain]);
    }
    const char* level = nullptr;
    const char* date = nullptr;
    const char* time = nullptr;
    reinterpret_cast<directory::VersionEntry>(d->words[directory::kWordVersion])(&level, &date, &time);
    EXPECT_STREQ(level, "V130");
  }
  // Index 8 is the ninth name, ZEBCVTII, and index 18 below is ZEBCVTPE. The null test in front of
  // the second cast keeps a missing target from being dereferenced.
  EXPECT_EQ(block->entries[8].target, reinterpret_cast<const void*>(&ZEBCVTII));
  EXPECT_EQ(block->entries[18].target != nullptr &&
                static_cast<const directory::Descriptor*>(block->entries[18].target)->words[directory::kWordProcess] ==
                    reinterpret_cast<std::uintptr_t>(&ProcessEmit),
            true);
}

TEST(DirectoryTest, TheRegistrationKeepsTheHostAndCataloguesOnlyTablesWithAClass) {
  FrontEndHost host;
  zebhost::sqlfront::FrontEndRegistration registration;
  ASSERT_EQ(ZebFrontEndRegister(&host, &registration), 0);
  EXPECT_EQ(zeb_HostServices(), &host);
  // Equal sizes together with the lookup of each class below show that the catalogue has no entry
  // beyond the classes.
  EXPECT_EQ(registration.catalog.size(), zeb_TableClasses().size());
  for (const ZebTableClass& table : zeb_TableClasses()) {
    EXPECT_NE(registration.catalog.table(table.directoryName), nullptr) << table.directoryName;
  }
  EXPECT_TRUE(registration.locators.empty());
}

TEST_F(EntriesTest, AStopWithoutAConfigurationBuildsNone) {
  // Each leading part of STOP counts as a stop. The trace is cleared per round, so the two
  // messages must come from this call.
  for (const char* text : {"S", "ST", "STO", "STOP"}) {
    SCOPED_TRACE(text);
    trace.clear();
    EXPECT_EQ(startStop(text), 0u);
    EXPECT_EQ(anchoredConfiguration(), nullptr);
    EXPECT_EQ(CMConfiguration::getConfiguration(), nullptr);
    EXPECT_TRUE(trace.contains("Configuration Probe Layer Terminating"));
    EXPECT_TRUE(trace.contains("ZEBT003E"));
  }
}

// "ZEBTEST" has seven characters and is used as it is. "ZEBTESTS" has eight and is replaced by
// RZEBAPL, not cut to seven, and an empty value gets the same default.
TEST_F(EntriesTest, TheDatabasePrefixIsTheHostValueUpToSevenCharacters) {
  struct Case {
    const char* value;
    const char* prefix;
  } const cases[] = {{"ZEBTEST", "ZEBTEST"}, {"ZEBTESTS", "RZEBAPL"}, {"", "RZEBAPL"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A new directory for each case, because files left by the case before could otherwise satisfy
    // the search for the prefix.
    const std::string dir = zebtest::makeScratchDir("prefix");
    ScopedSetting data("ZEB_DATA_DIR", dir);
    host.values["ZEB_DBPREFX"] = c.value;
    // Without an application the background loop stops at once, so the start returns.
    EXPECT_EQ(startStop(""), 0u);
    EXPECT_EQ(anchoredConfiguration(), nullptr);
    bool named = false;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      // rfind with position 0 matches at the start of the name and nowhere else, so this asks
      // whether any file begins with the prefix.
      named = named || file.path().filename().string().rfind(c.prefix, 0) == 0;
    }
    EXPECT_TRUE(named);
    // The reason for the end is still readable although the configuration is gone, as the lines
    // above have just checked.
    EXPECT_EQ(CMConfiguration::getTerminationReturnCode(), CMReturnCode(CMReturnCode::kQuiesceNoApplication));
  }
}

TEST_F(EntriesTest, AFailedStartQuiescesAndDeletesWhatItBuilt) {
  // A data directory that is a file cannot hold the store.
  const std::string file = directory_ + "/not-a-directory";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ScopedSetting data("ZEB_DATA_DIR", file);
  // The start fails after it has begun to build, so the checks below look at each global
  // separately: the anchor's configuration, the current configuration and the environment.
  EXPECT_EQ(startStop(""), kZebEntryFailed);
  EXPECT_TRUE(trace.contains("ZEBT005E"));
  EXPECT_EQ(anchoredConfiguration(), nullptr);
  EXPECT_EQ(CMConfiguration::getConfiguration(), nullptr);
  EXPECT_EQ(CMConfigEnvironment::getConfigEnvironment(), nullptr);
  // Exactly one such message, so the clean-up of the failed start is neither skipped nor run
  // twice.
  EXPECT_EQ(trace.count("ZEBCM034I"), 1);
}

TEST_F(EntriesTest, AStartWithoutServerInformationBuildsNothing) {
  // Removes the server information the fake host would give. Unlike a failed store, this is traced
  // as ZEBT006E.
  host.server.reset();
  EXPECT_EQ(startStop(""), kZebEntryFailed);
  EXPECT_TRUE(trace.contains("ZEBT006E"));
  EXPECT_EQ(anchoredConfiguration(), nullptr);
  EXPECT_EQ(CMConfiguration::getConfiguration(), nullptr);
}

TEST_F(RunningTest, AStartRunsUntilAStopAndEveryTableThenAnswersTheStopStatus) {
  // Four complete runs in one process and one data directory. Each must leave nothing that
  // disturbs the next start, and join() has to finish the thread before start() assigns a new one
  // to the same member.
  for (const char* stop : {"S", "ST", "STO", "STOP"}) {
    SCOPED_TRACE(stop);
    // An ASSERT inside start() leaves just that function, so the wrapper is needed to end the test
    // here as well.
    ASSERT_NO_FATAL_FAILURE(start());
    CMConfigurationRun* running = anchoredConfiguration();
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(&running->ports(), CMConfigurationPorts::current());
    EXPECT_EQ(CMConfigEnvironment::getConfigEnvironment(), CMConfiguration::getConfiguration());
    // A second start, and texts that are no stop, change nothing.
    for (const char* other : {"", "STOPS", "s", "X"}) {
      // The empty text is a start, which must return at once instead of running a second loop.
      // "STOPS" is too long and "s" is in the wrong case, so neither begins to quiesce the
      // configuration.
      EXPECT_EQ(startStop(other), 0u) << other;
      EXPECT_EQ(anchoredConfiguration(), running);
      EXPECT_EQ(running->ports().runtime().isQuiescing(), 0);
    }
    EXPECT_EQ(startStop(stop), 0u);
    // The stop call and the start call have separate results. The globals below are checked after
    // the join, when the start thread has finished its own clean-up.
    EXPECT_EQ(join(), 0u);
    EXPECT_EQ(zeb_GetAncPtr(), nullptr);
    EXPECT_EQ(CMConfiguration::getConfiguration(), nullptr);
    EXPECT_EQ(CMConfigEnvironment::getConfigEnvironment(), nullptr);
    EXPECT_EQ(CMConfiguration::getTerminationReturnCode(), CMReturnCode(CMReturnCode::kQuiesceStop));
  }
  // No configuration exists by now, so the session handle in the query is made up. Each locator
  // must still answer one row, holding the stop status, and then the end of data.
  for (const ZebLocatorDescription& locator : zeb_Locators()) {
    SCOPED_TRACE(locator.directoryName);
    FrontEndHost::Query query;
    query.connectionId = 3;
    query.action(3, "0123456789ABCDEF").column(3, probe::kIntegerType);
    const FrontEndHost::Result result = host.run(zebtest::TestLocator::use(locator, kBareClass), query);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(FrontEndHost::integerOf(result.rows[0][0])), cmrc::wide(cmrc::kQuiesceStop));
    EXPECT_EQ(result.last(), probe::kEndOfData);
  }
}

TEST_F(RunningTest, ARequestLeavesItsProbeTraceEntryInTheConfigurationsTrace) {
  ASSERT_NO_FATAL_FAILURE(start());
  CMComponentTrace* probes = anchoredConfiguration()->probeLayerTrace();
  ASSERT_NE(probes, nullptr);
  // Counted first, because the start may already have left entries; the request has to add exactly
  // one.
  const int before = probes->entries();
  FrontEndHost::Query query;
  query.table = "ZEBCVTAL";
  query.action(3, "0123456789ABCDEF").column(3, probe::kIntegerType);
  ASSERT_EQ(host.run(zebtest::TestLocator::use(zeb_Locators()[0], kBareClass), query).rows.size(), 1u);
  ASSERT_EQ(probes->entries(), before + 1);
  const CMComponentTraceEntry* entry = probes->snapshot().back();
  ASSERT_GE(entry->argumentCount(), 3);
  EXPECT_EQ(entry->argument(0).getTitle(), "Index(PRB_ACT)");
  EXPECT_EQ(entry->argument(1).getTitle(), "Index(USER_HNDL)");
  // The length 17 takes in the terminating NUL after the sixteen digits. Without it the comparison
  // would fail, since std::string compares the lengths too.
  EXPECT_EQ(entry->argument(1).getValue(), std::string("0123456789ABCDEF", 17));
  EXPECT_EQ(entry->argument(2).getTitle(), "Emit(COLUMN)");
}

TEST_F(RunningTest, TheBackupEntrySaysWhetherTheBackupWasWritten) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string good = "entries.bak";
  // Points into `good` without copying it, and is used again after the stop, so the string has to
  // live to the end of the test.
  directory::TextParameter written{good.data(), 0, static_cast<std::uint32_t>(good.size())};
  EXPECT_EQ(ZEBCBKUP(&written), 0u);
  EXPECT_TRUE(std::filesystem::exists(CMDataBaseBackup::directory() / good));
  // The name climbs out of the backup directory. The entry must answer with something other than 0
  // instead of writing there.
  const std::string outside = "../outside.bak";
  directory::TextParameter refused{outside.data(), 0, static_cast<std::uint32_t>(outside.size())};
  EXPECT_NE(ZEBCBKUP(&refused), 0u);
  EXPECT_EQ(startStop("STOP"), 0u);
  EXPECT_EQ(join(), 0u);
  // The request that succeeded before now fails, because the configuration it needs has been
  // stopped.
  EXPECT_EQ(ZEBCBKUP(&written), kZebEntryFailed);
}

TEST_F(EntriesTest, TheOperatorCommandIsOnlyResetWithAnAnchor) {
  const std::string reset = "RESET";
  directory::TextParameter parameter{reset.data(), 0, 5};
  // The same parameter is sent before and after an anchor exists, so the anchor is the one thing
  // that changes the answer from failed to 0.
  EXPECT_EQ(ZEBCVTIC(&parameter), kZebEntryFailed);
  zebtest::AnchoredConfiguration configuration;
  EXPECT_EQ(ZEBCVTIC(&parameter), 0u);
  // The command must match in case and in length: lower case, one character more, one character
  // less and nothing at all are each refused.
  for (const char* text : {"reset", "RESETS", "RESE", ""}) {
    SCOPED_TRACE(text);
    directory::TextParameter other{text, 0, static_cast<std::uint32_t>(std::strlen(text))};
    EXPECT_EQ(ZEBCVTIC(&other), kZebEntryFailed);
  }
}

TEST_F(EntriesTest, TheDiagnosticsEntryDumpsTheTraceTableNamedOrEverything) {
  zebtest::AnchoredConfiguration configuration;
  struct Case {
    const char* text;
    bool full;
    // Names are matched whole and in upper case. "SQL" dumps its own table, whereas "sql" and
    // "PROBESX" name none and so fall back to the full dump, as the empty text does.
    bool sqlPath;
  } const cases[] = {{"PROBES", false, false}, {"DB", false, false}, {"SQL", false, true},
                     {"sql", true, false},     {"PROBESX", true, false}, {"", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this, a full dump from an earlier case would still be in the sink and spoil the test
    // for its absence.
    trace.clear();
    directory::DiagnoseParameter parameter{c.text};
    EXPECT_EQ(ZEBCDIAG(&parameter), 0u);
    EXPECT_EQ(trace.contains("Start of diagnostic configuration dump"), c.full);
    if (c.sqlPath) {
      EXPECT_TRUE(trace.contains("test SQL path"));
    }
  }
}

}  // namespace entries_test
