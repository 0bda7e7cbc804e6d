// The wide reader takes most attributes of a set's text from the bits of 64-byte windows
// and leaves the others to the reader the other steps use. Both must give the same set:
// each text here is read with each of the wide steps the processor has and with the
// plain ones, and the sets they give (keys, counts, values, symbolic marks, sizes, the
// text written back) compared. The texts put each byte that matters at every distance
// from an attribute's values, so that it falls on either side of a window's or a lane
// step's edge.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "objectmodel/attribute_set.h"
#include "objectmodel/attribute_text_steps.h"

namespace attribute_text_windows_test {

std::string shown(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// What reading `text` gives, with `steps`.
std::string readingOf(const std::string& text, int undouble, cmtext::Steps steps) {
  cmtext::useSteps(steps);
  // In storage of its exact size, so that a read past its NUL is caught.
  auto exact = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(exact.get(), text.c_str(), text.size() + 1);
  CMAttributeSet set(exact.get(), undouble);
  std::string out = std::to_string(set.entries()) + " attributes, size " +
                    std::to_string(set.getCharAttributeSize());
  CMAttributeSetIterator it(set, kLockShared);
  while (CMAttribute* a = it.getNext()) {
    out += "\nkey " + std::to_string(a->getFullAttrKey().getFullAttrKey()) + " count " +
           std::to_string(a->getCount()) + " symbolic " +
           std::to_string(a->containsSymbolicReferences()) + " size " +
           std::to_string(a->getCharAttributeSize()) + " values [" + shown(a->valueTexts()) + "]";
  }
  std::vector<char> written(static_cast<std::size_t>(set.getCharAttributeSize()));
  set.getCharAttribute(written.data(), static_cast<int>(written.size()));
  return out + "\ntext " + written.data();
}

class AttributeTextWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = cmtext::steps(); }
  void TearDown() override { cmtext::useSteps(before_); }

  // The wide steps the processor has (the expansion's read by windows of their own), else
  // those that the readers fall back to, which must read alike as well.
  static std::vector<cmtext::Steps> fastSteps() {
    std::vector<cmtext::Steps> steps;
    if (cmtext::wideAvailable()) steps.push_back(cmtext::Steps::kWide);
    if (cmtext::expandAvailable()) steps.push_back(cmtext::Steps::kExpand);
    if (steps.empty()) steps.push_back(cmtext::shuffleAvailable() ? cmtext::Steps::kShuffle : cmtext::Steps::kPlain);
    return steps;
  }

  static void expectSameReading(const std::string& text) {
    for (int undouble : {1, 0}) {
      const std::string plain = readingOf(text, undouble, cmtext::Steps::kPlain);
      for (cmtext::Steps steps : fastSteps()) {
        const std::string fast = readingOf(text, undouble, steps);
        ASSERT_EQ(fast, plain) << "text [" << shown(text) << "] undouble " << undouble << " steps "
                               << static_cast<int>(steps);
      }
    }
  }

 private:
  cmtext::Steps before_ = cmtext::Steps::kPlain;
};

// Each case: the attribute's text with the filler `f` (k bytes of 'x') in its values, so
// that what follows it lies k bytes from the first value.
struct Case {
  const char* what;
  std::string (*text)(const std::string& f);
};

const Case kCases[] = {
    {"a pair of ';'", [](const std::string& f) { return "<7;0;2;" + f + ";;a;b;>"; }},
    {"a pair of '>'", [](const std::string& f) { return "<7;0;2;" + f + ">>a;b;>"; }},
    {"a pair of each, then the close",
     [](const std::string& f) { return "<7;0;1;a;;" + f + ">>;>"; }},
    {"an empty value after the first",
     [](const std::string& f) { return "<7;0;3;" + f + "; ;c;>"; }},
    {"an empty value last", [](const std::string& f) { return "<7;0;2;" + f + "; ;>"; }},
    {"a '&'", [](const std::string& f) { return "<7;0;2;" + f + "&a;b;>"; }},
    {"the close, then an attribute",
     [](const std::string& f) { return "<7;0;1;" + f + ";><8;1;1;z;>"; }},
    {"a closer, then a short value", [](const std::string& f) { return "<7;0;2;a;" + f + ";>"; }},
    {"a value of blanks with one after it",
     [](const std::string& f) { return "<7;0;2;" + f + ";  ;b;>"; }},
    {"many pairs", [](const std::string& f) { return "<7;0;2;" + f + ";;>>;;>>x;;;b>>;>"; }},
    {"a run of three ';'", [](const std::string& f) { return "<7;0;2;" + f + ";;;b;>"; }},
    {"a run of three '>'", [](const std::string& f) { return "<7;0;1;" + f + ";>>>"; }},
    {"a run of four ';'", [](const std::string& f) { return "<7;0;1;" + f + ";;;;>"; }},
    {"blanks cut before a closer", [](const std::string& f) { return "<7;0;1;" + f + "  ;>"; }},
    {"a blank before a pair", [](const std::string& f) { return "<7;0;1;" + f + " ;;a;>"; }},
    {"a TAB", [](const std::string& f) { return "<7;0;2;" + f + "\t;b;>"; }},
    {"more values than counted",
     [](const std::string& f) { return "<7;0;1;" + f + ";b;><9;0;1;c;>"; }},
    {"fewer values than counted",
     [](const std::string& f) { return "<7;0;3;" + f + ";b;><9;0;1;c;>"; }},
    {"a value left open", [](const std::string& f) { return "<7;0;1;" + f + ";b><9;0;1;c;>"; }},
    {"a text cut in the values",
     [](const std::string& f) { return "<7;0;1;a;><7;0;2;" + f + ";b"; }},
    {"a text cut after a pair", [](const std::string& f) { return "<7;0;1;" + f + ">>"; }},
    {"no values",
     [](const std::string& f) { return "<7;0;0;>" + (f.empty() ? "" : "<8;0;1;" + f + ";>"); }},
    {"values where none are counted", [](const std::string& f) { return "<7;0;0;" + f + ";>"; }},
    {"an empty first value", [](const std::string& f) { return "<7;0;2;;" + f + ";>"; }},
    {"a blank first value", [](const std::string& f) { return "<7;0;2; ;" + f + ";>"; }},
    {"a first value of a pair", [](const std::string& f) { return "<7;0;1;;;" + f + ";>"; }},
    {"a number past 4095", [](const std::string& f) { return "<4100;0;1;" + f + ";>"; }},
    {"leading zeros", [](const std::string& f) { return "<07;00;01;" + f + ";>"; }},
    {"a long header", [](const std::string& f) { return "<12345;1;1;" + f + ";>"; }},
    {"a signed header", [](const std::string& f) { return "<-7;0;1;" + f + ";>"; }},
    {"a '>' in the header", [](const std::string& f) { return "<7;>0;1;" + f + ";><8;0;1;z;>"; }},
    {"an application type", [](const std::string& f) { return "<4;27;2;" + f + ";b;>"; }},
};

TEST_F(AttributeTextWindowsTest, ReadsEachCaseAsThePlainSteps) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Attributes before it move the case within the text, and its end nearer to the
    // text's end.
    for (const std::string& before : {std::string(), std::string("<1;0;1;p;>"),
                                      std::string("<1;0;1;") + std::string(40, 'p') + ";>"}) {
      for (std::size_t k = 0; k <= 140; ++k) {
        const std::string text = before + c.text(std::string(k, 'x'));
        expectSameReading(text);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A value of each length up to three windows, alone and among others.
TEST_F(AttributeTextWindowsTest, ReadsValuesOfEveryLength) {
  for (std::size_t k = 0; k <= 200; ++k) {
    const std::string value(k, 'v');
    expectSameReading("<3;0;1;" + value + ";>");
    expectSameReading("<3;0;2;" + value + ";" + value + ";><4;0;1;" + value + "&;>");
    if (HasFatalFailure()) return;
  }
}

// Texts made at random of the bytes that matter, the generator started alike every run:
// headers mostly plain, values mostly usual.
TEST_F(AttributeTextWindowsTest, ReadsMixedTextsAsThePlainSteps) {
  std::mt19937 random(20240601);
  const std::string valueBytes = "xxxxxxxxxxxx;;;;>>> &\t0";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int attributes = 1 + static_cast<int>(random() % 4);
    for (int a = 0; a < attributes; ++a) {
      const int values = static_cast<int>(random() % 5);
      text += "<" + std::to_string(random() % 5000) + ";" + std::to_string(random() % 3) + ";" +
              std::to_string(random() % 8 == 0 ? values + 1 : values) + ";";
      for (int v = 0; v < values; ++v) {
        const std::size_t length = random() % 3 == 0 ? random() % 90 : random() % 12;
        for (std::size_t i = 0; i < length; ++i) text += valueBytes[random() % valueBytes.size()];
        text += ';';
      }
      if (random() % 20 != 0) text += '>';
    }
    expectSameReading(text);
    if (HasFatalFailure()) return;
  }
}

}  // namespace attribute_text_windows_test
