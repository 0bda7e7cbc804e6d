#pragma once
// CM_AuditLog: the base class of an application's own audit file, a plain text file of
// lines that each start with the local time ("03/14/05 09:05:07 "). The file is named by
// a host setting or the subclass's default name (a relative name lies in the data
// folder). All instances of the process share one stream: the first instance opens it,
// later ones use it whatever their own names, the last one destroyed closes it.
// The shared stream, its use count and the line buffers are guarded by one process-wide
// mutex, so lines written through any instance from any thread stay whole.

#include <cstdarg>

#include "objectmodel/attribute_set.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CM_AuditLog {
 public:
  // How an application reads an update passed to AuditLogUpdate.
  enum AuditUpdateType { kChange = 0, kDelete = 1, kCreate = 2 };

  // Opens the shared stream when none is open: the value of `settingName` (null: none),
  // else `defaultName`, appended to in text mode. A failed open leaves the instance
  // without a stream: its lines are dropped until another instance opens one.
  CM_AuditLog(const char* defaultName, const char* settingName);
  CM_AuditLog(const CM_AuditLog&) = delete;
  CM_AuditLog& operator=(const CM_AuditLog&) = delete;
  virtual ~CM_AuditLog();

  // Appends the time stamp, a blank, the formatted message with every run of blanks
  // written as one blank, and a new line; flushed at once. A message of any length is
  // written whole.
  void AuditLogMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The hook through which an application describes an update in its own words; the
  // base class writes nothing.
  virtual void AuditLogUpdate(AuditUpdateType type, const char* text1, const char* text2,
                              const CMObjectType& objectType, const CMResourceType& resourceType,
                              const CMAttributeSet& attributes);

 private:
  // Whether this instance counts as a user of the stream; one that found none and could
  // not open it must not close the stream another instance opened later.
  bool usesStream_ = false;
};
