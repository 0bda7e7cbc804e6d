/*
 * Pins the exact text, blanks included, that a translator writes for whole commands and for single
 * attributes, and its refusal of control characters. Most tests pass a set of numbered attributes
 * with a type, a name and a kind through written(), which uses a fresh translator and copies its
 * text out; attributeText() does the like for one attribute. One table of attribute texts is
 * checked twice, alone and behind the heads of the types that write the attribute, so the two ways
 * must agree. Tests of what a translator carries from call to call, or shares with others, hold
 * their own CMVZTranslate instead.
 */
#include "vzapp/core/vz_translate.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "objectmodel/resource_type.h"
#include "tests/support/command_reader.h"
#include "vzapp/core/vz_command_words.h"
#include "vzapp/core/vz_types.h"

namespace vz_translate_test {

// Sets keyed by bare numbers, as the writer's callers hand them over.
using zebtest::bareSet;

// The text belongs to the local translator, so it is copied into a string before that translator
// goes away. A failed return code is reported but the text is still returned, so a caller may show
// a second failure for the same cause.
std::string written(int type, const std::string& name, int kind, const CMAttributeSet& set) {
  CMVZTranslate translate;
  const CMReturnCode rc = translate.CMAttributeSetToText(
      CMResourceType(cmvz::kApplicationId, static_cast<short>(type)), name, kind, set);
  EXPECT_TRUE(rc.OK()) << rc.code();
  return std::string(translate.commandText());
}

// Values are added in the order given, and that order shows in list texts. With no values the loop
// adds nothing and the attribute is written from its number alone, as in the keyword-only rows of
// the table.
std::string attributeText(short number, std::vector<std::string> values) {
  CMAttribute attribute(number, 0);
  for (const std::string& value : values) EXPECT_TRUE(attribute.setValue(value).OK()) << value;
  CMVZTranslate translate;
  EXPECT_TRUE(translate.CMAttributeToTextPCF(attribute).OK());
  return translate.attributeText();
}

// The numbers are listed as 2013, 15, 5, 8 but the commands show 5, 2013, 15, 8, so a writer that
// kept the listed order would fail. The set is built once and only read afterwards, which lets the
// threads of the concurrent test share it.
const CMAttributeSet& payrollQueue() {
  static const CMAttributeSet set =
      bareSet({{2013, {"Payroll input"}}, {15, {"5000"}}, {5, {"1"}}, {8, {"0"}}});
  return set;
}

// Listed out of writing order too: the transmission queue comes first here and last in the
// commands. The parentheses in host(1414) must come through unchanged inside the quotes.
const CMAttributeSet& senderChannel() {
  static const CMAttributeSet set = bareSet({{3505, {"QM2"}}, {1501, {"2"}}, {3506, {"host(1414)"}}});
  return set;
}

TEST(VZTranslateWrite, LocalQueueInTheTypesOrder) {
  using T = CMVZTranslate;
  // Two blanks stand before NOHARDENBO because MAXDEPTH ends with a blank and a flag word brings
  // one of its own in front.
  EXPECT_EQ(written(cmvz::kLocalQueue, "PAY.IN", T::kDefine, payrollQueue()),
            "DEFINE QLOCAL  ('PAY.IN') DEFPSIST( YES ) DESCR('Payroll input') MAXDEPTH( 5000 )  "
            "NOHARDENBO ");
  // The trailing blanks of the name are cut before it is quoted. PURGE belongs to the head, so it
  // precedes the attributes, which a delete writes as well.
  EXPECT_EQ(written(cmvz::kLocalQueue, "PAY.IN   ", T::kDelete, payrollQueue()),
            "DELETE QLOCAL  ('PAY.IN') PURGE DEFPSIST( YES ) DESCR('Payroll input') MAXDEPTH( 5000 "
            ")  NOHARDENBO ");
  EXPECT_EQ(written(cmvz::kLocalQueue, "PAY.IN", T::kAlter, payrollQueue()),
            "ALTER  QLOCAL  ('PAY.IN') DEFPSIST( YES ) DESCR('Payroll input') MAXDEPTH( 5000 )  "
            "NOHARDENBO ");
}

// Translators on several threads at once, each type's first command among them: the
// writers share only the read-only steps, so every thread writes the same bytes.
TEST(VZTranslateWrite, ConcurrentWritersWriteTheSameText) {
  constexpr int kThreads = 8;
  const int types[] = {cmvz::kLocalQueue, cmvz::kSenderChannel, cmvz::kModelQueue};
  const CMAttributeSet* sets[] = {&payrollQueue(), &senderChannel(), &payrollQueue()};
  // The count must equal the number of threads, or arrive_and_wait() would never let them go. Each
  // thread builds its translator first and then waits, so that the first commands of all eight run
  // as close together as possible.
  std::latch start(kThreads);
  // Sized before the threads start and never resized while they run. A thread touches only its own
  // element, so no lock is needed.
  std::vector<std::vector<std::string>> texts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads run. The rest is
    // captured by reference, which holds because the threads are joined before these locals end.
    threads.emplace_back([&, t] {
      CMVZTranslate translate;
      start.arrive_and_wait();
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < std::size(types); ++i) {
          translate.CMAttributeSetToText(CMResourceType(cmvz::kApplicationId, static_cast<short>(types[i])),
                                         "Q", CMVZTranslate::kDefine, *sets[i]);
          // Only the first round is kept, giving three texts per thread to match the three in
          // `expected`; the other nineteen rounds keep the writers overlapping. The return code is
          // not checked, so a failure in round 0 shows up as a differing text.
          if (round == 0) texts[t].emplace_back(translate.commandText());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Written after the join, so that within this test no command is written before the threads
  // write theirs. It also gives the threads' texts a single-threaded result to be compared with.
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(types); ++i)
    expected.push_back(written(types[i], "Q", CMVZTranslate::kDefine, *sets[i]));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(texts[t], expected) << t;
}

TEST(VZTranslateWrite, Channels) {
  using T = CMVZTranslate;
  // Only a define or an alter names the channel's type in the head. A delete leaves CHLTYPE out,
  // and for a client connection channel it puts CHLTABLE(CLNTTBL) there instead, as the next two
  // checks show.
  EXPECT_EQ(
      written(cmvz::kSenderChannel, "TO.QM2", T::kDefine, senderChannel()),
      "DEFINE CHANNEL ('TO.QM2') CHLTYPE(SDR) CONNAME('host(1414)') TRPTYPE( TCP ) XMITQ('QM2') ");
  EXPECT_EQ(written(cmvz::kClientConnectionChannel, "TO.QM2", T::kDelete, senderChannel()),
            "DELETE CHANNEL ('TO.QM2') CHLTABLE(CLNTTBL) CONNAME('host(1414)') TRPTYPE( TCP ) "
            "XMITQ('QM2') ");
  EXPECT_EQ(written(cmvz::kSenderChannel, "TO.QM2", T::kDelete, senderChannel()),
            "DELETE CHANNEL ('TO.QM2') CONNAME('host(1414)') TRPTYPE( TCP ) XMITQ('QM2') ");
}

// Every head with an empty set: the texts exactly, blanks included.
TEST(VZTranslateWrite, Heads) {
  using T = CMVZTranslate;
  struct Case {
    int type;
    int kind;
    const char* text;
  };
  // The blanks are uneven and must stay so: a define of a namelist has one before the parenthesis,
  // an alter two. Type 0 has a head only for an alter, and without the name; type 1 is a bare
  // verb, CREATE for an alter. The last rows, a kind of 4 and the types 17, 18 and 24, give no
  // text, yet written() still requires an OK return code for them.
  const Case cases[] = {
      {0, T::kDefine, ""},
      {0, T::kAlter, "ALTER QMGR "},
      {0, T::kDelete, ""},
      {1, T::kDefine, "DEFINE "},
      {1, T::kAlter, "CREATE "},
      {1, T::kDelete, "DELETE "},
      {3, T::kDefine, "DEFINE PROCESS ('N') "},
      {3, T::kAlter, "ALTER  PROCESS ('N') "},
      {3, T::kDelete, "DELETE PROCESS ('N') "},
      {4, T::kDefine, "DEFINE NAMELIST ('N') "},
      {4, T::kAlter, "ALTER NAMELIST  ('N') "},
      {4, T::kDelete, "DELETE NAMELIST  ('N') "},
      {5, T::kDefine, "DEFINE QLOCAL  ('N') "},
      {5, T::kAlter, "ALTER  QLOCAL  ('N') "},
      {5, T::kDelete, "DELETE QLOCAL  ('N') PURGE "},
      {6, T::kDefine, "DEFINE QREMOTE  ('N') "},
      {6, T::kAlter, "ALTER  QREMOTE  ('N') "},
      {6, T::kDelete, "DELETE QREMOTE  ('N') "},
      {7, T::kDefine, "DEFINE QALIAS  ('N') "},
      {7, T::kAlter, "ALTER  QALIAS  ('N') "},
      {7, T::kDelete, "DELETE QALIAS  ('N') "},
      {8, T::kDefine, "DEFINE QMODEL  ('N') "},
      {8, T::kAlter, "ALTER  QMODEL  ('N') "},
      {8, T::kDelete, "DELETE QMODEL  ('N') "},
      {14, T::kDefine, "DEFINE STGCLASS ('N') "},
      {14, T::kAlter, "ALTER STGCLASS  ('N') "},
      {14, T::kDelete, "DELETE STGCLASS  ('N') "},
      {20, T::kDefine, "DEFINE AUTHINFO ('N') "},
      {20, T::kAlter, "ALTER AUTHINFO  ('N') "},
      {20, T::kDelete, "DELETE AUTHINFO  ('N') "},
      {21, T::kDefine, "DEFINE CFSTRUCT ('N') "},
      {21, T::kAlter, "ALTER CFSTRUCT  ('N') "},
      {21, T::kDelete, "DELETE CFSTRUCT  ('N') "},
      {22, T::kDefine, "DEFINE LISTENER ('N') "},
      {22, T::kAlter, "ALTER LISTENER  ('N') "},
      {22, T::kDelete, "DELETE LISTENER  ('N') "},
      {23, T::kDefine, "DEFINE SERVICE ('N') "},
      {23, T::kAlter, "ALTER SERVICE  ('N') "},
      {23, T::kDelete, "DELETE SERVICE  ('N') "},
      {2, T::kDefine, "DEFINE CHANNEL ('N') CHLTYPE(UNKNOWN_TYPE) "},
      {9, T::kAlter, "ALTER CHANNEL ('N') CHLTYPE(SDR) "},
      {10, T::kDefine, "DEFINE CHANNEL ('N') CHLTYPE(SVR) "},
      {11, T::kDefine, "DEFINE CHANNEL ('N') CHLTYPE(RCVR) "},
      {12, T::kDefine, "DEFINE CHANNEL ('N') CHLTYPE(RQSTR) "},
      {13, T::kDefine, "DEFINE CHANNEL ('N') CHLTYPE(SVRCONN) "},
      {15, T::kDefine, "DEFINE CHANNEL ('N') CHLTYPE(CLUSSDR) "},
      {16, T::kDefine, "DEFINE CHANNEL ('N') CHLTYPE(CLUSRCVR) "},
      {19, T::kDefine, "DEFINE CHANNEL ('N') CHLTYPE(CLNTCONN) "},
      {13, T::kDelete, "DELETE CHANNEL ('N') "},
      {19, T::kDelete, "DELETE CHANNEL ('N') CHLTABLE(CLNTTBL) "},
      {5, 4, ""},
      {17, T::kDefine, ""},
      {18, T::kAlter, ""},
      {24, T::kDefine, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.kind));
    EXPECT_EQ(written(c.type, "N", c.kind, CMAttributeSet()), c.text);
  }
}

// Each attribute alone as a command writes it.
struct AttributeCase {
  // The bare attribute number, used both as the key of a set and as the index into the places of a
  // type's output order.
  short number;
  std::vector<std::string> values;
  const char* text;
};

// Attributes and the text each is written as.
const std::vector<AttributeCase>& attributeCases() {
  // A comma inside one value of a list gives ',' while separate values are joined by ' , '. Values
  // that are all empty shrink to one quoted blank, but an empty one beside a filled one stays ''.
  // Integers are judged by size, not length: 0001234567890123456789 loses its zeros and fits 64
  // bits, while 99999999999999999999 does not and is quoted as text. An enumeration value without
  // a word leaves its parentheses blank, and a few rows give no text at all without being an
  // error.
  static const std::vector<AttributeCase> cases = {
      // Quoted values: every apostrophe doubled, descriptions and the rest alike.
      {2013, {"it's"}, "DESCR('it''s') "},
      {2023, {"it's"}, "TRIGDATA('it''s') "},
      {3505, {"Q'2"}, "XMITQ('Q''2') "},
      {2019, {"A)B"}, "BOQNAME('A)B') "},
      // Lists.
      {4093, {"A,B"}, "NAMES('A','B') "},
      {4093, {"A", "B"}, "NAMES('A' , 'B') "},
      {3509, {"X,Y", "Z"}, "MSGEXIT('X','Y' , 'Z') "},
      {2023, {"A,B"}, "TRIGDATA('A,B') "},
      // No values: the keyword alone, ended by a blank so the next keyword stays apart.
      {2023, {}, "TRIGDATA "},
      {15, {}, "MAXDEPTH "},
      {5, {}, "DEFPSIST "},
      {2023, {"", "", ""}, "TRIGDATA(' ') "},
      {2023, {"A", "", "B"}, "TRIGDATA('A' , '' , 'B') "},
      {2023, {"", "B"}, "TRIGDATA('' , 'B') "},
      // Integers: numbers, symbolic references, anything else quoted.
      {15, {"5000"}, "MAXDEPTH( 5000 ) "},
      {15, {"-1"}, "MAXDEPTH( -1 ) "},
      {15, {"007"}, "MAXDEPTH( 7 ) "},
      {15, {"&DEPTH"}, "MAXDEPTH( &DEPTH) "},
      {15, {"&DEPTH."}, "MAXDEPTH( &DEPTH.) "},
      {15, {"abc"}, "MAXDEPTH( 'abc') "},
      {15, {""}, "MAXDEPTH( '') "},
      {15, {"12x"}, "MAXDEPTH( '12x') "},
      {15, {"-"}, "MAXDEPTH( '-') "},
      {15, {"99999999999999999999"}, "MAXDEPTH( '99999999999999999999') "},
      {15, {"&A B"}, "MAXDEPTH( '&A B') "},
      // Numbers are written in their own decimal form, however the value spells them.
      {15, {"0"}, "MAXDEPTH( 0 ) "},
      {15, {"-0"}, "MAXDEPTH( 0 ) "},
      {15, {"-007"}, "MAXDEPTH( -7 ) "},
      {15, {"+5"}, "MAXDEPTH( '+5') "},
      {15, {"123456789012345678"}, "MAXDEPTH( 123456789012345678 ) "},
      {15, {"0001234567890123456789"}, "MAXDEPTH( 1234567890123456789 ) "},
      {15, {"-9223372036854775808"}, "MAXDEPTH( -9223372036854775808 ) "},
      {5, {"01"}, "DEFPSIST( YES ) "},
      {3583, {"SYSTEM"}, "STGCLASS( 'SYSTEM') "},
      {3583, {"&CLASS"}, "STGCLASS( &CLASS) "},
      // Flag pairs.
      {8, {"1"}, " HARDENBO "},
      {8, {"0"}, " NOHARDENBO "},
      {23, {"1"}, " SHARE "},
      {24, {"0"}, " NOTRIGGER "},
      {1523, {"1011"}, " CURRENT "},
      {1523, {"1012"}, " SAVED "},
      // Enumerations and specials.
      {5, {"1"}, "DEFPSIST( YES ) "},
      {5, {"7"}, "DEFPSIST(  ) "},
      {5, {"yes"}, "DEFPSIST(  ) "},
      {72, {"1001"}, "NLTYPE( ALL ) "},
      {72, {"3"}, "NLTYPE(  ) "},
      {122, {"-3"}, "MONCHL( QMGR ) "},
      {122, {"-2"}, "MONCHL(  ) "},
      {1576, {"268435455"}, "COMPMSG( ANY ) "},
      {65, {"1"}, "IGQAUT( DEF ) "},  // the grammar's word, which a command reads back
      {65, {"4"}, "IGQAUT( ALTIGQ ) "},
      {39, {"0"}, "EXPRYINT( OFF ) "},
      {39, {"30"}, "EXPRYINT( 30 ) "},
      {1566, {"-1"}, "KAINT( AUTO ) "},
      {1566, {"360"}, "KAINT( 360 ) "},
      {32, {"996"}, "PLATFORM( Win95 ) "},
      {66, {"5"}, "AUTHTYPE( CRLLDAP ) "},
      {1568, {"1"}, "SSLCAUTH( OPTIONAL ) "},
      {1568, {"0"}, "SSLCAUTH( REQUIRED ) "},
      {3318, {"9"}, "BRLCONAU( UNKNOWN ) "},
      {3570, {"6"}, "QSGDISP( ALL-INVALID ) "},
      {1527, {"1"}, "STATUS "},
      {1546, {"1"}, "AUTOSTART( ENABLED ) "},
      {3839, {"2"}, "AUTOSTART( NO ) "},
      {139, {"1"}, "CONTROL( STARTONLY ) "},
      {1, {"6"}, "APPLTYPE( UNIX ) "},
      {1, {"7"}, "APPLTYPE( DEF ) "},
      {1, {"70000"}, "APPLTYPE( 70000 ) "},
      {1, {"&APP"}, "APPLTYPE('&APP') "},
      {1, {"abc"}, ""},
      {1510, {"4194304"}, "MAXMSGL( 4194304 ) "},
      {95, {"3"}, "CLWLRANK( 3 ) "},
      {1578, {"4"}, "CLWLPRTY( 4 ) "},
      {2053, {"ldap(389)"}, "CONNAME('ldap(389)') "},
      {3569, {"APP1"}, "CFSTRUCT('APP1') "},
      {4094, {"Names"}, "DESCR('Names') "},
      {2085, {"1"}, ""},
  };
  return cases;
}

TEST(VZTranslateWrite, AttributeTexts) {
  for (const AttributeCase& c : attributeCases()) {
    // Several rows share a number, so the trace narrows a failure to the attribute and the
    // compared text tells which row it was.
    SCOPED_TRACE(std::to_string(c.number));
    EXPECT_EQ(attributeText(c.number, c.values), c.text);
  }
}

// A command writes each attribute with the text it has alone, by the steps the writer
// prepares for the command's type: after each type's head, in every type whose order
// holds the number (but where it is the name in the head).
TEST(VZTranslateWrite, CommandsWriteEachAttributeAsItStandsAlone) {
  for (const AttributeCase& c : attributeCases()) {
    for (int type = 0; type <= cmvz::kHighestResourceNumber; ++type) {
      // A type without an order has no numbers. That is tested first on the next line, so `places`
      // is not indexed for such a type.
      const cmvz::OutputOrder order = cmvz::outputOrder(type);
      if (order.numbers.empty() || order.places[c.number] == cmvz::OutputOrder::kNotWritten) continue;
      // For these two types the number is the object's own name, which the head already carries,
      // so expecting its text after the head would contradict NamesInTheHeadAreNotWrittenAgain.
      if ((type == cmvz::kAuthInfo && c.number == 2045) || (type == cmvz::kCFStruct && c.number == 2039)) continue;
      SCOPED_TRACE(std::to_string(c.number) + " in type " + std::to_string(type));
      // The head is taken from the writer with an empty set rather than spelled out, so this also
      // works where a define has no head. For type 0 it is empty, and {39, "30"} must give just
      // "EXPRYINT( 30 ) ".
      const std::string head = written(type, "N", CMVZTranslate::kDefine, CMAttributeSet());
      EXPECT_EQ(written(type, "N", CMVZTranslate::kDefine, bareSet({{c.number, c.values}})), head + c.text);
    }
  }
}

TEST(VZTranslateWrite, NamesOfANamelist) {
  using T = CMVZTranslate;
  // One value holding A,B becomes two quoted names, and the description precedes the names
  // although it is listed after them.
  EXPECT_EQ(written(cmvz::kNamelist, "L1", T::kDefine, bareSet({{4093, {"A,B"}}, {4094, {"two"}}})),
            "DEFINE NAMELIST ('L1') DESCR('two') NAMES('A','B') ");
  // A name of blanks only is cut to nothing, and the list is then written as empty parentheses.
  // The same text is expected when there are no values at all, unlike TRIGDATA, which is then a
  // keyword alone.
  EXPECT_EQ(written(cmvz::kNamelist, "L1", T::kDefine, bareSet({{4093, {"   "}}})),
            "DEFINE NAMELIST ('L1') NAMES() ");
  EXPECT_EQ(written(cmvz::kNamelist, "L1", T::kDefine, bareSet({{4093, {}}})),
            "DEFINE NAMELIST ('L1') NAMES() ");
}

TEST(VZTranslateWrite, AlterQueueManagerForcesTheDefaultTransmissionQueue) {
  using T = CMVZTranslate;
  // FORCE needs both an alter and attribute 2025, so the three checks take both together and then
  // drop one at a time. It comes after the last attribute with a blank of its own in front, hence
  // two blanks after MAXHANDS.
  const CMAttributeSet set = bareSet({{11, {"256"}}, {2025, {"XQ"}}});
  EXPECT_EQ(written(cmvz::kQueueManager, "QM1", T::kAlter, set),
            "ALTER QMGR DEFXMITQ('XQ') MAXHANDS( 256 )  FORCE ");
  EXPECT_EQ(written(cmvz::kQueueManager, "QM1", T::kDefine, set),
            "DEFXMITQ('XQ') MAXHANDS( 256 ) ");
  EXPECT_EQ(written(cmvz::kQueueManager, "QM1", T::kAlter, bareSet({{11, {"256"}}})),
            "ALTER QMGR MAXHANDS( 256 ) ");
}

TEST(VZTranslateWrite, NamesInTheHeadAreNotWrittenAgain) {
  using T = CMVZTranslate;
  // 2045 is in the set and in the type's own data, yet its value may appear only once, in the
  // head. 2039 plays the same part for the structure below.
  EXPECT_EQ(written(cmvz::kAuthInfo, "AI1", T::kDefine,
                    bareSet({{2045, {"AI1"}}, {66, {"1"}}, {2046, {"d"}}})),
            "DEFINE AUTHINFO ('AI1') AUTHTYPE( CRLLDAP ) DESCR('d') ");
  EXPECT_EQ(
      written(cmvz::kCFStruct, "S1", T::kDefine, bareSet({{2039, {"S1"}}, {70, {"3"}}, {71, {"2"}}})),
      "DEFINE CFSTRUCT ('S1') CFLEVEL( 3 ) RECOVER( YES ) ");
}

TEST(VZTranslateWrite, LocalQueueStorageClassAndIntervals) {
  using T = CMVZTranslate;
  // Each flag word has a blank on both sides, so two blanks separate SHARE from TRIGGER, while
  // STGCLASS, having none in front, follows after one. The storage class is listed first and
  // written last.
  EXPECT_EQ(written(cmvz::kLocalQueue, "Q", T::kDefine,
                    bareSet({{3583, {"SYSTEM"}}, {23, {"1"}}, {24, {"1"}}})),
            "DEFINE QLOCAL  ('Q')  SHARE  TRIGGER STGCLASS( 'SYSTEM') ");
  EXPECT_EQ(written(cmvz::kQueueManager, "QM", T::kDefine, bareSet({{39, {"0"}}})),
            "EXPRYINT( OFF ) ");
  EXPECT_EQ(written(cmvz::kSenderChannel, "C", T::kDefine, bareSet({{1566, {"-1"}}})),
            "DEFINE CHANNEL ('C') CHLTYPE(SDR) KAINT( AUTO ) ");
}

// Only bare numbers are written, and of two attributes with one key the first inserted,
// as a lookup of the key finds it.
TEST(VZTranslateWrite, BareKeysAndTheFirstOfAKey) {
  // The key 4096 + 15 is 4111 and -15 is negative, so neither is a bare number and both are left
  // out. Of the two entries under 15 the first, 1, is written and 2 is ignored. Key 5 goes in last
  // but is written first, by the type's order.
  CMAttributeSet set;
  for (const auto& [key, value] : std::vector<std::pair<int, const char*>>{
           {4096 + 15, "9"}, {15, "1"}, {15, "2"}, {-15, "3"}, {5, "1"}}) {
    auto* attribute = new CMAttribute(CMAttributeKey(key));
    ASSERT_TRUE(attribute->setValue(value).OK());
    set.insert(attribute);
  }
  EXPECT_EQ(written(cmvz::kLocalQueue, "Q", CMVZTranslate::kDefine, set),
            "DEFINE QLOCAL  ('Q') DEFPSIST( YES ) MAXDEPTH( 1 ) ");
}

TEST(VZTranslateWrite, ApostrophesInTheNameAreDoubled) {
  // Left single, the apostrophe would end the name after O and leave Q') standing loose in the
  // head.
  EXPECT_EQ(written(cmvz::kLocalQueue, "O'Q", CMVZTranslate::kDefine, CMAttributeSet()),
            "DEFINE QLOCAL  ('O''Q') ");
}

// A control character in the name or in any value written refuses the whole command:
// no stored value may start a line of its own.
TEST(VZTranslateWrite, ControlCharactersAreRefused) {
  struct Case {
    const char* what;
    std::string name;
    short number;
    std::string value;
  };
  // The cases go through different ways of writing: the name in the head, quoted strings, a list,
  // an integer slot and a storage class. "1\n2" is not a number and would otherwise fall back to
  // quoted text, so the refusal must hold there too.
  const Case cases[] = {
      {"line feed in the name", "Q\nDELETE QLOCAL('X')", 15, "1"},
      {"carriage return in the name", "Q\r", 15, "1"},
      {"line feed in a description", "Q", 2013, "a\nDEFINE QLOCAL('X')"},
      {"escape in a string", "Q", 2023, "a\x1b"},
      {"delete in a list", "Q", 2030, "A\x7f"},
      {"control in an integer slot", "Q", 15, "1\n2"},
      {"control in a storage class", "Q", 3583, "S\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMVZTranslate translate;
    // Attribute 5 is valid and precedes the description in the type's order. The empty text
    // expected below thus shows that a refusal leaves nothing of the command, not even the parts
    // that were in order.
    const CMAttributeSet set = bareSet({{c.number, {c.value}}, {5, {"1"}}});
    EXPECT_EQ(
        translate.CMAttributeSetToText(CMResourceType(cmvz::kApplicationId, cmvz::kLocalQueue),
                                       c.name, CMVZTranslate::kDefine, set),
        CMReturnCode(CMReturnCode::kValueNotValid));
    EXPECT_EQ(translate.commandText(), "");
    // The translator writes the next command as if nothing had happened.
    EXPECT_TRUE(translate
                    .CMAttributeSetToText(CMResourceType(cmvz::kApplicationId, cmvz::kLocalQueue),
                                          "OK", CMVZTranslate::kDefine, bareSet({{5, {"1"}}}))
                    .OK());
    EXPECT_EQ(translate.commandText(), "DEFINE QLOCAL  ('OK') DEFPSIST( YES ) ");
  }
  // The single-attribute call has its own text and must refuse in the same way, leaving
  // attributeText() empty.
  CMVZTranslate translate;
  CMAttribute descr(2013, 0);
  ASSERT_TRUE(descr.setValue("x\ny").OK());
  EXPECT_EQ(translate.CMAttributeToTextPCF(descr), CMReturnCode(CMReturnCode::kValueNotValid));
  EXPECT_EQ(translate.attributeText(), "");
}

// A translator's text lives until its next call; a second translator does not disturb it.
TEST(VZTranslateWrite, TextsBelongToTheirTranslator) {
  CMVZTranslate first;
  CMVZTranslate second;
  ASSERT_TRUE(first
                  .CMAttributeSetToText(CMResourceType(cmvz::kApplicationId, cmvz::kLocalQueue),
                                        "A", CMVZTranslate::kDefine, CMAttributeSet())
                  .OK());
  ASSERT_TRUE(second
                  .CMAttributeSetToText(CMResourceType(cmvz::kApplicationId, cmvz::kLocalQueue),
                                        "B", CMVZTranslate::kDefine, CMAttributeSet())
                  .OK());
  // Both texts are read only after both commands were written. If the translators shared a buffer,
  // the first would now show B.
  EXPECT_EQ(first.commandText(), "DEFINE QLOCAL  ('A') ");
  EXPECT_EQ(second.commandText(), "DEFINE QLOCAL  ('B') ");
}

// A command longer than the translator's own room is written whole wherever it outgrows
// it (in a quoted value, in a piece after it), and the short command after a long one and
// the long one after a refused one read right too.
TEST(VZTranslateWrite, CommandsOfEveryLengthOneTranslatorWrites) {
  // The head takes 21 bytes, DEFPSIST( YES ) with its blank 16, and the wrapping of DESCR 10, so a
  // command is 47 bytes longer than its quoted description: 980 letters make 1027 bytes.
  const std::string head = "DEFINE QLOCAL  ('N') ";
  struct Case {
    std::string description;  // with DEFPSIST(YES) after it
    bool refused;
  };
  std::vector<Case> cases;
  // The lengths lie close together around a thousand so that the text outgrows a limit there at
  // different points, inside the value or in the piece that closes it.
  for (const std::size_t length : {0, 900, 980, 996, 1000, 1020, 3000}) cases.push_back({std::string(length, 'd'), false});
  // Doubling turns 600 apostrophes into 1200 bytes, so room reckoned from the stored length would
  // fall short.
  cases.push_back({std::string(600, '\''), false});
  // The line feed is the last byte, after 2000 good ones, so the refusal comes late in a long
  // value. The short case that follows must then read as if the translator were new.
  cases.push_back({std::string(2000, 'x') + "\n", true});
  cases.push_back({"short", false});
  // Declared outside the loop on purpose: what one command leaves behind for the next is what is
  // tested, so the order of the cases matters.
  CMVZTranslate translate;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.description.size()) + " bytes");
    const CMAttributeSet set = bareSet({{2013, {c.description}}, {5, {"1"}}});
    const CMReturnCode rc =
        translate.CMAttributeSetToText(CMResourceType(cmvz::kApplicationId, cmvz::kLocalQueue), "N",
                                       CMVZTranslate::kDefine, set);
    if (c.refused) {
      EXPECT_EQ(rc, CMReturnCode(CMReturnCode::kValueNotValid));
      EXPECT_EQ(translate.commandText(), "");
      continue;
    }
    ASSERT_TRUE(rc.OK());
    std::string quoted;
    // The expected text is built here by plain doubling, independent of the writer, so that both
    // cannot go wrong in the same way.
    for (const char ch : c.description) quoted += ch == '\'' ? "''" : std::string(1, ch);
    // An empty description is one empty value, which is written as a quoted blank and not as ''.
    const std::string description = c.description.empty() ? "DESCR(' ') " : "DESCR('" + quoted + "') ";
    EXPECT_EQ(translate.commandText(), head + "DEFPSIST( YES ) " + description);
  }
}

}  // namespace vz_translate_test
