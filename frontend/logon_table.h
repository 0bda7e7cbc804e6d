#pragma once
// zebvers: the logon and version table ZEBCVTLL. One query logs a client on: it makes a
// new user session for the connection's authenticated user and answers, in one row, the
// new session's handle, the product version of the client's application and whether
// access checking is on. The handle is bound to the connection that logged on (see
// frontend/session_bindings.h), so no other connection can use it. The only table that
// binds no existing session. Made anew for every locator call; used by the request's
// thread only.
//
// Who logs on: a client connection logs on as the user it authenticated as; a USER_ID
// naming anyone else is refused with 0x420000 + 6095. An internal caller (connection 0)
// logs on as USER_ID says.
//
// The session's affinity: with access checking off, the client's AFFINITY as given
// (without one the session keeps the affinity it was made with). With access checking
// on the security profiles decide: the session may carry the affinity of each registered
// application whose profile "AFFINITY.<product code>" allows the user read access; a
// client's AFFINITY narrows that and never widens it.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebLogonRow's columns, in the order clients see them.
// clang-format off
#define ZEB_LOGON_COLUMNS(COLUMN)                                                                                    \
  COLUMN(APPLID, ZebText<3>, "APPLID", ZebColumnUse::kIndex)                                                         \
  COLUMN(PRODUCT_VER, ZebText<13>, "PRODUCT_VER")                  /* the product version of APPLID's application */ \
  COLUMN(USER_ID, ZebText<49>, "USER_ID", ZebColumnUse::kIndex)                                                      \
  COLUMN(loggedOn, ZebInteger, "LOGGED_ON")                        /* 1 when the session was made */                 \
  COLUMN(TIME, ZebText<17>, "TIME", ZebColumnUse::kIndex)                                                            \
  COLUMN(AFFINITY, ZebText<44>, "AFFINITY", ZebColumnUse::kIndex)  /* an affinity text is 43 characters */           \
  COLUMN(accessChecking, ZebInteger, "ACCESS_CHECK")               /* 1 when access checking is on */
// clang-format on

struct ZebLogonRow {
  ZebRowHeader header;  // USER_HNDL: the new session's handle (as received on failure)
  ZEB_LOGON_COLUMNS(ZEB_ROW_MEMBER)
};

class zebvers : public ZebTable<ZebLogonRow> {
 public:
  static constexpr const char* kName = "ZEBCVTLL";
  static constexpr ZebColumn kColumns[] = {ZEB_LOGON_COLUMNS(ZEB_COLUMN_ENTRY)};
  zebvers(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebvers>()) {}

  // Copies the index values; binds no session.
  void setIndexValues(ZebWorkArea* wa) override;
  int zeb_First(ZebWorkArea* wa) override;
  // Logs on.
  int zeb_Select(ZebWorkArea* wa) override;
};
