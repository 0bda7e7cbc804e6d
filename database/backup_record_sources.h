#pragma once
// The stores of the configuration database as sources of a backup.
//
// CMKeyedBackupSource: the physical records of the keyed data file in key order, read
// through a browse of their own that sees the file as it was when the browse started
// (the root record's chunks first: their key is all zero). CMRelationalBackupSource:
// every stored record of the relational store, whole, in the order of parent and
// handle (the root row first), as logical record images. Each is used by the one
// thread that runs the backup, under the lock its store needs for other users (the
// database lock for the keyed file; the relational store takes its own).

#include <memory>

#include "database/data_base_backup.h"
#include "database/grv_database.h"
#include "database/keyed_file.h"

class CMKeyedBackupSource : public CMBackupRecordSource {
 public:
  explicit CMKeyedBackupSource(Trb9_Class& dataFile) : file_(dataFile) {}
  ~CMKeyedBackupSource() override;
  CMKeyedBackupSource(const CMKeyedBackupSource&) = delete;
  CMKeyedBackupSource& operator=(const CMKeyedBackupSource&) = delete;

  bool givesWholeRecords() const override { return false; }
  int startBackupRead() override;
  int nextBackupRecord(CMBackupSourceRecord& record) override;
  void endBackupRead() override;

 private:
  Trb9_Class& file_;
  zebhost::KeyedHandle cursor_{};
};

class CMRelationalBackupSource : public CMBackupRecordSource {
 public:
  // Status of a read the store could not serve (any status other than 0 and 5 is one).
  static constexpr int kReadFailed = 8;

  explicit CMRelationalBackupSource(CMGRVDatabase& store) : store_(store) {}
  ~CMRelationalBackupSource() override;
  CMRelationalBackupSource(const CMRelationalBackupSource&) = delete;
  CMRelationalBackupSource& operator=(const CMRelationalBackupSource&) = delete;

  bool givesWholeRecords() const override { return true; }
  int startBackupRead() override;
  int nextBackupRecord(CMBackupSourceRecord& record) override;
  void endBackupRead() override;

 private:
  CMGRVDatabase& store_;
  std::unique_ptr<CMGRVDatabase::Browse> browse_;
};
