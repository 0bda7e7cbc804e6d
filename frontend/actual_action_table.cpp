#include "frontend/actual_action_table.h"

#include <cstddef>
#include <cstring>

#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/text_utils.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "frontend/table_catalogue.h"
#include "host/sqlfront/table_probe.h"
#include "host/trace.h"
#include "manager/user_session.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"
#include "objectmodel/resource_type.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

constexpr int kHandleIndex = 2;
constexpr int kNameIndex = 3;
constexpr int kTypeIndex = 4;
constexpr int kActionIndex = 5;
constexpr int kVersionIndex = 6;

// Substitution texts reach the client cut at this many characters.
constexpr int kSubstitutionLength = 256;

}  // namespace

const ZebTableBinding& zebmaker::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"HANDLE", probe::kTextType, 16},
       {"ACT_NAME", probe::kTextType, 48},
       {"ACT_TYPE", probe::kIntegerType, 4},
       {"ACT_ACT", probe::kIntegerType, 4},
       {"OBJ_VERS", probe::kIntegerType, 4}},
      {{offsetof(ZebActualActionRow, HANDLE), 17, probe::kTextType},
       {offsetof(ZebActualActionRow, ACT_NAME), 49, probe::kTextType},
       {offsetof(ZebActualActionRow, ACT_TYPE), 4, probe::kIntegerType},
       {offsetof(ZebActualActionRow, ACT_ACT), 4, probe::kIntegerType},
       {offsetof(ZebActualActionRow, OBJ_VERS), 4, probe::kIntegerType},
       {offsetof(ZebActualActionRow, SUB_TEXT), 257, probe::kTextType}},
      sizeof(ZebActualActionRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebmaker::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT", "USER_HNDL", "STATUS", "HANDLE", "ACT_NAME", "ACT_TYPE", "ACT_ACT",
                          "OBJ_VERS", "SUB_TEXT"});
}

void zebmaker::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.HANDLE, *wa, kHandleIndex);
  zeb_CopyIndexText(row_.ACT_NAME, *wa, kNameIndex);
  row_.ACT_TYPE = wa->wasReceived(kTypeIndex) ? wa->indexInteger(kTypeIndex) : 0;
  row_.ACT_ACT = wa->wasReceived(kActionIndex) ? wa->indexInteger(kActionIndex) : 0;
  row_.OBJ_VERS = wa->wasReceived(kVersionIndex) ? wa->indexInteger(kVersionIndex) : 0;
  zebtables::setIndexValues(wa);
}

int zebmaker::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->rowCounter = 0;
  wa->rowTotal = 0;
  if (wa->requestStatus.code() != 0) return 4;
  CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
  wa->foundItem = item;
  if (item == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No Items returned from find()");
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return 4;
  }
  return 0;
}

const unsigned* zebmaker::receivedVersion(const ZebWorkArea* wa, unsigned& version) const {
  if (!wa->wasReceived(kVersionIndex)) return nullptr;
  version = static_cast<unsigned>(row_.OBJ_VERS);
  return &version;
}

unsigned zebmaker::deleteActual(ZebWorkArea* wa, CMConfigItem& item, CMSubstitutionText& text) {
  unsigned refused = item.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModifyActual, 1, nullptr,
                                               CMAuthorizationRequest::kGranularityItem, 1, &text);
  if (CMReturnCode(refused) == CMReturnCode(cmrc::kAccessRefused)) refused = cmrc::kModifyActualRefused;
  if (refused != 0) return cmrc::wideIfBare(refused);
  // Access was checked just now: the session only records that it owns the item.
  if (wa->session != nullptr) {
    refused = wa->session->acquireOwnership(&item, CMConfigItem::kOwnExclusive, nullptr,
                                            CMAuthorizationRequest::kAccessNone, &text);
    if (refused != 0) return cmrc::wideIfBare(refused);
  }
  char name[sizeof row_.ACT_NAME] = {};
  std::memcpy(name, row_.ACT_NAME, sizeof name);
  CMResourceType type(row_.ACT_TYPE);
  const unsigned code = item.deleteActualResourceByName(name, type, nullptr, 1, nullptr, &text, nullptr,
                                                        CMConfigHandle());
  if (wa->session != nullptr) wa->session->releaseOwnership(&item, CMConfigItem::kOwnExclusive);
  return cmrc::wideIfBare(code);
}

int zebmaker::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  CMSubstitutionText text;
  CMConfigItem* item = wa->foundItem;
  if (item != nullptr && wa->requestStatus.code() == 0) {
    unsigned version = 0;
    switch (row_.ACT_ACT) {
      case kCreateFromActual: {
        // The definition errors of the creation are not handed to the client.
        CMDefErrorSet errors;
        CMResourceType type(row_.ACT_TYPE);
        wa->requestStatus = CMReturnCode(cmrc::wideIfBare(
            item->createResourceFromActual(errors, row_.ACT_NAME, type, receivedVersion(wa, version), &text)));
        break;
      }
      case kDeleteActual:
        wa->requestStatus = CMReturnCode(deleteActual(wa, *item, text));
        break;
      case kDiscover: {
        CMDefErrorSet errors;
        item->discoverManagedSystems(errors, &wa->requestStatus, receivedVersion(wa, version), nullptr);
        break;
      }
      default:
        break;
    }
  }
  CMCopyText(row_.SUB_TEXT, kSubstitutionLength + 1, text.c_str());
  return 0;
}
