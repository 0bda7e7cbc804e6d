#pragma once
// ZebWorkArea: the storage of one client query, shared by the table's locator, its table
// class and the emitter. The request wrapper asks the host for it at the query's first
// call (storage that lives as long as the request), builds it there and stores its
// address in the control block; every later call of the same request finds it again.
// Behind the fixed part lie the row copy (the row image handed to the host) and the
// index value slots, sized per table from the table's binding. Used by one host thread at
// a time (the calls of one request come one after the other); never locked.
//
// Table classes keep whatever they need across rows here: the table object and the
// wrapper are made anew for every call. What a table owns for the request (lists,
// collections) goes into `tableState`, which the query's tear-down destroys whatever
// happened before, so a query that ends early leaks nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/return_code.h"

class CMConfigItem;
class CMClientPort;
class CMProbeLayerTraceEntry;
class CMSessionItem;
class CMUserSession;
class zebPRB1;
struct ZebAnchor;
struct ZebTableBinding;

// The most index columns and output columns a table declares (the find table has 14).
inline constexpr int kZebMaxIndexColumns = 14;
inline constexpr int kZebMaxOutputColumns = 64;
// Index column names are at most 12 characters.
inline constexpr int kZebIndexNameSize = 13;
// An index value slot holds at least this many bytes; a longer text column gets its own
// length and its NUL, so its values are kept whole.
inline constexpr std::uint32_t kZebIndexSlotSize = 49;
// The named-parameter slots (see ZebNamedParameterSlot in frontend/locator.h).
inline constexpr int kZebNamedParameterSlots = 4;
// The received flag of an index column whose value came with the query.
inline constexpr char kZebReceived = 'P';

// The actions of PRB_ACT that tables share, and the one a statement kind stands for
// (zeb_ActionFromStatementKind). A table names the further actions of its own.
enum ZebAction : std::int32_t {
  kZebActionNone = 0,
  kZebActionDelete = 1,
  kZebActionInsert = 2,
  kZebActionSelect = 3,
  kZebActionUpdate = 4,
};

// What a table keeps for the rest of its query; destroyed when the query ends.
class ZebRequestState {
 public:
  virtual ~ZebRequestState() = default;
};

// A table's state that is one collection the query owns (handles, sessions), its entries
// deleted with it.
struct ZebOwnedCollection : ZebRequestState {
  ~ZebOwnedCollection() override {
    for (CMCollectable* entry : entries) delete entry;
  }
  std::vector<CMCollectable*> entries;
};

// What zeb_setActiveSession accepted last: the handle needs no new reading and checking
// while the configuration, the connection and the handle text are the same and the
// session bindings have not changed (their generation, frontend/session_bindings.h); the
// session needs no new look-up while, besides, the calling thread still carries it and
// the configuration's registry has not changed (its version).
struct ZebSessionCheck {
  bool valid = false;
  char text[17] = {};
  unsigned char handle[8] = {};
  std::uint64_t connection = 0;
  std::uint64_t bindingsGeneration = 0;
  CMClientPort* configuration = nullptr;
  std::uint64_t registryVersion = 0;
  const CMSessionItem* sessionItem = nullptr;
  CMUserSession* session = nullptr;
};

// What the emitter keeps of the requested columns' descriptors: a column's descriptor
// does not change within a request, so each is asked for once, at the first row that
// emits it, and not again for every row. It lives in the work area, which lives exactly as
// long as its request, and it holds for the host and the column list it was read from
// only. The name is not kept: only a trace asks for it, and it asks the host again. A
// column requested past the kept ones is described anew at every row.
struct ZebEmitColumns {
  const void* host = nullptr;
  const void* columns = nullptr;
  struct Column {
    bool known = false;
    std::int32_t outputColumn = 0;  // 1-based output column of the table
    bool text = false;              // of a text type: the value ends at its NUL
    std::uint32_t flags = 0;
  };
  Column column[kZebMaxOutputColumns] = {};
};

struct alignas(16) ZebWorkArea {
  void* rowPointer = nullptr;  // the row last handed over; null before the first and at the end
  zebPRB1* wrapper = nullptr;  // the wrapper of the current call
  std::int32_t rowCounter = 0;
  std::int32_t secondCounter = 0;  // table-specific inner position
  std::int32_t rowTotal = 0;
  std::int32_t secondTotal = 0;  // table-specific inner total
  std::int32_t thirdCounter = 0;
  std::int32_t tableWords[4] = {};
  std::int32_t action = 0;  // PRB_ACT of the query
  std::int32_t mode = 0;    // table-specific processing mode
  // The host's statement kind (zebhost::sqlfront::StatementKind); tables that take their
  // action from it when PRB_ACT is 0 use zeb_ActionFromStatementKind.
  std::int32_t statementKind = 0;

  // ---- the binding, put in place by the table class constructor at every call; the
  // block from indexNames to outputTypes is copied whole (ZebTableBinding::writeTo) ----
  // The binding the block holds: only the constructor writes the block, so a later call
  // of the request with the same binding finds it in place and copies nothing.
  const ZebTableBinding* writtenBinding = nullptr;
  std::int32_t indexCount = 0;
  char received[kZebMaxIndexColumns] = {};
  char indexNames[kZebMaxIndexColumns][kZebIndexNameSize] = {};
  std::uint16_t indexTypes[kZebMaxIndexColumns] = {};
  // Where each index column's value slot lies (from the start of the work area) and how
  // many bytes it holds.
  std::uint32_t indexOffsets[kZebMaxIndexColumns] = {};
  std::uint32_t indexCapacities[kZebMaxIndexColumns] = {};
  std::int32_t outputCount = 0;
  std::int32_t outputLengths[kZebMaxOutputColumns] = {};
  std::int32_t outputOffsets[kZebMaxOutputColumns] = {};
  std::uint16_t outputTypes[kZebMaxOutputColumns] = {};

  // Named parameters the locator read (texts of the host, valid for the request).
  const char* namedParameters[kZebNamedParameterSlots] = {};
  std::int32_t continueFlag = 0;  // set by tables that keep returning rows after an error
  std::int32_t tableWord = 0;
  // 0, or 0x420000 + a code; operations that report through a CMReturnCode pointer are
  // given its address, so what they store is the request status.
  CMReturnCode requestStatus;
  ZebAnchor* anchor = nullptr;
  // The anchor's state (zeb_GetAnc) and the thread under which this request was last
  // registered on `configuration`; 0 when it is not registered. While both still hold,
  // a later call of the request finds its configuration without the anchor's mutex.
  std::uint64_t registeredAnchorState = 0;
  std::uint32_t registeredThread = 0;
  void* tableObject = nullptr;  // the locator's table object; in the emitter, the row
  std::int32_t backgroundAllowed = 0;
  std::int32_t moreTableWords[4] = {};
  CMProbeLayerTraceEntry* traceEntry = nullptr;
  CMConfigItem* foundItem = nullptr;
  void* tablePointer = nullptr;
  CMClientPort* configuration = nullptr;
  CMUserSession* session = nullptr;  // set by zeb_setActiveSession
  // The client handle zeb_setActiveSession last accepted for this request, so that the
  // next row with the same handle is bound without reading and checking it again.
  ZebSessionCheck sessionCheck;
  ZebEmitColumns emitColumns;
  // The configuration environment found without a probe-layer trace, with the session
  // bindings' generation of then (a configuration made anew changes it): while both are
  // the same, no trace entry is to be made and the wrapper does not ask again.
  const void* untracedEnvironment = nullptr;
  std::uint64_t untracedGeneration = 0;
  std::unique_ptr<ZebRequestState> tableState;
  // The table's state when it is exactly a State, else null. Tables ask at every row: an
  // exact type test is all it needs, as nothing derives from a table's state.
  template <class State>
  State* stateAs() const {
    ZebRequestState* state = tableState.get();
    return state != nullptr && typeid(*state) == typeid(State) ? static_cast<State*>(state)
                                                               : nullptr;
  }
  // Bytes behind the fixed part: the row copy, then the index value slots.
  std::uint32_t rowCopySize = 0;
  std::uint32_t totalSize = 0;

  // The row copy that rows are handed over in.
  unsigned char* rowCopy() { return reinterpret_cast<unsigned char*>(this) + sizeof(ZebWorkArea); }
  // Index column i's (0-based) value slot; its capacity is indexCapacities[i].
  unsigned char* indexValue(int i) {
    return reinterpret_cast<unsigned char*>(this) + indexOffsets[i];
  }
  const unsigned char* indexValue(int i) const {
    return reinterpret_cast<const unsigned char*>(this) + indexOffsets[i];
  }
  bool wasReceived(int i) const { return i >= 0 && i < indexCount && received[i] == kZebReceived; }
  // The value of a text index column (NUL-terminated within its slot).
  const char* indexText(int i) const { return reinterpret_cast<const char*>(indexValue(i)); }
  // The value of a 4-byte integer index column.
  std::int32_t indexInteger(int i) const;
};

// The action a table takes from the statement kind when PRB_ACT is 0: a delete deletes,
// and so on; a kind not known is kZebActionNone.
ZebAction zeb_ActionFromStatementKind(std::int32_t statementKind);
