#include "objectmodel/attribute.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/return_codes.h"
#include "objectmodel/attribute_set.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/capture_trace.h"

namespace attribute_test {

using Values = std::vector<std::string>;

Values valuesOf(const CMAttribute& a) {
  Values values;
  for (int i = 0; i < a.getCount(); ++i) {
    std::string v;
    a.getValue(v, i);
    values.push_back(v);
  }
  return values;
}

CMAttribute make(int fullKey, const Values& values) {
  CMAttribute a{CMAttributeKey(fullKey)};
  for (const std::string& v : values) EXPECT_FALSE(a.setValue(v.c_str()).bad()) << v;
  return a;
}

std::string textOf(const CMAttribute& a) {
  std::vector<char> buf(static_cast<std::size_t>(a.getCharAttributeSize()));
  a.getCharAttribute(buf.data(), static_cast<int>(buf.size()));
  return buf.data();
}

constexpr unsigned kRefused = cmrc::wide(cmrc::kValueNotValid);

TEST(AttributeTest, TextFormExactBytesAndSize) {
  struct Case {
    std::int32_t key;
    Values values;
    const char* text;
  };
  const Case cases[] = {
      {102, {"AB;C", "X>"}, "102;0;2;AB;;C;X>>;"},
      {5, {"A", "", "B"}, "5;0;3;A; ;B;"},
      {1, {""}, "1;0;1;;"},
      {5, {}, "5;0;0;"},
      {7, {"", "b"}, "7;0;2;;b;"},
      {7, {"", ""}, "7;0;2;; ;"},
      {7, {"a;", "b"}, "7;0;2;a;;;b;"},
      {7, {";a"}, "7;0;1;;;a;"},
      {7, {"x>>y", ">"}, "7;0;2;x>>>>y;>>;"},
      {4097, {"Q1"}, "1;1;1;Q1;"},
      {-1, {"v"}, "-1;0;1;v;"},
      {-4097, {}, "-1;-1;0;"},
      {-134221823, {}, "-4095;-32768;0;"},
      {134217727, {"x"}, "4095;32767;1;x;"},
      // Application types past 16 bits keep the parts the key was made of.
      {32767 * 4096 + 32767, {}, "32767;32767;0;"},
      {-32768 * 4096 - 32768, {}, "-32768;-32768;0;"},
      {32767 * 4096 + 4096, {}, "4096;32767;0;"},
      {5, {"A", "", "", ""}, "5;0;4;A; ; ; ;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMAttribute a = make(c.key, c.values);
    EXPECT_EQ(a.getCharAttributeSize(), static_cast<int>(std::strlen(c.text)) + 1);
    EXPECT_EQ(textOf(a), c.text);

    CMAttribute back(c.text, 1);
    EXPECT_EQ(back.getFullAttrKey().getFullAttrKey(), c.key);
    EXPECT_EQ(valuesOf(back), c.values);
    EXPECT_EQ(back == a, 1);
  }
}

TEST(AttributeTest, ManyEmptyValuesFitTheComputedSize) {
  CMAttribute a(5, 0);
  a.setValue("A");
  for (int i = 0; i < 20; ++i) a.setValue("");
  std::string expected = "5;0;21;A;";
  for (int i = 0; i < 20; ++i) expected += " ;";
  EXPECT_EQ(a.getCharAttributeSize(), static_cast<int>(expected.size()) + 1);
  EXPECT_EQ(textOf(a), expected);
  EXPECT_EQ(valuesOf(CMAttribute(expected.c_str(), 1)), valuesOf(a));
}

TEST(AttributeTest, KeysNoHeaderCanCarryAreReported) {
  zebtest::CapturingTraceSink sink;
  CMAttribute a{CMAttributeKey(INT32_MAX)};
  std::string text = textOf(a);
  EXPECT_EQ(a.getCharAttributeSize(), static_cast<int>(text.size()) + 1);
  EXPECT_TRUE(sink.contains("Attribute key 2147483647 does not fit the text form"));
}

TEST(AttributeTest, WritingNeverPassesTheBuffer) {
  CMAttribute a = make(-134221823, {"a;b", "c>", ""});
  std::string full = textOf(a);
  ASSERT_EQ(full, "-4095;-32768;3;a;;b;c>>; ;");
  zebtest::expectCutAtEveryLength(full, [&](char* area, int len) { a.getCharAttribute(area, len); });
}

// Values of several sixteen-byte steps, with pairs, empty values and value ends on both
// sides of the step edges, written to areas of every length: each area gets the text's
// prefix and nothing past its room.
TEST(AttributeTest, LongValuesAreCutAtEveryLength) {
  const std::string step(16, 'v');
  const std::vector<CMAttribute> attributes = {
      make(4097 + 4096 * 300, {step + step + "a;b>c" + step, "", "", std::string(15, 'w') + ";", ">" + step}),
      make(-134221823, {std::string(31, 'p') + ">>", "", step, std::string(47, 'q')}),
      make(12, {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}),
      make(5, {std::string(80, ';')}),
  };
  for (const CMAttribute& a : attributes) {
    const std::string full = textOf(a);
    SCOPED_TRACE(full);
    ASSERT_EQ(a.getCharAttributeSize(), static_cast<int>(full.size()) + 1);
    zebtest::expectCutAtEveryLength(full, [&](char* area, int len) { a.getCharAttribute(area, len); });
  }
}

// Reading is compiled once for each set of instructions: these tests read with each.
class AttributeTextTest : public zebtest::TextStepsTest {};
INSTANTIATE_TEST_SUITE_P(Steps, AttributeTextTest, ::testing::ValuesIn(zebtest::availableTextSteps()), zebtest::textStepsName);

TEST_P(AttributeTextTest, ParserCases) {
  struct Case {
    const char* text;
    int undouble;
    std::int32_t key;
    Values values;
  };
  const Case cases[] = {
      {"7;0;3;A; ;B;", 1, 7, {"A", "", "B"}},
      {"7;0;2;;b;", 1, 7, {"", "b"}},
      {"7;0;2;a;;;;;b;", 1, 7, {"a;;", "b"}},  // pairs are taken from the left
      {"5;0;2;a;b", 1, 5, {"a"}},              // the second value is not closed
      {"5;0", 1, 0, {}},
      {"5;0;2", 1, 5, {}},
      {"5", 1, 0, {}},
      {"", 1, 0, {}},
      {"5;0;1;", 1, 5, {}},
      {"5;0;1;x>>y;", 1, 5, {"x>y"}},
      {"5;0;1;x>y;", 1, 5, {"x>y"}},
      {"5;0;1;x>>>y;", 1, 5, {"x>>y"}},
      {"5;0;1;x;;y;", 0, 5, {"x;;y"}},
      {"5;0;1;x>>y;", 0, 5, {"x>>y"}},
      {"5;0;1;x  ;", 1, 5, {"x"}},
      {"5;0;1;  x;", 1, 5, {"  x"}},
      {"5;0;1;   ;", 1, 5, {""}},
      {"5;0;-1;a;b;c;", 1, 5, {"a", "b", "c"}},
      {"5;0;-1;a;b;c", 1, 5, {"a", "b"}},
      {"5;0;0;a;", 1, 5, {}},
      {"5;0;9;a;", 1, 5, {"a"}},
      {" 5; 1;+1x;a;", 1, 4101, {"a"}},
      {"5x;0;1;a;", 1, 5, {"a"}},
      {"x;y;z;", 1, 0, {}},
      {"70000;0;0;", 1, 4464, {}},
      {"1;70000;0;", 1, 4464 * 4096 + 1, {}},
      {"-4095;-32768;1;v;", 1, -134221823, {"v"}},
      {"5;0;2;a\tb;c;", 1, 5, {}},  // a TAB cannot live in a value: reading stops there
      {"5;0;3;a;;", 1, 5, {}},  // ";;" is a pair: the value is not closed
      {"5;0;3;a;;;", 1, 5, {"a;"}},
      {"5;0;1;;;;", 1, 5, {";"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" undouble " << c.undouble);
    CMAttribute a(c.text, c.undouble);
    EXPECT_EQ(a.getFullAttrKey().getFullAttrKey(), c.key);
    EXPECT_EQ(valuesOf(a), c.values);
    EXPECT_EQ(a.getCount(), static_cast<int>(c.values.size()));
  }
  CMAttribute none(static_cast<const char*>(nullptr), 1);
  EXPECT_EQ(none.getFullAttrKey().getFullAttrKey(), 0);
  EXPECT_EQ(none.getCount(), 0);
}

// Header fields of one to five digits and more, with a leading zero, and a number that
// moves into the application type, each read from a text long enough for the usual header reading
// and from one too short for it: the same key, values and text written back, whose size
// the reading knew.
TEST_P(AttributeTextTest, HeaderFieldsOfEveryLengthReadTheSame) {
  struct Case {
    const char* header;
    std::int32_t key;
    const char* written;  // the header written back
  };
  const Case cases[] = {
      {"7;0;1;", 7, "7;0;1;"},
      {"42;0;1;", 42, "42;0;1;"},
      {"512;3;1;", 3 * 4096 + 512, "512;3;1;"},
      {"4095;9999;1;", 9999 * 4096 + 4095, "4095;9999;1;"},
      {"4096;0;1;", 4096, "0;1;1;"},
      {"9999;1;1;", 3 * 4096 + 1807, "1807;3;1;"},
      {"12345;0;1;", 3 * 4096 + 57, "57;3;1;"},
      {"1;12345;1;", 12345 * 4096 + 1, "1;12345;1;"},
      {"1;0;00001;", 1, "1;0;1;"},
      {"07;0;1;", 7, "7;0;1;"},
      {"7;01;1;", 4096 + 7, "7;1;1;"},
      {"0;0;1;", 0, "0;0;1;"},
      // Eleven digits wrap at 32 bits, to 161: the header written back is shorter.
      {"21474836641;1;1;", 4096 + 161, "161;1;1;"},
  };
  for (const Case& c : cases) {
    for (const std::string value : {"v", "a value of some length"}) {
      const std::string text = std::string(c.header) + value + ";";
      SCOPED_TRACE(text);
      CMAttribute a(text.c_str(), 1);
      EXPECT_EQ(a.getFullAttrKey().getFullAttrKey(), c.key);
      EXPECT_EQ(valuesOf(a), Values{value});
      const std::string written = std::string(c.written) + value + ";";
      EXPECT_EQ(a.getCharAttributeSize(), static_cast<int>(written.size()) + 1);
      EXPECT_EQ(textOf(a), written);
    }
  }
  // Ten digits of count: more values than the text holds.
  CMAttribute many("1;0;1234567890;a value of some length;", 1);
  EXPECT_EQ(valuesOf(many), Values{"a value of some length"});
  EXPECT_EQ(textOf(many), "1;0;1;a value of some length;");
}

// Long texts, with the one byte that changes how they are read at every offset around
// the sixteen-byte steps and past the first few hundred bytes.
TEST_P(AttributeTextTest, LongTextsAreReadWhereverTheirSpecialBytesFall) {
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k <= 40; ++k) offsets.push_back(k);
  for (std::size_t k = 488; k <= 530; ++k) offsets.push_back(k);
  for (std::size_t k : offsets) {
    SCOPED_TRACE(k);
    const std::string run(k, 'x');
    // A doubled ';' inside a value.
    CMAttribute pair(("5;0;2;" + run + ";;;t;").c_str(), 1);
    EXPECT_EQ(valuesOf(pair), (Values{run + ";", "t"}));
    EXPECT_EQ(textOf(pair), "5;0;2;" + run + ";;;t;");
    // A blank that ends a value is cut.
    EXPECT_EQ(valuesOf(CMAttribute(("5;0;2;" + run + " ;t;").c_str(), 1)), (Values{run, "t"}));
    // A doubled '>' is one when undoubling, two when not.
    EXPECT_EQ(valuesOf(CMAttribute(("5;0;2;" + run + ">>;t;").c_str(), 1)), (Values{run + ">", "t"}));
    EXPECT_EQ(valuesOf(CMAttribute(("5;0;2;" + run + ">>;t;").c_str(), 0)), (Values{run + ">>", "t"}));
    // A TAB stops the reading.
    EXPECT_EQ(valuesOf(CMAttribute(("5;0;2;" + run + "\t;t;").c_str(), 1)), Values{});
    // A '&' marks the attribute as holding references.
    EXPECT_EQ(CMAttribute(("5;0;2;" + run + "&;t;").c_str(), 1).containsSymbolicReferences(), 1);
    EXPECT_EQ(CMAttribute(("5;0;2;" + run + "+;t;").c_str(), 1).containsSymbolicReferences(), 0);
  }

  // Hundreds of values read in one pass: counted, sized and written back byte for byte;
  // a single '>' is doubled on writing.
  std::string plain = "5;0;-1;";
  std::string single = "5;0;-1;";
  std::string written = "5;0;300;";
  Values values;
  for (int i = 0; i < 300; ++i) {
    values.push_back("v>" + std::to_string(i));
    plain += "v" + std::to_string(i) + ";";
    single += "v>" + std::to_string(i) + ";";
    written += "v>>" + std::to_string(i) + ";";
  }
  CMAttribute many(plain.c_str(), 1);
  EXPECT_EQ(many.getCount(), 300);
  EXPECT_EQ(textOf(many), "5;0;300;" + plain.substr(7));
  EXPECT_EQ(many.getCharAttributeSize(), static_cast<int>(plain.size()) + 2);
  CMAttribute gts(single.c_str(), 1);
  EXPECT_EQ(valuesOf(gts), values);
  EXPECT_EQ(gts.getCharAttributeSize(), static_cast<int>(written.size()) + 1);
  EXPECT_EQ(textOf(gts), written);
}

// Values long enough for the writer's widest steps (thirty-two bytes, then sixteen),
// with the bytes that grow on writing (';' and '>' doubled, the blank of an empty value)
// at every offset around the steps' edges: alone, in runs that fill a step, and mixed.
// Each attribute is written alone and in a set, and its size is measured.
TEST_P(AttributeTextTest, ValuesAreWrittenWhereverTheirGrowingBytesFall) {
  auto doubled = [](const std::string& value) {
    std::string text;
    for (char c : value) text += (c == ';' || c == '>') ? std::string(2, c) : std::string(1, c);
    return text;
  };
  for (std::size_t k = 0; k <= 70; ++k) {
    SCOPED_TRACE(k);
    const std::string run(k, 'x');
    const std::vector<Values> cases = {
        {run + ";" + run},
        {run + ">", "y"},
        {run, "", "z" + run},
        {run + std::string(40, ';')},
        {run + ">;>" + run, "", "", run + std::string(33, '>')},
    };
    for (const Values& values : cases) {
      std::string expected = "5;0;" + std::to_string(values.size()) + ";";
      for (std::size_t v = 0; v < values.size(); ++v) {
        expected += (values[v].empty() && v > 0 ? std::string(" ") : doubled(values[v])) + ";";
      }
      const CMAttribute a = make(5, values);
      EXPECT_EQ(textOf(a), expected);
      EXPECT_EQ(a.getCharAttributeSize(), static_cast<int>(expected.size()) + 1);
      CMAttributeSet set;
      set.insert(new CMAttribute(a));
      EXPECT_EQ(zebtest::attributeText(set), "<" + expected + ">");
    }
  }
}

// The header's count ends the reading: what follows its last value, pairs, references,
// values that would be refused, counts neither in the values, nor in the size, nor in
// the trace.
TEST_P(AttributeTextTest, ValuesPastTheCountAreNotRead) {
  struct Case {
    const char* text;
    int undouble;
    Values values;
    int symbolic;
    const char* written;
  };
  const Case cases[] = {
      {"5;0;1;a;b&;;c;", 1, {"a"}, 0, "5;0;1;a;"},
      {"5;0;2;a;b;; ;c\td;", 1, {"a", "b;"}, 0, "5;0;2;a;b;;;"},
      {"5;0;2;&a;;;b>>;c;", 1, {"&a;", "b>"}, 1, "5;0;2;&a;;;b>>;"},
      {"5;0;2;a;;;b>>;c;d;", 0, {"a;;", "b>>"}, 0, "5;0;2;a;;;;;b>>>>;"},
      {"5;0;3;a; ;b;x;;y; ;z;", 1, {"a", "", "b"}, 0, "5;0;3;a; ;b;"},
      {"5;0;1;x;&", 1, {"x"}, 0, "5;0;1;x;"},
      {"5;0;2;x;&y", 1, {"x"}, 0, "5;0;1;x;"},  // the second value is cut off
  };
  zebtest::CapturingTraceSink sink;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" undouble " << c.undouble);
    CMAttribute a(c.text, c.undouble);
    EXPECT_EQ(valuesOf(a), c.values);
    EXPECT_EQ(a.containsSymbolicReferences(), c.symbolic);
    EXPECT_EQ(a.getCharAttributeSize(), static_cast<int>(std::strlen(c.written)) + 1);
    EXPECT_EQ(textOf(a), c.written);
  }
  EXPECT_FALSE(sink.contains("refused"));
  // Within the count a value that cannot be kept is reported and ends the reading.
  CMAttribute stopped("5;0;3;a;b\tc;d;", 1);
  EXPECT_EQ(valuesOf(stopped), Values{"a"});
  EXPECT_TRUE(sink.contains("Value 1 of attribute 5 refused: it holds a TAB"));
}

TEST_P(AttributeTextTest, ValuesTheTextFormCannotCarryAreRefused) {
  zebtest::CapturingTraceSink sink;
  CMAttribute a(7, 0);
  EXPECT_FALSE(a.setValue("a;").bad());
  CMReturnCode rc = a.setValue(";b");
  EXPECT_EQ(static_cast<unsigned>(rc), kRefused);
  EXPECT_EQ(valuesOf(a), Values{"a;"});
  EXPECT_TRUE(sink.contains("Value 1 of attribute 7 refused: it begins with ';' and is not the first value"));

  EXPECT_EQ(static_cast<unsigned>(a.setValue(";")), kRefused);
  EXPECT_EQ(static_cast<unsigned>(a.setValue("x\ty")), kRefused);
  EXPECT_TRUE(sink.contains("refused: it holds a TAB"));
  EXPECT_EQ(a.getCount(), 1);
  EXPECT_EQ(textOf(a), "7;0;1;a;;;");

  // As the first value a leading ';' survives, and so does a blank in front of it.
  CMAttribute first(7, 0);
  EXPECT_FALSE(first.setValue(";b").bad());
  EXPECT_FALSE(first.setValue(" ;c").bad());
  EXPECT_EQ(valuesOf(CMAttribute(textOf(first).c_str(), 1)), (Values{";b", " ;c"}));
  EXPECT_EQ(static_cast<unsigned>(first.setValue(std::string_view("n\0ul", 4))), kRefused);
  EXPECT_EQ(first.getCount(), 2);
  CMAttribute tab(7, 0);
  EXPECT_EQ(static_cast<unsigned>(tab.setValue("\t")), kRefused);
  EXPECT_EQ(tab.getCount(), 0);
}

TEST(AttributeTest, AddingValues) {
  CMAttribute a(5, 0);
  a.setValue("x  ");
  a.setValue("   ");
  a.setValue("  lead");
  a.setValue(static_cast<const char*>(nullptr));
  EXPECT_EQ(valuesOf(a), (Values{"x", "", "  lead", ""}));
  EXPECT_EQ(a.containsSymbolicReferences(), 0);
  a.setValue("&X ");
  EXPECT_EQ(a.containsSymbolicReferences(), 1);
  a.clearValues();
  EXPECT_EQ(a.containsSymbolicReferences(), 0);
  EXPECT_EQ(a.getCount(), 0);

  CMAttribute n(6, 0);
  for (long v : {0L, -12L, 1234567890123L, LONG_MIN}) n.setValue(v);
  EXPECT_EQ(valuesOf(n), (Values{"0", "-12", "1234567890123", std::to_string(LONG_MIN)}));
  CMAttribute h(8, 0);
  h.setHandleValue(CMConfigHandle::createPermanentHandle(2, 1234));
  EXPECT_EQ(valuesOf(h), Values{"D204000000000201"});
}

TEST(AttributeTest, BufferGrowthFollowsTheDoublingRule) {
  zebtest::CapturingTraceSink sink;
  CMAttribute a(5, 0);
  a.setValue("123456789");
  a.print();
  EXPECT_TRUE(sink.contains("Allocated     = 20"));
  EXPECT_TRUE(sink.contains("StorageFree   = 10"));
  sink.clear();
  a.setValue(std::string(30, 'z').c_str());
  a.print();
  EXPECT_TRUE(sink.contains("Allocated     = 70"));
  EXPECT_TRUE(sink.contains("NextAvail     = 41"));
  EXPECT_EQ(valuesOf(a), (Values{"123456789", std::string(30, 'z')}));
  // Clearing keeps the capacity, reset gives it back.
  sink.clear();
  a.clearValues();
  a.print();
  EXPECT_TRUE(sink.contains("StorageFree   = 70"));
  sink.clear();
  a.reset();
  a.print();
  EXPECT_TRUE(sink.contains("Allocated     = 0"));
  EXPECT_TRUE(sink.contains("StorageFree   = 10"));
  EXPECT_EQ(a.getFullAttrKey().getFullAttrKey(), 5);
}

// A loaded configuration holds about a dozen attributes per item, so an attribute is
// kept to 32 bytes; it still knows what it owns. Parsed alone it owns exactly its
// values; parsed in a set it borrows the set's block and owns nothing; a copy or a
// growth owns again, and each frees the length it took.
TEST(AttributeTest, AttributesStayAtThirtyTwoBytesAndKnowWhatTheyOwn) {
  EXPECT_LE(sizeof(CMAttribute), 32u);
  EXPECT_LE(sizeof(CMUnresolvedAttribute), 40u);
  zebtest::CapturingTraceSink sink;
  auto allocated = [&sink](const CMAttribute& a) {
    sink.clear();
    a.print();
    for (const std::string& line : sink.texts()) {
      if (line.rfind("Allocated", 0) == 0) return line.substr(line.find('=') + 2);
    }
    return std::string("?");
  };
  CMAttribute alone("<5;0;1;a value of twenty-one;>", 1);
  EXPECT_EQ(allocated(alone), "23");
  CMAttributeSet set("<5;0;1;a value of twenty-one;><6;0;1;short;>", 1);
  const CMAttribute& borrowed = *set.findAttrKey(CMAttributeKey(5));
  EXPECT_EQ(allocated(borrowed), "0");
  EXPECT_EQ(allocated(*set.findAttrKey(CMAttributeKey(6))), "0");
  CMAttribute copy(borrowed);
  EXPECT_EQ(allocated(copy), "23");
  copy = alone;  // the same length: the storage is kept
  EXPECT_EQ(allocated(copy), "23");
  EXPECT_EQ(copy == alone, 1);
  set.findAttrKey(CMAttributeKey(5))->setValue("more");
  EXPECT_EQ(allocated(*set.findAttrKey(CMAttributeKey(5))), "46");
  EXPECT_EQ(valuesOf(*set.findAttrKey(CMAttributeKey(5))), (Values{"a value of twenty-one", "more"}));
  copy = make(7, {"x"});
  EXPECT_EQ(allocated(copy), "0");
  EXPECT_EQ(valuesOf(copy), Values{"x"});
}

// The text size is kept for values outside the object and measured anew for values in
// it, whose bytes lie where the kept size would: every change, and every move between
// the object, the attribute's own storage and a set's block, must leave the size the
// text really takes. Ten bytes of content (nine characters and a TAB) fill the object.
TEST(AttributeTest, TextSizeFollowsTheValuesWhereverTheyLie) {
  struct Step {
    const char* what;
    std::function<void(CMAttribute&)> change;
    std::string text;
  };
  const std::vector<Step> steps = {
      {"fill the object", [](CMAttribute& a) { a.setValue("a;c>e;g>"); }, "a;;c>>e;;g>>;"},
      {"one more byte", [](CMAttribute& a) { a.setValue(""); }, "a;;c>>e;;g>>; ;"},
      {"remove the first", [](CMAttribute& a) { a.removeValue(0); }, ";"},
      {"a long value", [](CMAttribute& a) { a.setValue(("x" + std::string(40, ';')).c_str()); },
       ";x" + std::string(80, ';') + ";"},
      {"clear", [](CMAttribute& a) { a.clearValues(); }, ""},
      {"short again", [](CMAttribute& a) { a.setValue("12345678>"); }, "12345678>>;"},
      {"copy of a short one", [](CMAttribute& a) { a = make(5, {"x>y"}); }, "x>>y;"},
      {"new key", [](CMAttribute& a) { a.setKey(CMAttributeKey(4096 * 3 + 12)); }, "x>>y;"},
  };
  CMAttributeSet set("<5;0;1;a value the set lends;><5;0;1;1234567;>", 1);
  const struct {
    const char* start;
    std::function<CMAttribute*()> make;
  } starts[] = {
      {"empty, in the object", [] { return new CMAttribute(CMAttributeKey(5)); }},
      {"parsed alone, owned", [] { return new CMAttribute("5;0;1;a value the attribute owns;", 1); }},
      {"lent by a set", [&set] { return set.findAttrKey(CMAttributeKey(5)); }},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.start);
    CMAttribute* a = start.make();
    std::unique_ptr<CMAttribute> owned(a == set.findAttrKey(CMAttributeKey(5)) ? nullptr : a);
    a->clearValues();
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      EXPECT_GT(a->getCharAttributeSize(), 0);  // keeps the size where it is kept
      step.change(*a);
      const CMAttributeKey key = a->getFullAttrKey();
      const std::string expected = std::to_string(key.getApplAttrKey()) + ";" + std::to_string(key.getAttrApplType()) +
                                   ";" + std::to_string(a->getCount()) + ";" + step.text;
      EXPECT_EQ(textOf(*a), expected);
      EXPECT_EQ(a->getCharAttributeSize(), static_cast<int>(expected.size()) + 1);
      EXPECT_EQ(textOf(CMAttribute(expected.c_str(), 1)), expected);
    }
  }
}

TEST(AttributeTest, ReadingValuesIntoBuffers) {
  CMAttribute a = make(5, {"abcdef", "a;b>c", ""});
  char buf[32];
  a.getValue(buf, 3, 0);
  EXPECT_STREQ(buf, "ab");
  a.getValue(buf, sizeof buf, 0);
  EXPECT_STREQ(buf, "abcdef");
  a.getValue(buf, sizeof buf, 7);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(a.getValueLength(0), 7);
  EXPECT_EQ(a.getValueLength(2), 1);
  EXPECT_EQ(a.getValueLength(3), 1);
  EXPECT_EQ(a.getValueLength(-1), 1);

  struct Case {
    int len;
    const char* text;
  };
  // Doubled characters are never split by the cut.
  const Case cases[] = {{32, "a;;b>>c"}, {8, "a;;b>>c"}, {7, "a;;b>>"}, {6, "a;;b"},
                        {5, "a;;b"},     {4, "a;;"},     {3, "a"},      {2, "a"},
                        {1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    char area[40];
    std::memset(area, 'x', sizeof area);
    a.getCharValue(area, c.len, 1);
    EXPECT_STREQ(area, c.text);
    for (std::size_t i = static_cast<std::size_t>(c.len); i < sizeof area; ++i) ASSERT_EQ(area[i], 'x');
  }
  char untouched = 'x';
  a.getCharValue(&untouched, 0, 1);
  EXPECT_EQ(untouched, 'x');
  a.getCharValue(buf, sizeof buf, 9);
  EXPECT_STREQ(buf, "");
}

TEST(AttributeTest, IntegerReading) {
  struct Case {
    const char* value;
    int ok;
    long result;
  };
  const Case cases[] = {
      {"", 1, 0},          {"0", 1, 0},         {"42", 1, 42},
      {"-42", 1, -42},     {"-", 1, 0},         {"5-3", 1, 5},
      {"--5", 1, 0},       {"007", 1, 7},       {"12abc", 0, 0},
      {" 12", 0, 0},       {"1.5", 0, 0},       {"+3", 0, 0},
      {"2147483647", 1, 2147483647L},            {"2147483648", 1, 2147483647L},
      {"-2147483648", 1, -2147483648L},          {"-99999999999999999", 1, -2147483648L},
      {"9999999999999999999999", 1, 2147483647L},
      {"1234567890123456789x", 1, 2147483647L},  // only the first 19 characters count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CMAttribute a = make(5, {c.value});
    int ok = -1;
    EXPECT_EQ(a.getValue(ok, 0), c.result);
    EXPECT_EQ(ok, c.ok);
  }
  CMAttribute a = make(5, {"1"});
  int ok = -1;
  EXPECT_EQ(a.getValue(ok, 1), 0);
  EXPECT_EQ(ok, 0);
}

TEST(AttributeTest, ValueAndHandleSearches) {
  CMAttribute a = make(5, {"x", "", "-7"});
  EXPECT_EQ(a.doesValueExist("x"), 1);
  EXPECT_EQ(a.doesValueExist("X"), 0);
  EXPECT_EQ(a.doesValueExist(""), 1);
  EXPECT_EQ(a.doesValueExist(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(a.doesValueExist(0), 1);  // the empty value reads as 0
  EXPECT_EQ(a.doesValueExist(-7), 1);
  EXPECT_EQ(a.doesValueExist(7), 0);

  CMConfigHandle p = CMConfigHandle::createPermanentHandle(2, 1234);
  CMAttribute h = make(9, {"D204000000000201", "<1;1;4;0;0;0;5;>", "junk", ""});
  EXPECT_EQ(h.getHandleValue(0), p);
  EXPECT_EQ(h.getHandleValue(1), CMConfigHandle::createPermanentHandle(4, 5));
  EXPECT_TRUE(h.getHandleValue(3).isNull());
  EXPECT_TRUE(h.getHandleValue(4).isNull());
  EXPECT_EQ(h.doesHandleExist(p), 1);
  EXPECT_EQ(h.doesHandleExist(CMConfigHandle::createPermanentHandle(2, 1)), 0);
  // A long value is read by its first 47 characters.
  CMAttribute longValue = make(9, {"D204000000000201" + std::string(100, '9')});
  EXPECT_EQ(longValue.getHandleValue(0), p);
}

TEST(AttributeTest, RemovingValues) {
  CMAttribute a = make(5, {"A", "B"});
  a.removeValue(2);
  a.removeValue(5);
  a.removeValue(-1);
  EXPECT_EQ(valuesOf(a), (Values{"A", "B"}));
  EXPECT_EQ(textOf(a), "5;0;2;A;B;");
  a.removeValue(0);
  EXPECT_EQ(valuesOf(a), Values{"B"});
  EXPECT_EQ(a.getCount(), 1);
  EXPECT_EQ(textOf(a), "5;0;1;B;");  // the cached size follows the removal

  CMAttribute key = make(5, {"A"});
  EXPECT_EQ(key.getCharAttributeSize(), 9);
  key.setKey(CMAttributeKey(-134221823));
  EXPECT_EQ(textOf(key), "-4095;-32768;1;A;");
}

TEST(AttributeTest, Equality) {
  CMAttribute a = make(5, {"", ""});
  CMAttribute b = make(5, {"", ""});
  CMAttribute c = make(5, {""});
  EXPECT_EQ(a == b, 1);
  EXPECT_EQ(a == c, 0);  // both null, but the counts differ
  EXPECT_EQ(make(5, {"x"}) == make(5, {"y"}), 0);
  EXPECT_EQ(make(5, {"x"}) == make(6, {"x"}), 0);
  EXPECT_EQ(make(5, {"x", "y"}) == make(5, {"x", "y"}), 1);
  EXPECT_TRUE(make(5, {"x"}).isEqual(&c));
  EXPECT_EQ(make(4101, {}).hash(), 4101u);
  EXPECT_EQ(a.isA(), 32767);
  EXPECT_EQ(a.isNull(), 1);
  EXPECT_EQ(make(5, {}).isNull(), 1);
  EXPECT_EQ(make(5, {"", "x"}).isNull(), 0);
}

TEST(AttributeTest, CopiesAreIndependent) {
  CMAttribute big = make(5, {std::string(40, 'q'), "&s"});
  CMAttribute copy(big);
  EXPECT_EQ(copy == big, 1);
  EXPECT_EQ(copy.containsSymbolicReferences(), 1);
  big.setValue("more");
  EXPECT_EQ(copy.getCount(), 2);
  CMAttribute small = make(6, {"s"});
  small = big;
  EXPECT_EQ(small == big, 1);
  CMAttribute& alias = small;
  small = alias;
  EXPECT_EQ(small == big, 1);
  CMAttribute shrink = make(7, {"tiny"});
  shrink = make(8, {"x"});
  EXPECT_EQ(valuesOf(shrink), Values{"x"});
  EXPECT_EQ(shrink.getFullAttrKey().getFullAttrKey(), 8);

  CMCollectable* dup = big.copy();
  EXPECT_EQ(*static_cast<CMAttribute*>(dup) == big, 1);
  delete dup;

  CMUnresolvedAttribute u(big);
  EXPECT_EQ(u.getResolvedInModel(), 0);
  u.setResolvedInModel(1);
  CMUnresolvedAttribute v(u);
  EXPECT_EQ(v.getResolvedInModel(), 1);
  EXPECT_EQ(v == big, 1);
  CMUnresolvedAttribute w(CMAttributeKey(3));
  w = v;
  EXPECT_EQ(w.getResolvedInModel(), 1);
  EXPECT_EQ(w.isA(), 32767);
}

// Copying into an attribute that keeps its storage moves the values' bytes in pieces
// whose width depends on their length: every length around those widths comes out
// whole, the last value and its end included, over bytes that differed.
TEST(AttributeTest, CopiesIntoKeptStorageAreWholeAtEveryLength) {
  for (std::size_t length = 1; length <= 40; ++length) {
    SCOPED_TRACE(length);
    std::string value;
    for (std::size_t i = 0; i < length; ++i) value += static_cast<char>('a' + i % 26);
    const CMAttribute source = make(5, {"v", value});
    CMAttribute target = make(9, {"w", std::string(length, 'Z')});
    target = source;
    EXPECT_EQ(valuesOf(target), (Values{"v", value}));
    EXPECT_EQ(textOf(target), textOf(source));
    EXPECT_EQ(target == source, 1);
  }
}

// The copy for readers that copy into one kept attribute: where both attributes keep
// their values alike (in the object, or in owned storage of one size) the target ends as
// the source is, key, values, counts, symbolic flag and text size included, over a target
// that differed in each and had its text size measured; elsewhere it refuses and changes
// nothing.
TEST(AttributeTest, CopyFromLikeKindEndsEqualOrRefusesUnchanged) {
  // Owned storage of one size: a copy keeps the source's size, and clearing keeps it too.
  const CMAttribute longSource = make(4101, {std::string(30, 'n'), "two", "three"});
  CMAttribute sameSize(longSource);
  sameSize.clearValues();
  sameSize.setKey(CMAttributeKey(77));
  ASSERT_FALSE(sameSize.setValue("&SITE;ONE").bad());
  const CMAttribute larger = make(5, {std::string(300, 'w')});
  struct Case {
    const char* name;
    CMAttribute target;
    CMAttribute source;
    bool copies;
  };
  Case cases[] = {
      {"both in the object", make(5, {"ab", "c"}), make(6, {"&x;"}), true},
      {"both in the object, source empty", make(5, {"abc"}), make(6, {}), true},
      {"owned of one size, longer to shorter", longSource, sameSize, true},
      {"owned of one size, shorter to longer", sameSize, longSource, true},
      {"owned of another size", larger, longSource, false},
      {"object to owned", make(5, {"ab"}), longSource, false},
      {"owned to object", longSource, make(5, {"ab"}), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = textOf(c.target);  // measures and caches the text size
    const CMAttribute unchanged(c.target);
    ASSERT_EQ(c.target.copyFromLike(c.source), c.copies);
    const CMAttribute& expected = c.copies ? c.source : unchanged;
    EXPECT_EQ(valuesOf(c.target), valuesOf(expected));
    EXPECT_EQ(c.target.getFullAttrKey().getFullAttrKey(), expected.getFullAttrKey().getFullAttrKey());
    EXPECT_EQ(c.target.getCount(), expected.getCount());
    EXPECT_EQ(c.target.containsSymbolicReferences(), expected.containsSymbolicReferences());
    EXPECT_EQ(c.target.getCharAttributeSize(), expected.getCharAttributeSize());
    EXPECT_EQ(textOf(c.target), textOf(expected));
    if (!c.copies) {
      EXPECT_EQ(textOf(c.target), before);
    }
    // The target still grows and changes as its own.
    ASSERT_FALSE(c.target.setValue(std::string(50, 'g')).bad());
    EXPECT_EQ(c.target.getCount(), expected.getCount() + 1);
  }
}

TEST(AttributeTest, Iterator) {
  CMAttribute a = make(5, {"a", "", "c", "12"});
  CMAttributeIterator it(a);
  EXPECT_EQ(it.value(), "a");
  EXPECT_EQ(it.next(), 1);
  EXPECT_EQ(it.value(), "");
  EXPECT_EQ((it + 2).value(), "12");
  EXPECT_EQ(it.value(), "");
  EXPECT_EQ((++it).value(), "c");
  EXPECT_EQ(it.set(3), 1);
  int ok = 0;
  EXPECT_EQ(it.getValueInt(ok), 12);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(it.next(), 1);
  EXPECT_EQ(it.done(), 1);
  EXPECT_EQ(it.next(), 0);
  EXPECT_EQ(it.getValueLength(), 1);
  EXPECT_EQ(it.set(1), 1);
  EXPECT_EQ(it.getIndex(), 1);
  EXPECT_EQ(it.set(9), 0);
  EXPECT_EQ(it == CMAttributeIterator(a) + 4, true);

  CMAttributeIterator constWalk(static_cast<const CMAttribute&>(a));
  constWalk.remove();
  EXPECT_EQ(a.getCount(), 4);
  CMAttributeIterator walk(a);
  walk.set(1);
  walk.remove();
  EXPECT_EQ(walk.value(), "c");
  EXPECT_EQ(valuesOf(a), (Values{"a", "c", "12"}));
}

// The one-text view of the values must show exactly what the iterator shows, wherever
// the values lie and after every kind of change; a stale length or the wrong buffer
// would show bytes of another value or of freed storage.
TEST(AttributeTest, ValueTextsShowEveryValueWhereverItLies) {
  auto joined = [](const Values& values) {
    std::string text;
    for (const std::string& v : values) text += v + CMAttribute::kValueEnd;
    return text;
  };
  CMAttributeSet set("<5;0;2;a value the set lends;b;><6;0;1;short;>", 1);
  const struct {
    const char* what;
    std::function<CMAttribute*()> make;
    bool owned;
  } cases[] = {
      {"no values", [] { return new CMAttribute(CMAttributeKey(5)); }, true},
      {"in the object", [] { return new CMAttribute(make(5, {"ab", "", "c"})); }, true},
      {"own storage", [] { return new CMAttribute("5;0;2;a value the attribute owns;x;", 1); }, true},
      {"lent by a set", [&set] { return set.findAttrKey(CMAttributeKey(5)); }, false},
      {"in the object of a set", [&set] { return set.findAttrKey(CMAttributeKey(6)); }, false},
  };
  const struct {
    const char* what;
    std::function<void(CMAttribute&)> change;
  } changes[] = {
      {"as made", [](CMAttribute&) {}},
      {"one more value", [](CMAttribute& a) { a.setValue(std::string(30, 'z')); }},
      {"first removed", [](CMAttribute& a) { a.removeValue(0); }},
      {"cleared", [](CMAttribute& a) { a.clearValues(); }},
      {"reset", [](CMAttribute& a) { a.reset(); }},
  };
  for (const auto& made : cases) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(made.what) + ", " + change.what);
      // A set's attributes start again from its text for each change.
      if (!made.owned) set = "<5;0;2;a value the set lends;b;><6;0;1;short;>";
      CMAttribute* a = made.make();
      std::unique_ptr<CMAttribute> owner(made.owned ? a : nullptr);
      change.change(*a);
      EXPECT_EQ(a->valueTexts(), joined(valuesOf(*a)));
    }
  }
}

TEST(AttributeTest, PrintAndDumpTrace) {
  zebtest::CapturingTraceSink sink;
  CMAttribute a = make(4101, {"v"});
  a.print();
  auto texts = sink.texts();
  ASSERT_EQ(texts.size(), 9u);
  EXPECT_EQ(texts[1], "Key           = 4101 (5 + 4096)");
  EXPECT_EQ(texts[2], "Value         ='v\t'");
  EXPECT_EQ(texts[8], "SymbolicRefs  = No");
  sink.clear();
  make(4096, {}).print();
  EXPECT_EQ(sink.texts()[1], "Key           = 4096");
}

}  // namespace attribute_test
