/*
 * Checks the two short creation calls of CMItemFactoryPort, which take a CMNewItem and answer with
 * a CMItemMade. Each call unpacks its request into the long virtual slot of the same name, and
 * RecordingFactory overrides those slots to log the arguments and give a preset answer. The first
 * test follows the request inward and compares the logged arguments. The second follows the answer
 * outward, from the preset item and code to ok() and codeOr().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/return_code.h"
#include "objectmodel/config_item.h"
#include "objectmodel/item_factory_port.h"
#include "tests/support/handles.h"

namespace item_factory_port_test {

using zebtest::handleOf;

// A factory that records what its slots were given and answers as told: an item or
// none, and a code written through the slot's pointer (null: none written).
class RecordingFactory : public CMItemFactoryPort {
 public:
  struct Call {
    std::string slot;
    CMConfigItem* parent;
    int type;
    int resourceType;
    CMConfigHandle handle;
    // Only the pointer is kept, not the text, so the later comparison checks that the same address
    // came through and the caller's text must outlive the record.
    const char* attributeText;
    const CMConfigItem* basedOn;
    int keepNullHandle;
    int checkAffinity;
    int modelInherited;
  };
  std::vector<Call> calls;
  CMConfigItem* item = nullptr;
  unsigned code = 0;

  CMConfigItem* createItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                           const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                           int keepNullHandle, CMReturnCode* rc, int checkAffinity, int modelInherited) override {
    // The values fill Call by position, so their order must match the order of its fields. The
    // return code pointer stays outside the record because it carries the answer, not a request.
    return record({"createItem", parent, type.getType(), resourceType.getType(), handle, attributeText, basedOn,
                   keepNullHandle, checkAffinity, modelInherited},
                  rc);
  }
  CMConfigItem* createNewItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                              const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                              int keepNullHandle, CMReturnCode* rc, int checkAffinity,
                              int modelInherited) override {
    return record({"createNewItem", parent, type.getType(), resourceType.getType(), handle, attributeText, basedOn,
                   keepNullHandle, checkAffinity, modelInherited},
                  rc);
  }
  // The tests reach only the two creation slots; the remaining overrides exist so that the class
  // can be instantiated.
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord*, CMConfigItem*, CMRecordLoad) override {
    return nullptr;
  }
  void remove(CMConfigItem*) override {}
  void removeFromConfig(const CMConfigItem*) override {}

 private:
  // Logs the call before answering, so refused calls are recorded too. A code of 0 leaves the
  // caller's return code untouched, which lets a test see the value the short call started with.
  CMConfigItem* record(const Call& call, CMReturnCode* rc) {
    calls.push_back(call);
    if (code != 0 && rc != nullptr) *rc = CMReturnCode(code);
    return item;
  }
};

// Every named part reaches its own parameter of the slot, for both fronts; a part not
// named is absent (null, 0).
TEST(ItemFactoryPort, NamedCreationReachesTheSlotWithEachPartInPlace) {
  CMConfigItem parent(CMObjectType(2), handleOf(2, 1), nullptr, nullptr, nullptr, nullptr, 0);
  CMConfigItem prototype(CMObjectType(4), handleOf(4, 2), nullptr, nullptr, nullptr, nullptr, 0);
  const char* const text = "<8;0;1;NAME;>";
  struct Case {
    const char* name;
    bool asNew;
    CMNewItem wanted;
    // The slot name in here stays empty and is not compared; the expected name is derived from
    // asNew instead.
    RecordingFactory::Call expected;
  };
  // Designated initialisers must follow the declaration order of CMNewItem, and parts left out
  // keep their defaults. The second case, for example, sets checkAffinity to true and expects the
  // slot to receive 1, with 0 for both keepNullHandle and modelInherited.
  const Case cases[] = {
      {"only a type", true, {.type = 8}, {"", nullptr, 8, 0, CMConfigHandle(), nullptr, nullptr, 0, 0, 0}},
      {"a child with text, checked", true,
       {.parent = &parent, .type = 4, .resourceType = 4097, .attributeText = text, .checkAffinity = true},
       {"", &parent, 4, 4097, CMConfigHandle(), text, nullptr, 0, 1, 0}},
      {"on a prototype", true,
       {.parent = &parent, .type = 4, .basedOn = &prototype},
       {"", &parent, 4, 0, CMConfigHandle(), nullptr, &prototype, 0, 0, 0}},
      {"a record's item under its own handle", false,
       {.type = 4, .handle = handleOf(4, 3), .keepNullHandle = true},
       {"", nullptr, 4, 0, handleOf(4, 3), nullptr, nullptr, 1, 0, 0}},
      {"a prototype-inherited child", false,
       {.parent = &parent, .type = 4, .basedOn = &prototype, .modelInherited = true},
       {"", &parent, 4, 0, CMConfigHandle(), nullptr, &prototype, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFactory factory;
    // The call has to go through the base type: the overrides in RecordingFactory hide the
    // one-argument overloads of the same names.
    CMItemFactoryPort& port = factory;
    const CMItemMade made = c.asNew ? port.createNewItem(c.wanted) : port.createItem(c.wanted);
    EXPECT_EQ(made.item, nullptr);
    // Exactly one call must be logged before the first element is read; this also shows that one
    // slot does not forward to the other.
    ASSERT_EQ(factory.calls.size(), 1u);
    const RecordingFactory::Call& call = factory.calls[0];
    EXPECT_EQ(call.slot, c.asNew ? "createNewItem" : "createItem");
    EXPECT_EQ(call.parent, c.expected.parent);
    EXPECT_EQ(call.type, c.expected.type);
    EXPECT_EQ(call.resourceType, c.expected.resourceType);
    EXPECT_EQ(call.handle, c.expected.handle);
    EXPECT_EQ(call.attributeText, c.expected.attributeText);
    EXPECT_EQ(call.basedOn, c.expected.basedOn);
    EXPECT_EQ(call.keepNullHandle, c.expected.keepNullHandle);
    EXPECT_EQ(call.checkAffinity, c.expected.checkAffinity);
    EXPECT_EQ(call.modelInherited, c.expected.modelInherited);
  }
}

// Success is an item without a refusal: an item answered together with a refusal (its
// prototype refused) is a failure that still hands the item over, and a refusal without
// a code answers the caller's own.
TEST(ItemFactoryPort, TheAnswerSaysSuccessByName) {
  CMConfigItem made(CMObjectType(4), handleOf(4, 5), nullptr, nullptr, nullptr, nullptr, 0);
  const CMReturnCode otherwise(CMReturnCode::kNotStored);
  const CMReturnCode refused(CMReturnCode::kAccessRefused);
  struct Case {
    const char* name;
    CMConfigItem* item;
    unsigned code;
    bool ok;
    unsigned answered;
  };
  // The first row succeeds, yet codeOr() answers the caller's kNotStored, because it looks at the
  // code alone and that is 0. The second row has an item but also a code, so ok() is false and the
  // refusal is answered. The last row fails without a code and falls back to kNotStored.
  const Case cases[] = {
      {"made", &made, 0, true, otherwise},
      {"made, prototype refused", &made, refused, false, refused},
      {"refused", nullptr, refused, false, refused},
      {"nothing made, no code", nullptr, 0, false, otherwise},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFactory factory;
    factory.item = c.item;
    factory.code = c.code;
    CMItemFactoryPort& port = factory;
    const CMItemMade answer = port.createNewItem({.type = 4});
    EXPECT_EQ(answer.item, c.item);
    EXPECT_EQ(static_cast<unsigned>(answer.code), c.code);
    EXPECT_EQ(answer.ok(), c.ok);
    EXPECT_EQ(static_cast<unsigned>(answer.codeOr(otherwise)), c.answered);
  }
}

}  // namespace item_factory_port_test
