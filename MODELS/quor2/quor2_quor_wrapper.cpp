/*
 * Builds the host-and-cube model. The wrapper constructor makes one statistics keeper, a host
 * controller and a cube that share it, then wires them with one request signal and one response
 * signal per link. Traffic sources bind to the controller's sockets by index. Statistics are
 * dumped at the current time or written as JSON together with per-socket host counters. Free
 * functions build generators, trace readers and stand-alone cubes from a Config.
 */
#include "quor2_quor_wrapper.h"

#include "quor2_cube.h"
#include "quor2_generator.h"
#include "quor2_quor_controller.h"
#include "quor2_run_outputs.h"
#include "quor2_trace_reader.h"

#include <cstdlib>
#include <iostream>

namespace Orvane::Internal::QUOR2 {

quor2_quor_wrapper::quor2_quor_wrapper(sc_core::sc_module_name name, const Config& cfg)
    : sc_core::sc_module(name), cfg(cfg), requestLinks("requestLinks"),
      responseLinks("responseLinks"), builtAt(std::chrono::steady_clock::now()) {
  // The keeper is made first because the controller and the cube both take a reference to this one
  // instance.
  stats = new StatsKeeper(cfg);
  controller = new quor2_quor_controller("hostController", cfg, *stats);
  cube = new quor2_cube("cube", cfg, *stats);
  ConnectHostToCube(*controller, *cube, requestLinks, responseLinks);
}

void ConnectHostToCube(quor2_quor_controller& controller, quor2_cube& cube,
                       sc_core::sc_vector<InnerSignal<Flit_P>>& requestLinks,
                       sc_core::sc_vector<InnerSignal<Flit_P>>& responseLinks) {
  // Both signal vectors are sized to NUM_LINKS here, and link l's ports on both sides bind to the
  // same signal l.
  const unsigned links = controller.cfg.NUM_LINKS;
  requestLinks.init(links);
  responseLinks.init(links);
  for (unsigned l = 0; l < links; ++l) {
    controller.requestLinks[l](requestLinks[l]);
    controller.responseLinks[l](responseLinks[l]);
    cube.requestLinks[l](requestLinks[l]);
    cube.responseLinks[l](responseLinks[l]);
  }
  // Gives the controller the cube's store for DebugTransport; per the controller's own comments it
  // is set only under STORE_DATA.
  controller.store = cube.Store();
}

std::vector<ControllerSocket*> quor2_quor_wrapper::GetControllerSockets() {
  // Returns the vector by value, so callers get a copy of the pointers, not the controller's
  // vector.
  return controller->requestSockets;
}

void quor2_quor_wrapper::RegisterSockets(std::vector<GeneratorSocket*>& requestSockets) {
  std::cout << "Binding (" << requestSockets.size() << ") TLM sockets - ";
  // Source i binds to controller socket i, so socket indexes match source indexes.
  for (size_t i = 0; i < requestSockets.size(); ++i)
    requestSockets[i]->bind(*controller->requestSockets[i]);
  std::cout << "OK!" << std::endl;
}

bool quor2_quor_wrapper::DumpStats() { return stats->DumpStats(sc_core::sc_time_stamp()); }

bool quor2_quor_wrapper::WriteStatsFile(const std::string& path, bool hostDone) {
  EpochLog::Sources sources;
  std::vector<SourceStats>& hostSources = controller->HostSources();
  // HostSources sizes itself to the socket count on first use, so every socket gets a named entry,
  // even one no host used.
  for (std::size_t i = 0; i < hostSources.size(); ++i)
    sources.emplace_back("socket" + std::to_string(i), &hostSources[i]);
  const RunFacts facts = RunFactsNow(*controller, sources, builtAt, hostDone, 0, nullptr);
  return WriteStatsJson(path, StatsJson(*stats, facts));
}

quor2_quor_wrapper* GetQUORWrapper(const Config& cfg) {
  return new quor2_quor_wrapper("QUORWrapper", cfg);
}

quor2_generator* GetGenerator(sc_core::sc_module_name name, unsigned index, const Config& cfg) {
  // Each call takes the next std::rand value as its seed, so the seeds depend on the order in
  // which generators are built.
  const unsigned seed = static_cast<unsigned>(std::rand());
  return new quor2_generator(name, index, cfg, seed);
}

quor2_trace_reader* GetTraceReader(sc_core::sc_module_name name, unsigned id, const Config& cfg) {
  return new quor2_trace_reader(name, id, cfg);
}

unsigned GetNumGenerators(const Config& cfg) { return cfg.NUM_GENERATORS; }

bool TraceEnabled(const Config& cfg) { return cfg.USE_TRACE; }

quor2_cube* GetCube(const Config& cfg) {
  // A stand-alone cube gets a StatsKeeper of its own, shared with no wrapper.
  auto* stats = new StatsKeeper(cfg);
  return new quor2_cube("quorsim_cube", cfg, *stats);
}

quor2_cube* GetCube(std::string* configFileName) { return GetCube(*GetConfig(configFileName)); }

} // namespace Orvane::Internal::QUOR2
