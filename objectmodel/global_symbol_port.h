#pragma once
// CMGlobalSymbolPort: the configuration's role as keeper of the global symbolic
// variables that every item's resolution reads. Implementations are safe from any
// thread and take their own locks.

#include <string>

class CMConfigItem;
class CMSymParmSet;
class CMTime;

class CMGlobalSymbolPort {
 public:
  virtual ~CMGlobalSymbolPort() = default;

  // Appends the configuration-wide symbolic parameters for the item: the global
  // variables, CFGSYSNM, HOSTNAME, APPLNAME, then the item's getGlobalSymParms.
  virtual void getSymParms(CMSymParmSet& parms, const CMConfigItem* item) = 0;
  // Grows by one whenever a global variable is updated, merged in or deleted; the
  // implementation then calls CMResolvedCache::sourcesChanged(), which resolved caches
  // that used the variables rely on to be checked again.
  virtual int getGlobalParmVersionCount() const = 0;
  // When the global symbolic variables last changed; null when never.
  virtual const CMTime* getTimeVarsUpdated() const = 0;
  // 1 when the global variable "ZEB_COPY_PROTO_SEMANTICS" holds "REF", else 0.
  virtual int prototypeCopyBuildsReference() const = 0;
  // The name background scheduled updates are given (global variable
  // "BACKGROUND_ACTION"; "$BACKGROUND" without it).
  virtual std::string getBackgroundSchedUpdateName() const = 0;
};
