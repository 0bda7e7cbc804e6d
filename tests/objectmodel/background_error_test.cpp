/*
 * Checks that an item hands a background error on to the background role as a copy, marked for
 * background work only, and how an error fills in what its maker leaves out. The error's optional
 * parts are given by name.
 */
#include <gtest/gtest.h>

#include "objectmodel/background_error.h"
#include "tests/support/named_test_item.h"
#include "tests/support/test_ports.h"

namespace background_error_test {

TEST(BackgroundError, ItemPostsACopyForBackgroundWorkOnly) {
  zebtest::TestPorts configuration;
  zebtest::FakeBackground& background = configuration.buildBackground();
  zebtest::NamedItem item(4, 7, nullptr, nullptr, nullptr, "Q");
  const CMTime when(123456);
  {
    const CMBackgroundError error(CMReturnCode::_ReturnCode(6007), &item,
                                  {.time = &when, .agentReturnCode = 2, .agentReasonCode = 2085});
    // The error ends with this block, so the checks below read the copy.
    item.postBackgroundError(error);
  }
  ASSERT_EQ(background.backgroundErrors().size(), 1u);
  const auto& [posted, backgroundOnly] = background.backgroundErrors()[0];
  EXPECT_EQ(backgroundOnly, 1);
  // 6007 is 0x1777, and the package part 0x420000 is added to it. The code 0x10001 further down
  // already has a package part, 1, and isn't changed.
  EXPECT_EQ(posted.getReturnCode().code(), 0x421777u);  // a bare number is widened
  EXPECT_EQ(posted.getItemHandle(), item.getHandle());
  EXPECT_TRUE(posted.getSecondaryHandle().isNull());
  EXPECT_EQ(posted.getTime(), when);
  EXPECT_EQ(posted.getAgentReturnCode(), 2);
  EXPECT_EQ(posted.getAgentReasonCode(), 2085);
  EXPECT_EQ(posted.getOperation(), CMBackgroundError::kUnknown);

  const CMBackgroundError other(CMReturnCode(0x10001u), nullptr, {.second = &item});
  EXPECT_EQ(other.getReturnCode().code(), 0x10001u);  // another package's code stays
  EXPECT_TRUE(other.getItemHandle().isNull());
  EXPECT_EQ(other.getSecondaryHandle(), item.getHandle());
  EXPECT_TRUE(other.getTime().isValid());
}

}  // namespace background_error_test
