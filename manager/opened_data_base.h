#pragma once
// CMOpenedDataBase: the owner of the configuration's database (see CMOpened), which is
// also the database as the diagnostics and the shutdown's report of a database error
// see it: its dump, and its backup. The backup runs on the database thread; a failure
// that thread meets is a background error of its own, posted through the background
// port. While the database is closed the dump prints nothing and the backup answers 0.
// Safe from any thread, as CMOpened.

#include "manager/diagnostics.h"
#include "manager/opened_part.h"

class CMBackgroundPort;
class CMDataBase;

class CMOpenedDataBase : public CMOpened<CMDataBase>, public CMDataBaseDiagnostics {
 public:
  // The port outlives the owner; it is used only by a backup.
  // Both where the database is complete.
  explicit CMOpenedDataBase(CMBackgroundPort& background);
  ~CMOpenedDataBase() override;

  void diagDump() const override;
  CMReturnCode backup(const char* fileName, CMSubstitutionText* text) override;

 private:
  CMBackgroundPort& background_;
};
