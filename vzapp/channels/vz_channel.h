#pragma once
// CMVZChannel: the base of the eight channel kinds of a queue manager (vz_channel_kinds.h),
// and the channel of a kind the factory does not know (CHLTYPE absent or none of the
// eight). Each kind's constructor sets CHLTYPE. Names of channels are at most 20 characters.
// Ownership and locking as every resource. Safe from several threads for different items.

#include <string>

#include "vzapp/objects/vz_resource.h"

class CMVZChannel : public CMVZResource, public CMVZChannelFacts {
 public:
  explicit CMVZChannel(const CMVZResourceArgs& args);
  ~CMVZChannel() override;

  // A sender or server whose ATCHQMGR is the queue manager's name leads to it; otherwise
  // a channel leads to a queue manager that holds its partner of the same name (a
  // receiver or requester for a sender or server, a sender or server for any other kind).
  int isConnectedTo(CMConfigItem* queueManager) const override;
  // Carries an update or deletion of the real channel to its queue-sharing-group twins.
  int postUpdate(int kind, CMAttributeSet& attributes, CMDefErrorSet& errors) override {
    return postUpdateWithQSGCopies(kind, attributes, errors);
  }

  // ---- The kind ----
  // CHLTYPE is refused alone or in a set of changes: a channel of another kind is a new
  // channel. Never reverted; sent with every update so the agent addresses the kind.
  int canAlter(const CMAttribute& attribute) const override;
  int canAlter(const CMAttributeSet& attributes) const override;
  // 1 when the own attributes are none or only the preset CHLTYPE.
  int attributesAreNull() const override;
  int isAttributeRevertable(const CMAttribute& attribute) override;
  void getRCAUpdateIdentifierAttributes(CMAttributeSet& attributes) override;

  // ---- One name space for the channels of a queue manager ----
  // Sender, server, receiver, requester, server-connection and client-connection
  // channels, in this order; the cluster kinds are not among them.
  int getNumDupResourceTypes() const override;
  void getDupResourceTypes(CMResourceType* types, int count) const override;
  static int staticGetNumDupResourceTypes();
  static void staticGetDupResourceTypes(int applicationId, CMResourceType* types, int count);
  // Any channel kind but the client connection (cluster kinds included); a GROUP and a
  // COPY channel may share a name.
  int isSameNameSpace(const CMConfigItem& other) const override;

  // ---- The real channel ----
  // By attribute number, platform, capability level and kind.
  int canExistInActual(int key) const override;
  // Never CHLTYPE or the name.
  int canBeSetInActual(int key) const override;
  // Differences the real system makes by itself are none (AUTOSTART, SSLCAUTH, the
  // add-on's flags at their defaults, the LU 6.2 names off HP NonStop, MCAUSER's case
  // where the platform ignores it); the authority list is judged as every object's.
  int shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined, const CMAttribute* actual,
                                   int kind) override;
  // The queue manager's default object first; where it gives nothing, the middleware's
  // own channel defaults by platform, level and kind.
  void getDefaultAttribute(CMAttribute& attribute) const override;
  // A corrected copy of a set about to go to the agent (the add-on's flags as exits, no
  // LU 6.2 names for another transport); null when nothing needs correcting. The
  // caller deletes the copy.
  CMAttributeSet* verifyActualAttr(const CMAttributeSet* attributes) const;
  // The create and change requests carry the corrected set.
  int createActual(CMRCUpdateSet& set, int audit) override;
  int updateActual(const CMAttributeSet& changes, CMRCUpdateSet& set, CMAuditLogRecord* audit) override;
  // A comparison with the real channel reads the add-on's exits of the real one as flags.
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set,
                  RCMStatus* status, const unsigned* version) override;
  virtual unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set,
                          RCMStatus* status, const unsigned* version, int* alternate);
  // The resolved attributes with the add-on's exits read as flags.
  void getResolvedAttributes(CMAttributeSet& attributes, CMSymParmSet* parms, CMAttributeKey key) const override;
  // The resource base's change; add-on encryption also sets connection authentication.
  unsigned setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) override;
  // The channel's row of the host's channel monitoring table (RLV.QMCHANS, request 997)
  // as attributes 3305-3317 and the monitoring status 3571; without a monitoring node the
  // status 2 alone, and no error. A client connection has none.
  unsigned getVZMonitorAttributes(CMAttributeSet& attributes) override;
  // Function 1, 2 or 3 is a channel action sent to the agent after the session's
  // affinity and Modify Actual access; one result for the channel, a success audited.
  // Anything else is the resource base's.
  unsigned executeApplicationSpecific(const CMAttributeSet& request, CMDefErrorSet& errors) override;

  // ---- The channel-security add-on (vz_channel_exits.cpp) ----
  // The configuration describes the add-on by flags (BRLCONAU, BRLAUTH, BRLENCR, the
  // server connection's side flags) and its path (BRLUXPN); the real channel by entries
  // in its exit and exit-data lists. These convert between the two.
  // Data letters of an exit's data entry.
  enum BrellinLetters : int { kEncrypt = 1, kAuthenticate = 2, kBoth = 3 };
  // Exit types: security, message, send, receive.
  enum BrellinExit : int { kSecurityExit = 0, kMessageExit = 1, kSendExit = 2, kReceiveExit = 3 };
  // Marks of the message questions: in use, and on a server connection the sides that
  // lack it.
  enum BrellinMarks : int { kSendMark = 1, kReceiveMark = 2, kInUse = 4 };
  // Whether the add-on can be used on the channel's queue manager. No queue manager of
  // this system has it: everything below is then inert.
  virtual int isBrellinSupported() const;
  // The add-on's exit name of the type on the channel's platform; false where the
  // platform has none (a type above 3 there is true with an empty name).
  bool getBrellinExitName(int type, std::string& name) const;
  // The resolved BRLUXPN with the platform's separator; false when it did not resolve.
  bool getBrellinPath(std::string& path) const;
  // The directory before the add-on's exit name in an exit list; empty without the name;
  // untouched for an empty list.
  void extractBrellinPath(int type, const std::string& list, std::string& path) const;
  // The four exit and four data lists of the set (blanks before commas dropped) and the
  // add-on's path: BRLUXPN, else the directory of the first list holding its exit.
  void getExits(const CMAttributeSet& set, std::string exits[4], std::string data[4], std::string& path) const;
  // The list without every entry holding the add-on's exit of the type; position is
  // the 1-based index of the last one dropped. False, and the list unchanged, without one.
  bool removeBrellinExit(int type, const std::string& list, int& position, std::string& result) const;
  bool isBrellinExitName(int type, const std::string& list, int& position) const;
  // The list with the add-on's exit of the type added (security: alone; else last on an
  // outbound kind, first on an inbound one, never on a cluster kind); count is its
  // position. False, and the list unchanged, when it holds the exit already (count its
  // position) or nothing was added.
  bool addBrellinExit(int type, const std::string& list, int& count, std::string& result) const;
  // The data without the letters from the entry at the position on; false without them.
  static bool removeBrellinData(int letters, const std::string& data, int position, std::string& result);
  static bool isBrellinExitData(int letters, const std::string& data, int position);
  // The data with the letters as the entry at the position; false when it holds them.
  static bool addBrellinData(int letters, const std::string& data, int position, std::string& result);
  // The add-on's use by the set (null: the channel's own resolved attributes or
  // defaults): connection authentication, and the marks of message authentication and
  // encryption (encryption only with an authenticated connection).
  int isConnectionBrellinAuthenticated(const CMAttributeSet* set) const;
  int isMessageBrellinAuthenticated(const CMAttributeSet* set) const;
  int isMessageBrellinEncrypted(const CMAttributeSet* set) const;
  int isBrellinSecured() const;
  // Whether the set holds an attribute of the add-on's list with a value.
  int isAnyBrellinAttribute(const CMAttributeSet* set) const;
  // Mode 2 adds each of the add-on's attributes the set lacks, resolved or default;
  // mode 4 takes them out.
  void updateBrellinAttributes(int mode, CMAttributeSet& set) const;
  // Mode 0 turns the flags into exit and data entries (a set for the agent); mode 1
  // the entries into flags (a set read from a real channel or resolved).
  void verifyBrellinAttributes(int mode, CMAttributeSet* set) const;

  // Validation and partner search
  // The channel's own rules, after the resource base's inside its validation: the
  // transmission queue of a sender or server, its partner on the queue manager ATCHQMGR
  // names (severity 0 only: it reads other items; the add-on's use included), HBINT
  // against DISCINT, and the add-on's objects for a channel it secures. Then the kind's
  // rules.
  void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) override;
  // The kind's own checks on the set validated; none here.
  virtual void validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity);
  // The partner of a sender or server: the receiver or requester of the channel's name on
  // the queue manager ATCHQMGR names, else the only one, with the channel's TRPTYPE, on
  // all queue managers (below `scope` when given); null when there is none, when two
  // match, or for any other kind. Queue managers whose locks are busy are passed over.
  CMConfigItem* findConnectedChannel(const CMConfigItem* scope) const;
  // The managed system ATCHQMGR names (from `attributes` when given, else the channel's
  // resolved value); null when none is named or found.
  CMConfigItem* findConnectedQueueManager(const CMAttributeSet* attributes) const;
  // The walk of findConnectedChannel over the queue managers; `context` is its search.
  // Non-zero ends the walk.
  static int findMatchingChannelWithinQueueManager(CMConfigItem* queueManager, void* context);

 protected:
  CMVZChannel(const CMVZResourceArgs& args, const CMVZItemConstants& constants);
  // The last step of a kind's making: its CHLTYPE written as the last attribute, without
  // audit, then the add-on's exit entries among its own attributes read as flags.
  void completeKind(int kind);

 private:
  // Marks of one message question read from the set's flags or lists.
  int messageBrellinMarks(const CMAttributeSet& set, short flag, short sendFlag, short receiveFlag,
                          int letters) const;
  // The key of one of the channel's own application attributes.
  CMAttributeKey ownKey(short number) const;
  // The add-on's queues and process a secured channel needs on its queue manager.
  void validateBrellinObjects(CMDefErrorSet& errors) const;
};
