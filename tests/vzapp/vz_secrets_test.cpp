// Secrets of the application's attributes (PASSWORD, LDAPPWD): every text that shows an
// attribute (display, error inserts, traces) shows the mask, and command scripts leave
// them out; the other attributes are shown as they are.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/return_code.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/capture_trace.h"
#include "tests/support/command_reader.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/objects/vz_resource.h"

namespace vz_secrets_test {

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

CMAttribute attribute(int number, const std::string& value, short application = 1) {
  CMAttribute made(static_cast<short>(number), application);
  made.setValue(value);
  return made;
}

constexpr short kPassword = 3518;
constexpr short kUserId = 3517;
constexpr short kLdapPassword = 2048;

class Secrets : public ::testing::Test, public zebtest::VZItemRoles {};

// Display text and error inserts of a secret show the mask (an empty value stays empty),
// with or without the message-id holders; any other value shows as it is.
TEST_F(Secrets, DisplayAndErrorInsertsShowTheMask) {
  struct Case {
    int number;
    short application;
    const char* value;
    const char* shown;
  };
  const Case cases[] = {
      {kPassword, 1, "hunter2", "********"},  {kLdapPassword, 1, "s3cret", "********"},
      {kPassword, 0, "hunter2", "********"},  {kPassword, 1, "", ""},
      {kUserId, 1, "alice", "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + "/" + c.value);
    const CMAttribute secret = attribute(c.number, c.value, c.application);
    char name[64];
    char value[64];
    CMReturnCode nameId;
    CMReturnCode valueId;
    CMVZAttributes::getCharAttribute(secret, name, sizeof name, value, sizeof value, &nameId, &valueId, 0);
    EXPECT_STREQ(value, c.shown);
    CMVZAttributes::getCharAttribute(secret, name, sizeof name, value, sizeof value, nullptr, nullptr, 0);
    EXPECT_STREQ(value, c.shown);
    std::string insertName;
    std::string insertValue;
    VZAttributes::getCharAttributeForErrorMsgSubstitution(secret, insertName, insertValue);
    EXPECT_EQ(insertValue, c.shown);
    EXPECT_EQ(CMVZAttributes::shownValue(secret.getAttrKey(), c.value), c.shown);
  }
}

// A password the rules refuse is named in the error and the detail trace by its mask.
TEST_F(Secrets, ARefusedPasswordIsNeverShown) {
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "VORCATTR=0x10");
  zebtest::CapturingTraceSink sink;
  CMConfigItem& qm = queueManager(app(2015, "QM1") + app(32, "3"));
  auto& channel = dynamic_cast<CMVZResource&>(resource(4096 + 9, app(3501, "TO.TWO"), qm));
  const std::string secret = "averylongsecret99";
  CMDefErrorSet errors;
  channel.validateAttribute(attribute(kPassword, secret), errors);
  ASSERT_EQ(errors.entries(), 1u);
  const auto& error = dynamic_cast<const CMDefError&>(*errors.at(0));
  EXPECT_EQ(error.getErrorType(), 0x841974u);
  const std::string inserts = error.getSubText()->c_str();
  EXPECT_EQ(inserts.find(secret), std::string::npos) << inserts;
  EXPECT_NE(inserts.find("********"), std::string::npos) << inserts;
  ASSERT_TRUE(sink.contains("Attribute Validation Error")) << "the detail trace is on";
  for (const std::string& line : sink.texts()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// Command scripts leave secrets out, keyed by their bare numbers or the application's;
// the set handed in is not changed.
TEST_F(Secrets, CommandScriptsLeaveSecretsOut) {
  const CMAttributeSet channel = zebtest::bareSet(
      {{3506, {"host(1414)"}}, {1501, {"2"}}, {kUserId, {"alice"}}, {kPassword, {"hunter2"}}});
  const std::unique_ptr<std::string> sender(
      application.CMAttributeSetToVZSC(CMResourceType(1, 9), "TO.QM2", 1, channel));
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(*sender, "DEFINE CHANNEL ('TO.QM2') CHLTYPE(SDR) CONNAME('host(1414)') TRPTYPE( TCP ) USERID('alice') ");
  EXPECT_NE(channel.findAttrKey(CMAttributeKey(kPassword, 0)), nullptr);

  const CMAttributeSet own((app(kLdapPassword, "s3cret") + app(2047, "cn=reader")).c_str(), 1);
  const std::unique_ptr<CMAttributeSet> kept(CMVZAttributes::withoutSecretAttributes(own));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(zebtest::attributeText(*kept), app(2047, "cn=reader"));
  const CMAttributeSet none(app(2047, "cn=reader").c_str(), 1);
  EXPECT_EQ(std::unique_ptr<CMAttributeSet>(CMVZAttributes::withoutSecretAttributes(none)), nullptr);
  const std::unique_ptr<std::string> comment(
      application.CMQmgrSetToVZSC("QM1", zebtest::bareSet({{kLdapPassword, {"s3cret"}}, {2014, {"main"}}})));
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->find("s3cret"), std::string::npos) << *comment;
  EXPECT_NE(comment->find("main"), std::string::npos) << *comment;
}

}  // namespace vz_secrets_test
