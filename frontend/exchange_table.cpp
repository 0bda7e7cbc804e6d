/*
 * Serves XML and script exports and XML imports through the first, select and last calls of one
 * request. For an export, zeb_First resolves and checks the start items, then parks a writer in
 * the work area's tableState, and zeb_Select draws one block per row from it. For an import,
 * zeb_First parks a share of a reader that the session keeps between requests, and zeb_Select
 * feeds it the lines received. The type of the parked state tells zeb_Select which job it
 * continues, so zeb_First has to run before it. zeb_Last releases the state.
 */
#include "frontend/exchange_table.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/return_code.h"
#include "foundation/substitution_text.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "frontend/script_export.h"
#include "frontend/session_bindings.h"
#include "frontend/xml_export.h"
#include "host/trace.h"
#include "manager/client_port.h"
#include "manager/user_session.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"

// Made in the locator call's room, never on the heap: an import sent a line a request
// makes the table twice a request.
static_assert(sizeof(zebexim) <= ZebTableSlot::kRoom && alignof(zebexim) <= alignof(std::max_align_t));

namespace {

constexpr std::int32_t kImportAction = kZebActionInsert;
// One entry of DEFINE_GROUP: 16 hexadecimal digits and a separator of any value.
constexpr std::size_t kGroupEntry = 17;
constexpr std::size_t kHandleDigits = 16;

// Both pointers are shared by all requests and can be replaced while requests run. A request loads
// each one once into a local, so its null test and its call see the same value.
std::atomic<ZebXmlImportFactory> importFactory{&zeb_MakeXmlImport};
std::atomic<zebexim::Clock> headClock{nullptr};

// The import an import request works with: the one its pair keeps.
struct ImportHold : ZebRequestState {
  // Shared with the session's bindings: dropping the pair during zeb_Select leaves the reader
  // alive until zeb_Last resets the state.
  std::shared_ptr<ZebRequestState> import;
};

// Whether the session bound to the calling thread may read the item: its read access
// and its affinity, each a refusal code with the item's inserts.
unsigned readRefusal(CMConfigItem& item, CMSubstitutionText& text) {
  const unsigned rc = item.isAuthorizedToAccess(CMAuthorizationRequest::kAccessRead, 0, nullptr,
                                                CMAuthorizationRequest::kGranularityItem, 1, &text);
  if (rc != 0) return rc;
  return item.isSessionAffinityOK(nullptr, &text);
}

// The handles DEFINE_GROUP lists.
std::vector<CMConfigHandle> listedHandles(const char* text) {
  // A text of 33 characters gives two handles, at 0 and 17, as the last entry needs no separator.
  // With 40 characters the third entry would need 50, so the loop stops and the 6 left over are
  // ignored.
  std::vector<CMConfigHandle> handles;
  const std::size_t length = std::strlen(text);
  for (std::size_t at = 0; at + kHandleDigits <= length; at += kGroupEntry) {
    char digits[kHandleDigits + 1] = {};
    std::memcpy(digits, text + at, kHandleDigits);
    handles.push_back(zeb_HandleOf(digits));
  }
  return handles;
}

}  // namespace

void zebexim::setImportFactory(ZebXmlImportFactory factory) { importFactory.store(factory); }

void zebexim::setClock(Clock c) { headClock.store(c); }

int zebexim::refuse(ZebWorkArea* wa, unsigned code, const char* inserts) {
  wa->requestStatus = CMReturnCode(code);
  // strncpy fills the rest of the copied range with zeros, so no older text shows behind short
  // inserts. The column's last byte is not written here, so a text that fills the range needs that
  // byte to be zero already.
  std::strncpy(row_.SUBST_TEXT, inserts != nullptr ? inserts : "", sizeof row_.SUBST_TEXT - 1);
  return kZebStatusRow;
}

int zebexim::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  // The number of blocks is not known yet, so the total is a fixed 1. An export leaves the counter
  // at 1 while blocks remain and sets it to 2, past the total, with the last one.
  wa->rowTotal = 1;
  wa->rowCounter = 1;
  return wa->action == kImportAction ? firstImport(wa) : firstExport(wa);
}

int zebexim::firstExport(ZebWorkArea* wa) {
  // Accepts 1 to 4, so the import's run type 0 is refused when it comes with any action other than
  // insert.
  if (row_.RUN_TYPE < kFull || row_.RUN_TYPE > kScript) {
    return refuse(wa, CMReturnCode(CMReturnCode::kActionNotKnown).code(), nullptr);
  }
  const char* unit = kZebFrontEndTrace.name();
  CMClientPort& configuration = *wa->configuration;
  ZebXmlExport::Options options;
  options.kind = static_cast<ZebXmlKind>(row_.RUN_TYPE);
  options.nullParms = row_.NULL_PARMS != 0;
  if (wa->session != nullptr) options.clientVersion = wa->session->getClientVersion();
  auto state = std::make_unique<ZebXmlExport>(configuration, options);
  // Stays 0 for a full export and for a DEFINE_GROUP list; only a single START_HNDL item puts its
  // own type into the head.
  std::int32_t level = 0;
  CMSubstitutionText text;

  std::vector<CMConfigItem*> starts;
  const char* group = wa->namedParameters[kZebParameterGroup];
  if (row_.RUN_TYPE == kFull) {
    starts = ZebXmlExport::topLevelItems(configuration);
    // The empty test must come first, because front() on an empty vector is undefined.
    if (starts.empty() || starts.front()->getType() != CMObjectType(CMObjectType::kManagedSystemGroup)) {
      zebhost::tracePrintf(unit, "ZEBT019E No items returned from find()");
      return refuse(wa, CMReturnCode(CMReturnCode::kItemNotFound).code(), nullptr);
    }
  } else if (group != nullptr) {
    // Start items keep the order of the list, and one handle that finds nothing refuses the whole
    // request.
    for (const CMConfigHandle& handle : listedHandles(group)) {
      CMConfigItem* item = zeb_FindItem(*wa, handle);
      if (item == nullptr) {
        zebhost::tracePrintf(unit, "ZEBT019E Item not found by find()");
        return refuse(wa, CMReturnCode(CMReturnCode::kItemNotFound).code(), nullptr);
      }
      starts.push_back(item);
    }
  } else {
    const CMConfigHandle start = zeb_HandleOf(row_.START_HNDL);
    // A missing handle answers the same code as an item not found; only the trace text tells the
    // two apart.
    if (start.isNull()) {
      zebhost::tracePrintf(unit, "ZEBT019E Handle required for Partial Export");
      return refuse(wa, CMReturnCode(CMReturnCode::kItemNotFound).code(), nullptr);
    }
    CMConfigItem* item = zeb_FindItem(*wa, start);
    if (item == nullptr) {
      zebhost::tracePrintf(unit, "ZEBT019E No items returned from find()");
      return refuse(wa, CMReturnCode(CMReturnCode::kItemNotFound).code(), nullptr);
    }
    level = static_cast<std::int32_t>(item->getType());
    starts.push_back(item);
  }
  // Every start item is checked before anything is written, so a refused one leaves no
  // part of a document behind.
  for (CMConfigItem* item : starts) {
    if (const unsigned rc = readRefusal(*item, text); rc != 0) return refuse(wa, CMReturnCode(rc).code(), text);
  }
  const Clock now = headClock.load();
  const std::time_t when = now != nullptr ? now() : std::time(nullptr);
  if (row_.RUN_TYPE == kScript) {
    auto script = std::make_unique<ZebScriptExport>(configuration, when);
    for (CMConfigItem* item : starts) script->addSubtree(*item);
    script->writeHead(level);
    // The state's type matters from here on: zeb_Select asks for a ZebScriptExport first and for a
    // ZebXmlExport only when that fails.
    wa->tableState = std::move(script);
    return 0;
  }
  for (CMConfigItem* item : starts) state->addSubtree(*item);
  state->writeHead(level, when);
  wa->tableState = std::move(state);
  return 0;
}

int zebexim::firstImport(ZebWorkArea* wa) {
  ZebSessionBindings* bindings = ZebSessionBindings::of(*wa);
  const ZebXmlImportFactory factory = importFactory.load();
  // The session's handle is half of the key under which a reader is kept, so an import needs both
  // a session and its bindings. This test also guards the getHandle call below.
  if (row_.RUN_TYPE != kImport || factory == nullptr || bindings == nullptr || wa->session == nullptr) {
    return refuse(wa, CMReturnCode(CMReturnCode::kActionNotKnown).code(), nullptr);
  }
  const CMConfigHandle session = wa->session->getHandle();
  const CMConfigHandle start = zeb_HandleOf(row_.START_HNDL);
  auto hold = std::make_unique<ImportHold>();
  hold->import = bindings->exchange(session, start);
  // Only the first request of a pair gets in here. If a document arrives in three requests, the
  // first looks up the item, checks modify access and makes the reader; the other two find that
  // reader and go straight on.
  if (hold->import == nullptr) {
    if (!start.isNull()) {
      CMConfigItem* item = zeb_FindItem(*wa, start);
      if (item == nullptr) {
        zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No items returned from find()");
        return refuse(wa, CMReturnCode(CMReturnCode::kItemNotFound).code(), nullptr);
      }
      CMSubstitutionText text;
      const unsigned rc = item->isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, nullptr,
                                                     CMAuthorizationRequest::kGranularityItem, 1, &text);
      if (rc != 0) return refuse(wa, CMReturnCode(rc).code(), text);
    }
    hold->import = factory(start);
    // Kept only once the checks have passed, so a refused request leaves no reader for the next
    // one to pick up.
    bindings->keepExchange(session, start, hold->import);
  }
  wa->tableState = std::move(hold);
  return 0;
}

int zebexim::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->action == kImportAction) {
    // Raises the counter from 1 to 2, past the total of 1: an import answers one row however many
    // lines it was sent.
    ++wa->rowCounter;
    auto* hold = wa->stateAs<ImportHold>();
    auto* import = hold != nullptr ? dynamic_cast<ZebXmlImport*>(hold->import.get()) : nullptr;
    if (import == nullptr) return kZebStatusRow;
    const char* lines = wa->namedParameters[kZebParameterText];
    const bool last = row_.LAST_LINE != 0;
    // Forgets the pair's reader, so the next request with this session and START_HNDL starts a new
    // import. The key must be built as in firstImport, or the kept reader would not be found.
    auto drop = [&] {
      if (ZebSessionBindings* bindings = ZebSessionBindings::of(*wa)) {
        bindings->dropExchange(wa->session->getHandle(), zeb_HandleOf(row_.START_HNDL));
      }
    };
    CMSubstitutionText inserts;
    unsigned rc = 0;
    try {
      rc = import->readLines(lines != nullptr ? lines : "", last, *wa, inserts);
    } catch (...) {
      // A failure inside the reader ends its import; the locator reports it.
      drop();
      throw;
    }
    if (rc != 0) {
      wa->requestStatus = CMReturnCode(rc);
      std::strncpy(row_.SUBST_TEXT, inserts, sizeof row_.SUBST_TEXT - 1);
    }
    // A reader that has neither seen its last line nor failed stays with the session for the next
    // request's lines. On a failure the call still answers 0, and the code and inserts travel in
    // the request status and the row.
    if (last || rc != 0) drop();
    return 0;
  }
  // The copy has no length check, so a writer's block must never exceed the column. A block of
  // 1200 characters gets its NUL at index 1200; one of 4000 fills the column and gets none.
  auto putBlock = [&](const std::string& block) {
    std::memcpy(row_.XML_BLOCK, block.data(), block.size());
    if (block.size() < sizeof row_.XML_BLOCK) row_.XML_BLOCK[block.size()] = '\0';
  };
  if (auto* script = wa->stateAs<ZebScriptExport>()) {
    // The script never sets LAST_LINE: its rows simply end.
    const bool last = script->fillBlock();
    putBlock(script->block());
    // Tested after fillBlock, since a refusal can come up while the script is being written, after
    // earlier rows have gone out. The refused name becomes the inserts.
    if (script->refused() != 0) {
      refuse(wa, CMReturnCode(script->refused()).code(), script->refusedName().c_str());
      return kZebStatusRow;
    }
    if (last) wa->rowCounter = wa->rowTotal + 1;
    return 0;
  }
  auto* state = wa->stateAs<ZebXmlExport>();
  if (state == nullptr) {
    wa->rowTotal = 0;
    return kZebStatusRow;
  }
  const bool last = state->fillBlock();
  putBlock(state->block());
  if (last) {
    row_.LAST_LINE = 1;
    wa->rowCounter = wa->rowTotal + 1;
  }
  return 0;
}

void zebexim::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  // Frees an export's writer. For an import it gives up only this request's share, so a reader
  // still kept by the session lives on.
  wa->tableState.reset();
}
