#pragma once
// The eight channel kinds of a queue manager, each a CMVZChannel that the item factory
// makes from CHLTYPE: sender, server, receiver, requester, server connection, cluster
// sender, cluster receiver and client connection. A kind adds no data: it fixes its row
// of the class table (resource type, CHLTYPE, default object, new name, possible
// attributes), writes its CHLTYPE into the item as it is made, and adds the rules that
// set it apart from the other kinds: which attributes its real object carries, whether
// the queue manager's level can hold the real object at all, and its own validation.
// The sender, server and cluster sender validate under the configuration's cross-group
// lock, held exclusively and taken before the channel's own lock: their checks read
// other queue managers.
// Ownership and locking as every channel. Safe from several threads for different items.

#include <string>

#include "vzapp/channels/vz_channel.h"

class CMVZSdrChannel : public CMVZChannel {
 public:
  explicit CMVZSdrChannel(const CMVZResourceArgs& args);
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
};

class CMVZSvrChannel : public CMVZChannel {
 public:
  explicit CMVZSvrChannel(const CMVZResourceArgs& args);
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
};

class CMVZRcvrChannel : public CMVZChannel {
 public:
  explicit CMVZRcvrChannel(const CMVZResourceArgs& args);
};

class CMVZRqstrChannel : public CMVZChannel {
 public:
  explicit CMVZRqstrChannel(const CMVZResourceArgs& args);
};

class CMVZSvrConnChannel : public CMVZChannel {
 public:
  explicit CMVZSvrConnChannel(const CMVZResourceArgs& args);
  // Refused (0x841811) on a level that reports bit 0x10.
  unsigned canActualObjectExist() const override;
  // PUTAUT on the mainframe platform only with bit 0x20; HBINT by platform and level.
  int canExistInActual(int key) const override;
  void validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) override;
};

class CMVZClusSdrChannel : public CMVZChannel {
 public:
  explicit CMVZClusSdrChannel(const CMVZResourceArgs& args);
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
  // NETPRTY and XMITQ exist only in the real object: the queue manager chooses them.
  int existsInActualOnly(const CMAttributeKey& key) const override;
  // XMITQ is never a discrepancy.
  int shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined, const CMAttribute* actual,
                                   int kind) override;
  // Refused (0x841814) unless the level reports clusters (bit 0x20).
  unsigned canActualObjectExist() const override;
  // NETPRTY is never sent to the real object.
  int canBeSetInActual(int key) const override;
  // Clusters on the level (0x8419F9), then, for a check of other items, the cluster
  // receiver the channel stands for: found by name pattern and CONNAME, in the channel's
  // clusters, on a queue manager that holds their repositories (0x8419F5 to 0x8419F8).
  void validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) override;

  // What the walk over the cluster receivers looks for and found.
  struct ReceiverSearch {
    const CMVZClusSdrChannel* sender = nullptr;
    std::string pattern;  // the name; "+QMNAME+" stands for the receiver's queue manager
    std::string connection;
    CMConfigItem* found = nullptr;
    int ambiguous = 0;
  };
  // The walk function of the search: a cluster receiver of the pattern's name (first
  // "+QMNAME+" replaced by its queue manager's name) and the same CONNAME is a match; a
  // second match makes the search ambiguous and ends the walk (non-zero).
  static int FindClusRcvrChannel(CMConfigItem* item, void* context);
};

class CMVZClusRcvrChannel : public CMVZChannel {
 public:
  explicit CMVZClusRcvrChannel(const CMVZResourceArgs& args);
  // MCATYPE is computed from the platform and level, whatever the default object says.
  void getDefaultAttribute(CMAttribute& attribute) const override;
  // Refused (0x841815) unless the level reports clusters (bit 0x20).
  unsigned canActualObjectExist() const override;
  void validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) override;
};

class CMVZClntConnChannel : public CMVZChannel {
 public:
  explicit CMVZClntConnChannel(const CMVZResourceArgs& args);
  // Refused (0x841A10) where the level cannot hold it, and (0x841835) where the queue
  // manager's agent is too old for client connections.
  unsigned canActualObjectExist() const override;
  // HBINT by platform and level; never MSGEXIT or MSGDATA.
  int canExistInActual(int key) const override;
  // Client connections are a name space of their own, apart from the other channels.
  int isSameNameSpace(const CMConfigItem& other) const override;
  void validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) override;
};
