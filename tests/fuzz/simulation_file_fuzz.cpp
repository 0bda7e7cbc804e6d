// Bytes as a simulation file: the parser accepts them or says which line it refuses,
// never crashes or overruns. An accepted file's agents then take the same bytes as the
// attribute text of a get-resources post, an update and an action, and answer the polls.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/agentsim/agent_simulation.h"
#include "host/agentsim/attribute_text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zebhost::agentsim;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const auto attributes = readAttributes(bytes)) {
    const auto again = readAttributes(writeAttributes(*attributes));
    check(again && again->size() == attributes->size());
  }
  Simulation simulation;
  std::string error;
  if (!parseSimulation(bytes, &simulation, &error)) {
    check(error.rfind("line ", 0) == 0);
    return 0;
  }
  AgentSimulation agents(simulation, [](std::chrono::milliseconds) {});
  for (const SimulatedSystem& system : simulation.systems) {
    AgentMarkers markers{{"ORIGINNODE", system.node}, {"MGSYS", system.name}, {"REQTYPE", "1"},
                         {"LUWID", "1"},              {"CORRID", "1"},      {"LAST", "1"},
                         {"RESNAME", "R"},            {"RESTYPE", "1"},     {"UPDTYPE", "1"},
                         {"ACTTYPE", "1"},            {"ATTRBLOB", bytes},  {"INATTR", bytes}};
    for (const AgentTableNames& names : simulation.tables) {
      for (int i = 0; i < kTableTokenCount; ++i) {
        markers["REQTYPE"] = "1";
        agents.answerMarkers(names.schema, names.tables[i], markers);
        markers["REQTYPE"] = "3";
        agents.answerMarkers(names.schema, names.tables[i], markers);
      }
    }
  }
  return 0;
}
