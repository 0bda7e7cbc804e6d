// Entry and exit tracing of the foundation's traced functions: what reaches the calling
// thread's internal trace for each trace level, and the host trace events of a unit
// whose flow class is on.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/event.h"
#include "foundation/message_log.h"
#include "foundation/recoverable_thread.h"
#include "foundation/serialized_counter.h"
#include "foundation/substitution_text.h"
#include "foundation/text_utils.h"
#include "foundation/time.h"
#include "foundation/tokenizer.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_environment.h"

namespace tracing_test {

// Gives lines such as "ZEBCLOG Entry LogError"; any type other than an exit reads as an entry.
std::string describe(const CMInternalTraceEntry& e) {
  return std::string(e.getFileName()) + (e.getType() == kZEBTraceExit ? " Exit " : " Entry ") + e.getFunctionName();
}

// Runs `call` on a new host thread that has a frame open (so it has a thread object)
// and answers what the call added to that thread's internal trace; `hasTable` tells
// whether the thread had a trace table at all.
std::vector<std::string> recordedBy(const std::function<void()>& call, bool* hasTable = nullptr) {
  // Filled by the worker and read only after the join, so it needs no lock.
  std::vector<std::string> recorded;
  std::thread worker([&] {
    CMRecoveryFrame frame("ZEBTEST", "keep");
    const CMInternalTraceTable* table = CMConfigEnvironment::getActiveThread()->getTraceTable();
    if (hasTable != nullptr) *hasTable = table != nullptr;
    // Entries already in the table when the call starts are skipped, so only what the call added
    // is compared.
    std::size_t before = table ? table->entries().size() : 0;
    call();
    // The call has run by now; without a table the caller gets an empty list.
    if (table == nullptr) return;
    std::vector<CMInternalTraceEntry> all = table->entries();
    for (std::size_t i = before; i < all.size(); ++i) recorded.push_back(describe(all[i]));
    EXPECT_EQ(table->stackDepth(), 0) << "every entry has its exit";
  });
  worker.join();
  return recorded;
}

// The two lines stand next to each other, so a match also proves that nothing else was recorded
// between entry and exit.
std::vector<std::string> pair(const char* unit, const char* function) {
  return {std::string(unit) + " Entry " + function, std::string(unit) + " Exit " + function};
}

// Puts the inner lines between the entry and the exit: f around a pair for g gives Entry f, Entry
// g, Exit g, Exit f.
std::vector<std::string> nested(const char* unit, const char* function, std::vector<std::string> inner) {
  std::vector<std::string> all{std::string(unit) + " Entry " + function};
  all.insert(all.end(), inner.begin(), inner.end());
  all.push_back(std::string(unit) + " Exit " + function);
  return all;
}

// Six times a pair makes twelve lines.
std::vector<std::string> repeated(const std::vector<std::string>& part, int times) {
  std::vector<std::string> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr int kAllLevels = kTraceLevelPublic | kTraceLevelPrivate | kTraceLevelMinor;

void logError() { CMConfigEnvironment::getConfigEnvironment()->getLog().LogError(37, "Type", "Unit", "Function"); }

void snapHex() {
  const unsigned char bytes[4] = {1, 2, 3, 4};
  SnapHex(bytes, 4, "Bytes", nullptr, nullptr, 0);
}

// The step without delimiters runs the step with delimiters inside it, and both carry the same
// name. One call therefore records a pair within a pair.
void tokenStep() {
  ZEB_Tokenizer tokens(std::string("one two"));
  EXPECT_EQ(tokens().value_or(""), "one");
}

void timeFromAttribute() {
  // Five numbers: six steps of the tokenizer, the last one finding the end.
  EXPECT_NE(CMTime::fromAttrValue("2001,1,0,0,0").seconds(), 0);
}

void timeStamp() {
  char buffer[32] = {};
  // The result is 16 characters long; the zeroed buffer of 32 bytes leaves a terminator behind
  // them.
  CMTime(CMTime::kUnixOffset + 86400).getVTTime(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer).size(), 16u);
}

// The post must come first: the same thread waits, so with the order reversed nobody would be left
// to post.
void eventPost() {
  CMEvent event;
  event.post();
  event.wait();
}

void counterIncrement() {
  CMSerializedCounter counter(5);
  // The postfix increment answers the old value, 5; the next read shows 6.
  EXPECT_EQ(static_cast<long>(counter++), 5);
  EXPECT_EQ(static_cast<long>(counter), 6);
}

// Two texts are constructed, which is why the private level records SaveSubTextArgs twice, while
// the public level sees just the one append.
void substitutionAppend() {
  CMSubstitutionText a(1, "x");
  CMSubstitutionText b(1, "y");
  a.append(b);
  EXPECT_STREQ(a, "x;y");
}

TEST(TracingTest, LevelsSelectTheRecordedEntriesAndExits) {
  // One step with explicit delimiters records one pair. The conversion of a time takes six such
  // steps, so its minor level shows this pair six times in a row.
  const auto tokenizerStep = pair("ZEBCCTKN", "ZEB_Tokenizer::operator()");
  struct Case {
    const char* name;
    int flags;
    void (*call)();
    std::vector<std::string> expected;
  };
  // The three log error rows show how levels filter a call chain. LogError and SendMessage2 are
  // public and SendMessageA, which sits between them, is private. The public level thus shows the
  // outer and inner function without the middle one, the private level only the middle one, and
  // all levels together the full nesting of three.
  const std::vector<Case> cases = {
      {"log error, public", kTraceLevelPublic, logError,
       nested("ZEBCLOG", "LogError", pair("ZEBCLOG", "SendMessage2"))},
      {"log error, private", kTraceLevelPrivate, logError, pair("ZEBCLOG", "SendMessageA")},
      {"log error, all", kAllLevels, logError,
       nested("ZEBCLOG", "LogError", nested("ZEBCLOG", "SendMessageA", pair("ZEBCLOG", "SendMessage2")))},
      {"log error, restricted only", 0x400, logError, {}},
      {"hex dump", kTraceLevelPublic, snapHex, pair("ZEBCCMUT", "SnapHex")},
      {"hex dump, minor only", kTraceLevelMinor, snapHex, {}},
      {"tokenizer step", kTraceLevelMinor, tokenStep, nested("ZEBCCTKN", "ZEB_Tokenizer::operator()", tokenizerStep)},
      {"tokenizer step, public only", kTraceLevelPublic, tokenStep, {}},
      {"time from attribute, public", kTraceLevelPublic, timeFromAttribute,
       nested("ZEBCCMTI", "fromAttrValue", pair("ZEBCCMTI", "convertFromCharAttr"))},
      {"time from attribute, minor", kTraceLevelMinor, timeFromAttribute, repeated(tokenizerStep, 6)},
      {"time from attribute, all", kAllLevels, timeFromAttribute,
       nested("ZEBCCMTI", "fromAttrValue", nested("ZEBCCMTI", "convertFromCharAttr", repeated(tokenizerStep, 6)))},
      {"host timestamp", kTraceLevelPublic, timeStamp, pair("ZEBCCMTI", "getVTTime")},
      {"event post and wait", kTraceLevelMinor, eventPost,
       [] {
         // Constructor, post and wait follow one another instead of nesting, so their pairs are
         // simply joined.
         auto all = pair("ZEBCCMEV", "CMEvent constructor");
         for (const char* f : {"CMEvent::post", "CMEvent::wait"}) {
           auto p = pair("ZEBCCMEV", f);
           all.insert(all.end(), p.begin(), p.end());
         }
         return all;
       }()},
      {"counter increment", kTraceLevelMinor, counterIncrement,
       // The plain constructors and the reader are not traced.
       pair("ZEBCCMSC", "CMSerializedCounter::operator++")},
      {"substitution append, public", kTraceLevelPublic, substitutionAppend,
       pair("ZEBCCMTE", "CMSubstitutionText::append")},
      {"substitution text, private", kTraceLevelPrivate, substitutionAppend,
       repeated(pair("ZEBCCMTE", "CMSubstitutionText::SaveSubTextArgs"), 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an environment with its own flags, which outlives the worker thread because
    // recordedBy joins it before returning.
    zebtest::TestEnvironment env(c.flags);
    EXPECT_EQ(recordedBy(c.call), c.expected);
  }
}

TEST(TracingTest, NothingIsRecordedWithTraceFlagsZero) {
  zebtest::TestEnvironment env(0);
  for (void (*call)() : {logError, snapHex, tokenStep, timeFromAttribute, timeStamp, eventPost, counterIncrement}) {
    // Starts as true so that the check below fails unless recordedBy really found no table.
    bool hasTable = true;
    EXPECT_TRUE(recordedBy(call, &hasTable).empty());
    EXPECT_FALSE(hasTable);
  }
}

TEST(TracingTest, FlowClassReportsEntryAndExitInTheHostTrace) {
  struct Case {
    const char* classes;
    void (*call)();
    const char* unit;
    const char* function;
    int expected;  // entry events of the function
  };
  // The class value 0x40 brings entry and exit events, and only for the unit it is set for. The
  // last two rows cover the opposite: another value, and the right value on a different unit.
  const Case cases[] = {
      {"ZEBCCMUT=0x40", snapHex, "ZEBCCMUT", "SnapHex", 1},
      {"ZEBCLOG=0x40", logError, "ZEBCLOG", "LogError", 1},
      {"ZEBCCMEV=0x40", eventPost, "ZEBCCMEV", "CMEvent::post", 1},
      // The step without delimiters is the step with the blanks.
      {"ZEBCCTKN=0x40", tokenStep, "ZEBCCTKN", "ZEB_Tokenizer::operator()", 2},
      {"*=0x80", snapHex, "ZEBCCMUT", "SnapHex", 0},
      {"ZEBCCMEV=0x40", snapHex, "ZEBCCMUT", "SnapHex", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classes);
    // Without internal tracing: the host events do not depend on the environment.
    zebtest::TestEnvironment env(0);
    zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", c.classes);
    zebtest::CapturingTraceSink trace;
    // Runs directly on the test's thread, not through recordedBy, since the internal trace plays
    // no part here.
    c.call();
    int entries = 0, exits = 0;
    for (const zebtest::TraceLine& line : trace.lines()) {
      if (line.unit != c.unit) continue;
      // The whole text must match, so events of other functions in the same unit are not counted.
      if (line.text == std::string("Entry ") + c.function) ++entries;
      if (line.text == std::string("Exit ") + c.function) ++exits;
    }
    EXPECT_EQ(entries, c.expected);
    EXPECT_EQ(exits, entries);
    if (c.expected == 0) {
      // The loop above looks at one unit only; this count is not narrowed to a unit, so an entry
      // event from elsewhere fails too.
      EXPECT_EQ(trace.count("Entry "), 0);
    }
  }
}

TEST(TracingTest, TheExitIsRecordedWhenAnExceptionLeaves) {
  zebtest::TestEnvironment env(kTraceLevelPrivate);
  auto recorded = recordedBy([] {
    // The exception has to be caught within the call: leaving the worker's function would end the
    // process. By the time the catch block runs, the handler has been unwound, which is when its
    // exit must have been recorded.
    try {
      ZEBRWErrorHandler();
      ADD_FAILURE() << "the handler throws inside a frame";
    } catch (const CMException& e) {
      EXPECT_EQ(e.code(), 0x42180Fu);
    }
  });
  EXPECT_EQ(recorded, pair("ZEBCCMER", "ZEBRWErrorHandler"));
}

}  // namespace tracing_test
