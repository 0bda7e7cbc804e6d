#pragma once
// Discovery of managed systems through a configuration agent: the agent is asked which
// systems it serves (the discovery statement), every system the configuration does not
// know yet becomes a managed system below a system group, and each new system is then
// filled from its real system on a pooled worker thread. The operations themselves are
// the agent's (CMConfigAgent::discoverManagedSystems, getAutoDiscoverGroup, autoDiscover,
// in system_discovery.cpp); this header holds what they report.
//
// CMDiscoveredSystem: one result line (display name, agent name, the system's handle,
// result code, inserts of the result's message). A value.
//
// CMDiscoveredSystemTable: the lines of one discovery in the order they were made. Its
// creator owns it and the lines in it; several discovery threads insert at once, so
// insert takes the table's own mutex. Reading (entries, at) is for the owner once the
// discovery has returned.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/mutex.h"
#include "foundation/return_code.h"
#include "foundation/substitution_text.h"
#include "objectmodel/config_handle.h"

class CMDiscoveredSystem : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32727;

  // Result codes of the lines (package 66).
  static constexpr unsigned kNoAgentApplication = 6086;  // the agent's application is not registered
  static constexpr unsigned kAlreadyDefined = 6087;
  static constexpr unsigned kCreatedLight = 6088;     // created, resources not read
  static constexpr unsigned kCreated = 6092;          // created and filled without error

  CMDiscoveredSystem() = default;
  CMDiscoveredSystem(std::string name, std::string agentName, const CMConfigHandle& handle,
                     const CMReturnCode& result);
  CMDiscoveredSystem(std::string name, std::string agentName, const CMConfigHandle& handle,
                     const CMReturnCode& result, const CMSubstitutionText& text);
  // The inserts are not copied: a copy reports the result without its message's inserts.
  CMDiscoveredSystem(const CMDiscoveredSystem& other);
  CMDiscoveredSystem& operator=(const CMDiscoveredSystem& other);
  ~CMDiscoveredSystem() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Same class, name and agent name.
  bool isEqual(const CMCollectable* other) const override;
  bool operator==(const CMDiscoveredSystem& other) const;

  const std::string& getName() const { return name_; }
  const std::string& getAgentName() const { return agentName_; }
  const CMConfigHandle& getHandle() const { return handle_; }
  const CMReturnCode& getResult() const { return result_; }
  const CMSubstitutionText& getSubText() const { return text_; }

 private:
  std::string name_;
  std::string agentName_;
  CMConfigHandle handle_;
  CMReturnCode result_;
  CMSubstitutionText text_;
};

class CMDiscoveredSystemTable {
 public:
  CMDiscoveredSystemTable() = default;
  CMDiscoveredSystemTable(const CMDiscoveredSystemTable&) = delete;
  CMDiscoveredSystemTable& operator=(const CMDiscoveredSystemTable&) = delete;
  ~CMDiscoveredSystemTable() = default;

  // Appends the line under the table's mutex; the table owns it from then on. Running
  // out of storage throws CMException 6159 (the mutex released first).
  void insert(std::unique_ptr<CMDiscoveredSystem> line);

  std::size_t entries() const { return lines_.size(); }
  const CMDiscoveredSystem& at(std::size_t i) const { return *lines_.at(i); }

 private:
  CMMutex mutex_;
  std::vector<std::unique_ptr<CMDiscoveredSystem>> lines_;  // guarded by mutex_ while threads insert
};
