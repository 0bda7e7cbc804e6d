// The XML document's pieces: the head lines, the item tags, the indentation, the escapes,
// and the blocks that hand the document out: each at most 4000 characters, lines that do
// not fit carried whole to the next block, a line longer than a block cut into pieces.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "frontend/xml_document.h"
#include "tests/support/scoped_time_zone.h"

namespace xml_document_test {

// 2026-12-15 09:05:07 UTC.
constexpr std::time_t kWhen = 1797325507;

TEST(XmlDocumentTest, TheHeadHasTheDeclarationTheDoctypeAnEmptyLineAndTheCnfgTag) {
  zebtest::ScopedTimeZone utc("UTC");
  struct Case {
    ZebXmlKind kind;
    std::int32_t level;
    const char* cnfg;
  };
  const Case cases[] = {
      {ZebXmlKind::kFull, 0, R"(<CNFG Ver="03.70.01" Appl="VZ" Type="FULL" Level="0" Date="12/15/26" Time="09:05:07">)"},
      {ZebXmlKind::kPartial, 2,
       R"(<CNFG Ver="03.70.01" Appl="VZ" Type="PARTIAL" Level="2" Date="12/15/26" Time="09:05:07">)"},
      {ZebXmlKind::kExtended, 4,
       R"(<CNFG Ver="03.70.01" Appl="VZ" Type="EXTENDED" Level="4" Date="12/15/26" Time="09:05:07">)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cnfg);
    EXPECT_EQ(zeb_XmlHead(c.kind, "VZ", c.level, kWhen),
              std::string("<?xml version=\"1.0\" standalone=\"no\" ?>\n"
                          "<!DOCTYPE CNFG SYSTEM \"zebcfg.dtd\">\n\n") +
                  c.cnfg + "\n");
  }
}

TEST(XmlDocumentTest, TheDateAndTimeAreLocal) {
  zebtest::ScopedTimeZone zone("EST5");
  EXPECT_NE(zeb_XmlHead(ZebXmlKind::kFull, "VZ", 0, kWhen).find(R"(Date="12/15/26" Time="04:05:07")"),
            std::string::npos);
}

TEST(XmlDocumentTest, ItemTagsComeFromTheItemRowsOfTheTagTable) {
  struct Case {
    std::int32_t type;
    const char* tag;
  };
  const Case cases[] = {
      {1, "MGSYSGROUP"},  {2, "MGSYS"},       {3, "RSCGROUP"},    {4, "RESOURCE"},   {7, "VRTOBJECT"},
      {64, "PLACEHLDR"},  {27, "GRPMDLROOT"}, {11, "GRPMODEL"},   {6, "RESMODELRF"}, {28, "RESMDLROOT"},
      {12, "RESMODEL"},   {26, "MGSYSMDLROOT"}, {10, "MGSYSMODEL"}, {5, "GRPMODELRF"}, {15, "VRTOBJMODEL"},
      // A scheduled update has no row; MODEL and MODELROOT are never written as items.
      {33, "UNKNOWN33"},  {8, "UNKNOWN8"},    {16, "UNKNOWN16"},  {-1, "UNKNOWN-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(zeb_XmlItemTag(c.type), c.tag) << c.type;
  EXPECT_STREQ(zeb_XmlTags()[20].tag, " ");
  EXPECT_EQ(zeb_XmlTags()[28].code, -39);
}

TEST(XmlDocumentTest, IndentationGrowsByTwoPerOpenElementUpToThirtyTwo) {
  const int cases[][2] = {{0, 2}, {1, 4}, {2, 6}, {14, 30}, {15, 32}, {16, 32}, {40, 32}};
  for (const auto& c : cases) EXPECT_EQ(zeb_XmlIndent(c[0]), c[1]) << c[0];
}

TEST(XmlDocumentTest, EscapingReplacesAllFiveSpecialCharactersAndKeepsBlanks) {
  const char* cases[][2] = {
      {"plain", "plain"},
      {"a<b & c>d", "a&lt;b &amp; c&gt;d"},
      {R"(say "hi" it's)", "say &quot;hi&quot; it&apos;s"},
      {"&lt;", "&amp;lt;"},
      {"ends in one blank ", "ends in one blank "},
      {"two blanks  ", "two blanks  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zeb_EscapeXml(c[0]), c[1]) << c[0];
}

// The blocks handed out until nothing waits.
std::vector<std::string> drain(ZebXmlBlocks& blocks) {
  std::vector<std::string> out{blocks.block()};
  while (blocks.waiting()) {
    blocks.nextBlock();
    out.push_back(blocks.block());
  }
  return out;
}

std::string joined(const std::vector<std::string>& blocks) {
  std::string all;
  for (const std::string& b : blocks) all += b;
  return all;
}

TEST(XmlDocumentTest, ALineThatDoesNotFitWaitsWholeForTheNextBlock) {
  ZebXmlBlocks blocks;
  std::string expected;
  // 3 x 1300 + 3 blanks + 3 line feeds = 3906; the fourth line does not fit.
  for (int i = 0; i < 5; ++i) {
    const std::string text(1300, static_cast<char>('a' + i));
    blocks.line(2, text);
    expected += "  " + text + "\n";
  }
  EXPECT_TRUE(blocks.full());
  const std::vector<std::string> out = drain(blocks);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), 3 * 1303u);
  EXPECT_EQ(out[1].size(), 2 * 1303u);
  EXPECT_EQ(out[1].substr(0, 3), "  d");
  EXPECT_EQ(joined(out), expected);
}

TEST(XmlDocumentTest, ALineEndingExactlyAtFourThousandFits) {
  ZebXmlBlocks blocks;
  blocks.line(0, std::string(3999, 'x'));
  EXPECT_EQ(blocks.block().size(), 4000u);
  blocks.line(0, "");
  EXPECT_TRUE(blocks.waiting());
}

TEST(XmlDocumentTest, AnElementOfFiveThousandCharactersIsCutIntoPiecesOverTwoBlocks) {
  ZebXmlBlocks blocks;
  blocks.line(2, "<MGSYS>");
  const std::string value(5000 - 2 * 7 - 5, 'v');  // <RESNAME> value </RESNAME>: 5000 in all
  blocks.element(4, "RESNAME", value);
  const std::vector<std::string> out = drain(blocks);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "  <MGSYS>\n");
  // The first piece fills its block to 3998 characters and a line feed.
  ASSERT_EQ(out[1].size(), 3999u);
  EXPECT_EQ(out[1].substr(0, 13), "    <RESNAME>");
  EXPECT_EQ(out[1].back(), '\n');
  // The last piece starts with the indentation too: the 1006 characters after the first
  // piece's 3994.
  EXPECT_EQ(out[2], "    " + std::string(1006 - 10, 'v') + "</RESNAME>\n");
  EXPECT_EQ(joined(out), "  <MGSYS>\n    <RESNAME>" + value.substr(0, 3994 - 9) + "\n    " + value.substr(3994 - 9) +
                             "</RESNAME>\n");
  for (const std::string& b : out) EXPECT_LE(b.size(), ZebXmlBlocks::kBlockSize);
}

TEST(XmlDocumentTest, ALineLongerThanTwoBlocksGivesAPieceToEach) {
  ZebXmlBlocks blocks;
  blocks.line(4, "<x/>");
  blocks.line(4, std::string(9000, 'w'));
  blocks.line(4, "<y/>");
  const std::vector<std::string> out = drain(blocks);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "    <x/>\n");
  EXPECT_EQ(out[1].size(), 3999u);
  EXPECT_EQ(out[2].size(), 3999u);
  // What is left (9000 - 2 x 3994) goes with the next line into the last block.
  EXPECT_EQ(out[3], "    " + std::string(9000 - 2 * 3994, 'w') + "\n    <y/>\n");
}

TEST(XmlDocumentTest, NamedElementsEscapeTheirValue) {
  ZebXmlBlocks blocks;
  blocks.element(6, "CSGDESC", "a<b & 'c' ");
  EXPECT_EQ(blocks.block(), "      <CSGDESC>a&lt;b &amp; &apos;c&apos; </CSGDESC>\n");
}

}  // namespace xml_document_test
