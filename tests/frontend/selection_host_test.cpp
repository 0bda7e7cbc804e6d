// The tables that act through a temporary selection group, through psql against a real
// `zebhost run`: validation with errors (a row each), without any, and scheduled in the
// background; discrepancies of a selection of systems and of one queue, whose 150-
// character value comes in three rows to a client at 03.60.02 and cut to one for an
// older client; an application function answering two results. After each request the
// object list shows no selection group (object type 32) left registered.
// The sample application's items answer validation, updates and functions from their
// attribute 37 (tests/plugins/sample_application.cpp).

#include <map>
#include <string>

#include "objectmodel/config_item_set.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/export_file_text.h"

namespace selection_host_test {

using namespace zebtest::tableshost;

constexpr int kSampleResourceType = 5 * 4096 + 1;
const std::string kLongValue = std::string(64, 'A') + std::string(64, 'B') + std::string(22, 'C');  // 150

// The handles of the items named, as the host loads them.
std::map<std::string, std::string> storeScriptedItems(const std::string& scratch, const std::string& data) {
  const auto handle = [](int type, unsigned long id) { return CMConfigHandle::createPermanentHandle(type, id); };
  const CMConfigHandle group = handle(CMObjectType::kManagedSystemGroup, 7);
  const auto system = [&](unsigned long id, const std::string& name, const std::string& more) {
    return zebtest::imageLine(handle(CMObjectType::kManagedSystem, id), group, CMObjectType::kManagedSystem,
                              "<8;0;1;" + name + ";>" + more, kSampleResourceType);
  };
  const std::string file = scratch + "/SCRIPTED.cdi";
  std::ofstream(file, std::ios::binary)
      << "$EXPORT$\n"
      << zebtest::imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup, "<8;0;1;SOUTH;>",
                            kSampleResourceType)
      << system(71, "BETA", "<37;5;1;INVALID;>") << system(72, "GAMMA", "<37;5;1;INVALID;>")
      << system(73, "DELTA", "<37;5;1;DIFF;><38;5;1;" + kLongValue + ";>") << system(74, "EPSILON", "")
      << system(75, "ZETA", "<37;5;1;TWO;>");
  std::map<std::string, std::string> handles;
  HostProcess imported({"import", file}, data, {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()}});
  if (imported.wait() != 0) {
    ADD_FAILURE() << imported.output() << imported.errors();
    return handles;
  }
  zebtest::ScopedSetting plugins("ZEB_PLUGIN_DIR", zebtest::samplePluginDir());
  zebtest::LibraryConfiguration stored(data);
  for (int i = 0;; ++i) {
    CMConfigItem* root = stored->directory().getObject(CMObjectType(CMObjectType::kManagedSystemGroup), i);
    if (root == nullptr) break;
    if (root->getNameText(49) != "SOUTH") continue;
    handles["SOUTH"] = root->getHandle().externText().c_str();
    if (CMConfigItemSet* children = root->getChildren(1, nullptr)) {
      for (CMConfigItem* child : *children) handles[child->getNameText(49)] = child->getHandle().externText().c_str();
    }
  }
  return handles;
}

std::string parameter(const std::string& name, const std::string& value) {
  return " AND SYSTEM.PARMA(\"" + name + "\", '" + value + "', " + std::to_string(value.size()) + ")";
}

TEST_F(TablesHostTest, SelectionsAreValidatedComparedAndRunThroughPsqlLeavingNoGroup) {
  const std::map<std::string, std::string> items = storeScriptedItems(scratch, data);
  ASSERT_EQ(items.size(), 6u);
  const auto members = [&](std::initializer_list<const char*> names) {
    std::string text;
    for (const char* name : names) text += (text.empty() ? "" : ",") + items.at(name);
    return text;
  };
  const std::string me = zebtest::pgwire::userName();
  std::unique_ptr<HostProcess> run = startHost(everyoneMayDoEverything(me));
  ASSERT_NE(run, nullptr);

  const std::string session = " AND USER_HNDL = :'USER_HNDL'";
  const std::string noGroupLeft = "SELECT STATUS, HANDLE FROM ZEBCVTKL WHERE PRB_ACT = 3" + session +
                                  " AND OTYPE = 32 AND ORSCTYPE = 0 AND PHANDLE = '0000000000000000';\n";
  const auto validate = [&](const std::string& selection, int background) {
    return "SELECT STATUS, OBJ_NAME, MGSYS_NAME, ERROR_TYPE, SUBST_TEXT FROM ZEBCVTEL WHERE PRB_ACT = 3" + session +
           " AND HANDLE = '0000000000000000' AND BACKGRND = " + std::to_string(background) +
           parameter("DEFINE_GROUP", selection) + ";\n" + noGroupLeft;
  };
  const auto compare = [&](int kind, const std::string& selection) {
    return "SELECT STATUS, OBJ_NAME, ERROR_TYPE, DEF_VALUE, PROPAPPEND FROM ZEBCVTFL WHERE PRB_ACT = 3" + session +
           " AND RESOLV_TYP = " + std::to_string(kind) + parameter("DEFINE_GROUP", selection) + ";\n" + noGroupLeft;
  };
  auto [status, output] = psql(
      logon(me) + validate(members({"BETA", "EPSILON", "GAMMA"}), 0) + validate(members({"EPSILON"}), 0) +
      validate(members({"BETA", "GAMMA"}), 1) +
      // An older client: the long value is cut to its first row.
      compare(3, members({"EPSILON", "DELTA"})) + compare(9, items.at("DELTA")) +
      // A client at 03.60.02 takes continuation rows.
      logon(me, parameter("CLIENT_VER", "03.60.02")) + compare(3, members({"EPSILON", "DELTA"})) +
      "SELECT STATUS, OBJ_NAME, RESULT_RC, SUBST_TEXT, OUT_ATTR FROM ZEBCVTML WHERE PRB_ACT = 3" + session +
      " AND HANDLE = '0000000000000000' AND IN_ATTR = '<1;0;1;99;>'" + parameter("DEFINE_GROUP", members({"ZETA"})) +
      ";\n" + noGroupLeft);
  EXPECT_EQ(status, 0) << output;
  // The object list of type 32 answers no row: no group is registered.
  const std::string none;
  const std::string invalid = std::to_string(0x420000 + 6201);
  const std::string first = kLongValue.substr(0, 64);
  EXPECT_EQ(output,
            "0 03.70.01 " + me + " 1 1\n" +
                // Two errors, a row each, in member order.
                "0|BETA|BETA|" + invalid + "|BETA is not valid\n" + "0|GAMMA|GAMMA|" + invalid +
                "|GAMMA is not valid\n" + none +
                // No error.
                wide(6049) + "|||0|\n" + none +
                // Scheduled in the background: the update's name.
                wide(6622) + "|||0|$BACKGROUND\n" + none +
                // The old client: one row with the value cut; the same for one item.
                "0|DELTA|7701|" + first + "|0\n" + none + "0|DELTA|7701|" + first + "|0\n" + none +
                "0 03.70.01 " + me + " 1 1\n" +
                // The new client: three rows of 64, 64 and 22 characters.
                "0|DELTA|7701|" + first + "|1\n" + "0||0|" + kLongValue.substr(64, 64) + "|1\n" + "0||0|" +
                kLongValue.substr(128) + "|0\n" + none +
                // Two results, each with its own status, both naming the item.
                "0|ZETA|0|one|<9;0;1;first;>\n" + wide(4) + "|ZETA|" + wide(4) + "|two|\n" + none)
      << output;

  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(), 0) << run->errors();
}

}  // namespace selection_host_test
