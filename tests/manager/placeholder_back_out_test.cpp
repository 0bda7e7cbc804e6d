// Placeholders in work units that back out, on the real configuration: a placeholder
// made in a level nested in an outer unit whose end fails is freed with the
// configuration, never lost; its base object's use count is the one before the unit;
// and an import that backs out a placeholder leaves its base object's count as it was,
// in memory and in the store.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/exception.h"
#include "foundation/return_code.h"
#include "host/sequential_file.h"
#include "manager/configuration.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/placeholder_object.h"
#include "tests/support/export_file_text.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/spec_item.h"

namespace placeholder_back_out_test {

using zebtest::imageLine;
using zebtest::makeStoredItem;
using zebtest::RealConfiguration;

constexpr int kPlaceholder = CMObjectType::kPlaceholderObject;

// A placeholder that counts the placeholders alive, so that one left neither in the
// configuration nor freed shows as a count that stays above zero.
class CountedPlaceholder : public CMPlaceholderObject {
 public:
  explicit CountedPlaceholder(const CMItemSpec& spec)
      : CMPlaceholderObject(spec.handle, spec.parent, spec.attributeText, nullptr) {
    ++alive;
  }
  CountedPlaceholder(const CountedPlaceholder& other) : CMPlaceholderObject(other) { ++alive; }
  ~CountedPlaceholder() override { --alive; }

  static inline std::atomic<int> alive{0};
};

// Groups and systems as the applications build them, placeholders, and a group named
// BOOM whose class throws while `failing` is set.
CMConfiguration::Options items(const bool* failing) {
  CMConfiguration::Options options;
  options.itemMaker = [failing](const CMConfiguration::ItemSpec& spec) -> CMConfigItem* {
    const int type = spec.type.getType();
    if (type == kPlaceholder) return new CountedPlaceholder(spec);
    if (type != CMObjectType::kManagedSystemGroup && type != CMObjectType::kManagedSystem) return nullptr;
    if (*failing && spec.attributeText != nullptr && std::string(spec.attributeText).find(";BOOM;") != std::string::npos) {
      throw CMException(CMReturnCode::kProgramException, 1);
    }
    return new zebtest::SpecItem(spec);
  };
  return options;
}

// The use count the item holds (-1: none).
long useCountOf(const CMConfigItem* item) {
  if (item == nullptr) return -1;
  CMUnresolvedAttribute count(CMAttributeKey(cmattr::kUseCount, 0));
  if (item->getUnresolvedAttribute(count, CMAttributeKey(cmattr::kUseCount, 0)) == 0 || count.getCount() == 0) return -1;
  int ok = 0;
  return count.getValue(ok, 0);
}

class PlaceholderBackOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CountedPlaceholder::alive.load(), 0);
    start();
    CMConfigItem* home = makeStoredItem(*real_, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;HOME;>");
    CMConfigItem* base =
        makeStoredItem(*real_, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;BASE;><17;0;1;2;>");
    ASSERT_TRUE(home != nullptr && base != nullptr);
    home_ = home->getPermanentHandle(1);
    base_ = base->getPermanentHandle(1);
    ASSERT_EQ(useCountOf(base), 2);
  }
  void TearDown() override {
    real_.stop();
    // Every placeholder made went with the configuration.
    EXPECT_EQ(CountedPlaceholder::alive.load(), 0);
    CountedPlaceholder::alive = 0;
  }

  void start() { real_.start(items(&failing_)); }
  CMConfigItem* home() { return real_->directory().find(home_); }
  CMConfigItem* base() { return real_->directory().find(base_); }
  int placeholdersUnderHome() {
    int count = 0;
    for (const CMConfigItem* child : home()->childItems()) count += child->getType().getType() == kPlaceholder;
    return count;
  }

  bool failing_ = false;
  RealConfiguration real_;
  CMConfigHandle home_;
  CMConfigHandle base_;
};

// How the outer unit fails, and whether the placeholder is deleted again inside it.
struct OuterCase {
  const char* name;
  bool commitRefused;  // else a level of the unit fails and it backs out
  bool deletedInside;
};

TEST_F(PlaceholderBackOutTest, APlaceholderMadeInANestedLevelOfAUnitThatFailsIsFreedAndItsBaseCountRestored) {
  const OuterCase cases[] = {
      {"a level fails", false, false},
      {"a level fails after the placeholder was deleted", false, true},
      {"the log refuses the commit", true, false},
      {"the log refuses the commit after the placeholder was deleted", true, true},
  };
  bool first = true;
  for (const OuterCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      real_.stop();
      ASSERT_EQ(CountedPlaceholder::alive.load(), 0);
      start();
    }
    first = false;
    {
      CMWorkUnitScope outer(real_.get());
      CMConfigItem* placeholder = nullptr;
      {
        CMWorkUnitScope nested(real_.get());
        placeholder = makeStoredItem(*real_, home(), kPlaceholder, "", base());
        ASSERT_NE(placeholder, nullptr);
      }
      ASSERT_EQ(CountedPlaceholder::alive.load(), 1);
      EXPECT_EQ(useCountOf(base()), 3);
      if (c.deletedInside) {
        EXPECT_EQ(placeholder->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
        EXPECT_EQ(useCountOf(base()), 2);
      }
      if (c.commitRefused) {
        zebhost::SequentialFile::failNextWrites(1000, ENOSPC);
        EXPECT_EQ(outer.end(1), 0);
        zebhost::SequentialFile::failNextWrites(0, 0);
      } else {
        outer.setSuccess(0);
      }
    }
    if (!c.commitRefused) {
      // The count is the one before the unit; the unit stored no placeholder.
      EXPECT_EQ(useCountOf(base()), 2);
    }
    real_.stop();
    EXPECT_EQ(CountedPlaceholder::alive.load(), 0);
    start();
    EXPECT_EQ(placeholdersUnderHome(), 0);
    EXPECT_EQ(useCountOf(base()), 2);
  }
}

TEST_F(PlaceholderBackOutTest, AnImportThatBacksOutAPlaceholderLeavesItsBaseCountAsItWas) {
  const std::string dir = zebtest::makeScratchDir("placeholder") + "/";
  const std::string file = dir + "site.cdi";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "$EXPORT$\n"
        << imageLine(CMConfigHandle::createPermanentHandle(CMObjectType(kPlaceholder), 960), home_, kPlaceholder, "",
                     0, base_)
        << imageLine(CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kManagedSystemGroup), 961),
                     CMConfigHandle(), CMObjectType::kManagedSystemGroup, "<8;0;1;BOOM;>");
  }
  failing_ = true;
  std::size_t imported = 99;
  EXPECT_EQ(real_->imports().importFile(file, &imported), CMReturnCode(CMReturnCode::kProgramException).code());
  EXPECT_EQ(imported, 0u);
  EXPECT_EQ(placeholdersUnderHome(), 0);
  EXPECT_EQ(useCountOf(base()), 2);
  real_.stop();
  start();
  EXPECT_EQ(useCountOf(base()), 2);

  // Once nothing fails the placeholder comes in and counts once.
  failing_ = false;
  ASSERT_EQ(real_->imports().importFile(file, &imported), 0u);
  EXPECT_EQ(imported, 2u);
  EXPECT_EQ(placeholdersUnderHome(), 1);
  EXPECT_EQ(useCountOf(base()), 3);
}

}  // namespace placeholder_back_out_test
