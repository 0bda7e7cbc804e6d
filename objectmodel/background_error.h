#pragma once
// CMBackgroundError: an error of background work on an item, as clients are shown it:
// the return code, the item and a second item concerned (by handle), when it happened,
// the agent's return and reason codes and the background operation that failed. Items
// hand one to the configuration (CMConfigItem::postBackgroundError), whose queue keeps
// its own copy. A value: no lock. A copy carries the link to the stored item that keeps
// the error across a restart (CMSavedErrorItem); destroying an error that holds the link
// deletes that item, so a holder that hands the error on clears its own link first.

#include <cstdint>

#include "foundation/memory_manager.h"
#include "foundation/return_code.h"
#include "foundation/time.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"

class CMConfigItem;

// The stored item (object type 38) that keeps a queued error across a restart, as the
// error sees it. The configuration owns the item; the error only links to it.
class CMSavedErrorItem {
 public:
  virtual ~CMSavedErrorItem() = default;
  // Takes the item out of the configuration and the database.
  virtual void deleteSavedError() = 0;
};

class CMBackgroundError : public CMMemoryManager {
 public:
  // The operation of the work that failed. Item code passes kUnknown; the configuration
  // then puts in the operation recorded for the calling thread.
  // There is no value 10; a thread without a record reports kUnknown.
  enum _BackgroundOperation : std::int32_t {
    kScheduleUpdate = 1,
    kAutoDefine = 2,
    kContactAgent = 3,
    kApplicationSpecific = 4,
    kUnknown = 5,
    kAutoDiscover = 6,
    kAutoImport = 7,
    kAuditLogging = 8,
    kDataBaseBackground = 9,
    kNotifyVirtualObjectChanged = 11,
    kBackgroundTransaction = 12,
    kNameService = 13,
  };

  // The name diagnostic dumps print for an operation; "Unknown" for a value not listed.
  static const char* operationName(int operation);

  // What an error carries besides its code and item; each field left out means none.
  struct Details {
    // Null stamps the error with the current time.
    const CMTime* time = nullptr;
    // The second item concerned; null leaves a null handle.
    const CMConfigItem* second = nullptr;
    // The application that posted the error (0 the framework) and the operation
    // meaningful to that application.
    int applicationId = 0;
    int applicationOperation = 0;
    int agentReturnCode = 0;
    int agentReasonCode = 0;
    _BackgroundOperation operation = kUnknown;
  };

  // A null item leaves a null handle; without details the error says no more than that.
  CMBackgroundError(const CMReturnCode& code, const CMConfigItem* item);
  CMBackgroundError(const CMReturnCode& code, const CMConfigItem* item, const Details& details);
  // The bare number is widened into the framework package.
  CMBackgroundError(CMReturnCode::_ReturnCode code, const CMConfigItem* item);
  CMBackgroundError(CMReturnCode::_ReturnCode code, const CMConfigItem* item,
                    const Details& details);
  // An error rebuilt from what was stored: every field given (the stored item of a saved
  // error makes its error with it).
  CMBackgroundError(const CMReturnCode& code, const CMConfigHandle& primary, int applicationId,
                    const CMTime& time, const CMConfigHandle& secondary, int applicationOperation,
                    int agentReturnCode, int agentReasonCode, _BackgroundOperation operation);
  // Copies carry the link; moves take it over (the source no longer deletes the item).
  CMBackgroundError(const CMBackgroundError&) = default;
  CMBackgroundError& operator=(const CMBackgroundError&) = default;
  CMBackgroundError(CMBackgroundError&& other) noexcept;
  CMBackgroundError& operator=(CMBackgroundError&& other) noexcept;
  // Deletes the linked stored item, if any.
  ~CMBackgroundError() override;

  // A copy on the heap, owned by the caller (what the configuration queues).
  CMBackgroundError* copyError() const { return new CMBackgroundError(*this); }

  const CMReturnCode& getReturnCode() const { return code_; }
  const CMConfigHandle& getItemHandle() const { return itemHandle_; }
  const CMObjectType& getItemObjectType() const { return itemType_; }
  const CMConfigHandle& getSecondaryHandle() const { return secondaryHandle_; }
  const CMTime& getTime() const { return time_; }
  int getAgentReturnCode() const { return agentReturnCode_; }
  int getAgentReasonCode() const { return agentReasonCode_; }
  _BackgroundOperation getOperation() const { return operation_; }
  int getApplicationId() const { return applicationId_; }
  int getApplicationSpecificOperation() const { return applicationOperation_; }

  // Filled in by the configuration from the calling thread's record.
  void setOperation(_BackgroundOperation operation) { operation_ = operation; }
  void setSecondaryHandle(const CMConfigHandle& handle) { secondaryHandle_ = handle; }

  // The stored item of this error; null until the queue stored it. Not owned.
  CMSavedErrorItem* getSavedError() const { return savedError_; }
  void setSavedError(CMSavedErrorItem* item) { savedError_ = item; }

 private:
  CMReturnCode code_;
  CMConfigHandle itemHandle_;
  CMObjectType itemType_;
  CMConfigHandle secondaryHandle_;
  CMTime time_;
  int applicationId_;
  int applicationOperation_;
  int agentReturnCode_;
  int agentReasonCode_;
  _BackgroundOperation operation_;
  CMSavedErrorItem* savedError_ = nullptr;
};
