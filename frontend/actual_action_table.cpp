/*
 * Carries out one requested action on actual resources: zeb_First resolves the row's HANDLE to a
 * configuration item and keeps it in the work area, and zeb_Select then creates from an actual,
 * deletes one or starts a discovery on that item, as ACT_ACT says. zeb_Select does not look the
 * item up again, so zeb_First has to run before it. Outcomes travel in wa->requestStatus;
 * zeb_Select itself returns 0 even when the action failed.
 */
#include "frontend/actual_action_table.h"

#include <cstddef>
#include <cstring>

#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/text_utils.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "host/trace.h"
#include "manager/user_session.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"
#include "objectmodel/resource_type.h"

namespace {

constexpr int kVersionIndex = 6;

// Substitution texts reach the client cut at this many characters.
constexpr int kSubstitutionLength = 256;

}  // namespace

// A status that is already non-zero skips the lookup and leaves foundItem as it was; zeb_Select
// tests the status as well as the pointer, so it does not act on that item.
int zebmaker::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->rowCounter = 0;
  wa->rowTotal = 0;
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
  wa->foundItem = item;
  if (item == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No Items returned from find()");
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  return 0;
}

// Null means the client sent no version, which differs from a received 0. The answer points at the
// caller's variable, which must outlive the call it is passed to.
const unsigned* zebmaker::receivedVersion(const ZebWorkArea* wa, unsigned& version) const {
  if (!wa->wasReceived(kVersionIndex)) return nullptr;
  version = static_cast<unsigned>(row_.OBJ_VERS);
  return &version;
}

unsigned zebmaker::deleteActual(ZebWorkArea* wa, CMConfigItem& item, CMSubstitutionText& text) {
  unsigned refused = item.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModifyActual, 1, nullptr,
                                               CMAuthorizationRequest::kGranularityItem, 1, &text);
  // The general refusal is narrowed to the one for modifying actuals; other codes pass through.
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
  // Released before the deletion's code is looked at, so a failed deletion gives up ownership too.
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
        // The discovery reports through the status pointer, unlike the other two actions, whose
        // codes are assigned here.
        item->discoverManagedSystems(errors, &wa->requestStatus, receivedVersion(wa, version), nullptr);
        break;
      }
      default:
        break;
    }
  }
  // Reached on every path, also when no action ran.
  CMCopyText(row_.SUB_TEXT, kSubstitutionLength + 1, text.c_str());
  return 0;
}
