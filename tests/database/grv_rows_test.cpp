/*
 * Checks how CMGRVRows turns handles and attribute texts into their row form and back. A handle
 * becomes 16 characters: eight decimal digits of id, then four bytes in hex. Attribute texts come
 * from attributeText, are split by attributeRows and rejoined through readBack, so splitting and
 * TextBuilder must agree on how a long value continues. Values that the rows could not tell apart
 * must be refused with an error code.
 */
#include "database/grv_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectmodel/attribute_set.h"
#include "tests/support/attribute_texts.h"

namespace grv_rows_test {

using zebtest::attributeText;

// Bytes left out of the list stay zero, so four bytes give an id with an empty second half. The
// list may hold at most kSize bytes, as the loop does not check.
CMConfigHandle handleOf(std::initializer_list<unsigned char> bytes) {
  unsigned char raw[CMConfigHandle::kSize] = {};
  int i = 0;
  for (unsigned char b : bytes) raw[i++] = b;
  return CMConfigHandle(reinterpret_cast<const char*>(raw));
}

// Rows go in by vector order, which matters because a continuation row is joined to the one before
// it.
std::string readBack(const std::vector<CMGRVAttributeRow>& rows) {
  CMGRVRows::TextBuilder builder;
  for (const CMGRVAttributeRow& row : rows) builder.add(row);
  return builder.text();
}

TEST(GRVRows, HandleTexts) {
  struct Case {
    const char* label;
    CMConfigHandle handle;
    const char* text;
    // Kept apart from handle because an old-format handle does not come back byte for byte: 0x25,
    // 0 is written as 0521 and read as 0x05, 0x21.
    CMConfigHandle readBack;
  };
  // The first four bytes are the id, lowest byte first: FF E0 F5 05 is 0x05F5E0FF, or 99999999.
  const Case cases[] = {
      {"null", CMConfigHandle(), "0000000000000000", CMConfigHandle()},
      {"new format", handleOf({123, 0, 0, 0, 0x01, 0x02, 0x05, 0x01}), "0000012301020501",
       handleOf({123, 0, 0, 0, 0x01, 0x02, 0x05, 0x01})},
      {"old format", handleOf({7, 0, 0, 0, 0, 0, 0x25, 0}), "0000000700000521",
       handleOf({7, 0, 0, 0, 0, 0, 0x05, 0x21})},
      {"largest id", handleOf({0xFF, 0xE0, 0xF5, 0x05, 0xAB, 0xCD, 0x04, 0x01}), "99999999ABCD0401",
       handleOf({0xFF, 0xE0, 0xF5, 0x05, 0xAB, 0xCD, 0x04, 0x01})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(CMGRVRows::handleFits(c.handle));
    EXPECT_EQ(CMGRVRows::handleText(c.handle), c.text);
    EXPECT_EQ(CMGRVRows::handleFromText(c.text), c.readBack);
  }
  // Lower-case digits and any other character read as 0.
  EXPECT_EQ(CMGRVRows::handleFromText("00000001ab0G0F10"), handleOf({1, 0, 0, 0, 0x00, 0x00, 0x0F, 0x10}));
}

TEST(GRVRows, IdsOfNineDigitsDoNotFit) {
  EXPECT_FALSE(CMGRVRows::handleFits(handleOf({0x00, 0xE1, 0xF5, 0x05})));  // 100,000,000
  // An upper-limit check alone on a signed id would let this one through as -1.
  EXPECT_FALSE(CMGRVRows::handleFits(handleOf({0xFF, 0xFF, 0xFF, 0xFF})));  // negative as signed
  EXPECT_TRUE(CMGRVRows::handleFits(handleOf({0xFF, 0xE0, 0xF5, 0x05})));   // 99,999,999
}

TEST(GRVRows, ValuesAreCutIntoPiecesAndReadBack) {
  const std::string piece(CMGRVRows::kPieceLength, 'a');
  struct Case {
    const char* label;
    std::vector<std::string> values;
    std::vector<std::string> rowValues;
  };
  // A value longer than kPieceLength continues in rows led by an added '+', which does not count
  // towards the piece: 5000 characters give 3580, then '+' and 1420. A '+' after a shorter row, or
  // in the first row, belongs to the value itself.
  const Case cases[] = {
      {"one short value", {"x"}, {"x"}},
      {"exactly one piece", {piece}, {piece}},
      {"one piece and one character", {piece + "z"}, {piece, "+z"}},
      {"5000, 10 and 7 characters",
       {std::string(5000, 'b'), std::string(10, 'c'), std::string(7, 'd')},
       {std::string(3580, 'b'), "+" + std::string(1420, 'b'), std::string(10, 'c'), std::string(7, 'd')}},
      {"two whole pieces", {piece + piece}, {piece, "+" + piece}},
      {"a later value led by '+'", {"short", "+5"}, {"short", "+5"}},
      {"a first value led by '+'", {"+5", piece}, {"+5", piece}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = attributeText(12, 3, c.values);
    std::vector<CMGRVAttributeRow> rows;
    ASSERT_EQ(CMGRVRows::attributeRows(text.c_str(), rows).code(), 0u);
    // Must stop the test on a mismatch, since the loop below indexes rowValues by row.
    ASSERT_EQ(rows.size(), c.rowValues.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].value, c.rowValues[i]) << i;
      EXPECT_EQ(rows[i].row, static_cast<int>(i));
      // Counts values, not rows: the 5000, 10 and 7 case has four rows but a count of 3.
      EXPECT_EQ(rows[i].count, static_cast<int>(c.values.size()));
      EXPECT_EQ(rows[i].number, 12);
      EXPECT_EQ(rows[i].application, 3);
    }
    EXPECT_EQ(readBack(rows), text);
  }
}

// A whole piece followed by the value "+x" would give the same rows as one value of that piece
// plus "x".
TEST(GRVRows, AValueLedByPlusAfterWholePiecesIsRefused) {
  const std::string piece(CMGRVRows::kPieceLength, 'a');
  // Shared by all calls here, so the final read-back matches only if no earlier rows remain.
  std::vector<CMGRVAttributeRow> rows;
  for (const std::string& before : {piece, piece + piece}) {
    const std::string text = attributeText(1, 0, {before, "+x"});
    EXPECT_EQ(CMGRVRows::attributeRows(text.c_str(), rows).code(),
              CMReturnCode(CMReturnCode::_ReturnCode(CMGRVRows::kValueNotStorable)).code());
  }
  // One character less and the rows tell the values apart.
  const std::string text = attributeText(1, 0, {piece.substr(1), "+x"});
  ASSERT_EQ(CMGRVRows::attributeRows(text.c_str(), rows).code(), 0u);
  EXPECT_EQ(readBack(rows), text);
}

TEST(GRVRows, SpecialCharactersStayInTheirTextForm) {
  const std::string text = attributeText(4, 0, {"a;b>c", "it's", " "}) + attributeText(4, 7, {""});
  std::vector<CMGRVAttributeRow> rows;
  ASSERT_EQ(CMGRVRows::attributeRows(text.c_str(), rows).code(), 0u);
  CMAttributeSet written(text.c_str(), 1);
  CMAttributeSet read(readBack(rows).c_str(), 1);
  EXPECT_TRUE(written == read);
  // Doubled in the rows as in the text, so the text read back parses the same.
  bool doubled = false;
  for (const CMGRVAttributeRow& row : rows) doubled = doubled || row.value == "a;;b>>c";
  EXPECT_TRUE(doubled);
}

TEST(GRVRows, AnAttributeWithoutValuesKeepsOneEmptyRow) {
  const std::string text = attributeText(9, 2, {});
  ASSERT_EQ(text, "<9;2;0;>");
  std::vector<CMGRVAttributeRow> rows;
  ASSERT_EQ(CMGRVRows::attributeRows(text.c_str(), rows).code(), 0u);
  ASSERT_EQ(rows.size(), 1u);
  // The count of 0 tells this row from that of a single empty value, which would have a count of
  // 1.
  EXPECT_EQ(rows[0].count, 0);
  EXPECT_EQ(readBack(rows), text);
}

}  // namespace grv_rows_test
