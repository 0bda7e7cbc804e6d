#pragma once
// Prepared statements of the host SQL engine as the configuration uses them.
//
// CM_SQL_AccessPlan: one statement text compiled by the engine on the path; owned by
// the request made from it.
//
// CM_SQL_EngineRequest: the engine-backed CM_SQL_Request. Made by its request set from
// a statement text, lent to one borrower at a time (only that borrower touches it), it
// has its parameter markers set by position in the engine's input descriptor, runs,
// and hands reply rows whose columns are read by name from the output descriptor. The
// request classes below differ only in the names the traces show. Every engine failure
// is a status and message 4; nothing is thrown for one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agents/sql_statements.h"
#include "foundation/collectable.h"
#include "host/sqlfront/sql_engine.h"
#include "objectmodel/sql_path_port.h"

class CM_Log;
class CM_SQL_Request_Set;
class CM_SQL_ResourceManager;
class CM_SQL_ThruNodePool;

// The host's engine as this folder names it.
using CMSQLEngine = zebhost::SqlEngine;
using CMSQLEngineHandle = zebhost::SqlHandle;
using CMSQLDescriptor = zebhost::SqlDescriptor;
using CMSQLVariable = zebhost::SqlVariable;

class CM_SQL_AccessPlan : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32756;

  CM_SQL_AccessPlan(int type, const char* text, const CM_Log* log, CM_SQL_ResourceManager* manager);
  // Releases the plan in the engine while the manager's path is open.
  ~CM_SQL_AccessPlan() override;
  CM_SQL_AccessPlan(const CM_SQL_AccessPlan&) = delete;
  CM_SQL_AccessPlan& operator=(const CM_SQL_AccessPlan&) = delete;

  // Compiles the text on the path: the engine's status (message 4 when not 0); 1, and
  // nothing done, for a plan already open.
  int create(const CMSQLEngineHandle* pathHandle);

  const CMSQLEngineHandle& getHandle() const { return handle_; }
  int getStatus() const { return status_; }
  int isOpen() const { return open_; }
  const std::string& getText() const { return text_; }

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Plans are equal when their request types are.
  bool isEqual(const CMCollectable* other) const override;

 private:
  int type_;
  std::string text_;
  CMSQLEngineHandle handle_{};
  int status_ = 0;
  int open_ = 0;
  const CM_Log* log_;
  CM_SQL_ResourceManager* manager_;
};

class CM_SQL_EngineRequest : public CM_SQL_Request, public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32755;
  // Statuses of the system's own beside the engine's.
  static constexpr int kNotCreated = 1;
  static constexpr int kNoInput = 8;
  static constexpr int kNotReady = 302;
  // A fetch answered "not ready" is tried this many times in all, a second apart.
  static constexpr int kFetchTries = 5;

  // The object of the class for the type code, prepared from the text on the path.
  static CM_SQL_EngineRequest* createSQLRequest(int type, const char* text,
                                                const CMSQLEngineHandle* pathHandle,
                                                CM_SQL_ResourceManager* manager, const CM_Log* log,
                                                CM_SQL_Request_Set* set);

  // Compiles a plan from the text (none without a text); OK when the plan opened.
  CM_SQL_EngineRequest(int type, const char* text, const CMSQLEngineHandle* pathHandle,
                       CM_SQL_ResourceManager* manager, const CM_Log* log, CM_SQL_Request_Set* set);
  // Keeps the given plan (may be null); OK.
  CM_SQL_EngineRequest(int type, CM_SQL_AccessPlan* plan, CM_SQL_ResourceManager* manager,
                       const CM_Log* log, CM_SQL_Request_Set* set);
  // While the manager's path is open: closes an open statement and releases the request.
  ~CM_SQL_EngineRequest() override;
  CM_SQL_EngineRequest(const CM_SQL_EngineRequest&) = delete;
  CM_SQL_EngineRequest& operator=(const CM_SQL_EngineRequest&) = delete;

  void assignAccessPlan(CM_SQL_AccessPlan* plan);
  // Makes the request in the engine from its open plans; the current status once made.
  int create(const CMSQLEngineHandle* pathHandle);

  // CM_SQL_Request
  int setParmMarker(int index, long value) override;
  int setParmMarker(int index, const char* text) override;
  int setParmMarkerType(int index, short type) override;
  int getMaxParmMarkerSize(int index) override;
  void clearParmMarkerValues() override;
  int Open() override;
  int fetch(int planIndex = 0) override;
  int skipRows(int rows, int planIndex = 0) override;
  int Close() override;
  int getColumnValue(const char* column, int& isNull, long& value, int planIndex = 0) override;
  int getColumnValue(const char* column, int& isNull, char* buffer, int size, int planIndex = 0,
                     int trim = 0, int blankNul = 0) override;
  int getColumnValueLength(const char* column, int planIndex = 0) override;
  const char* getRequestName() const override { return "Unknown"; }
  const char* getParmMarkerName(int) const override { return ""; }
  int getStatusCode() const override { return status_; }
  int getRequestId() const override { return requestId_; }
  int inUse() const override { return inUse_; }
  int okToReuse() const override { return reuse_; }
  int isRequestOpen() const override { return statementOpen_; }
  const CMSQLThreadDumpPort* getPathDiagnostics() const override;

  void use(int inUse) { inUse_ = inUse; }
  int OK() const { return ok_; }
  int isOpen() const { return created_; }
  const char* getThruNodeName() const;
  CM_SQL_ThruNodePool* getThruNodePool() const;
  CM_SQL_Request_Set* getRequestSet() const { return set_; }

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  // The engine's descriptors of the markers and of a plan's reply columns, fetched on
  // first need and read and written in place; null (after message 4) when the engine
  // has none.
  CMSQLDescriptor* getInputSQLDA();
  CMSQLDescriptor* getOutputSQLDA(int planIndex);

 private:
  // The marker entry of that index, or null with message 4 naming `function`.
  CMSQLVariable* markerAt(int index, const char* function);
  CMSQLVariable* findSQLVar(const char* column, int planIndex);
  // The open's and the fetch's trace entries and host trace lines.
  void traceOpenStarted();
  void traceOpenCompleted();
  void traceFetched(int planIndex);
  // Dumps of the thread's SQL trace after a failure.
  void dumpThreadTrace() const;
  bool pathOpen() const;
  // The object's address as the host trace lines print it.
  unsigned long address() const;
  CMSQLEngine* engine() const;

  int requestId_;
  CMSQLEngineHandle handle_{};
  int status_ = 0;
  int created_ = 0;
  std::vector<std::unique_ptr<CM_SQL_AccessPlan>> plans_;
  int planCount_ = 0;
  CMSQLDescriptor* input_ = nullptr;
  std::vector<CMSQLDescriptor*> outputs_;
  std::vector<CMSQLEngineHandle> outputHandles_;
  int inUse_ = 0;
  int ok_ = 0;
  int statementOpen_ = 0;
  int reuse_ = 1;
  const CM_Log* log_;
  CM_SQL_ResourceManager* manager_;
  CM_SQL_Request_Set* set_;
};

// The request classes: one per statement kind, named as the traces know them.
template <int kTypeCode>
class CMNamedSQLRequest : public CM_SQL_EngineRequest {
 public:
  using CM_SQL_EngineRequest::CM_SQL_EngineRequest;
  const char* getRequestName() const override {
    return CMSQLStatements::requestClass(kTypeCode).requestName;
  }
  const char* getParmMarkerName(int index) const override {
    return CMSQLStatements::markerName(kTypeCode, index);
  }
};

// Types 18 and 19 share the classes of 13 and 15.
class CM_Select_Node_Status_Specific_Request final
    : public CMNamedSQLRequest<CMSQLStatements::kNodeStatusSpecific> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_System_Command_Request final
    : public CMNamedSQLRequest<CMSQLStatements::kSystemCommand> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_Node_Status_All_Request final
    : public CMNamedSQLRequest<CMSQLStatements::kConfigAgents> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Discovery_Request final : public CMNamedSQLRequest<CMSQLStatements::kDiscovery> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Agent_Properties_Request final : public CMNamedSQLRequest<CMSQLStatements::kAgentProperties> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_Is_MgSys_Online_Request final
    : public CMNamedSQLRequest<CMSQLStatements::kSystemOnline> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_Get_All_Resources_Request final
    : public CMNamedSQLRequest<CMSQLStatements::kGetResourcesPost> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_Get_All_Resources_Response_Request final
    : public CMNamedSQLRequest<CMSQLStatements::kGetResourcesReplies> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_Update_Resource_Text_Request final
    : public CMNamedSQLRequest<CMSQLStatements::kUpdatePost> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_Update_Resource_Response_Request final
    : public CMNamedSQLRequest<CMSQLStatements::kUpdateReplies> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_Test_Config_Mgr_Online_Request final
    : public CMNamedSQLRequest<CMSQLStatements::kNodeOnline> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_Action_Text_Request final : public CMNamedSQLRequest<CMSQLStatements::kActionPost> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_Action_Response final : public CMNamedSQLRequest<CMSQLStatements::kActionReplies> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
class Select_Node_Status_Every_Request final
    : public CMNamedSQLRequest<CMSQLStatements::kAllAgents> {
 public:
  using CMNamedSQLRequest::CMNamedSQLRequest;
};
