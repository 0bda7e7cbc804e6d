#pragma once
// The configuration's side of its shutdown and of its diagnostics: the steps the
// quiesce control carries out over the configuration's members, and what the
// diagnostics read from it. Private to the configuration's own files.

#include "database/data_base.h"
#include "database/data_base_backup.h"
#include "database/name_service.h"
#include "foundation/component_trace.h"
#include "foundation/substitution_text.h"
#include "manager/config_work_unit.h"
#include "manager/configuration.h"

// Each step once, in the order the quiesce control calls them.
class CMConfiguration::ShutdownSteps : public CMShutdownSteps {
 public:
  explicit ShutdownSteps(CMConfiguration& configuration) : c_(configuration) {}
  void wakeBackgroundLoop() override;
  void quiesceBackgroundErrors() override { c_.backgroundErrors_.quiesce(); }
  void quiesceDataBase() override;
  void stopNameService() override;
  void deleteDataBase() override;
  void deleteApplicationsAndItems() override;
  void closeSQLPath() override { c_.sqlPath_.reset(); }
  void dumpDataBase() override;

 private:
  CMConfiguration& c_;
};

// Asked anew on every report: the database, the SQL path and the probe trace go away
// at shutdown.
class CMConfiguration::DiagnosticSources : public CMDiagnosticSources {
 public:
  explicit DiagnosticSources(CMConfiguration& configuration)
      : c_(configuration), probeTrace_(configuration), dataBase_(configuration) {}
  const CMLock* configurationLock(int index) const override;
  const CMLock* crossGroupLock() const override { return &c_.crossGroupLock_; }
  int activeRequestCount() const override { return static_cast<int>(c_.tracker_.activeRequestCount()); }
  const CMTraceTableDump* probeLayerTrace() const override;
  const CMSQLPathPort* sqlPath() const override { return c_.sqlPath_.get(); }
  CMDataBaseDiagnostics* dataBase() const override;

 private:
  class ProbeTrace : public CMTraceTableDump {
   public:
    explicit ProbeTrace(CMConfiguration& configuration) : c_(configuration) {}
    void dump() const override;

   private:
    CMConfiguration& c_;
  };
  // The backup runs on the database thread (CMDataBase::backup).
  class DataBase : public CMDataBaseDiagnostics {
   public:
    explicit DataBase(CMConfiguration& configuration) : c_(configuration) {}
    void diagDump() const override;
    CMReturnCode backup(const char* fileName, CMSubstitutionText* text) override;

   private:
    CMConfiguration& c_;
  };

  CMConfiguration& c_;
  ProbeTrace probeTrace_;
  mutable DataBase dataBase_;
};
