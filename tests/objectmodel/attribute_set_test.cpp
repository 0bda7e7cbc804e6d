#include "objectmodel/attribute_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/memory_manager.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/capture_trace.h"
#include "tests/support/plain_attribute_text.h"

namespace attribute_set_test {

std::string textOf(const CMAttributeSet& set) {
  std::vector<char> buf(static_cast<std::size_t>(set.getCharAttributeSize()));
  set.getCharAttribute(buf.data(), static_cast<int>(buf.size()));
  return buf.data();
}

CMAttribute* attr(int fullKey, std::vector<const char*> values) {
  auto* a = new CMAttribute(CMAttributeKey(fullKey));
  for (const char* v : values) a->setValue(v);
  return a;
}

std::vector<std::int32_t> keysInOrder(CMAttributeSet& set) {
  std::vector<std::int32_t> keys;
  CMAttributeSetIterator it(set, kLockShared);
  while (CMAttribute* a = it.getNext()) keys.push_back(a->getFullAttrKey().getFullAttrKey());
  return keys;
}

// Reading is compiled once for each set of instructions: these tests read with each.
class AttributeSetTextTest : public zebtest::TextStepsTest {};
INSTANTIATE_TEST_SUITE_P(Steps, AttributeSetTextTest, ::testing::ValuesIn(zebtest::availableTextSteps()), zebtest::textStepsName);

TEST_P(AttributeSetTextTest, TextRoundTrips) {
  const char* texts[] = {
      "<1;0;1;;><2;0;1;Q1;>",
      "<5;0;1;a>>;>",
      "<5;0;3;A; ;B;>",
      "<1;1;1;;;>>>>;><102;0;2;AB;;C;X>>;>",
      "<0;0;0;>",
      "<-4095;-32768;0;>",
      "<54;0;0;><1;0;0;><2;0;0;><1;1;1;x;>",
      "<5;0;1;a;><5;0;1;b;>",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    CMAttributeSet set(text, 1);
    EXPECT_EQ(set.getCharAttributeSize(), static_cast<int>(std::strlen(text)) + 1);
    EXPECT_EQ(textOf(set), text);
    CMAttributeSet again(textOf(set).c_str(), 1);
    EXPECT_EQ(textOf(again), text);
  }
  CMAttributeSet set("<5;0;1;a>>;>", 1);
  std::string value = set.getAttributeValue(5);
  EXPECT_EQ(value, "a>");

  // More attributes than the parser keeps the closes of from its first walk of the text.
  CMAttributeSet built;
  for (int key = 1; key <= 70; ++key) built.insert(attr(key, {("v>" + std::to_string(key)).c_str()}));
  const std::string many = textOf(built);
  CMAttributeSet parsed(many.c_str(), 1);
  EXPECT_EQ(parsed.entries(), 70u);
  EXPECT_EQ(textOf(parsed), many);
  EXPECT_EQ(parsed.getAttributeValue(70), "v>70");
  // Cut inside the last of them: the attributes before it are read, and none more.
  const std::size_t last = many.rfind('<');
  CMAttributeSet cut(many.substr(0, last + 4).c_str(), 1);
  EXPECT_EQ(cut.entries(), 69u);
  EXPECT_EQ(textOf(cut), many.substr(0, last));
}

TEST_P(AttributeSetTextTest, MalformedAndCutTexts) {
  struct Case {
    const char* text;
    std::vector<std::int32_t> keys;
    const char* written;
  };
  const Case cases[] = {
      {" <5;0;0;>", {}, ""},
      {"x", {}, ""},
      {"", {}, ""},
      {"<5;0;1;a;><6;0;1;b;", {5}, "<5;0;1;a;>"},
      {"<5;0;1;a;>junk", {5}, "<5;0;1;a;>"},
      {"<5;0;1;a;> <6;0;0;>", {5}, "<5;0;1;a;>"},
      {"<>", {0}, "<0;0;0;>"},
      {"<5;0;1;a;", {}, ""},
      {"<5;0;1;a>>", {}, ""},
      {"<5;0;1;a>>>", {5}, "<5;0;0;>"},  // the value "a>" is not closed by ';'
      {"<5;0;2;a;b><6;0;0;>", {5, 6}, "<5;0;1;a;><6;0;0;>"},
      {"<5;0><6;0;0;>", {0, 6}, "<0;0;0;><6;0;0;>"},
      {"<<5;0;0;>", {0}, "<0;0;0;>"},  // the attribute text "<5;0;0;" has no number before ';' 
      {"<5;0;1;a\tb;>", {5}, "<5;0;0;>"},
      {"<5>>;0;1;a;>", {5}, "<5;0;1;a;>"},  // a doubled '>' in a header field does not close
      {"<5;0>>1;1;a;>", {5}, "<5;0;1;a;>"},
      {"<5;0>1;1;a;>", {0}, "<0;0;0;>"},  // the attribute ends before its second ';'
      {"<5;0;1>", {5}, "<5;0;0;>"},
      {"<5;0;1;a;b>", {5}, "<5;0;1;a;>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMAttributeSet set(c.text, 1);
    EXPECT_EQ(keysInOrder(set), c.keys);
    EXPECT_EQ(textOf(set), c.written);
  }
  CMAttributeSet set;
  set = static_cast<const char*>(nullptr);
  EXPECT_TRUE(set.isEmpty());
}

// Attributes of every length around the sixteen-byte steps, so that the '>' that closes
// each, the values it ends and the pairs before it fall on every lane; read, written and
// read again.
TEST_P(AttributeSetTextTest, LongTextsAreReadWhereverTheirClosesFall) {
  for (std::size_t k = 0; k <= 40; ++k) {
    SCOPED_TRACE(k);
    const std::string run(k, 'x');
    const std::string text = "<5;0;2;" + run + ";t;><6;0;1;" + run + ">>;><7;0;2;&" + run + ";;;;; ;>" +
                             "<8;0;3;" + run + "; ;x;>";
    CMAttributeSet set(text.c_str(), 1);
    EXPECT_EQ(keysInOrder(set), (std::vector<std::int32_t>{5, 6, 7, 8}));
    EXPECT_EQ(set.getAttributeValue(5), run);
    EXPECT_EQ(set.getAttributeValue(6), run + ">");
    EXPECT_EQ(set.getAttributeValue(7), "&" + run + ";;");
    EXPECT_EQ(set.findAttrKey(CMAttributeKey(5))->containsSymbolicReferences(), 0);
    EXPECT_EQ(set.findAttrKey(CMAttributeKey(7))->containsSymbolicReferences(), 1);
    EXPECT_EQ(set.findAttrKey(CMAttributeKey(8))->getCount(), 3);
    EXPECT_EQ(set.getCharAttributeSize(), static_cast<int>(text.size()) + 1);
    EXPECT_EQ(textOf(set), text);
    // Kept as they stand, the pairs are doubled again on writing.
    CMAttributeSet kept(text.c_str(), 0);
    EXPECT_EQ(kept.getAttributeValue(6), run + ">>");
    EXPECT_EQ(textOf(CMAttributeSet(textOf(kept).c_str(), 1)), textOf(kept));
  }
}

// Each value pattern slid across the sixteen-byte steps behind a run of `k` bytes, so that
// its pairs, its closing ';' and the '>' that ends the attribute fall on every lane,
// pairs across the step boundary included; read inside a set (followed by another
// attribute, which must be read too) and alone. `written`: the text written back after
// the run, exactly; its length gives the size.
TEST_P(AttributeSetTextTest, ValuePatternsAreReadOnEveryLane) {
  using Values = std::vector<std::string>;
  struct Case {
    const char* header;
    const char* pattern;
    int undouble;
    Values values;  // the first one after the run
    const char* written;
    int symbolic;
  };
  const Case cases[] = {
      {"5;0;2;", "a;;b;c;", 1, {"a;b", "c"}, "5;0;2;|a;;b;c;", 0},
      {"5;0;2;", "a>>b;c;", 1, {"a>b", "c"}, "5;0;2;|a>>b;c;", 0},
      {"5;0;2;", "a;;;b;", 1, {"a;", "b"}, "5;0;2;|a;;;b;", 0},  // a run of three: a pair, then the close
      {"5;0;1;", "a;;;;b;", 1, {"a;;b"}, "5;0;1;|a;;;;b;", 0},
      {"5;0;1;", "a>>>>b;", 1, {"a>>b"}, "5;0;1;|a>>>>b;", 0},
      {"5;0;3;", "a; ;b;", 1, {"a", "", "b"}, "5;0;3;|a; ;b;", 0},
      {"5;0;2;", "a  ;b;", 1, {"a", "b"}, "5;0;2;|a;b;", 0},
      {"5;0;2;", "a;>>b;", 1, {"a", ">b"}, "5;0;2;|a;>>b;", 0},
      {"5;0;2;", "a;&b;", 1, {"a", "&b"}, "5;0;2;|a;&b;", 1},
      {"5;0;2;", "a&;b;", 1, {"a&", "b"}, "5;0;2;|a&;b;", 1},
      {"5;0;2;", "a;b;&c;", 1, {"a", "b"}, "5;0;2;|a;b;", 0},  // past the count
      {"5;0;2;", "a;b;c;;d;", 1, {"a", "b"}, "5;0;2;|a;b;", 0},
      {"5;0;3;", "a;b\tc;d;", 1, {"a"}, "5;0;1;|a;", 0},  // refused: reading stops
      {"5;0;2;", "a;;;;b>>c;", 0, {"a;;;;b>>c"}, "5;0;1;|a;;;;;;;;b>>>>c;", 0},
      {"5;0;2;", "a;;b;>>c;", 0, {"a;;b", ">>c"}, "5;0;2;|a;;;;b;>>>>c;", 0},
      {"5;0;-1;", "a;b;;c;d;", 1, {"a", "b;c", "d"}, "5;0;3;|a;b;;c;d;", 0},
      // A blank that ends one step before the ';' that begins the next.
      {"5;0;3;", "a ;b;values after it fill a step;", 1, {"a", "b", "values after it fill a step"},
       "5;0;3;|a;b;values after it fill a step;", 0},
      // The refused value's bytes left behind the one kept must not count in its size.
      {"5;0;3;", ";\tb;c;d;", 1, {""}, "5;0;1;|;", 0},
  };
  for (const Case& c : cases) {
    for (std::size_t k = 0; k <= 40; ++k) {
      SCOPED_TRACE(testing::Message() << c.pattern << " undouble " << c.undouble << " after " << k);
      const std::string run(k, 'x');
      const std::string text = c.header + run + c.pattern;
      Values values = c.values;
      values.front() = run + values.front();
      std::string written = c.written;
      written.replace(written.find('|'), 1, run);

      CMAttributeSet set(("<" + text + "><6;0;1;y;>").c_str(), c.undouble);
      ASSERT_EQ(keysInOrder(set), (std::vector<std::int32_t>{5, 6}));
      const CMAttribute* read = set.findAttrKey(CMAttributeKey(5));
      Values got;
      for (int i = 0; i < read->getCount(); ++i) {
        std::string v;
        read->getValue(v, i);
        got.push_back(v);
      }
      EXPECT_EQ(got, values);
      EXPECT_EQ(read->containsSymbolicReferences(), c.symbolic);
      EXPECT_EQ(textOf(set), "<" + written + "><6;0;1;y;>");
      EXPECT_EQ(set.getCharAttributeSize(), static_cast<int>(written.size()) + 13);

      CMAttribute alone(text.c_str(), c.undouble);
      EXPECT_EQ(alone == *read, 1);
      EXPECT_EQ(alone.getCharAttributeSize(), static_cast<int>(written.size()) + 1);
    }
  }
}

// The '>' that ends an attribute where a pair could begin: a run of three is a pair and
// the close, and the value it cuts short is dropped; the attribute after it is read.
TEST_P(AttributeSetTextTest, ClosesAfterPairsOnEveryLane) {
  for (std::size_t k = 0; k <= 40; ++k) {
    SCOPED_TRACE(k);
    const std::string run(k, 'x');
    CMAttributeSet set(("<5;0;2;" + run + ";a>>>" + "<6;0;1;" + run + ">>;>").c_str(), 1);
    EXPECT_EQ(keysInOrder(set), (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(set.findAttrKey(CMAttributeKey(5))->getCount(), 1);
    EXPECT_EQ(set.getAttributeValue(5), run);
    EXPECT_EQ(set.getAttributeValue(6), run + ">");
    EXPECT_EQ(textOf(set), "<5;0;1;" + run + ";><6;0;1;" + run + ">>;>");
  }
}

// Headers of every form in front of values long enough for the sixteen-byte steps: the key
// and count they give, and the header written back, whose length the size must count.
TEST_P(AttributeSetTextTest, HeadersOfEveryFormGiveTheirKeyAndSize) {
  struct Case {
    const char* header;
    std::int32_t key;
    const char* written;
  };
  const Case cases[] = {
      {"5;0;1;", 5, "5;0;1;"},
      {"4095;32767;1;", 32767 * 4096 + 4095, "4095;32767;1;"},
      {"4096;0;1;", 4096, "0;1;1;"},
      {"12345;1;1;", 4096 + 12345, "57;4;1;"},
      {"05;0;1;", 5, "5;0;1;"},
      {"5;00;1;", 5, "5;0;1;"},
      {"5;0;01;", 5, "5;0;1;"},
      {"0;0;1;", 0, "0;0;1;"},
      {"5;0;0000000001;", 5, "5;0;1;"},
      {"5;0;4294967297;", 5, "5;0;1;"},  // the count wraps at 32 bits
      {"1;40000;1;", -25536 * 4096 + 1, "-4095;-25535;1;"},
      {"-5;0;1;", -5, "-5;0;1;"},
      {"5;-1;1;", -4096 + 5, "-4091;0;1;"},
      {" 5;1;1;", 4101, "5;1;1;"},
      {"5;0;+1;", 5, "5;0;1;"},
      {";0;1;", 0, "0;0;1;"},
      {"5;;1;", 5, "5;0;1;"},
      {"123456;123456;1;", static_cast<std::int32_t>(static_cast<short>(123456) * 4096 + static_cast<short>(123456)),
       "-3520;-7617;1;"},
  };
  const std::string value = "a value of more than sixteen bytes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string text = std::string(c.header) + value + ";";
    CMAttributeSet set(("<" + text + ">").c_str(), 1);
    ASSERT_EQ(keysInOrder(set), std::vector<std::int32_t>{c.key});
    EXPECT_EQ(set.getAttributeValue(c.key), value);
    const std::string written = std::string("<") + c.written + value + ";>";
    EXPECT_EQ(textOf(set), written);
    EXPECT_EQ(set.getCharAttributeSize(), static_cast<int>(written.size()) + 1);
    CMAttribute alone(text.c_str(), 1);
    EXPECT_EQ(alone.getFullAttrKey().getFullAttrKey(), c.key);
    EXPECT_EQ(alone.getCharAttributeSize(), static_cast<int>(written.size()) - 1);
  }
}

// A stored text cut at every length: only the attributes it holds whole are read, and
// they are written back as the text had them.
TEST_P(AttributeSetTextTest, TextsCutAnywhereKeepTheirWholeAttributes) {
  CMAttributeSet built;
  for (int key = 1; key <= 12; ++key) {
    std::vector<const char*> values = {"a;b>c", "", "&ref", "a value that runs past sixteen bytes;;>>"};
    values.resize(static_cast<std::size_t>(key % 5));
    built.insert(attr(key * 7, values));
  }
  const std::string text = textOf(built);
  // Where each whole attribute ends, from the attributes in the order written.
  std::vector<std::size_t> ends;
  {
    CMAttributeSetIterator it(built, kLockShared);
    std::size_t at = 0;
    while (CMAttribute* a = it.getNext()) {
      at += static_cast<std::size_t>(a->getCharAttributeSize()) + 1;
      ends.push_back(at);
    }
  }
  ASSERT_EQ(ends.back(), text.size());
  for (std::size_t length = 0; length <= text.size(); ++length) {
    SCOPED_TRACE(length);
    std::size_t whole = 0;
    std::size_t wholeCount = 0;
    for (std::size_t end : ends) {
      if (end <= length) {
        whole = end;
        ++wholeCount;
      }
    }
    CMAttributeSet cut(text.substr(0, length).c_str(), 1);
    const std::string written = textOf(cut);
    EXPECT_EQ(written.substr(0, whole), text.substr(0, whole));
    std::size_t closes = 0;  // the '>' the cut text ends with
    while (closes < length && text[length - 1 - closes] == '>') ++closes;
    if (whole != length && closes % 2 == 1) {
      // Half of a pair is a single '>': it ends the attribute that was cut.
      EXPECT_EQ(cut.entries(), wholeCount + 1);
    } else {
      EXPECT_EQ(written, text.substr(0, whole));
    }
  }
}

// A random value as the set keeps it: short, around the sixteen-byte steps or long, of odd
// and even lengths, with pairs, runs of ';' and '>', blanks, '&' and empty values; never a
// trailing blank (cut on reading) nor, after the first, a leading ';' (refused).
std::string randomValue(std::mt19937& random, bool first) {
  static constexpr std::size_t kLengths[] = {0, 1, 2, 3, 7, 9, 10, 11, 15, 16, 17, 31, 33, 47, 64, 95};
  const std::size_t length = kLengths[random() % std::size(kLengths)] + (random() % 4 == 0 ? random() % 5 : 0);
  std::string value;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned pick = random() % 16;
    value += pick < 3 ? ';' : pick < 5 ? '>' : pick < 6 ? ' ' : pick < 7 ? '&' : static_cast<char>('a' + pick);
  }
  while (!value.empty() && value.back() == ' ') value.pop_back();
  if (!first && !value.empty() && value[0] == ';') value[0] = 'x';
  return value;
}

// Sets of random attributes, written by the plain writer in the set's order: the set reads
// every header and value of each as the plain reader does, says the text's size and
// writes it back byte for byte with each of its steps of writing.
TEST_P(AttributeSetTextTest, GeneratedTextsAreReadAndWrittenAsThePlainReaderDoes) {
  std::mt19937 random(47);
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    std::vector<zebtest::PlainAttribute> written;
    std::string values;
    const int attributes = static_cast<int>(random() % 12);
    std::vector<std::int32_t> keys;
    for (int a = 0; a < attributes; ++a) {
      keys.push_back(static_cast<std::int32_t>((random() % 3) * 4096 + 1 + random() % 4095));
    }
    std::stable_sort(keys.begin(), keys.end(), [](std::int32_t x, std::int32_t y) {
      return CMAttributeSet::bucketOf(CMAttributeKey(x)) < CMAttributeSet::bucketOf(CMAttributeKey(y));
    });
    for (std::int32_t key : keys) {
      const int count = static_cast<int>(random() % 6);
      zebtest::PlainAttribute attribute{{key % 4096, key / 4096, count}, values.size(), 0};
      for (int v = 0; v < count; ++v) values += randomValue(random, v == 0) + '\t';
      attribute.length = values.size() - attribute.offset;
      written.push_back(attribute);
    }
    std::string text(2 * values.size() + 40 * written.size() + 1, '\0');
    text.resize(static_cast<std::size_t>(zebtest::writePlainText(written, values.data(), text.data()) - text.data()));

    std::vector<zebtest::PlainAttribute> expected;
    std::string expectedValues(text.size(), '\0');
    zebtest::readPlainText(text, expected, expectedValues.data());
    CMAttributeSet set(text.c_str(), 1);
    ASSERT_EQ(set.entries(), expected.size()) << text;
    CMAttributeSetIterator it(set, kLockShared);
    for (const zebtest::PlainAttribute& plain : expected) {
      const CMAttribute* attribute = it.getNext();
      EXPECT_EQ(attribute->getFullAttrKey().getFullAttrKey(),
                CMAttributeKey(static_cast<short>(plain.numbers[0]), static_cast<short>(plain.numbers[1])).getFullAttrKey());
      ASSERT_EQ(attribute->getCount(), plain.numbers[2]) << text;
      std::string_view rest(expectedValues.data() + plain.offset, plain.length);
      for (int v = 0; v < plain.numbers[2]; ++v) {
        const std::size_t tab = rest.find('\t');
        std::string value;
        attribute->getValue(value, v);
        EXPECT_EQ(value, rest.substr(0, tab)) << text;
        rest.remove_prefix(tab + 1);
      }
    }
    EXPECT_EQ(set.getCharAttributeSize(), static_cast<int>(text.size()) + 1);
    zebtest::forEachTextSteps([&] { EXPECT_EQ(textOf(set), text); });
  }
}

// A text longer than the area the parser reads into on the stack, with doubled bytes all
// through it.
TEST_P(AttributeSetTextTest, TextsOfManyKilobytesAreRead) {
  CMAttributeSet built;
  for (int key = 1; key <= 400; ++key) {
    built.insert(attr(key, {("value;" + std::to_string(key) + ">of twenty bytes").c_str(), "", "x"}));
  }
  const std::string text = textOf(built);
  ASSERT_GT(text.size(), 16000u);
  CMAttributeSet parsed(text.c_str(), 1);
  EXPECT_EQ(parsed.entries(), 400u);
  EXPECT_EQ(parsed.getAttributeValue(400), "value;400>of twenty bytes");
  EXPECT_EQ(parsed.findAttrKey(CMAttributeKey(1))->getCount(), 3);
  EXPECT_EQ(textOf(parsed), text);
  // One attribute alone that long.
  std::string values;
  for (int i = 0; i < 2000; ++i) values += "v;;" + std::to_string(i) + ";";
  CMAttribute alone(("5;0;2000;" + values).c_str(), 1);
  EXPECT_EQ(alone.getCount(), 2000);
  std::string last;
  alone.getValue(last, 1999);
  EXPECT_EQ(last, "v;1999");
}

TEST(AttributeSetTest, ParserKeepsDuplicateKeys) {
  CMAttributeSet set("<5;0;1;a;><5;0;1;b;>", 1);
  EXPECT_EQ(set.entries(), 2u);
  EXPECT_EQ(set.getAttributeValue(5), "a");
  EXPECT_EQ(textOf(set), "<5;0;1;a;><5;0;1;b;>");
  // Lookups find the first of the two, so the set is not equal even to its own copy.
  CMAttributeSet same("<5;0;1;a;><5;0;1;b;>", 1);
  EXPECT_EQ(same == set, 0);
  delete set.remove(5);
  EXPECT_EQ(set.getAttributeValue(5), "b");
}

TEST(AttributeSetTest, IterationFollowsTheFixedBuckets) {
  CMAttributeSet set;
  for (int key : {2, 54, 1, 4097, 16, 53, 0, -1, 105, 107}) set.insert(attr(key, {}));
  // Buckets: 2->2, 54->1, 1->1, 4097->16, 16->16, 53->0, 0->0, -1->41, 105->52, 107->1.
  EXPECT_EQ(keysInOrder(set), (std::vector<std::int32_t>{53, 0, 54, 1, 107, 2, 4097, 16, -1, 105}));
  EXPECT_EQ(textOf(set),
            "<53;0;0;><0;0;0;><54;0;0;><1;0;0;><107;0;0;><2;0;0;><1;1;0;><16;0;0;><-1;0;0;><105;0;0;>");
  EXPECT_EQ(set.getFirst()->getFullAttrKey().getFullAttrKey(), 53);
  EXPECT_EQ(CMAttributeSet::bucketOf(4097), 16u);
  EXPECT_EQ(CMAttributeSet::bucketOf(-134221823), 30u);

  // A parsed text keeps its order only where it already is the bucket order.
  CMAttributeSet parsed("<2;0;0;><54;0;0;><1;0;0;>", 1);
  EXPECT_EQ(textOf(parsed), "<54;0;0;><1;0;0;><2;0;0;>");
}

TEST(AttributeSetTest, WritingIsCutToTheBuffer) {
  CMAttributeSet set("<1;0;1;;><2;0;1;Q1;><-4095;-32768;1;a;;>>;>", 1);
  std::string full = textOf(set);
  ASSERT_EQ(static_cast<int>(full.size()) + 1, set.getCharAttributeSize());
  zebtest::expectCutAtEveryLength(full, [&](char* area, int len) { set.getCharAttribute(area, len); });
  // One byte short: the text less its last character.
  std::vector<char> shortBuf(full.size());
  set.getCharAttribute(shortBuf.data(), static_cast<int>(shortBuf.size()));
  EXPECT_EQ(std::string(shortBuf.data()), full.substr(0, full.size() - 1));
}

// Attributes of several sixteen-byte steps written to areas of every length: the room
// ends in each attribute's header and values, and the last attribute, in an area of the
// text's exact size, ends where the room does.
TEST(AttributeSetTest, LongAttributesAreCutAtEveryLength) {
  const std::string run(37, 'r');
  const std::string text = "<1;0;3;" + run + ";;;" + run + "; ;><-4095;-32768;1;" + run + run + ";;>>;>" +
                           "<4095;32767;3;" + run + ">>x;" + run + ";a;>";
  CMAttributeSet set(text.c_str(), 1);
  const std::string full = textOf(set);
  ASSERT_EQ(full, text);
  zebtest::expectCutAtEveryLength(full, [&](char* area, int len) { set.getCharAttribute(area, len); });
}

TEST(AttributeSetTest, LookupsAndUniqueInserts) {
  CMAttributeSet set;
  set.insert(attr(5, {"12x"}));
  set.insert(attr(4101, {"42"}));
  set.insert(attr(6, {}));
  EXPECT_EQ(set.findAttrKey(5, 1)->getFullAttrKey().getFullAttrKey(), 4101);
  EXPECT_EQ(set.findAttrKey(5, 0)->getFullAttrKey().getFullAttrKey(), 5);
  EXPECT_EQ(set.findAttrKey(58), nullptr);  // same bucket as 5
  const CMAttributeSet& view = set;
  EXPECT_NE(view.findAttrKey(CMAttributeKey(6)), nullptr);
  EXPECT_EQ(set.getAttributeValue(7), "");
  EXPECT_EQ(set.getAttributeValue(6), "");
  EXPECT_EQ(set.getNumericAttributeValue(5), 0);
  EXPECT_EQ(set.getNumericAttributeValue(4101), 42);
  EXPECT_EQ(set.getNumericAttributeValue(6), 0);
  EXPECT_EQ(set.getNumericAttributeValue(99), 0);

  CMAttribute* dup = attr(5, {"other"});
  EXPECT_EQ(set.insertIfUnique(dup), 0);
  EXPECT_EQ(set.getAttributeValue(5), "12x");
  delete dup;
  EXPECT_EQ(set.insertIfUnique(attr(7, {"n"})), 1);
  EXPECT_EQ(set.entries(), 4u);
  set.removeAndDestroy(7);
  set.removeAndDestroy(7);
  EXPECT_EQ(set.entries(), 3u);
  EXPECT_EQ(set.remove(7), nullptr);
}

TEST(AttributeSetTest, CopyIntoAssignAndCompare) {
  CMAttributeSet target("<5;0;1;a;>", 1);
  CMAttributeSet source("<5;0;1;b;><6;0;1;c;>", 1);
  target.copyInto(source);
  EXPECT_EQ(target.getAttributeValue(5), "a");
  EXPECT_EQ(target.getAttributeValue(6), "c");

  CMAttributeSet assigned("<9;0;0;>", 1);
  assigned = source;
  EXPECT_EQ(assigned == source, 1);
  CMAttributeSet& alias = assigned;
  assigned = alias;
  EXPECT_EQ(assigned == source, 1);
  CMAttributeSet copy(source);
  EXPECT_EQ(copy == source, 1);

  CMAttributeSet reordered;
  reordered.insert(attr(6, {"c"}));
  reordered.insert(attr(5, {"b"}));
  EXPECT_EQ(reordered == source, 1);
  reordered.insert(attr(7, {}));
  EXPECT_EQ(reordered == source, 0);
  EXPECT_EQ(source == reordered, 0);
  CMAttributeSet changed("<5;0;1;b;><6;0;1;d;>", 1);
  EXPECT_EQ(changed == source, 0);

  CMCollectable* dup = source.copy();
  EXPECT_EQ(*static_cast<CMAttributeSet*>(dup) == source, 1);
  EXPECT_EQ(dup->isA(), 32728);
  delete dup;
}

TEST_P(AttributeSetTextTest, KeepModeParsesWithoutUndoubling) {
  CMAttributeSet set("<5;0;1;x;;y>>z;>", 0);
  EXPECT_EQ(set.getAttributeValue(5), "x;;y>>z");
  set = "<6;0;1;p;;q;>";
  EXPECT_EQ(set.getAttributeValue(6), "p;;q");
}

// Counts every hook call, to check that readers bracket their access.
class CountingSet : public CMAttributeSet {
 public:
  using CMAttributeSet::CMAttributeSet;
  using CMAttributeSet::operator=;
  _LockResult okToUse(_LockRequestType request, _WaitRequestType wait) override {
    log.push_back("use" + std::to_string(request) + std::to_string(wait));
    return kLockGranted;
  }
  _LockResult okToUse(_LockRequestType request, _WaitRequestType wait) const override {
    log.push_back("constUse" + std::to_string(request) + std::to_string(wait));
    return kLockGranted;
  }
  void doneWith(_LockRequestType request) override { log.push_back("done" + std::to_string(request)); }
  void doneWith(_LockRequestType request) const override { log.push_back("constDone" + std::to_string(request)); }
  mutable std::vector<std::string> log;
};

TEST(AttributeSetTest, ReadersBracketTheirAccessWithTheHooks) {
  CountingSet set;
  set = "<1;0;1;;><2;0;1;Q1;>";
  EXPECT_TRUE(set.log.empty());
  {
    CMAttributeSetIterator it(set, kLockExclusive);
    EXPECT_EQ(set.log, (std::vector<std::string>{"use10"}));
    it.getNext();
  }
  EXPECT_EQ(set.log, (std::vector<std::string>{"use10", "done1"}));

  struct Case {
    const char* name;
    std::function<void()> read;
  };
  CountingSet other;
  other = "<2;0;1;Q1;><1;0;1;;>";
  std::vector<Case> cases = {
      {"getCharAttributeSize", [&] { set.getCharAttributeSize(); }},
      {"getCharAttribute", [&] { textOf(set); }},
      {"getFirst", [&] { set.getFirst(); }},
      {"print", [&] { set.print(); }},
  };
  zebtest::CapturingTraceSink quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set.log.clear();
    c.read();
    ASSERT_FALSE(set.log.empty());
    // Every reader walks with a shared request and closes each bracket it opened.
    int open = 0;
    for (const std::string& entry : set.log) {
      if (entry == "use00") ++open;
      if (entry == "done0") --open;
      EXPECT_TRUE(entry == "use00" || entry == "done0") << entry;
    }
    EXPECT_EQ(open, 0);
  }

  set.log.clear();
  EXPECT_EQ(set == other, 1);
  EXPECT_EQ(set.log, (std::vector<std::string>{"use00", "done0"}));
  EXPECT_EQ(other.log, (std::vector<std::string>{"constUse00", "constDone0"}));

  set.log.clear();
  other.log.clear();
  CountingSet target;
  target.copyInto(other);
  EXPECT_EQ(other.log, (std::vector<std::string>{"use00", "done0"}));
  EXPECT_TRUE(target.log.empty());

  set.log.clear();
  try {
    CMAttributeSetIterator it(set, kLockShared);
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(set.log, (std::vector<std::string>{"use00", "done0"}));
}

// A set whose attributes are loaded by its hook on first use, as the item's set reloads
// released ones: by a parse (the block is the list) or by inserts out of the set's order
// (a list).
class LoadingSet : public CMAttributeSet {
 public:
  LoadingSet(std::string text, bool parse) : text_(std::move(text)), parse_(parse) {}
  _LockResult okToUse(_LockRequestType request, _WaitRequestType wait) override {
    if (!loaded_) {
      loaded_ = true;
      if (parse_) {
        CMAttributeSet::operator=(text_.c_str());
      } else {
        CMAttributeSet parsed(text_.c_str(), 1);
        std::vector<CMAttribute*> attributes;
        for (CMAttributeSetIterator it(parsed, kLockShared); CMAttribute* a = it.getNext();) attributes.push_back(a);
        for (auto a = attributes.rbegin(); a != attributes.rend(); ++a) insert(new CMAttribute(**a));
      }
    }
    return CMAttributeSet::okToUse(request, wait);
  }

 private:
  std::string text_;
  bool parse_;
  bool loaded_ = false;
};

TEST(AttributeSetTest, WritingSeesTheAttributesTheHookLoads) {
  // Keys of distinct buckets, so that the reversed inserts come back in the text's order.
  const std::string text = "<1;0;2;a;;b>>;x;><2;0;1;QUEUE.NAME.LONGER.THAN.A.STEP;><3;0;0;><4;1;1;;>";
  for (bool parse : {true, false}) {
    SCOPED_TRACE(parse ? "parsed" : "inserted");
    zebtest::forEachTextSteps([&] {
      // Written without measuring first: the measure would load the set before.
      LoadingSet set(text, parse);
      std::vector<char> buf(text.size() + 1, 'x');
      set.getCharAttribute(buf.data(), static_cast<int>(buf.size()));
      EXPECT_EQ(std::string(buf.data()), text);
    });
  }
}

// A set that takes nothing, as a set waiting for a failed reload does.
class RefusingSet : public CMAttributeSet {
 public:
  using CMAttributeSet::operator=;
  CMAttribute* insert(CMAttribute*) override { return nullptr; }
};

TEST(AttributeSetTest, RefusedInsertsStayWithTheCaller) {
  RefusingSet set;
  set = "<1;0;1;;><2;0;1;Q1;>";  // the parsed attributes are freed, not leaked
  EXPECT_TRUE(set.isEmpty());
  CMAttribute* a = attr(5, {"x"});
  EXPECT_EQ(set.insertIfUnique(a), 0);
  delete a;
  set.copyInto(CMAttributeSet("<5;0;1;x;>", 1));
  EXPECT_TRUE(set.isEmpty());
}

TEST(AttributeSetTest, IteratorRemovesWhatItWalks) {
  CMAttributeSet set("<1;0;0;><2;0;0;><3;0;0;>", 1);
  CMAttributeSetIterator it(set, kLockExclusive);
  EXPECT_EQ(it.remove(), nullptr);
  while (CMAttribute* a = it.getNext()) {
    if (a->getFullAttrKey() == 2) delete it.remove();
  }
  EXPECT_EQ(keysInOrder(set), (std::vector<std::int32_t>{1, 3}));
}

// Asking for the attributes still to come leaves the walk as it was, from any point of it,
// whether the set's attributes lie in its parse block or in a list of their own.
TEST(AttributeSetTest, PrefetchingTheRestLeavesTheWalkAsItIs) {
  CMAttributeSet empty;
  CMAttributeSet parsed("<1;0;1;a;><2;0;1;b;><3;0;1;c;><56;0;1;d;>", 1);
  CMAttributeSet listed("<1;0;1;a;><2;0;1;b;><3;0;1;c;>", 1);
  listed.insert(attr(55, {"x"}));  // after 2 in the bucket order: the block's order ends
  const struct {
    const char* name;
    CMAttributeSet* set;
  } cases[] = {{"empty", &empty}, {"parsed", &parsed}, {"listed", &listed}};
  for (const auto& c : cases) {
    const std::vector<std::int32_t> keys = keysInOrder(*c.set);
    for (std::size_t from = 0; from <= keys.size(); ++from) {
      SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(from));
      CMAttributeSetIterator it(*c.set, kLockShared);
      std::vector<std::int32_t> walked;
      for (std::size_t i = 0; i < from; ++i) walked.push_back(it.getNext()->getFullAttrKey().getFullAttrKey());
      it.prefetchRest();
      it.prefetchRest();
      while (CMAttribute* a = it.getNext()) walked.push_back(a->getFullAttrKey().getFullAttrKey());
      EXPECT_EQ(walked, keys);
    }
  }
  EXPECT_EQ(keysInOrder(listed), (std::vector<std::int32_t>{1, 2, 55, 3}));
}

// A parsed set keeps its attributes' values in one block of its own: whatever leaves the
// set, is changed in it, or is copied from it must stay whole after the set is gone or
// parsed again (the sanitizer run sees any read of freed storage).
TEST(AttributeSetTest, AttributesOutliveTheParsedSetTheyLeave) {
  const char* text = "<5;0;2;first value;second;;value;><6;0;1;sixth attribute value;><7;0;1;x;>";
  auto set = std::make_unique<CMAttributeSet>(text, 1);
  std::unique_ptr<CMAttribute> removed(set->remove(5));
  std::unique_ptr<CMAttribute> walked;
  {
    CMAttributeSetIterator it(*set, kLockExclusive);
    while (CMAttribute* a = it.getNext()) {
      if (a->getFullAttrKey() == 6) walked.reset(it.remove());
    }
  }
  CMAttribute copy(*set->findAttrKey(7));
  set->findAttrKey(7)->setValue("a value that no longer fits where the seventh was read");
  *set = "<8;0;1;another text written over the block;><9;0;1;x;><10;0;1;ten;>";
  // Ended inside the set: the sanitizer run sees a block attribute freed on its own.
  set->removeAndDestroy(CMAttributeKey(9));
  EXPECT_EQ(keysInOrder(*set), (std::vector<std::int32_t>{8, 10}));
  set.reset();
  const struct {
    const CMAttribute* attribute;
    const char* text;
  } cases[] = {
      {removed.get(), "5;0;2;first value;second;;value;"},
      {walked.get(), "6;0;1;sixth attribute value;"},
      {&copy, "7;0;1;x;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NE(c.attribute, nullptr);
    std::vector<char> buf(static_cast<std::size_t>(c.attribute->getCharAttributeSize()));
    c.attribute->getCharAttribute(buf.data(), static_cast<int>(buf.size()));
    EXPECT_STREQ(buf.data(), c.text);
  }
  removed->setValue("grows after the set is gone");
  EXPECT_EQ(removed->getCount(), 3);
}

// A parse gives each attribute exactly the storage its values take, next to its
// neighbour's: values at the local buffer's bounds, doubled characters, counts that do
// not match, then changes that grow every attribute and a list that outgrows the block.
TEST(AttributeSetTest, ParsedAttributesKeepToTheirOwnStorage) {
  const char* texts[] = {
      "<1;0;1;123456789;><2;0;1;1234567890;><3;0;1;12345678901;><4;0;1;;>",
      "<5;0;2;a;;b>>c;d;;;><6;0;1;>>>>>>>>>>>>;><7;0;1;x;>",
      "<8;0;0;ignored values;><9;0;5;two;values;><10;0;1;cut",
      "<11;0;3;a; ;b;><12;0;1;&symbolic value;><13;0;1;plain value here;>",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    CMAttributeSet set(text, 1);
    const std::string before = textOf(set);
    EXPECT_EQ(textOf(CMAttributeSet(before.c_str(), 1)), before);
    std::vector<std::int32_t> keys = keysInOrder(set);
    for (std::int32_t key : keys) set.findAttrKey(CMAttributeKey(key))->setValue("a value longer than any read");
    for (std::int32_t key = 100; key < 120; ++key) set.insert(attr(key, {"added"}));
    set.removeAndDestroy(CMAttributeKey(keys.front()));
    for (std::int32_t key : keys) {
      SCOPED_TRACE(key);
      const CMAttribute* attribute = set.findAttrKey(CMAttributeKey(key));
      if (key == keys.front()) {
        EXPECT_EQ(attribute, nullptr);
        continue;
      }
      ASSERT_NE(attribute, nullptr);
      std::string last;
      attribute->getValue(last, attribute->getCount() - 1);
      EXPECT_EQ(last, "a value longer than any read");
    }
    EXPECT_EQ(set.entries(), keys.size() - 1 + 20);
    CMAttributeSet reread(textOf(set).c_str(), 1);
    EXPECT_EQ(textOf(reread), textOf(set));
    EXPECT_EQ(keysInOrder(reread), keysInOrder(set));
  }
}

// While a parsed set holds the block's attributes in the block's order, the block is its
// list: the parse allocates the block alone, also for a text out of the set's order,
// which the block takes in the set's order. Removing the last attribute keeps it so;
// any other change of the order (a refused insert, a removal inside, an insert) makes
// a list, and the set reads the same as one built attribute by attribute.
TEST(AttributeSetTest, TheBlockIsTheListUntilTheOrderChanges) {
  class Refusing : public CMAttributeSet {
   public:
    CMAttribute* insert(CMAttribute* attribute) override {
      return attribute->getFullAttrKey() == 3 ? nullptr : CMAttributeSet::insert(attribute);
    }
  };
  const std::size_t kObject = sizeof(CMAttribute);
  const struct Case {
    const char* text;
    bool refuse;
    std::size_t allocated;  // by the parse
    std::vector<std::int32_t> keys;
  } cases[] = {
      {"<1;0;1;a;><2;0;1;b;><3;0;1;c;><4;0;1;d;>", false, 4 * kObject, {1, 2, 3, 4}},
      {"<55;0;1;a;><1;0;1;b;><2;0;1;c;><54;0;1;d;>", false, 4 * kObject, {1, 54, 55, 2}},
      {"<1;0;1;a;><2;0;1;b;><3;0;1;c;><4;0;1;d;>", true, 4 * kObject + 8 * sizeof(CMAttribute*), {1, 2, 4}},
      {"<1;0;1;a value too long for the object;><2;0;1;b;>", false, 2 * kObject + 33, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<CMAttributeSet> set(c.refuse ? new Refusing : new CMAttributeSet);
    const std::size_t before = CMMemoryManager::currentAllocation();
    *set = c.text;
    EXPECT_EQ(CMMemoryManager::currentAllocation() - before, c.allocated);
    EXPECT_EQ(keysInOrder(*set), c.keys);
    // The same attributes one by one, each through the list the set keeps.
    CMAttributeSet built;
    for (std::int32_t key : c.keys) built.insert(new CMAttribute(*set->findAttrKey(CMAttributeKey(key))));
    EXPECT_EQ(textOf(*set), textOf(built));
    std::vector<std::int32_t> keys = c.keys;
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { set->removeAndDestroy(CMAttributeKey(keys.back())), keys.pop_back(); },
             [&] { set->removeAndDestroy(CMAttributeKey(keys.front())), keys.erase(keys.begin()); },
             [&] { set->insert(attr(0, {"first"})), keys.insert(keys.begin(), 0); },
             [&] { set->insert(attr(52, {"last"})), keys.push_back(52); },
         }) {
      change();
      EXPECT_EQ(keysInOrder(*set), keys);
      for (std::int32_t key : keys) EXPECT_NE(set->findAttrKey(CMAttributeKey(key)), nullptr) << key;
    }
    EXPECT_EQ(textOf(CMAttributeSet(textOf(*set).c_str(), 1)), textOf(*set));
  }
  // Removing the last attribute leaves the block the list: nothing is allocated.
  CMAttributeSet set("<1;0;1;a;><2;0;1;b;>", 1);
  const std::size_t before = CMMemoryManager::currentAllocation();
  set.removeAndDestroy(CMAttributeKey(2));
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
  EXPECT_EQ(keysInOrder(set), std::vector<std::int32_t>{1});
}

// A value assigned where its attribute stands leaves the set as taking the attribute out
// and inserting the new one would: same text, same order. Where the insert would move
// it (another attribute of its bucket comes after it), nothing is assigned.
TEST(AttributeSetTest, AssigningInPlaceKeepsTheTextThatRemoveAndInsertGive) {
  const struct Case {
    const char* text;
    int key;
    bool inPlace;
  } cases[] = {
      {"<1;0;1;a;><2;0;1;b;><3;0;1;c;>", 2, true},
      {"<1;0;1;a;><2;0;1;b;><3;0;1;c;>", 3, true},
      {"<2;0;1;b;><55;0;1;x;><3;0;1;c;>", 55, true},  // 55 shares 2's bucket, after it
      {"<2;0;1;b;><55;0;1;x;><3;0;1;c;>", 2, false},  // the insert would put 2 after 55
      {"<1;0;1;a;><1;0;1;dup;><3;0;1;c;>", 1, false},  // a second attribute of the key follows
      {"<1;0;1;a;><3;0;1;c;>", 2, false},              // no attribute of the key
  };
  for (const Case& c : cases) {
    for (const char* value : {"z", "a value far too long to be kept in the object itself"}) {
      SCOPED_TRACE(std::string(c.text) + " key " + std::to_string(c.key) + " value " + value);
      std::unique_ptr<CMAttribute> change(attr(c.key, {value, "second"}));
      CMAttributeSet expected(c.text, 1);
      delete expected.remove(CMAttributeKey(c.key));
      expected.insert(new CMAttribute(*change));

      CMAttributeSet set(c.text, 1);
      const std::string before = textOf(set);
      ASSERT_EQ(set.assignInPlace(*change), c.inPlace);
      if (c.inPlace) {
        EXPECT_EQ(textOf(set), textOf(expected));
        EXPECT_EQ(keysInOrder(set), keysInOrder(expected));
        EXPECT_TRUE(*set.findAttrKey(CMAttributeKey(c.key)) == *change);
      } else {
        EXPECT_EQ(textOf(set), before);
      }
    }
  }
  // Assigned from itself, the attribute stays as it is.
  CMAttributeSet set("<1;0;1;a;><2;0;1;b;>", 1);
  EXPECT_TRUE(set.assignInPlace(*set.findAttrKey(CMAttributeKey(2))));
  EXPECT_EQ(textOf(set), textOf(CMAttributeSet("<1;0;1;a;><2;0;1;b;>", 1)));
}

// Attributes of the block that grow storage of their own while the block is still the
// list give it back however the set ends: destroyed, cleared, parsed or assigned again.
TEST(AttributeSetTest, AttributesGrownInTheBlockGiveTheirStorageBack) {
  const std::vector<std::pair<const char*, std::function<void(std::unique_ptr<CMAttributeSet>&)>>> ends = {
      {"destroyed", [](std::unique_ptr<CMAttributeSet>& set) { set.reset(); }},
      {"cleared", [](std::unique_ptr<CMAttributeSet>& set) { set->clearAndDestroy(); }},
      {"parsed again", [](std::unique_ptr<CMAttributeSet>& set) { *set = "<3;0;1;c;>"; }},
      {"assigned", [](std::unique_ptr<CMAttributeSet>& set) { *set = CMAttributeSet(); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    const std::size_t before = CMMemoryManager::currentAllocation();
    auto set = std::make_unique<CMAttributeSet>("<1;0;1;a;><2;0;1;a value too long for the object;>", 1);
    for (std::int32_t key : {1, 2}) set->findAttrKey(CMAttributeKey(key))->setValue(std::string(100, 'x'));
    EXPECT_EQ(keysInOrder(*set), (std::vector<std::int32_t>{1, 2}));
    end(set);
    set.reset();
    EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
  }
}

TEST(AttributeSetTest, PrintWritesEveryAttribute) {
  zebtest::CapturingTraceSink sink;
  CMAttributeSet set("<1;0;1;;><2;0;1;Q1;>", 1);
  set.print();
  auto texts = sink.texts();
  ASSERT_EQ(texts.size(), 2u + 2u * 9u);
  EXPECT_EQ(texts.front().rfind("----- Print of 2 Attributes for Attribute Set @", 0), 0u);
  EXPECT_EQ(texts.back(), "----- End of Attributes -----");
  EXPECT_EQ(texts[2], "Key           = 1");
  EXPECT_EQ(texts[11], "Key           = 2");
}

}  // namespace attribute_set_test
