#pragma once
// Definition errors and attribute differences, as item operations report them.
//
// CMAttributeError: the defined and the actual value of one attribute. Text form
// "3@key@defined@actual@" (a packed list, '@' doubled inside values). A value; one
// thread at a time.
//
// CMAttributeErrorSet: an ordered list that owns its CMAttributeError elements.
// Assignment appends copies (the old elements stay in front); assigning a set to itself
// changes nothing. One thread at a time.
//
// CMDefError: a definition or validation error about one item, or about an actual
// resource known only by name, with the attribute differences behind it. Text form:
// "severity+itemSignature+mgSysSignature+errorType+reason+resourceName+mgSysName+
// resourceType+" then the attribute errors as a '+' packed list, then the inserts.
// A value; one thread at a time.
//
// CMDefErrorSet: an ordered list that owns its records (CMDefError or any
// CMResultObject). insert and operator= hold its recursive mutex, so several threads
// of one request may report into one set; readers take no lock and must not run while
// another thread still inserts.

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/mutex.h"
#include "objectmodel/attribute.h"
#include "objectmodel/result_object.h"

class CMAttributeError : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32754;

  CMAttributeError() = default;
  // Each given side is copied; a missing side gets the other side's key and no values.
  CMAttributeError(const CMAttribute* defined, const CMAttribute* actual);
  // Parses the text form; elements past the third are ignored.
  explicit CMAttributeError(const char* text);
  CMAttributeError(const CMAttributeError& other) = default;
  CMAttributeError& operator=(const CMAttributeError& other) = default;
  ~CMAttributeError() override = default;

  using CMMemoryManager::operator new;
  using CMMemoryManager::operator delete;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  const CMAttribute* getDefinedAttribute() const { return &definedAttribute_; }
  const CMAttribute* getActualAttribute() const { return &actualAttribute_; }
  // The text form; only the first value of each side is carried.
  void getCharValue(std::string& text) const;

 private:
  CMAttribute definedAttribute_;
  CMAttribute actualAttribute_;
};

class CMAttributeErrorSet : public CMMemoryManager {
 public:
  CMAttributeErrorSet() = default;
  CMAttributeErrorSet(const CMAttributeErrorSet& other) : CMMemoryManager() { *this = other; }
  CMAttributeErrorSet& operator=(const CMAttributeErrorSet& other);
  ~CMAttributeErrorSet() override { clear(); }

  // Takes ownership.
  void insert(CMAttributeError* error) { errors_.push_back(error); }
  void clear();
  std::size_t entries() const { return errors_.size(); }
  CMAttributeError* at(std::size_t i) const { return errors_.at(i); }
  std::vector<CMAttributeError*>::const_iterator begin() const { return errors_.begin(); }
  std::vector<CMAttributeError*>::const_iterator end() const { return errors_.end(); }

 private:
  std::vector<CMAttributeError*> errors_;
};

class CMDefError : public CMResultObject {
 public:
  static constexpr ClassID kClassId = 32763;

  enum _Severity : int { kSeverityDefault = 1 };

  CMDefError() = default;
  // About the item with the handle: its signatures, managed system and missing types
  // come from the configuration when it can find the item; otherwise the handle is
  // kept and the signatures stay empty. `count` text inserts follow.
  CMDefError(CMConfigHandle itemHandle, int errorType, int reasonCode,
             const CMAttributeErrorSet* errors, _Severity severity,
             CMResourceType resourceType, CMObjectType objectType, int count, ...);
  // As above with one attribute error: `defined` against no actual side.
  CMDefError(CMConfigHandle itemHandle, int errorType, int reasonCode, const CMAttribute& defined,
             _Severity severity, CMResourceType resourceType, CMObjectType objectType, int count,
             ...);
  // About a resource known only by name (either name may be null).
  CMDefError(const char* resourceName, const char* mgSysName, const CMConfigHandle& mgSysHandle,
             int errorType, int reasonCode, _Severity severity, CMResourceType resourceType,
             CMObjectType objectType, int count, ...);
  // Parses the text form; a text cut short keeps defaults for the fields it lacks.
  explicit CMDefError(const char* text);
  CMDefError(const CMDefError& other) = default;
  // Copies every field; the attribute errors are replaced, not added to.
  CMDefError& operator=(const CMDefError& other);
  ~CMDefError() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  CMCollectable* newSpecies() const override { return new CMDefError; }
  bool isEqual(const CMCollectable* other) const override;
  CMResultObject* clone() const override { return new CMDefError(*this); }

  // The item's handle; when it is null it is looked for by the item's signature, then
  // within the managed system, and a handle found is kept.
  CMConfigHandle getHandle() const override;
  // The managed system's handle, looked for by its signature while it is null.
  const CMConfigHandle* getMgSysHandle() const;

  // Equal item signature, error type, reason, severity and resource type.
  int operator==(const CMDefError& other) const;

  _Severity getSeverity() const { return severity_; }
  unsigned getErrorType() const { return errorType_; }
  int getReasonCode() const { return reasonCode_; }
  CMResourceType getResourceType() const { return resourceType_; }
  CMObjectType getObjectType() const { return objectType_; }
  const char* getResourceName() const { return resourceName_.empty() ? nullptr : resourceName_.c_str(); }
  const char* getMgSysName() const { return mgSysName_.empty() ? nullptr : mgSysName_.c_str(); }
  const CMAttributeErrorSet* getAttributeErrorSet() const { return &attributeErrors_; }
  const std::string& getItemSignature() const { return itemSignature_; }
  const std::string& getMgSysSignature() const { return mgSysSignature_; }

  void defineNewAttribute(const CMAttributeError& error) { attributeErrors_.insert(new CMAttributeError(error)); }
  // Replaces `text` with the text form. A name holding '+' is written empty (with an
  // error trace line): an empty name field is written as nothing, so no escape of '+'
  // could be told apart from the field boundary. A '+' in the inserts is doubled.
  void getCharValue(std::string& text) const;

 private:
  // The fields both item constructors set; they add the attribute errors and the inserts.
  CMDefError(CMConfigHandle itemHandle, int errorType, int reasonCode, _Severity severity,
             CMResourceType resourceType, CMObjectType objectType);

  void lookUpItem();
  void lookUpSystem();

  _Severity severity_ = kSeverityDefault;
  std::string itemSignature_;
  std::string mgSysSignature_;
  mutable CMConfigHandle itemHandle_;
  mutable CMConfigHandle mgSysHandle_;
  unsigned errorType_ = 0;
  int reasonCode_ = 0;
  CMAttributeErrorSet attributeErrors_;
  std::string resourceName_;
  std::string mgSysName_;
  CMResourceType resourceType_;
  CMObjectType objectType_;
};

class CMDefErrorSet : public CMMemoryManager {
 public:
  CMDefErrorSet() = default;
  CMDefErrorSet(const CMDefErrorSet&) = delete;
  // Replaces the records by clones of the other's.
  CMDefErrorSet& operator=(const CMDefErrorSet& other);
  ~CMDefErrorSet() override;

  // Appends under the mutex and takes ownership; answers the record. Running out of
  // storage throws CMException 6159 after the mutex is released (the record is then
  // deleted).
  virtual CMResultObject* insert(CMResultObject* record);
  // Inserts a clone of each of the other's records, taking the mutex for each.
  void insertErrorSet(const CMDefErrorSet& other);

  std::size_t entries() const { return records_.size(); }
  bool isEmpty() const { return records_.empty(); }
  CMResultObject* at(std::size_t i) const { return records_.at(i); }
  std::vector<CMResultObject*>::const_iterator begin() const { return records_.begin(); }
  std::vector<CMResultObject*>::const_iterator end() const { return records_.end(); }

 private:
  CMMutex mutex_;
  std::vector<CMResultObject*> records_;
};
