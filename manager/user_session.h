#pragma once
// CMUserSession: the item of one logged-on client or one background activity (object
// type 35). Its name is the user id (audit records, owner names, profile checks); it
// takes and gives up shared or exclusive ownership of items (owning an item makes it a
// shared owner of every ancestor), counts its ownership of whole kinds of configuration,
// keeps its mode, affinity, clock offset, heartbeat, background transactions, cached
// profile answers and the small texts a client keeps per item. Never stored, named in
// the name service or audited.
// Owned by the configuration like every item. The session's own item lock ("UserSession",
// level 5) guards its lists, counts and cache; the saved texts are used only by the
// request that works for the session and take no lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/time.h"
#include "objectmodel/affinity.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"

// What a session needs of a background transaction it started: a way to stop it when
// the session ends. The background transaction item implements it.
class CMSessionTransaction {
 public:
  virtual ~CMSessionTransaction() = default;
  virtual void stop() = 0;
};

class CMUserSession : public CMSessionItem {
 public:
  static constexpr int kLockLevel = 5;
  // Idle longer than this and the session may be ended.
  static constexpr long kTimeOutSeconds = 600;
  // Cached profile answers unused this long are dropped by the time-out scan.
  static constexpr long kAnswerPurgeSeconds = 300;
  using Clock = std::function<CMTime()>;

  // The heartbeat starts at the clock's now (the system clock when none is given).
  CMUserSession(const CMConfigHandle& handle, const char* userId, const CMAffinity& affinity, int userMode,
                int background, Clock clock = {});
  // Ends the background transactions; outside shutdown gives back everything owned.
  ~CMUserSession() override;

  // The user id: length + 1, or 0 without one; getName cuts it to size - 1 and
  // terminates (an empty string without one).
  int getNameLength() const override;
  void getName(char* buffer, int size) const override;
  // Sets the user id (null: none). Always 1.
  int rename(const char* name) override;
  // The session's own affinity, never null (it may be the null affinity).
  const CMAffinity* getAffinity() const override { return &affinity_; }
  void setAffinity(const CMAffinity& affinity) { affinity_ = affinity; }

  // A session lives only in memory: never stored, named or audited, and every access to
  // it is allowed.
  int lockRequired() const override { return 1; }
  int expandChildrenWhenCreated() const override { return 0; }
  int isLeaf() const override { return 1; }
  int updateDataBase(int) override { return 1; }
  int deleteFromDataBase(int) override { return 1; }
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) override {
    return 0;
  }
  int shouldBeAudited() const override { return 0; }
  unsigned registerWithNameServer(const char*) const override { return 0; }
  unsigned removeFromNameServer() const override { return 0; }

  int isBackgroundSession() const override { return background_; }
  void setBackgroundSession(int background) { background_ = background; }
  // Modes 1 (update mode) and 2 allow exclusive ownership; 0 at start.
  int getMode() const { return mode_.load(); }
  unsigned setMode(int mode, const char* unused = nullptr, int unusedFlag = 0);
  // A session exempt from authorization is allowed every access.
  int isAuthorizationExempt() const override { return exempt_; }
  void setAuthorizationExempt(int exempt) { exempt_ = exempt; }
  const std::string& getClientVersion() const { return clientVersion_; }
  void setClientVersion(const char* version) { clientVersion_ = version ? version : ""; }

  // The heartbeat: the last time the client showed it is alive. Request threads set it
  // while the time-out scan reads it.
  CMTime getLastHeartbeat() const { return CMTime(heartbeat_.load()); }
  void setHeartbeat() { heartbeat_.store(clock_().seconds()); }

  // The client's clock against the server's: setSessionTime takes the client's current
  // time; the conversions move a time between the two clocks (whole seconds).
  void setSessionTime(const CMTime& clientTime) { timeOffset_ = static_cast<std::int32_t>(clientTime - clock_()); }
  CMTime convertToLocalTime(const CMTime& clientTime) const override { return clientTime - timeOffset_; }
  CMTime convertToSessionTime(const CMTime& serverTime) const override { return serverTime + timeOffset_; }

  // Where an external security system would learn of the session; 0 here.
  virtual unsigned registerWithSecuritySystem() { return 0; }
  virtual unsigned deRegisterWithSecuritySystem() { return 0; }

  // Threads bound to the session as their active session.
  void requestIsActive();
  void requestComplete();
  int getBoundThreadCount() const;

  // Ownership of a whole kind of configuration, counted here and recorded by the
  // configuration: the configuration's refusal is answered and changes nothing; a
  // release of a kind not held answers 6026.
  unsigned acquireConfigurationOwnership(_ConfigType kind);
  unsigned releaseConfigurationOwnership(_ConfigType kind);
  int configurationOwnershipCount(_ConfigType kind) const;

  // The kind of configuration an item belongs to, for configuration ownership:
  // prototypes and their references, or the defined configuration.
  static _ConfigType configurationKindOf(const CMConfigItem& item);

  // Takes ownership of the item for this session: 6013 for exclusive ownership outside
  // modes 1 and 2; access Context means Modify for exclusive and Read for shared
  // ownership; under the cross-group lock, the item's parents' locks and this session's
  // lock checks the access (when one is asked), 6027 when another session owns the
  // item's kind of configuration (text: the owner's name), then acquireOwnershipWithLock.
  // A selection group is owned member by member, in order, under the locks of every
  // member and its ancestors; the first refusal gives back the members owned before it.
  unsigned acquireOwnership(CMConfigItem* item, _ObjectOwnershipType type, CMConfigHandle* owner,
                            CMAuthorizationRequest::_TypeOfAccessRequired access,
                            CMSubstitutionText* text) override;
  // The item's okToOwn, then shared ownership of the parent by the same step up to the
  // top, then the record. A refusal anywhere records nothing for the item.
  unsigned acquireOwnershipWithLock(CMConfigItem* item, _ObjectOwnershipType type, CMConfigHandle* owner,
                                    CMSubstitutionText* text);
  // Gives up one ownership of the type and the shared ownership of each ancestor that it
  // implied; an item the session does not own changes nothing. A selection group gives
  // back each member, last first.
  void releaseOwnership(CMConfigItem* item, _ObjectOwnershipType type) override;
  // Gives up every item and every kind of configuration the session holds.
  void releaseAllOwnedObjects();
  // How many ownerships of the item of that type the session holds; all of them.
  int ownershipCount(const CMConfigHandle& item, _ObjectOwnershipType type) const;
  int ownedObjectCount() const;

  // Background transactions started for the session, by handle, each once.
  void associateBackgroundTransaction(const CMConfigItem& transaction) override;
  void backgroundTransactionDone(const CMConfigItem& transaction) override;
  // Stops each transaction still associated and hands it to the configuration for
  // deletion; then stops and deletes each transaction the session still keeps.
  void endBackgroundTransactions();
  // Transactions a client started in this session to collect from in later requests,
  // by handle: only this session may reach them, and they go with it (see
  // endBackgroundTransactions) unless forgotten first, when the client is done with one.
  void keepClientTransaction(const CMConfigHandle& transaction);
  bool keepsClientTransaction(const CMConfigHandle& transaction) const;
  void forgetClientTransaction(const CMConfigHandle& transaction);
  // Stops and deletes each transaction the session still keeps (when it ends).
  void endClientTransactions();
  int backgroundTransactionCount() const;

  // 1 when the heartbeat is more than 600 s old at `now` and no request thread (beyond
  // its background transactions' threads) works for the session; its background
  // transactions are then ended.
  int isTimedOut(const CMTime& now);
  int isTimedOut() { return isTimedOut(clock_()); }

  // Texts a client keeps per item: any bytes, one entry per handle.
  int saveCharData(const CMConfigHandle& handle, const char* data, int length);
  // Copies the text cut to size - 1 bytes and a NUL (the empty string and length 0
  // without an entry); 1 when an entry exists.
  int getCharData(const CMConfigHandle& handle, char* buffer, int size, int* length) const;
  // The text's length + 1; 0 without an entry.
  int getCharDataLength(const CMConfigHandle& handle) const;
  void clearCharData(const CMConfigHandle& handle);

  // The cached profile answer that settles the request, when one was answered or used
  // within the last 300 seconds (its life then starts again); kCheckUnknown otherwise.
  // Stale answers are dropped on the way.
  CMAuthorizationRequest::_AccessCheckResult findCachedAnswer(
      const CMAuthorizationRequest& request) override;
  // Keeps the answer; it replaces the cached answers of the same item that it settles.
  void rememberAnswer(const CMAuthorizationRequest& request,
                      CMAuthorizationRequest::_AccessCheckResult result) override;
  // Drops the answers not used for more than `seconds`.
  void purgeAnswersOlderThan(long seconds);

  void purgeOldAuthorizationRequests() { purgeAnswersOlderThan(kAnswerPurgeSeconds); }
  // The background transactions working for the session, by handle, in order.
  std::vector<CMConfigHandle> getBackgroundTransactions() const;

 private:
  // One acquisition of an item; duplicates allowed.
  struct CMOwnedObject {
    CMConfigHandle item;
    _ObjectOwnershipType type;
  };
  // A client's text for one item.
  struct CMSavedUserData {
    CMConfigHandle item;
    std::string text;
  };

  static constexpr int kKinds = 3;

  void endAssociatedTransactions();
  // Takes each handle off the list (under the session's lock) and stops its transaction;
  // then deletes it, or hands it to the configuration for deletion.
  void endTransactions(std::vector<CMConfigHandle>& list, bool deleteThem);

  // Removes the first record equal to (item, type); false when there was none.
  bool dropRecord(const CMConfigHandle& item, _ObjectOwnershipType type);
  std::string nameForTrace() const;
  // The handle of a background transaction the session takes on or lets go of (`action`
  // says which, in the trace).
  CMConfigHandle tracedTransaction(const CMConfigItem& transaction, const char* action) const;

  Clock clock_;
  std::optional<std::string> userId_;
  CMAffinity affinity_;
  std::atomic<int> mode_;
  int background_;
  int exempt_ = 0;
  std::int32_t timeOffset_ = 0;
  std::atomic<CMTime::Seconds> heartbeat_;
  std::vector<CMOwnedObject> owned_;
  std::vector<CMSavedUserData> saved_;
  std::vector<CMConfigHandle> transactions_;
  std::vector<CMConfigHandle> clientTransactions_;
  std::int32_t configurationCounts_[kKinds] = {};
  std::int32_t boundThreads_ = 0;
  std::string clientVersion_ = "03.00.00";
  CMAuthorizationRequestSet answers_;
};
