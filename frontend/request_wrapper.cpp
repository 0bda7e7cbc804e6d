#include "frontend/request_wrapper.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/text_utils.h"
#include "foundation/time.h"
#include "frontend/anchor.h"
#include "frontend/probe_trace.h"
#include "frontend/session_bindings.h"
#include "frontend/zebtables.h"
#include "host/sqlfront/sql_types.h"
#include "manager/client_port.h"

namespace probe = zebhost::sqlfront::probe;

namespace {

const char* kUnit = kZebFrontEndTrace.name();

// The text column types: a value ends at its NUL.
bool isTextType(std::uint16_t type) {
  namespace sqltype = zebhost::sqltype;
  const std::uint16_t base = sqltype::base(type);
  return base == sqltype::kFixedText || base == sqltype::kLongText || base == sqltype::kNulText;
}

// The type codes whose values are stored by their fixed width or their length; 0 for the
// text types and for a type not known.
std::optional<std::size_t> fixedWidth(std::uint16_t type) {
  switch (zebhost::sqltype::base(type)) {
    case 480:
    case zebhost::sqltype::kInteger:
      return 4;
    case zebhost::sqltype::kSmallInteger:
      return 2;
    case 1000:
      return 8;
    default:
      return std::nullopt;
  }
}

bool isLengthType(std::uint16_t type) {
  if (type >= 2 && type <= 6) return true;
  switch (type) {
    case 384: case 385: case 388: case 389: case 392: case 393: case 448: case 449: case 464: case 465:
    case 468: case 469: case 472: case 473: case 484: case 485: case 1002: case 1003: case 1004: case 1008:
      return true;
    default:
      return false;
  }
}

// Whether the request found, at an earlier call, that the configuration of now keeps no
// probe-layer trace: a later call makes no trace entry and does not ask again.
bool knownUntraced(const ZebWorkArea& wa) {
  const void* environment = CMConfigEnvironment::getConfigEnvironment();
  return environment != nullptr && environment == wa.untracedEnvironment &&
         ZebSessionBindings::generation() == wa.untracedGeneration;
}

// Asked of the configuration the anchor holds, under the anchor's lock, which a start-up
// holds until the configuration is built: the environment is known to every thread from
// the first step of the configuration's construction, while its members are still being
// written (the probe-layer trace among them).
CMComponentTrace* probeLayerTrace() {
  CMClientPort* configuration = nullptr;
  zeb_GetAnc(nullptr, &configuration, 0, 0);
  return configuration != nullptr ? configuration->probeLayerTrace() : nullptr;
}

// "<prefix><name>)", the title of a traced argument, in a buffer of the calling thread that
// stays valid until its next call: a title costs no allocation once the buffer has grown.
const char* argumentTitle(const char* prefix, const char* name) {
  thread_local std::string title;
  title.assign(prefix).append(name != nullptr ? name : "").append(1, ')');
  return title.c_str();
}

}  // namespace

zebPRB1::zebPRB1(std::uint16_t requestId, probe::RequestBlock* block, const ZebTableBinding& (*binding)())
    : requestId_(requestId), block_(block) {
  void* control = nullptr;
  const std::uint32_t rc = get(probe::kControlBlock, &control);
  control_ = static_cast<const probe::ControlBlock*>(control);
  if (control_ == nullptr) {
    status_ = rc != 0 ? rc : probe::kNotAvailable;
    return;
  }
  workArea_ = zeb_GetWorkG(control_);
  if (workArea_ != nullptr) {
    workArea_->wrapper = this;
    if (workArea_->traceEntry == nullptr && !knownUntraced(*workArea_)) createTraceEntry();
    return;
  }
  // The query's first call: the work area is storage of the owning view's request.
  const ZebTableBinding& table = binding();
  const std::size_t workAreaSize = table.workAreaSize();
  probe::RequestBlock* view = control_->owningView != nullptr ? control_->owningView : block_;
  const std::uint16_t viewId = control_->owningView != nullptr ? control_->owningViewId : requestId_;
  void* storage = nullptr;
  std::uint32_t allocated = probe::kStaleRequest;
  if (view != nullptr && view->callbacks != nullptr && view->requestId == viewId) {
    allocated = view->callbacks->allocate(viewId, *view, workAreaSize, &storage);
  }
  if (allocated != 0 || storage == nullptr) {
    std::printf("Get View Storage failed %d\n", static_cast<int>(allocated));
    status_ = allocated != 0 ? allocated : probe::kNotAvailable;
    return;
  }
  std::memset(storage, 0, workAreaSize);
  workArea_ = new (storage) ZebWorkArea();
  workArea_->rowCopySize = static_cast<std::uint32_t>(table.rowSize);
  workArea_->totalSize = static_cast<std::uint32_t>(workAreaSize);
  workArea_->statementKind = control_->statementKind;
  workArea_->wrapper = this;
  createTraceEntry();
  const std::uint32_t stored = put(probe::kWorkArea, workArea_);
  if (stored != 0) {
    std::printf("Put WorkG failed %d\n", static_cast<int>(stored));
    status_ = stored;
  }
}

void zebPRB1::createTraceEntry() {
  CMComponentTrace* trace = probeLayerTrace();
  if (trace == nullptr) {
    // A configuration's probe-layer trace is made (or not) with it: asked once per request.
    workArea_->untracedEnvironment = CMConfigEnvironment::getConfigEnvironment();
    workArea_->untracedGeneration = ZebSessionBindings::generation();
    return;
  }
  auto* probeTrace = dynamic_cast<CMProbeLayerTrace*>(trace);
  workArea_->traceEntry = probeTrace != nullptr ? probeTrace->newEntry(tableName()).release()
                                                : new CMProbeLayerTraceEntry(tableName());
}

std::uint64_t zebPRB1::connectionId() const { return control_ != nullptr ? control_->connectionId : 0; }

const char* zebPRB1::userName() const {
  return control_ != nullptr && control_->userName != nullptr ? control_->userName : "";
}

const char* zebPRB1::tableName() const {
  return control_ != nullptr && control_->tableName != nullptr ? control_->tableName : "";
}

std::uint32_t zebPRB1::zeb_PutJVAL(void* row) {
  status_ = put(probe::kRowPointer, row);
  if (status_ != 0) zebhost::tracePrintf(kUnit, "ZEBT023E Put JVAL failed, status=%X", status_);
  return status_;
}

void* zebPRB1::zeb_GetJVAL() {
  void* row = nullptr;
  status_ = get(probe::kRowPointer, &row);
  return status_ == 0 ? row : nullptr;
}

const char* zebPRB1::zeb_GetParmA(const char* name) {
  const char* text = nullptr;
  status_ = ours() ? block_->callbacks->namedParameter(requestId_, *block_, name, &text) : probe::kStaleRequest;
  if (status_ != 0) return nullptr;
  if (workArea_ != nullptr && workArea_->traceEntry != nullptr && text != nullptr) {
    const std::string title = std::string("ParmA(") + name + ") value";
    workArea_->traceEntry->newArgument(title.c_str(), text, static_cast<int>(std::strlen(text)));
  }
  return text;
}

bool zebPRB1::storeIndexValue(int i, const probe::IndexFilter& filter) {
  ZebWorkArea& wa = *workArea_;
  const unsigned char* value = static_cast<const unsigned char*>(filter.value);
  const std::uint32_t capacity = wa.indexCapacities[i];
  std::size_t bytes = filter.length;
  if (isTextType(filter.sqlType)) {
    // The characters up to the NUL; a value without one within its length is ended here.
    const void* nul = value != nullptr ? std::memchr(value, '\0', filter.length) : nullptr;
    const std::size_t characters =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - value) : filter.length;
    if (characters + 1 > capacity) return false;
    std::memcpy(wa.indexValue(i), value, characters);
    wa.indexValue(i)[characters] = '\0';
    return true;
  }
  if (const std::optional<std::size_t> width = fixedWidth(filter.sqlType)) {
    bytes = *width;
  } else if (!isLengthType(filter.sqlType)) {
    zebhost::tracePrintf(kUnit, "ZEBT008E Data Type Not Recognised:'%X'", filter.sqlType);
  }
  if (bytes > capacity || (bytes > filter.length && value != nullptr)) return false;
  if (bytes > 0 && value != nullptr) std::memcpy(wa.indexValue(i), value, bytes);
  return true;
}

int zebPRB1::GetIndex() {
  ZebWorkArea& wa = *workArea_;
  std::memset(wa.received, 0, sizeof wa.received);
  int result = kIndexNotMatched;
  for (;;) {
    void* out = nullptr;
    const std::uint32_t rc = get(probe::kNextIndexFilter, &out);
    if (rc == probe::kNoMoreFilters || rc == 63) return kIndexRead;
    if (rc != 0 || out == nullptr) {
      zebhost::tracePrintf(kUnit, "ZEBT014E Get IndexFilter failed, status=%X", rc);
      status_ = probe::kLocatorFailed;
      return kIndexHostFailure;
    }
    const probe::IndexFilter& filter = *static_cast<const probe::IndexFilter*>(out);
    if (filter.code == ' ' || filter.columnName == nullptr) {
      if (result != 0) return result;
      continue;
    }
    bool matched = false;
    for (int i = 0; i < wa.indexCount; ++i) {
      if (std::strcmp(filter.columnName, wa.indexNames[i]) != 0) continue;
      wa.received[i] = kZebReceived;
      if (kZebFrontEndTrace.on(kZebTraceReceivedValues) && filter.value != nullptr) {
        const std::string title = std::string("Received Index Value ") + tableName() + ":" + filter.columnName;
        SnapHex(static_cast<const unsigned char*>(filter.value), filter.length, title.c_str(), nullptr, nullptr, 0);
      }
      if (wa.traceEntry != nullptr && filter.value != nullptr)
        wa.traceEntry->newArgument(argumentTitle("Index(", filter.columnName), filter.value, filter.length);
      // A value that does not fit its column is refused, so a table never acts on a
      // value cut short.
      if (!storeIndexValue(i, filter)) {
        zebhost::tracePrintf(kUnit, "ZEBT015E Index Value Too Long for %s:%s, length=%u", tableName(),
                             filter.columnName, static_cast<unsigned>(filter.length));
        status_ = probe::kLocatorFailed;
        return kIndexHostFailure;
      }
      matched = true;
    }
    if (matched) result = kIndexRead;
    if (result != kIndexRead) return result;
  }
}

std::uint32_t zebPRB1::zeb_EmitAll() {
  probe::HostServices* host = zeb_HostServices();
  if (host == nullptr) {
    status_ = probe::kNotAvailable;
    return status_;
  }
  ZebWorkArea& wa = *workArea_;
  unsigned char* row = static_cast<unsigned char*>(wa.rowPointer);
  const std::int32_t requested = control_->outputCount;
  ZebEmitColumns& kept = wa.emitColumns;
  if (kept.host != host || kept.columns != control_->columns) {
    kept = ZebEmitColumns{};
    kept.host = host;
    kept.columns = control_->columns;
  }
  // Asked once per row, not per column: a trace switched on between two rows of a query
  // shows from the next row.
  const bool snapEmitted = kZebFrontEndTrace.on(kZebTraceEmittedValues);
  const bool traced = snapEmitted || wa.traceEntry != nullptr;
  const probe::ColumnHandle* handles = control_->columns;
  // A column past the kept ones is described anew at every row.
  ZebEmitColumns::Column unkept;
  std::uint32_t status = status_;
  for (std::int32_t i = 0; i < requested && status == 0; ++i) {
    const probe::ColumnHandle& handle = handles[i];
    ZebEmitColumns::Column& column = i < kZebMaxOutputColumns ? kept.column[i] : unkept;
    const probe::ColumnDescriptor* descriptor = nullptr;
    if (i >= kZebMaxOutputColumns || !column.known || traced) {
      const std::uint32_t rc = host->columnDescriptor(handle, &descriptor);
      if (rc != 0 || descriptor == nullptr || descriptor->outputColumn == nullptr) {
        zebhost::tracePrintf(kUnit, "ZEBT012E Error in Get ParmD, status= %X", rc);
        status = rc != 0 ? rc : probe::kNotAvailable;
        break;
      }
      column = ZebEmitColumns::Column{true, *descriptor->outputColumn, isTextType(descriptor->sqlType),
                                      descriptor->flags};
    }
    const std::int32_t n = column.outputColumn;
    if (n < 1 || n > wa.outputCount) {
      zebhost::tracePrintf(kUnit, "ZEBT0181E Invalid ParmD Encountered-%X, Ignored", static_cast<unsigned>(n));
      continue;
    }
    unsigned char* value = row + wa.outputOffsets[n - 1];
    const std::size_t columnLength = static_cast<std::size_t>(wa.outputLengths[n - 1]);
    std::size_t length = columnLength;
    // Where blanks padded the value in the row: its NUL goes back after the emit, so a
    // later copy of the same column ends where the value does.
    std::size_t paddedFrom = columnLength;
    if (column.text) {
      const void* nul = std::memchr(value, '\0', columnLength);
      length = nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - value) : columnLength;
      if (length < columnLength && (column.flags & probe::ColumnDescriptor::kBlankPadding) != 0) {
        std::memset(value + length, ' ', columnLength - length);
        paddedFrom = length;
        length = columnLength;
      }
    }
    if (traced) {
      const char* name = descriptor->name != nullptr ? descriptor->name : "";
      if (snapEmitted) {
        const std::string title = std::string("Emitted Value for Column: ") + tableName() + ":" + name;
        SnapHex(value, static_cast<int>(length), title.c_str(), nullptr, nullptr, 0);
      }
      if (wa.traceEntry != nullptr)
        wa.traceEntry->newArgument(argumentTitle("Emit(", name), value, static_cast<int>(length));
    }
    status = host->emitValue(handle, value, length);
    if (paddedFrom < columnLength) value[paddedFrom] = '\0';
    if (status != 0) zebhost::tracePrintf(kUnit, "ZEBT011E Error in Emit Value, status=%X", status);
  }
  status_ = status;
  return status_;
}

void zebPRB1::zeb_DeRegisterRequest() {
  if (workArea_ == nullptr) return;
  ZebWorkArea& wa = *workArea_;
  // A request registered on this thread under the anchor as it still is keeps its
  // configuration (a stop waits for it): no need to take the anchor's lock again. Anything
  // else is found anew through the anchor.
  CMClientPort* configuration = nullptr;
  zeb_GetAnc(&wa, &configuration, 0, 0);
  // The request's next call, if any, registers again.
  wa.registeredAnchorState = 0;
  if (configuration == nullptr) return;
  // Everything that reaches the configuration comes before the request ends: once no
  // request is active, a stop may free the configuration.
  // Filed while the thread still holds its session: the thread stays adopted for it, and
  // is not taken out of the thread table and adopted again only to file the entry.
  if (wa.traceEntry != nullptr) {
    CMComponentTrace* trace = configuration->probeLayerTrace();
    if (auto* probeTrace = dynamic_cast<CMProbeLayerTrace*>(trace)) {
      probeTrace->file(std::unique_ptr<CMProbeLayerTraceEntry>(wa.traceEntry));
    } else if (trace != nullptr) {
      trace->insert(wa.traceEntry);
    } else {
      delete wa.traceEntry;
    }
    wa.traceEntry = nullptr;
  }
  // A client connection's thread keeps no session between its requests: bound, it would
  // stay in the configuration's thread table, and a stop waits for that table to empty,
  // however long the client stays connected.
  if (connectionId() != 0) configuration->bindSession(static_cast<CMSessionItem*>(nullptr));
  configuration->ports().background().endRequest(&wa);
}

extern "C" std::uint32_t ProcessEmit(std::uint16_t requestId, probe::RequestBlock* block) {
  CMTraceScope traced(kZebFrontEndTrace, "ProcessEmit", kTraceLevelPrivate);
  zebPRB1 wrapper(requestId, block, &ZebTableBinding::common);
  if (wrapper.status() != 0) {
    zebhost::tracePrintf(kUnit, "ZEBT022E Process/Init Class failed, status=%X", wrapper.status());
    return probe::kLocatorFailed;
  }
  ZebWorkArea* wa = wrapper.workArea();
  {
    CMRecoveryFrame frame("ZEBCVTPE", "ProcessEmit");
    try {
      void* row = wrapper.zeb_GetJVAL();
      wa->rowPointer = row;
      wa->tableObject = row;
      if (row == nullptr) {
        zebhost::tracePrintf(kUnit, "ZEBT021E No JVAL passed to Emitter");
        return probe::kLocatorFailed;
      }
      return wrapper.zeb_EmitAll();
    } catch (const CMException& e) {
      // The frame keeps and reports the exception; the emitter answers only that it failed.
      CMConfigEnvironment::catchInScope(e, "ZEBCVTPE", "ProcessEmit");
    } catch (const std::bad_alloc&) {
      CMConfigEnvironment::catchAllocationFailure("ZEBCVTPE", "ProcessEmit");
    }
  }
  return probe::kLocatorFailed;
}

int zeb_HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

void zeb_HexToBytes(const char* text, unsigned char* bytes, int n) {
  for (int i = 0; i < n; ++i) {
    bytes[i] = static_cast<unsigned char>(zeb_HexDigitValue(text[2 * i]) * 16 + zeb_HexDigitValue(text[2 * i + 1]));
  }
}

void zeb_BytesToHex(const unsigned char* bytes, char* text, int n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (n > 8) n = 8;
  for (int i = 0; i < n; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}

bool zeb_IsHandleText(const char* text) {
  if (text == nullptr) return false;
  for (int i = 0; i < 16; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return text[16] == '\0';
}

const char* ZEB_FormatDateTime(const CMTime& time) {
  thread_local char buffer[18];
  time.getVTTime(buffer, sizeof buffer);
  return buffer;
}
