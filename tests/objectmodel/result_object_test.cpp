#include "objectmodel/result_object.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "objectmodel/def_error.h"

namespace result_object_test {

// Stands for the configuration: items are test objects whose address is taken as the
// item, each with a signature, and signatures resolve to handles by a table.
class StandInLookup : public CMResultItemLookup {
 public:
  // Keyed by address alone, so an item is found only if the test entered that same object.
  std::map<const void*, std::string> signatures;
  std::map<std::string, CMConfigHandle> handles;

  // Installing in the constructor and passing null in the destructor ties the lookup to the test's
  // scope, so no pointer to a dead object stays behind for the next test.
  StandInLookup() { install(this); }
  ~StandInLookup() override { install(nullptr); }

  bool findItem(const CMConfigHandle&, ItemFacts&) const override { return false; }
  // An address that was not entered gives an empty signature instead of adding an entry, as
  // operator[] would.
  std::string signatureOf(const CMConfigItem& item) const override {
    auto it = signatures.find(&item);
    return it == signatures.end() ? std::string() : it->second;
  }
  CMConfigHandle handleOfSignature(const std::string& signature) const override {
    auto it = handles.find(signature);
    return it == handles.end() ? CMConfigHandle() : it->second;
  }
  CMConfigHandle findItemWithin(const CMConfigHandle&, const std::string&) const override { return {}; }
};

CMConfigHandle handleFromText(const char* text) {
  CMConfigHandle handle;
  handle.setFromExternChar(text);
  return handle;
}

struct FakeItem {
  int unused = 0;
};

// The result serves only as an address to look up. No CMConfigItem lives there, so reading a
// member or calling a virtual function through it would be undefined behaviour.
const CMConfigItem* asItem(const FakeItem& fake) { return reinterpret_cast<const CMConfigItem*>(&fake); }

TEST(ResultObjectTest, ItemConstructorAndHandle) {
  StandInLookup lookup;
  FakeItem item;
  lookup.signatures[&item] = "0700000000000401";
  lookup.handles["0700000000000401"] = handleFromText("0700000000000401");

  CMResultObject result(asItem(item), CMReturnCode(CMReturnCode::_ReturnCode(6086)), 2, "A", "");
  EXPECT_EQ(result.getSignature(), "0700000000000401");
  // A code given as _ReturnCode comes back with 0x420000 added, here 4325376 + 6086 = 4331462. A
  // code given as a plain number stays as it is, like the 7 in the next test.
  EXPECT_EQ(result.getReturnCode(), 0x420000u + 6086);
  // Two inserts are announced, and the second is empty but still counts: "A", the separator "; "
  // and nothing give "A; ".
  EXPECT_STREQ(result.getSubText()->c_str(), "A; ");
  EXPECT_TRUE(result.getHandle() == handleFromText("0700000000000401"));

  // Looked up every time: once the item is gone the handle is null.
  lookup.handles.clear();
  EXPECT_TRUE(result.getHandle().isNull());

  CMResultObject noItem(nullptr, CMReturnCode(5), 0);
  EXPECT_TRUE(noItem.getSignature().empty());
  EXPECT_TRUE(noItem.getHandle().isNull());
  EXPECT_STREQ(noItem.getSubText()->c_str(), "");
}

TEST(ResultObjectTest, EqualityCopyAndClone) {
  CMResultObject a;
  a.setSignature("S1");
  CMResultObject b(nullptr, CMReturnCode(7), 1, "x");
  b.setSignature("S1");
  // The codes and texts of the two records differ; the shared signature alone makes them equal.
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a.isEqual(&b));
  b.setSignature("S2");
  EXPECT_FALSE(a == b);

  CMResultObject c;
  c = b;
  EXPECT_EQ(c.getSignature(), "S2");
  EXPECT_EQ(c.getReturnCode(), 7u);
  EXPECT_STREQ(c.getSubText()->c_str(), "x");
  // The clone is a new object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<CMResultObject> clone(c.clone());
  EXPECT_EQ(clone->isA(), CMResultObject::kClassId);
  EXPECT_TRUE(clone->isEqual(&c));

  // Other record classes are never equal to a plain result, whatever the signatures.
  CMApplFunctionResult function;
  function.setSignature("S2");
  // Asked from both sides, because a comparison that looked at the class on one side only could
  // give different answers.
  EXPECT_FALSE(c.isEqual(&function));
  EXPECT_FALSE(function.isEqual(&c));
}

TEST(ApplFunctionResultTest, KeepsItsOutputAttributes) {
  StandInLookup lookup;
  FakeItem item;
  lookup.signatures[&item] = "SIG";
  CMAttributeSet outputs;
  CMAttribute value(154, 0);
  value.setValue("2");
  outputs.insert(new CMAttribute(value));

  CMApplFunctionResult result(asItem(item), outputs, CMReturnCode(0), 1, "done");
  EXPECT_EQ(result.getSignature(), "SIG");
  EXPECT_STREQ(result.getSubText()->c_str(), "done");
  EXPECT_EQ(result.getAttributes()->getAttributeValue(CMAttributeKey(154)), "2");
  // The literal pins the class id, so renumbering it shows up here.
  EXPECT_EQ(result.isA(), 32716);

  CMApplFunctionResult copy(result);
  EXPECT_EQ(copy.getAttributes()->getAttributeValue(CMAttributeKey(154)), "2");
  EXPECT_TRUE(copy.isEqual(&result));
  std::unique_ptr<CMResultObject> clone(result.clone());
  // The clone is returned as the base type; this check must stop the test before the static_cast
  // below, which is valid only for this class.
  ASSERT_EQ(clone->isA(), CMApplFunctionResult::kClassId);
  EXPECT_EQ(static_cast<CMApplFunctionResult*>(clone.get())->getAttributes()->getAttributeValue(CMAttributeKey(154)),
            "2");

  CMApplFunctionResult other;
  other.setSignature("SIG");
  EXPECT_TRUE(other.isEqual(&result)) << "attribute sets are not compared";
  other = result;
  EXPECT_STREQ(other.getSubText()->c_str(), "done");
  EXPECT_EQ(other.getAttributes()->getAttributeValue(CMAttributeKey(154)), "2");
}

TEST(CopyGroupResultTest, CopiesAllFields) {
  CMCopyGroupResult result;
  EXPECT_TRUE(result.handle.isNull());
  EXPECT_EQ(result.newItem, nullptr);
  EXPECT_EQ(result.copyFlag, 0);
  FakeItem item;
  result.handle = handleFromText("0100000000000201");
  // The item pointer is only stored and compared. The const_cast is needed because the field is a
  // pointer to non-const.
  result.sourceItem = const_cast<CMConfigItem*>(asItem(item));
  result.returnCode = CMReturnCode(9);
  result.copyFlag = 3;
  result.subText = "q";
  CMCopyGroupResult copy(result);
  EXPECT_TRUE(copy.handle == result.handle);
  EXPECT_EQ(copy.sourceItem, result.sourceItem);
  EXPECT_EQ(copy.returnCode.code(), 9u);
  EXPECT_EQ(copy.copyFlag, 3);
  EXPECT_EQ(static_cast<const std::string&>(copy.subText), "q");
  EXPECT_EQ(copy.isA(), 32732);
}

}  // namespace result_object_test
