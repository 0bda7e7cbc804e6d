// Hostile stored values through the command-text writer, read back by the tests' own
// command reader: the command must hold exactly the stored attributes, no more words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectmodel/resource_type.h"
#include "tests/support/command_reader.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_translate_readback_test {

using zebtest::StoredAttribute;

// `type` is narrowed to short when the resource type is built, so it must fit one. `attributes`
// holds the values as given, before store() passes them through CMAttribute, and so is not itself
// the expectation.
struct Case {
  const char* what;
  int type;
  std::string name;
  std::vector<StoredAttribute> attributes;
};

// The stored attributes as the set holds them (trailing blanks cut), and the set.
std::vector<StoredAttribute> store(const std::vector<StoredAttribute>& attributes,
                                   CMAttributeSet& set) {
  // Filled by asking the attribute for its values after they were set, so the expectation follows
  // whatever CMAttribute did to them. An attribute given no values still gets an entry, with an
  // empty list.
  std::vector<StoredAttribute> stored;
  for (const StoredAttribute& given : attributes) {
    auto* attribute = new CMAttribute(given.number, 0);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns one. After a failed setValue the loop goes on.
    for (const std::string& value : given.values)
      EXPECT_TRUE(attribute->setValue(value).OK()) << value;
    StoredAttribute kept{given.number, {}};
    for (int i = 0; i < attribute->getCount(); ++i) {
      std::string value;
      attribute->getValue(value, i);
      kept.values.push_back(value);
    }
    stored.push_back(kept);
    set.insert(attribute);
  }
  return stored;
}

TEST(VZTranslateReadBack, HostileValuesReadBackAsStored) {
  // Many of the values try to end their own quotes or parentheses and go on as command words. The
  // first, written as given, would read as DESCR('x') followed by a second DEFINE; with its
  // apostrophes doubled it stays one string up to the closing quote. In an integer slot, 5) DELETE
  // QLOCAL(X would close MAXDEPTH after the 5 unless it is quoted.
  const Case cases[] = {
      {"apostrophe, parenthesis and a keyword in a description",
       cmvz::kLocalQueue,
       "Q1",
       {{2013, {"x') DEFINE QLOCAL('EVIL') DESCR('"}}, {15, {"5000"}}}},
      {"apostrophe in trigger data", cmvz::kLocalQueue, "Q1", {{2023, {"it's"}}}},
      {"a process name closing its list", cmvz::kLocalQueue, "Q1", {{2012, {"P') PURGE"}}}},
      {"apostrophes alone and doubled",
       cmvz::kLocalQueue,
       "Q1",
       {{2019, {"'"}}, {2023, {"''"}}, {2030, {"a''b'"}}}},
      {"parentheses and commas in strings",
       cmvz::kLocalQueue,
       "Q1",
       {{2030, {"(", ")", ","}}, {2013, {"host(1414), more"}}}},
      {"not a number in an integer slot",
       cmvz::kLocalQueue,
       "Q1",
       {{15, {"5) DELETE QLOCAL(X"}}, {22, {"1 2"}}, {6, {""}}}},
      {"symbolic references, well-formed and not",
       cmvz::kLocalQueue,
       "Q1",
       {{15, {"&DEPTH"}}, {22, {"&A')"}}, {6, {"&P."}}}},
      {"a storage class that ends its value", cmvz::kLocalQueue, "Q1", {{3583, {"S') REPLACE"}}}},
      {"words for numbers only",
       cmvz::kLocalQueue,
       "Q1",
       {{5, {"1) MAXDEPTH(9"}}, {10, {"1"}}, {8, {"HARDENBO"}}}},
      {"the name closing the head", cmvz::kLocalQueue, "Q') DELETE QLOCAL('X", {{2013, {"d"}}}},
      {"names that close their list",
       cmvz::kNamelist,
       "L1",
       {{4093, {"A','B') DEFINE('X", "C"}}, {4094, {"it's"}}, {72, {"1"}}}},
      {"empty values", cmvz::kLocalQueue, "Q1", {{2023, {"", "", ""}}, {2013, {}}, {15, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMAttributeSet set;
    const std::vector<StoredAttribute> stored = store(c.attributes, set);
    CMVZTranslate translate;
    ASSERT_TRUE(
        translate
            .CMAttributeSetToText(CMResourceType(cmvz::kApplicationId, static_cast<short>(c.type)),
                                  c.name, CMVZTranslate::kDefine, set)
            .OK());
    const auto words = zebtest::readCommand(translate.commandText());
    ASSERT_TRUE(words.has_value()) << translate.commandText();
    // Built from `stored`, not from c.attributes, so that blanks cut by the attribute do not count
    // as a difference. Whole lists are compared: an added word fails as surely as a lost one.
    const auto expected = zebtest::expectedCommandWords(c.type, c.name, stored);
    EXPECT_EQ(*words, expected) << translate.commandText()
                                << "\nread:     " << zebtest::describe(*words)
                                << "\nexpected: " << zebtest::describe(expected);
  }
}

// A line break cannot be carried by a one-line command: the writer refuses, so nothing
// reaches the reader at all.
TEST(VZTranslateReadBack, LineBreaksAreRefusedNotWritten) {
  for (const std::string value : {"a\nDEFINE QLOCAL('X')", "a\r\nb", "\n"}) {
    CMAttributeSet set;
    // The returned list is dropped, as nothing is to be read back, but the checks inside still
    // show that setValue accepts the line break; the refusal below therefore comes from the
    // translator.
    store({{2013, {value}}}, set);
    CMVZTranslate translate;
    EXPECT_EQ(
        translate.CMAttributeSetToText(CMResourceType(cmvz::kApplicationId, cmvz::kLocalQueue),
                                       "Q1", CMVZTranslate::kDefine, set),
        CMReturnCode(CMReturnCode::kValueNotValid));
    EXPECT_EQ(translate.commandText(), "");
  }
}

// The reader is strict enough to catch the faults the writer must not make.
TEST(VZTranslateReadBack, TheReaderRefusesMalformedCommands) {
  // In order: an apostrophe left single, a string never closed, a second line, a parenthesis never
  // closed, a list ending in a comma, and an unquoted value that closes its parenthesis early.
  for (const char* text : {"TRIGDATA('it's') ", "DESCR('a) ", "DESCR('a') \nDEFINE QLOCAL('X') ",
                           "MAXDEPTH( 5", "NAMES('A' , ) ", "STGCLASS( S') REPLACE) "}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(zebtest::readCommand(text).has_value());
  }
  const auto words =
      zebtest::readCommand("DEFINE QLOCAL  ('O''Q') MAXDEPTH( 5 )  NOHARDENBO NAMES() ");
  ASSERT_TRUE(words.has_value());
  // The flag after the word tells whether parentheses followed, so NOHARDENBO and the empty
  // NAMES() stay distinct; the flag on a value tells whether it was quoted. The doubled apostrophe
  // in 'O''Q' reads as one, and the blanks around 5 are dropped.
  const std::vector<zebtest::CommandWord> expected = {{"DEFINE", false, {}},
                                                      {"QLOCAL", true, {{"O'Q", true}}},
                                                      {"MAXDEPTH", true, {{"5", false}}},
                                                      {"NOHARDENBO", false, {}},
                                                      {"NAMES", true, {}}};
  EXPECT_EQ(*words, expected);
}

}  // namespace vz_translate_readback_test
