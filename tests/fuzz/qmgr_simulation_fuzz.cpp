// Bytes as a simulation file with queue managers and as a command script for one: the
// file reader accepts them or names the line it refuses; the command processor answers
// every command with a reason, never crashes; whatever the script built, its export
// replayed into a fresh queue manager rebuilds every exported object alike. An accepted
// file's queue managers then take the bytes as a take-action command and a define.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "host/agentsim/agent_simulation.h"
#include "host/agentsim/command_processor.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

using zebhost::agentsim::SimulatedResource;
using zebhost::agentsim::SimulatedSystem;

SimulatedSystem freshQueueManager() {
  zebhost::agentsim::Simulation sim;
  std::string error;
  check(zebhost::agentsim::parseSimulation("node N::C\nqmgr QM node=N::C platform=3 level=0x20\n", &sim, &error));
  return sim.systems.at(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zebhost::agentsim;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  SimulatedSystem qm = freshQueueManager();
  for (const CommandOutcome& outcome : runScript(qm, bytes)) {
    check(outcome.reason == commandreason::kDone || !outcome.message.empty());
  }
  std::vector<std::string> skipped;
  const std::string exported = exportCommands(qm, &skipped);
  SimulatedSystem replayed = freshQueueManager();
  for (const CommandOutcome& outcome : runScript(replayed, exported)) check(outcome.reason == commandreason::kDone);
  for (const SimulatedResource& object : qm.resources) {
    std::string command;
    std::string why;
    if (!objectCommand(object, &command, &why)) continue;
    const auto same = std::find_if(replayed.resources.begin(), replayed.resources.end(), [&](const SimulatedResource& r) {
      return r.name == object.name && r.type == object.type && r.qsgDisposition == object.qsgDisposition;
    });
    check(same != replayed.resources.end());
    std::string again;
    check(objectCommand(*same, &again, &why) && again == command);
  }

  Simulation simulation;
  std::string error;
  if (!parseSimulation(bytes, &simulation, &error)) {
    check(error.rfind("line ", 0) == 0);
    return 0;
  }
  AgentSimulation agents(simulation, [](std::chrono::milliseconds) {});
  for (const SimulatedSystem& system : simulation.systems) {
    if (!system.qmgr) continue;
    agents.answerMarkers("D7ORI", "CLACTRMT", {{"ORIGINNODE", system.qmgr->monitor}, {"CLCMD", "VZ:" + bytes}});
    agents.answerMarkers("RLV", "QMQUEUES", {{"ORIGINNODE", system.qmgr->monitor}, {"QMNAME", system.name},
                                             {"QNAME", bytes}});
    for (const AgentTableNames& names : simulation.tables) {
      for (const char* command : {"1", "2", "3", "5", "7"}) {
        agents.answerMarkers(names.schema, names.tables[static_cast<int>(TableToken::kSysCommand)],
                             {{"ORIGINNODE", system.node}, {"MGSYS", system.name}, {"CMDTYPE", command},
                              {"ATTRBLOB", bytes}});
      }
    }
  }
  return 0;
}
