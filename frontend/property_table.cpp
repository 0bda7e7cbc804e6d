#include "frontend/property_table.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "host/trace.h"
#include "manager/client_port.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"

namespace {

// A client's change of an item is audited as a change of its attributes.
constexpr int kChangeAudited = CMAuditLogRecord::kAttributesChanged;
// The most characters a value sent in pieces may gather: the session keeps the pieces
// until the last arrives, and a client that never sends it must not fill the server.
constexpr std::size_t kMostGathered = 64 * 1024;

// What a select keeps from its first call to its last: the keys of the item's possible
// attributes, whether the item's defaults were asked for and are held for it (only a
// held build is given back at the end), and the value whose pieces are still being
// handed over (the work area's third counter says how many characters).
struct PropertyState : ZebRequestState {
  std::vector<int> keys;
  bool defaultsTried = false;
  bool defaultsHeld = false;
  std::string longValue;
  std::size_t nextPosition = 0;
  std::int32_t longKey = 0;
  std::int32_t longKind = 0;
};

// An attribute's values as one text: a single value as it is, several joined by TABs
// (a character no value may hold), so a value read here is set again unchanged.
std::string valueText(const CMAttribute& attribute) {
  std::string text;
  for (int i = 0; i < attribute.getCount(); ++i) {
    std::string value;
    attribute.getValue(value, i);
    if (i != 0) text += '\t';
    text += value;
  }
  return text;
}

// What a client reads of an attribute: its values, or the mask for a secret's (a secret
// goes in through this table but never comes out).
std::string shownText(const CMConfigItem& item, const CMAttribute& attribute) {
  std::string text = valueText(attribute);
  if (!text.empty() && item.holdsSecret(attribute.getAttrKey())) text = CMConfigItem::kSecretMask;
  return text;
}

// The attribute of that key holding the text's values (see valueText).
CMReturnCode fillValues(CMAttribute& attribute, std::string_view text) {
  for (;;) {
    const std::size_t tab = text.find('\t');
    const CMReturnCode rc = attribute.setValue(text.substr(0, tab));
    if (rc.bad() || tab == std::string_view::npos) return rc;
    text.remove_prefix(tab + 1);
  }
}

// Runs one update row's change of the item under the item's lock held exclusively: the
// values an update keeps until its series ends are the item's, not the session's, so
// the change of one row and the end of its series must not interleave with another
// session's, whose audit record would carry this row's values or lose them. An item
// another session deleted after it was found is not changed: its change would store
// its record again.
CMReturnCode changeHeld(const ZebWorkArea& wa, CMConfigItem& item, const std::function<unsigned()>& change) {
  CMItemHold hold(item, kLockExclusive);
  if (!hold.granted()) return CMReturnCode(cmrc::wide(cmrc::kBusy));
  const CMFindOptions inMemory{.load = false, .verify = false};
  if (wa.configuration->ports().directory().find(item.getHandle(), inMemory) != &item) {
    return CMReturnCode(CMReturnCode::kItemNotFound);
  }
  return CMReturnCode(change());
}

CMConfigItem::_CallSequence callSequence(std::int32_t counter, std::int32_t total) {
  if (total == 1) return CMConfigItem::kOnlyCall;
  if (counter == 1) return CMConfigItem::kFirstCall;
  if (counter == total) return CMConfigItem::kLastCall;
  return CMConfigItem::kMiddleCall;
}

}  // namespace

int zebprop::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  if (wa->action == kUpdate) {
    wa->rowCounter = 1;
    wa->rowTotal = 1;
    return 0;
  }
  CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
  wa->foundItem = item;
  if (item == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No items returned from find()");
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  CMSubstitutionText text;
  const unsigned refused =
      row_.PROP_LOCK == kLockItem
          ? wa->session->acquireOwnership(item, CMConfigItem::kOwnExclusive, nullptr,
                                          CMAuthorizationRequest::kAccessContext, &text)
          : item->isAuthorizedToAccess(CMAuthorizationRequest::kAccessRead, 0, nullptr,
                                       CMAuthorizationRequest::kGranularityItem, 1, &text);
  if (refused != 0) {
    wa->requestStatus = CMReturnCode(refused);
    putSubstitution(text.c_str());
    return kZebStatusRow;
  }
  auto state = std::make_unique<PropertyState>();
  const int count = item->getNumPossibleAttributes();
  if (count > 0) {
    state->keys.resize(static_cast<std::size_t>(count));
    item->getPossibleAttibutes(state->keys.data());
  }
  wa->rowTotal = count > 0 ? count : 0;
  wa->rowCounter = 1;
  wa->tableState = std::move(state);
  return 0;
}

int zebprop::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  // In a select these columns say where the value stands, not what the query gave.
  row_.PROP_LAST = 0;
  row_.PROPAPPEND = 0;
  row_.PROP_VAL[0] = '\0';
  PropertyState* state = wa->stateAs<PropertyState>();
  if (state == nullptr) return 0;
  // Found again at every row: another session may delete the item between two rows.
  wa->foundItem = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
  if (wa->foundItem == nullptr) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  if (wa->thirdCounter > 0) {
    row_.PROP_NAME = state->longKey;
    row_.valueKind = state->longKind;
    nextPiece(wa);
  } else {
    row_.PROP_NAME = 0;
    switch (row_.DATA_SRC) {
      case kActual:
        selectActual(wa);
        break;
      case kResolved:
        selectResolved(wa);
        break;
      case kUnresolved:
      case kUnresolvedToo:
        selectUnresolved(wa);
        break;
      default:
        return 8;
    }
  }
  if (wa->thirdCounter == 0 && wa->rowCounter == wa->rowTotal) row_.PROP_LAST = 1;
  return 0;
}

template <typename TryKey>
void zebprop::walkKeys(ZebWorkArea* wa, bool defaults, TryKey tryKey) {
  PropertyState& state = *wa->stateAs<PropertyState>();
  if (defaults && !state.defaultsTried) {
    state.defaultsHeld = wa->foundItem->buildDefaultAttributes(1) != 0;
    state.defaultsTried = true;
  }
  for (; wa->rowCounter <= wa->rowTotal; ++wa->rowCounter) {
    if (tryKey(state.keys[static_cast<std::size_t>(wa->rowCounter - 1)])) return;
  }
}

void zebprop::selectActual(ZebWorkArea* wa) {
  CMConfigItem& item = *wa->foundItem;
  walkKeys(wa, false, [&](std::int32_t key) {
    CMAttribute attribute{CMAttributeKey(key)};
    CMSubstitutionText text;
    const CMReturnCode rc(
        item.getActualAttribute(attribute, CMAttributeKey(key), callSequence(wa->rowCounter, wa->rowTotal), &text));
    if (rc.code() == cmrc::wide(cmrc::kAttributeNotAvailable)) return false;
    if (rc.bad()) {
      putSubstitution(text.c_str());
      wa->requestStatus = rc;
      // The row of a failed read is the item's last.
      wa->rowTotal = wa->rowCounter;
      return true;
    }
    putValue(wa, key, kActualValue, shownText(item, attribute));
    return true;
  });
}

void zebprop::selectResolved(ZebWorkArea* wa) {
  const CMConfigItem& item = *wa->foundItem;
  walkKeys(wa, true, [&](std::int32_t key) {
    CMAttribute attribute{CMAttributeKey(key)};
    if (item.getResolvedAttributeOrDefault(attribute, CMAttributeKey(key)) == 0) return false;
    putValue(wa, key, kResolvedValue, shownText(item, attribute));
    return true;
  });
}

void zebprop::selectUnresolved(ZebWorkArea* wa) {
  const CMConfigItem& item = *wa->foundItem;
  walkKeys(wa, true, [&](std::int32_t key) {
    CMAttribute fallback{CMAttributeKey(key)};
    item.getDefaultAttribute(fallback);
    CMUnresolvedAttribute unresolved{CMAttributeKey(key)};
    const bool found = item.getUnresolvedAttribute(unresolved, CMAttributeKey(key)) != 0;
    if (!found && fallback.isNull()) return false;
    zeb_PutText(row_.defaultValue, shownText(item, fallback));
    const std::int32_t kind = !found ? kDefaultOnly : unresolved.getResolvedInModel() ? kPrototypeValue : kOwnValue;
    putValue(wa, key, kind, found ? shownText(item, unresolved) : std::string());
    return true;
  });
}

void zebprop::putValue(ZebWorkArea* wa, std::int32_t key, std::int32_t kind, const std::string& value) {
  row_.PROP_NAME = key;
  row_.valueKind = kind;
  if (value.size() <= static_cast<std::size_t>(kPiece)) {
    zeb_PutText(row_.PROP_VAL, value);
    return;
  }
  PropertyState& state = *wa->stateAs<PropertyState>();
  state.longValue = value;
  state.nextPosition = 0;
  state.longKey = key;
  state.longKind = kind;
  wa->thirdCounter = static_cast<std::int32_t>(value.size());
  nextPiece(wa);
}

void zebprop::nextPiece(ZebWorkArea* wa) {
  PropertyState& state = *wa->stateAs<PropertyState>();
  const std::string_view rest = std::string_view(state.longValue).substr(state.nextPosition);
  if (rest.size() > static_cast<std::size_t>(kPiece)) {
    // A whole piece fills the column; the row image's last byte stays its NUL.
    std::memcpy(row_.PROP_VAL, rest.data(), kPiece);
    state.nextPosition += kPiece;
    wa->thirdCounter -= kPiece;
    row_.PROPAPPEND = 1;
    return;
  }
  zeb_PutText(row_.PROP_VAL, rest);
  state.longValue.clear();
  state.longValue.shrink_to_fit();
  state.nextPosition = 0;
  wa->thirdCounter = 0;
  row_.PROPAPPEND = 0;
}

void zebprop::putSubstitution(const char* text) { zeb_PutText(row_.substitution, text != nullptr ? text : ""); }

unsigned zebprop::mayChange(ZebWorkArea* wa, CMConfigItem& item, CMSubstitutionText& text) const {
  const unsigned refused = item.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, nullptr,
                                                     CMAuthorizationRequest::kGranularityItem, 1, &text);
  if (refused != 0) return refused;
  // As for taking ownership: the item's kind of configuration is not another session's,
  // and the item is owned by this session alone, or by none.
  std::string owner;
  if (wa->configuration->ports().sessions().isConfigurationOwnedBySomeoneElse(CMUserSession::configurationKindOf(item),
                                                                      *wa->session, &owner)) {
    text = CMSubstitutionText(1, owner.c_str());
    return cmrc::wide(cmrc::kConfigurationOwned);
  }
  return item.okToOwn(wa->session, CMConfigItem::kOwnExclusive, nullptr, &text);
}

int zebprop::zeb_Update(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  const CMConfigHandle handle = zeb_HandleOf(row_.HANDLE);
  CMConfigItem* item = zeb_FindItem(*wa, handle);
  if (item == nullptr) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  CMUserSession& session = *wa->session;
  CMSubstitutionText text;
  if (const unsigned refused = mayChange(wa, *item, text); refused != 0) {
    // A refused series leaves nothing behind to be joined to a later value.
    session.clearCharData(handle);
    wa->requestStatus = CMReturnCode(refused);
    putSubstitution(text.c_str());
    return 0;
  }
  if (row_.PROP_NAME == 0 && row_.PROP_LAST != 0) {
    wa->requestStatus =
        changeHeld(*wa, *item, [&] { return item->endAttributeChange({.audit = kChangeAudited}).code(); });
    return 0;
  }
  std::string value;
  if (const int saved = session.getCharDataLength(handle); saved > 0) {
    value.resize(static_cast<std::size_t>(saved));
    int length = 0;
    session.getCharData(handle, value.data(), saved, &length);
    value.resize(static_cast<std::size_t>(length));
  }
  value += row_.PROP_VAL;
  if (value.size() > kMostGathered) {
    // The whole series is refused: what came before is dropped with this piece.
    session.clearCharData(handle);
    wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kValueNotValid));
    return 0;
  }
  if (row_.PROPAPPEND != 0) {
    session.saveCharData(handle, value.data(), static_cast<int>(value.size()));
    return 0;
  }
  session.clearCharData(handle);
  if (value == CMConfigItem::kSecretMask && item->holdsSecret(CMAttributeKey(row_.PROP_NAME))) {
    // The mask read back unchanged: the secret stays as it is.
    if (row_.PROP_LAST != 0) {
      wa->requestStatus =
          changeHeld(*wa, *item, [&] { return item->endAttributeChange({.audit = kChangeAudited}).code(); });
    }
    return 0;
  }
  CMAttribute attribute{CMAttributeKey(row_.PROP_NAME)};
  CMReturnCode rc = fillValues(attribute, value);
  if (rc.OK()) {
    item->markClientEdited();
    rc = changeHeld(*wa, *item, [&] {
      return item->changeAttribute(attribute, {.last = row_.PROP_LAST != 0, .audit = kChangeAudited, .text = &text})
          .code();
    });
  }
  putSubstitution(text.c_str());
  wa->requestStatus = rc;
  return 0;
}

void zebprop::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  const PropertyState* state = wa->stateAs<PropertyState>();
  if (state != nullptr && state->defaultsHeld) {
    if (CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE))) item->deleteDefaultAttributes();
  }
  wa->tableState.reset();
}
