/*
 * Converts handles to and from their external text, and finds a user session by such text.
 */
#include "tests/support/client_handles.h"

#include <gtest/gtest.h>

#include "manager/configuration.h"
#include "manager/session_manager.h"
#include "objectmodel/config_item.h"

namespace zebtest {

std::string handleText(const CMConfigItem& item) { return item.getHandle().externText().c_str(); }

CMConfigHandle handleOfText(const std::string& text) {
  CMConfigHandle handle;
  handle.setFromExternChar(text.c_str());
  return handle;
}

CMUserSession* sessionOfText(CMConfiguration& configuration, const std::string& handle) {
  CMUserSession* found = configuration.sessions().manager().findSession(handleOfText(handle));
  // The expectation records a failure but does not stop the test, so a caller still receives the
  // null.
  EXPECT_NE(found, nullptr) << handle;
  return found;
}

}  // namespace zebtest
