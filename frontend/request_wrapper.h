#pragma once
// zebPRB1: the short-lived wrapper of one host call of a locator or of the emitter. It
// finds the request's work area in the control block or, at the query's first call,
// asks the host for it and stores it there; it reads the index filters into the work
// area, reads named parameters, hands rows over, emits the requested columns of a row
// and ends the request on the configuration. Every host callback goes through it, after
// the check that the request block carries the id the entry was called with (status 2
// otherwise, and nothing is called). Lives on the stack of one entry call.
//
// Also here: the emitter entry ProcessEmit, the hexadecimal helpers that turn handles
// into texts and back, and ZEB_FormatDateTime.

#include <cstddef>
#include <cstdint>

#include "foundation/memory_manager.h"
#include "frontend/work_area.h"
#include "host/sqlfront/table_probe.h"

class CMTime;

class zebPRB1 : public CMMemoryManager {
 public:
  // What GetIndex answers.
  static constexpr int kIndexRead = 0;
  static constexpr int kIndexHostFailure = 8;
  static constexpr int kIndexNotMatched = 16;

  // Finds or creates the work area. Only the query's first call, which makes it, asks
  // for the table's binding (ZebTableBinding::workAreaSize bytes in all, of which the
  // binding's row size are the row copy); every later call finds it made.
  zebPRB1(std::uint16_t requestId, zebhost::sqlfront::probe::RequestBlock* block,
          const ZebTableBinding& (*binding)());
  ~zebPRB1() override {
    if (workArea_ != nullptr && workArea_->wrapper == this) workArea_->wrapper = nullptr;
  }
  zebPRB1(const zebPRB1&) = delete;
  zebPRB1& operator=(const zebPRB1&) = delete;

  // 0 while all went well, else the last host status or a front-end code.
  std::uint32_t status() const { return status_; }
  void setStatus(std::uint32_t status) { status_ = status; }
  ZebWorkArea* workArea() const { return workArea_; }
  const zebhost::sqlfront::probe::ControlBlock* controlBlock() const { return control_; }
  // The request this call serves, as the host named it (what a wake-up names).
  std::uint16_t requestId() const { return requestId_; }
  zebhost::sqlfront::probe::RequestBlock* requestBlock() const { return block_; }
  // The connection that asks (0 for an internal caller) and its user.
  std::uint64_t connectionId() const;
  const char* userName() const;
  const char* tableName() const;

  // The work area the control block holds.
  ZebWorkArea* zeb_GetWorkG(const zebhost::sqlfront::probe::ControlBlock* control) const {
    return control != nullptr ? static_cast<ZebWorkArea*>(control->workArea) : nullptr;
  }
  // Hands a row (or null at the end of data) over: the host status.
  std::uint32_t zeb_PutJVAL(void* row);
  // The row handed over for this request (null when none).
  void* zeb_GetJVAL();
  // The named parameter's text, or null (the host status in the wrapper) when absent.
  const char* zeb_GetParmA(const char* name);
  // Reads every index filter into the work area: kIndexRead, kIndexNotMatched (the first
  // filter names no index column) or kIndexHostFailure (status 71). A value longer than
  // its column's slot is refused as a host failure: never cut, never written past.
  int GetIndex();
  // Emits the requested columns of the current row: the status.
  std::uint32_t zeb_EmitAll();
  // Ends the request on the configuration and files its trace entry.
  void zeb_DeRegisterRequest();

 private:
  bool ours() const { return block_ != nullptr && block_->requestId == requestId_ && block_->callbacks != nullptr; }
  // The host's callbacks of this request; every call of the wrapper passes here.
  std::uint32_t get(int code, void** out) {
    if (!ours()) return zebhost::sqlfront::probe::kStaleRequest;
    return block_->callbacks->get(requestId_, *block_, code, out);
  }
  std::uint32_t put(int code, void* value) {
    if (!ours()) return zebhost::sqlfront::probe::kStaleRequest;
    return block_->callbacks->put(requestId_, *block_, code, value);
  }
  // Stores one filter's value in index slot i; false when it does not fit.
  bool storeIndexValue(int i, const zebhost::sqlfront::probe::IndexFilter& filter);
  // Makes the request's trace entry when the configuration keeps a probe-layer trace;
  // without one, notes in the work area that none is to be made.
  void createTraceEntry();

  std::uint32_t status_ = 0;
  ZebWorkArea* workArea_ = nullptr;
  const zebhost::sqlfront::probe::ControlBlock* control_ = nullptr;
  std::uint16_t requestId_;
  zebhost::sqlfront::probe::RequestBlock* block_;
};

// The emitter (directory name ZEBCVTPE).
extern "C" std::uint32_t ProcessEmit(std::uint16_t requestId, zebhost::sqlfront::probe::RequestBlock* block);

// n bytes from 2n hexadecimal digits (upper case; any other character counts as 0).
void zeb_HexToBytes(const char* text, unsigned char* bytes, int n);
int zeb_HexDigitValue(char c);
// Exactly 2n upper-case hexadecimal characters for n bytes (n cut to 8), no NUL.
void zeb_BytesToHex(const unsigned char* bytes, char* text, int n);
// Whether the text is a handle as clients send it: 16 upper-case hexadecimal digits and
// a NUL.
bool zeb_IsHandleText(const char* text);
// The time's 16-character host timestamp, in a buffer of the calling thread that stays
// valid until its next call.
const char* ZEB_FormatDateTime(const CMTime& time);
