/*
 * Checks the text form of attribute and definition errors by writing, reading back and writing
 * again, and also their equality, copying, construction from item handles and insertion into a set
 * from several threads. Item facts come from a table that installs itself as the lookup for its
 * own lifetime. A test therefore decides whether an error finds its item by having the table alive
 * and filled before the error is built. Small helpers turn handles, attributes and errors into
 * strings, so that expectations can be written as literal text.
 */
#include "objectmodel/def_error.h"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "tests/support/capture_trace.h"

namespace def_error_test {

CMConfigHandle handleFromText(const char* text) {
  CMConfigHandle handle;
  handle.setFromExternChar(text);
  return handle;
}

// Gives the form a handle takes in the item signature field of an error's text. The buffer starts
// zeroed, so an export that wrote nothing would read as an empty string.
std::string exported(const char* handleText) {
  char buf[CMConfigHandle::kExportCharSize] = {};
  handleFromText(handleText).exportChr(buf, sizeof buf);
  return buf;
}

// The configuration as definition errors see it: a table of items by handle.
class StandInLookup : public CMResultItemLookup {
 public:
  struct Item {
    std::string signature;
    std::string system;  // handle text of its managed system, empty for none
    int resourceType;
    int objectType;
  };
  std::map<std::string, Item> items;             // by handle text
  std::map<std::string, std::string> within;     // signature -> handle text found inside the system

  // The destructor installs null rather than an earlier lookup, so tables cannot be nested; each
  // test keeps one alive at a time.
  StandInLookup() { install(this); }
  ~StandInLookup() override { install(nullptr); }

  // An unknown handle returns false and leaves facts untouched. A managed system named by an item
  // must have its own entry in items, because at() throws std::out_of_range otherwise; that is why
  // the tests enter kSystem beside kQueue.
  bool findItem(const CMConfigHandle& handle, ItemFacts& facts) const override {
    auto it = items.find(text(handle));
    if (it == items.end()) return false;
    facts.signature = it->second.signature;
    if (!it->second.system.empty()) {
      facts.mgSysHandle = handleFromText(it->second.system.c_str());
      facts.mgSysSignature = items.at(it->second.system).signature;
    }
    facts.resourceType = it->second.resourceType;
    facts.objectType = it->second.objectType;
    return true;
  }
  std::string signatureOf(const CMConfigItem&) const override { return {}; }
  // Searches the table in order of handle text and takes the first item with exactly this
  // signature. Without a match the result is a default handle.
  CMConfigHandle handleOfSignature(const std::string& signature) const override {
    for (const auto& [handle, item] : items) {
      if (item.signature == signature) return handleFromText(handle.c_str());
    }
    return CMConfigHandle();
  }
  // The system only has to exist in items; the signature is then looked up in one map shared by
  // all systems, so an entry in within is found for whichever known system is asked.
  CMConfigHandle findItemWithin(const CMConfigHandle& system, const std::string& signature) const override {
    auto it = within.find(signature);
    if (it == within.end() || items.count(text(system)) == 0) return CMConfigHandle();
    return handleFromText(it->second.c_str());
  }

  // Gives the key used in items. Returning std::string copies the characters before buf goes out
  // of scope.
  static std::string text(const CMConfigHandle& handle) {
    char buf[CMConfigHandle::kExternCharSize];
    return handle.getExternChar(buf, sizeof buf);
  }
};

// Handle texts that the tests also store as the signatures of these items, so one literal serves
// to check both.
constexpr const char* kSystem = "0100000000000201";
constexpr const char* kQueue = "0700000000000401";
constexpr const char* kInherited = "0900000000000C01";

CMAttribute attributeWith(int key, std::vector<const char*> values) {
  CMAttribute a{CMAttributeKey(key)};
  for (const char* v : values) a.setValue(v);
  return a;
}

std::string textOf(const CMAttributeError& e) {
  std::string t;
  e.getCharValue(t);
  return t;
}

std::string textOf(const CMDefError& e) {
  std::string t;
  e.getCharValue(t);
  return t;
}

// If getValue writes nothing the result is an empty string, the same as for an empty value, so
// tests that care about the difference check getCount too.
std::string value(const CMAttribute* a, int i) {
  std::string v;
  a->getValue(v, i);
  return v;
}

// ---- attribute errors ----

TEST(AttributeErrorTest, TextFormBothWays) {
  struct Case {
    int key;
    const char* defined;  // null: no defined side
    const char* actual;   // null: no actual side
    const char* text;
  };
  // The text is the number of elements, then the key, the defined value and the actual value, each
  // ended by '@'. An '@' inside a value is doubled, so "a@" followed by "b" gives "a@@@b@": the
  // first two stand for one character and the third ends the element. An empty or missing side is
  // written as one space, and a value that itself starts with a space gets one more, so " lead"
  // stays distinct from "lead" when read back.
  const Case cases[] = {
      {8, "ABC", nullptr, "3@8@ABC@ @"},
      {8, "A@B", nullptr, "3@8@A@@B@ @"},
      {8, nullptr, "XYZ", "3@8@ @XYZ@"},
      {4101, "a", "b", "3@4101@a@b@"},
      {8, " lead", "x@", "3@8@  lead@x@@@"},
      {8, "a@", "b", "3@8@a@@@b@"},
      {-5, "", "", "3@-5@ @ @"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMAttribute defined = attributeWith(c.key, {c.defined ? c.defined : ""});
    CMAttribute actual = attributeWith(c.key, {c.actual ? c.actual : ""});
    CMAttributeError error(c.defined ? &defined : nullptr, c.actual ? &actual : nullptr);
    EXPECT_EQ(textOf(error), c.text);

    CMAttributeError read(c.text);
    // The key stands in the text once but must reach both sides.
    EXPECT_EQ(read.getDefinedAttribute()->getFullAttrKey().getFullAttrKey(), c.key);
    EXPECT_EQ(read.getActualAttribute()->getFullAttrKey().getFullAttrKey(), c.key);
    // A missing side cannot be told from an empty value in the text, so after reading each side
    // has one value, even where the error was built with a null pointer.
    EXPECT_EQ(read.getDefinedAttribute()->getCount(), 1);
    EXPECT_EQ(read.getActualAttribute()->getCount(), 1);
    EXPECT_EQ(value(read.getDefinedAttribute(), 0), c.defined ? c.defined : "");
    EXPECT_EQ(value(read.getActualAttribute(), 0), c.actual ? c.actual : "");
    EXPECT_EQ(textOf(read), c.text);
  }
}

TEST(AttributeErrorTest, OnlyFirstValuesAndMissingSides) {
  CMAttribute defined = attributeWith(9, {"one", "two"});
  CMAttributeError error(&defined, nullptr);
  EXPECT_EQ(textOf(error), "3@9@one@ @");
  // The missing side still exists as an attribute: it takes key 9 from the defined side but has no
  // values. With both sides missing, below, the key is 0.
  EXPECT_EQ(error.getActualAttribute()->getFullAttrKey().getFullAttrKey(), 9);
  EXPECT_EQ(error.getActualAttribute()->getCount(), 0);

  CMAttributeError none(nullptr, nullptr);
  EXPECT_EQ(none.getDefinedAttribute()->getFullAttrKey().getFullAttrKey(), 0);
  EXPECT_EQ(none.getDefinedAttribute()->getCount(), 0);
  EXPECT_EQ(none.getActualAttribute()->getCount(), 0);

  // Elements past the third are ignored; a text without '@' gives two empty sides.
  CMAttributeError extra("4@7@a@b@c@");
  EXPECT_EQ(value(extra.getActualAttribute(), 0), "b");
  EXPECT_EQ(extra.getDefinedAttribute()->getCount(), 1);
  CMAttributeError junk("junk");
  EXPECT_EQ(junk.getDefinedAttribute()->getCount(), 0);
}

TEST(AttributeErrorSetTest, AssignmentAppendsAndSelfAssignmentKeeps) {
  CMAttribute a = attributeWith(1, {"a"});
  CMAttributeErrorSet set;
  set.insert(new CMAttributeError(&a, nullptr));
  set.insert(new CMAttributeError(nullptr, &a));
  CMAttributeErrorSet& alias = set;
  // Assignment appends, so a set that did not recognise itself here would grow from two entries to
  // four.
  set = alias;
  EXPECT_EQ(set.entries(), 2u);

  CMAttributeErrorSet other;
  other.insert(new CMAttributeError("3@5@x@y@"));
  other = set;
  // One entry kept and two appended. The old entry stays in front, and the appended ones are
  // copies with addresses of their own.
  ASSERT_EQ(other.entries(), 3u);
  EXPECT_EQ(textOf(*other.at(0)), "3@5@x@y@");
  EXPECT_EQ(textOf(*other.at(1)), "3@1@a@ @");
  EXPECT_NE(other.at(1), set.at(0));
}

// ---- definition errors ----

TEST(DefErrorTest, TextFormOfTheCommonCase) {
  StandInLookup lookup;
  lookup.items[kSystem] = {kSystem, "", 4096, 2};
  lookup.items[kQueue] = {kQueue, kSystem, 4101, 4};
  CMAttributeErrorSet errors;
  errors.insert(new CMAttributeError("3@8@ABC@ @"));

  CMDefError error(handleFromText(kQueue), 4331478, 0, &errors, CMDefError::kSeverityDefault, 0, 0, 0);
  // The fields in order are severity, item signature in export form, managed system signature as
  // plain text, error type, reason code, resource name, system name, resource type, number of
  // attribute errors, the attribute errors and the inserts. The constructor was given resource
  // type 0, so the 4101 comes from the lookup.
  const std::string expected =
      "1+" + exported(kQueue) + "+" + kSystem + "+4331478+0+++4101+1+3@8@ABC@ @+";
  EXPECT_EQ(textOf(error), expected);
  EXPECT_EQ(exported(kQueue), "<1;1;4;0;0;0;7;>") << "handle export form changed";
  EXPECT_EQ(static_cast<int>(error.getObjectType()), 4);

  CMDefError read(expected.c_str());
  EXPECT_EQ(textOf(read), expected);
  // Reading turns the export form back into the handle text that serves as the signature.
  EXPECT_EQ(read.getItemSignature(), kQueue);
  EXPECT_EQ(read.getMgSysSignature(), kSystem);
  EXPECT_EQ(read.getErrorType(), 4331478u);
  EXPECT_EQ(read.getResourceType().getType(), 4101);
  // The object type is not part of the text, so the 4 of the original comes back as 0. The two
  // errors still compare equal below because equality ignores it.
  EXPECT_EQ(static_cast<int>(read.getObjectType()), 0);
  ASSERT_EQ(read.getAttributeErrorSet()->entries(), 1u);
  EXPECT_TRUE(read == error);
}

TEST(DefErrorTest, TextFormOfNamesInsertsAndNegativeNumbers) {
  struct Case {
    const char* resource;
    const char* system;
    int errorType;
    std::vector<const char*> inserts;
    const char* text;
    const char* insertsRead;  // the inserts after reading the text back
  };
  // A '+' inside the inserts is doubled. When it comes first, or right after a leading space, one
  // extra space goes in front, so that it cannot run together with the separator before it;
  // reading drops that space again. So "+x+" is written as " ++x++" and " +y" as "  ++y", while
  // the leading space of " ;Z" needs no such help and is written unchanged.
  const std::vector<Case> cases = {
      {"Q1", "QM1", 6000, {}, "2+++6000+-3+Q1+QM1+7+0+", ""},
      {"Q1", nullptr, -1, {"A", "", "C"}, "2+++-1+-3+Q1++7+0+A; ;C", "A; ;C"},
      {nullptr, nullptr, 1, {"a+b"}, "2+++1+-3+++7+0+a++b", "a+b"},
      {nullptr, nullptr, 1, {"+x+"}, "2+++1+-3+++7+0+ ++x++", "+x+"},
      {nullptr, nullptr, 1, {" +y"}, "2+++1+-3+++7+0+  ++y", " +y"},
      {nullptr, nullptr, 1, {"", "Z"}, "2+++1+-3+++7+0+ ;Z", " ;Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // With a null handle and no lookup installed both signature fields stay empty, which is why
    // each expected text begins with "2+++".
    CMDefError error(c.resource, c.system, CMConfigHandle(), c.errorType, -3,
                     static_cast<CMDefError::_Severity>(2), 7, 0, 0);
    CMSubstitutionText inserts;
    // Each insert is appended as a text of its own. The joined text puts ';' between them and
    // holds an empty insert as one space, so "A", "" and "C" become "A; ;C".
    for (const char* insert : c.inserts) inserts.append(CMSubstitutionText(1, insert));
    error.setSubText(inserts);
    EXPECT_EQ(textOf(error), c.text);

    CMDefError read(c.text);
    EXPECT_STREQ(read.getSubText()->c_str(), c.insertsRead);
    EXPECT_EQ(read.getReasonCode(), -3);
    EXPECT_EQ(read.getErrorType(), static_cast<unsigned>(c.errorType));
    // A null name and an empty one look the same in the text, so null is compared as an empty
    // string.
    EXPECT_EQ(read.getResourceName() ? read.getResourceName() : "", std::string(c.resource ? c.resource : ""));
    EXPECT_EQ(read.getResourceType().getType(), 7);
    EXPECT_EQ(textOf(read), c.text);
  }
}

// A name holding '+' would move every later field; it is left out of the text.
TEST(DefErrorTest, NameWithPlusIsNotWritten) {
  // Must exist before the error is built and written, so that the trace message about the name is
  // captured.
  zebtest::CapturingTraceSink sink;
  CMDefError error("A+B", "S+", CMConfigHandle(), 5, 6, CMDefError::kSeverityDefault, 4101, 0, 1, "i");
  EXPECT_EQ(textOf(error), "1+++5+6+++4101+0+i");
  // Only the text loses the name; the error itself keeps it.
  EXPECT_STREQ(error.getResourceName(), "A+B");
  EXPECT_TRUE(sink.contains("'A+B' holds '+'"));
  CMDefError read(textOf(error).c_str());
  EXPECT_EQ(read.getResourceType().getType(), 4101);
  EXPECT_EQ(read.getReasonCode(), 6);
}

TEST(DefErrorTest, IncompleteTextsKeepDefaults) {
  struct Case {
    const char* text;
    int severity;
    unsigned errorType;
    const char* resource;
    int resourceType;
    std::size_t attributeErrors;
    const char* inserts;
  };
  // A field before the inserts counts only once the '+' that ends it is there: "2" leaves the
  // default severity 1 while "2+" sets 2, and a trailing "4101" leaves resource type 0 while
  // "4101+" sets it. The inserts may end with the text, and a single '+' after them cuts off the
  // rest, as with "in;s+ignored".
  const Case cases[] = {
      {"", 1, 0, "", 0, 0, ""},
      {"2", 1, 0, "", 0, 0, ""},
      {"2+", 2, 0, "", 0, 0, ""},
      {"2+++99", 2, 0, "", 0, 0, ""},
      {"2+++99+0+R+S+4101", 2, 99, "R", 0, 0, ""},
      {"2+++99+0+R+S+4101+", 2, 99, "R", 4101, 0, ""},
      {"2+++99+0+R+S+4101+0+", 2, 99, "R", 4101, 0, ""},
      // A count larger than the list gives one more element from the rest of the text.
      {"2+++99+0+R+S+4101+2+3@1@a@b@+", 2, 99, "R", 4101, 2, ""},
      {"2+++99+0+R+S+4101+1+3@1@a@b@+in;s+ignored", 2, 99, "R", 4101, 1, "in;s"},
      {"x+++99999999999999+0+++1+", 0, 0x7FFFFFFFu, "", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMDefError read(c.text);
    EXPECT_EQ(static_cast<int>(read.getSeverity()), c.severity);
    // In the last case the number is too large and is held at 0x7FFFFFFF instead of wrapping, and
    // the severity "x", which is no number, reads as 0.
    EXPECT_EQ(read.getErrorType(), c.errorType);
    EXPECT_EQ(read.getResourceName() ? read.getResourceName() : "", std::string(c.resource));
    EXPECT_EQ(read.getResourceType().getType(), c.resourceType);
    EXPECT_EQ(read.getAttributeErrorSet()->entries(), c.attributeErrors);
    EXPECT_STREQ(read.getSubText()->c_str(), c.inserts);
    EXPECT_TRUE(read.getItemSignature().empty());
    EXPECT_TRUE(read.getHandle().isNull());
  }
}

TEST(DefErrorTest, EqualityRules) {
  CMAttribute a = attributeWith(8, {"x"});
  const CMDefError base("R", "S", CMConfigHandle(), 10, 2, CMDefError::kSeverityDefault, 4101, 4, 0);
  // Differs from base in both names, object type, inserts and attribute errors, none of which take
  // part in equality.
  CMDefError otherNames("R2", "S2", CMConfigHandle(), 10, 2, CMDefError::kSeverityDefault, 4101, 5, 1, "i");
  otherNames.defineNewAttribute(CMAttributeError(&a, nullptr));
  EXPECT_TRUE(base == otherNames);
  EXPECT_TRUE(base.isEqual(&otherNames));

  struct Case {
    const char* what;
    CMDefError error;
  };
  // Each case changes just one of the compared fields, so a comparison that skipped that field
  // would fail under its name. The signature case is read from text because an error built without
  // a lookup has no signature.
  const Case differing[] = {
      {"severity", CMDefError("R", "S", CMConfigHandle(), 10, 2, static_cast<CMDefError::_Severity>(3), 4101, 4, 0)},
      {"error type", CMDefError("R", "S", CMConfigHandle(), 11, 2, CMDefError::kSeverityDefault, 4101, 4, 0)},
      {"reason", CMDefError("R", "S", CMConfigHandle(), 10, 3, CMDefError::kSeverityDefault, 4101, 4, 0)},
      {"resource type", CMDefError("R", "S", CMConfigHandle(), 10, 2, CMDefError::kSeverityDefault, 4102, 4, 0)},
      {"signature", CMDefError("1+0000000100000401++10+2+R+S+4101+0+")},
  };
  for (const Case& c : differing) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(base == c.error);
    EXPECT_FALSE(base.isEqual(&c.error));
  }

  // Records of different classes must be unequal whichever side is asked, even when both are
  // default-built.
  const CMResultObject plain;
  const CMDefError empty;
  EXPECT_FALSE(empty.isEqual(&plain));
  EXPECT_FALSE(plain.isEqual(&empty));
}

TEST(DefErrorTest, AssignmentReplacesAttributeErrors) {
  CMAttribute a = attributeWith(8, {"x"});
  CMDefError source("R", nullptr, CMConfigHandle(), 10, 2, CMDefError::kSeverityDefault, 4101, 4, 1, "in");
  source.defineNewAttribute(CMAttributeError(&a, nullptr));
  // Filled with values that differ from the source, and with two attribute errors against one, so
  // that anything left behind by the assignment shows.
  CMDefError target("T", "S", CMConfigHandle(), 1, 1, CMDefError::kSeverityDefault, 1, 1, 0);
  target.defineNewAttribute(CMAttributeError("3@1@old@ @"));
  target.defineNewAttribute(CMAttributeError("3@2@old@ @"));

  // Unlike the assignment of a CMAttributeErrorSet, which appends, this one replaces: appending
  // would leave three attribute errors instead of one.
  target = source;
  EXPECT_EQ(textOf(target), textOf(source));
  EXPECT_EQ(target.getAttributeErrorSet()->entries(), 1u);
  // A null name in the source must also overwrite the "S" of the target.
  EXPECT_EQ(target.getMgSysName(), nullptr);
  // An assignment that emptied the target before copying would lose the one attribute error here.
  target = target;
  EXPECT_EQ(target.getAttributeErrorSet()->entries(), 1u);

  // The caller owns the clone. Its class id shows that the derived class was copied, which the
  // static_cast below relies on.
  std::unique_ptr<CMResultObject> clone(source.clone());
  EXPECT_EQ(clone->isA(), CMDefError::kClassId);
  EXPECT_EQ(textOf(*static_cast<CMDefError*>(clone.get())), textOf(source));
}

TEST(DefErrorTest, BuiltFromHandlesWhenTheItemIsFound) {
  StandInLookup lookup;
  lookup.items[kSystem] = {kSystem, "", 4096, 2};
  lookup.items[kQueue] = {kQueue, kSystem, 4101, 4};
  CMAttribute defined = attributeWith(8, {"D"});

  // Both types are passed as 0, which asks for those of the item found, 4101 and 4. The 2 counts
  // the inserts that follow, and the single attribute becomes the defined side of one attribute
  // error.
  CMDefError error(handleFromText(kQueue), 77, 1, defined, CMDefError::kSeverityDefault, 0, 0, 2, "a", "b");
  EXPECT_EQ(error.getItemSignature(), kQueue);
  EXPECT_EQ(error.getMgSysSignature(), kSystem);
  EXPECT_EQ(StandInLookup::text(*error.getMgSysHandle()), kSystem);
  EXPECT_EQ(error.getResourceType().getType(), 4101);
  EXPECT_EQ(static_cast<int>(error.getObjectType()), 4);
  EXPECT_EQ(StandInLookup::text(error.getHandle()), kQueue);
  EXPECT_STREQ(error.getSubText()->c_str(), "a;b");
  ASSERT_EQ(error.getAttributeErrorSet()->entries(), 1u);
  EXPECT_EQ(textOf(*error.getAttributeErrorSet()->at(0)), "3@8@D@ @");

  // Given types are kept; the name form finds the system's signature.
  CMDefError typed(handleFromText(kQueue), 77, 1, nullptr, CMDefError::kSeverityDefault, 4119, 9, 0);
  EXPECT_EQ(typed.getResourceType().getType(), 4119);
  EXPECT_EQ(static_cast<int>(typed.getObjectType()), 9);
  // In the name form the handle is that of the managed system, not of the item, so the item's own
  // handle stays null.
  CMDefError named("Q", "QM", handleFromText(kSystem), 77, 1, CMDefError::kSeverityDefault, 0, 0, 0);
  EXPECT_EQ(named.getMgSysSignature(), kSystem);
  EXPECT_TRUE(named.getHandle().isNull());

  // A read-back error finds its handle by signature, or inside its managed system.
  CMDefError read(textOf(error).c_str());
  EXPECT_EQ(StandInLookup::text(read.getHandle()), kQueue);
  // The signature of an item inside a managed system joins both parts with ','. In the error's
  // text the same pair appears as two exported handles joined by '$'.
  const std::string inherited = std::string(kSystem) + "," + kInherited;
  lookup.within[inherited] = kInherited;
  // No entry in items has the joined signature, so the search by signature finds nothing and the
  // handle can only come from findItemWithin.
  CMDefError inner(("1+" + exported(kSystem) + "$" + exported(kInherited) + "+" + kSystem + "+1+0+++0+0+").c_str());
  EXPECT_EQ(inner.getItemSignature(), inherited);
  EXPECT_EQ(StandInLookup::text(inner.getHandle()), kInherited);
}

TEST(DefErrorTest, BuiltFromHandlesWhenTheItemIsNotFound) {
  // An installed lookup that does not know the item must give the same result as no lookup.
  for (bool withLookup : {false, true}) {
    SCOPED_TRACE(withLookup ? "lookup without the item" : "no lookup");
    // Owned inside the loop body, so the table is uninstalled when its round ends. A null pointer
    // leaves the other round without a lookup.
    std::unique_ptr<StandInLookup> lookup(withLookup ? new StandInLookup : nullptr);
    CMDefError error(handleFromText(kQueue), 77, 1, nullptr, CMDefError::kSeverityDefault, 0, 0, 0);
    EXPECT_TRUE(error.getItemSignature().empty());
    EXPECT_TRUE(error.getMgSysSignature().empty());
    // The given handle is kept although no facts were found for it.
    EXPECT_EQ(StandInLookup::text(error.getHandle()), kQueue);
    EXPECT_TRUE(error.getMgSysHandle()->isNull());
    EXPECT_EQ(error.getResourceType().getType(), 0);
    // The text identifies the item only by signature, so without one the handle is not carried
    // into the text at all.
    EXPECT_EQ(textOf(error), "1+++77+1+++0+0+");

    CMDefError named("Q", "QM", handleFromText(kSystem), 77, 1, CMDefError::kSeverityDefault, 0, 0, 0);
    // The system's handle is likewise kept while its signature stays empty.
    EXPECT_EQ(StandInLookup::text(*named.getMgSysHandle()), kSystem);
    EXPECT_TRUE(named.getMgSysSignature().empty());
    EXPECT_TRUE(named.getHandle().isNull());
  }
}

// ---- error sets ----

TEST(DefErrorSetTest, InsertsFromSeveralThreadsOfOneRequest) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  CMDefErrorSet set;
  // Holds the threads back until all eight are running, so that their inserts overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        // The error type carries the thread's number and the reason code its position, so each
        // record tells later who inserted it and when.
        set.insert(new CMDefError(nullptr, nullptr, CMConfigHandle(), t, i,
                                  CMDefError::kSeverityDefault, 0, 0, 0));
      }
    });
  }
  // The set is read only after every thread has finished inserting.
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(set.entries(), static_cast<std::size_t>(kThreads * kPerThread));
  // Holds, by thread number, the reason code expected next: the first record of thread 3 must have
  // 0, the following one 1, and so on. How the threads interleave is left open.
  std::vector<int> next(kThreads, 0);
  for (const CMResultObject* record : set) {
    const auto* error = static_cast<const CMDefError*>(record);
    // Each thread's records keep their order.
    EXPECT_EQ(error->getReasonCode(), next[error->getErrorType()]++);
  }
}

TEST(DefErrorSetTest, AssignmentClonesAndReplaces) {
  CMDefErrorSet source;
  for (int i = 0; i < 3; ++i) {
    source.insert(new CMDefError(nullptr, nullptr, CMConfigHandle(), i, 0, CMDefError::kSeverityDefault, 0, 0, 0));
  }
  // A plain result record among the definition errors shows that copying keeps the class of each
  // record.
  source.insert(new CMResultObject(nullptr, CMReturnCode(5), 1, "x"));
  CMDefErrorSet target;
  target.insert(new CMResultObject);
  // Replaces the one record already in the target; appending would give five entries.
  target = source;
  ASSERT_EQ(target.entries(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(target.at(i), source.at(i));
    EXPECT_EQ(target.at(i)->isA(), source.at(i)->isA());
  }
  EXPECT_EQ(static_cast<const CMDefError*>(target.at(2))->getErrorType(), 2u);
  target = target;
  EXPECT_EQ(target.entries(), 4u);
  // This call appends, so the four entries of the target and four from the source make eight.
  target.insertErrorSet(source);
  EXPECT_EQ(target.entries(), 8u);
}

}  // namespace def_error_test
