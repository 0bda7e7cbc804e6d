#pragma once
// zebberr: the background error table ZEBCVTOL. Hands the configuration's background
// errors to a client, one row per error, each error to one request only. When no error
// is waiting the request answers 77 and leaves a callback of its own with the
// configuration (ZEBBackgroundErrorCallback); the next error posted wakes it through the
// host and the host drives it again as a first call. Any number of requests wait at
// once; a request torn down while it waits takes its callback back first, so nothing is
// called for a request that is gone.
//
// Who sees what: the request runs for the client's own session (USER_HNDL must name a
// session the asking connection may use; the null handle is refused like any other
// handle that names none), and it takes only errors whose primary item the session's
// affinity includes, or whose item no longer exists. The others stay queued for other
// sessions. An error taken but not yet shown when the request ends (the client went
// away after an earlier row) goes back to the queue.
//
// Made anew for every locator call; what the request keeps lives in the work area's
// table state. Used by the request's thread only; the callback runs on the posting
// thread and touches only the host and its own wake-up record.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebBackgroundErrorRow's columns, in the order clients see them.
// clang-format off
#define ZEB_BACKGROUND_ERROR_COLUMNS(COLUMN)                                                                                                 \
  COLUMN(operation, ZebInteger, "OPERATION")                                                                                                 \
  COLUMN(applicationOperation, ZebInteger, "APPL_OPERATION")                                                                                 \
  COLUMN(TIME_OCCURRED, ZebText<17>, "TIME_OCCURRED")                                                                                        \
  COLUMN(PRIMARY_NAME, ZebText<49>, "PRIMARY_NAME")                    /* empty when the item no longer exists */                            \
  COLUMN(SECONDARY_NAME, ZebText<49>, "SECONDARY_NAME")                /* likewise */                                                        \
  COLUMN(errorCode, ZebInteger, "ERROR_CODE")                                                                                                \
  COLUMN(reasonCode, ZebInteger, "REASON_CODE")                                                                                              \
  COLUMN(ORIGINNODE, ZebText<65>, "ORIGINNODE", ZebColumnUse::kIndex)  /* the index value until a row is filled, then the configuration's */
// clang-format on

struct ZebBackgroundErrorRow {
  ZebRowHeader header;  // status: the error's return code as it was stored
  ZEB_BACKGROUND_ERROR_COLUMNS(ZEB_ROW_MEMBER)
};

// The callback a waiting request leaves with the configuration: wakes that request.
void ZEBBackgroundErrorCallback(void* data) noexcept;

class zebberr : public ZebTable<ZebBackgroundErrorRow> {
 public:
  static constexpr const char* kName = "ZEBCVTOL";
  static constexpr ZebColumn kColumns[] = {ZEB_BACKGROUND_ERROR_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebberr(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebberr>()) {}

  // Takes the first error the session may see: 0. None: 1, with the callback left at
  // the configuration. 4 when the request status is set (the session was refused, or
  // the configuration stops: then its status is 0x420000 + 6009), so that the request
  // ends with one status row instead of waiting for a wake-up that never comes.
  int zeb_First(ZebWorkArea* wa) override;
  // The row of the current error (0), then takes the next one without waiting; 4 when
  // there is no current error.
  int zeb_Select(ZebWorkArea* wa) override;
  // Stops waiting and gives an error not shown back to the queue.
  void zeb_Last(ZebWorkArea* wa) override;
};
