#pragma once
// CMConfigurationPorts: how items reach the rest of the manager. The object model
// declares what it needs as one small interface per role, and the one process-wide
// configuration hands out an implementation of each (the way an engine declares its
// environment):
//   store()         CMStorePort: the database, the thread's work unit, audit, backup;
//   sessions()      CMSessionPort: sessions, access checks, the configuration's owner;
//   background()    CMBackgroundPort: requests, background threads and errors;
//   directory()     CMDirectoryPort: finding registered items, the root sets' walks;
//   handles()       CMHandlePort: new handles and handle aliases;
//   contraction()   CMContractionPort: letting go of unused children;
//   itemLocks()     CMItemLockPort: the root-set locks and the cross-group lock;
//   names()         CMNamePort: names in use and the name registry;
//   items()         CMItemFactoryPort: making and removing items;
//   applications()  CMApplicationPort: the registered applications;
//   globals()       CMGlobalSymbolPort: the global symbolic variables;
//   sqlRequests()   CMSqlRequestPort: the pooled requests of the SQL path;
//   runtime()       CMRuntimeStatePort: the message log and the storage state;
//   actuals()       CMActualPort: changes of actual resources;
//   agents()        CMAgentPorts: agent settings and names, the agent scan, systems
//                   by name, each answered by its own part.
// The configuration is the runtime environment, so items never keep a pointer to it:
// `current` finds it (CMConfigItem::getConfiguration asks it). A single class may play
// every role and answer itself; the accessors never answer null. Implementations are
// safe to call from any thread and carry no state of their own here.

class CMActualPort;
struct CMAgentPorts;
class CMApplicationPort;
class CMBackgroundPort;
class CMContractionPort;
class CMDirectoryPort;
class CMGlobalSymbolPort;
class CMHandlePort;
class CMItemFactoryPort;
class CMItemLockPort;
class CMNamePort;
class CMRuntimeStatePort;
class CMSessionPort;
class CMSqlRequestPort;
class CMStorePort;

class CMConfigurationPorts {
 public:
  // Both tell current() that what it found before may have changed.
  CMConfigurationPorts();
  virtual ~CMConfigurationPorts();

  // The configuration of the process: the runtime environment when it is one; null
  // before it exists (and in processes that run only the foundation).
  static CMConfigurationPorts* current();

  virtual CMStorePort& store() = 0;
  virtual CMSessionPort& sessions() = 0;
  virtual CMBackgroundPort& background() = 0;
  virtual CMDirectoryPort& directory() = 0;
  virtual CMHandlePort& handles() = 0;
  virtual CMContractionPort& contraction() = 0;
  virtual CMItemLockPort& itemLocks() = 0;
  virtual CMNamePort& names() = 0;
  virtual CMItemFactoryPort& items() = 0;
  virtual CMApplicationPort& applications() = 0;
  virtual CMGlobalSymbolPort& globals() = 0;
  virtual CMSqlRequestPort& sqlRequests() = 0;
  virtual CMRuntimeStatePort& runtime() = 0;
  virtual CMActualPort& actuals() = 0;
  virtual CMAgentPorts agents() = 0;
};
