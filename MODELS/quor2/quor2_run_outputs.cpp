/*
 * Sets up and finishes the outputs a run writes besides its text report. The RunOutputs
 * constructor checks the waveform file first, then creates the warm-up marker, the epoch log and
 * the progress line, each only when configured, and adds each to the observer list the run loop is
 * given. WarmUpEnd takes one snapshot: the counters, each source's figures and the controller's
 * occupancy areas. It does so at the first slice end at or after WARMUP_NS, or at the run's end if
 * that comes first. Finish reports a failed epoch file, then writes the statistics file, using
 * that snapshot as the window start.
 */
#include "quor2_run_outputs.h"

#include "quor2_messages.h"
#include "quor2_quor_controller.h"

#include <fstream>
#include <iostream>

#include <unistd.h>

namespace Orvane::Internal::QUOR2 {

WarmUpEnd::WarmUpEnd(const StatsKeeper& stats, const quor2_quor_controller& controller,
                     const EpochLog::Sources& sources, const sc_core::sc_time& at)
    : stats(stats), controller(controller), sources(sources), at(at) {}

void WarmUpEnd::AfterSlice(const sc_core::sc_time& now) {
  // Slices can end past `at`, so the window starts at the first slice end that reaches it rather
  // than exactly at WARMUP_NS; once `start` is set, no second snapshot is taken.
  if (!start && now >= at) Take(now);
}

void WarmUpEnd::RunEnded(const sc_core::sc_time& now) {
  // The warm-up was already passed, so the window start stands as taken.
  if (start) return;
  std::cerr << "WARNING - the run ended at " << now << ", before the warm-up (WARMUP_NS = " << at
            << "): the statistics file and the time series cover no time" << std::endl;
  // The window then starts and ends at `now`, so its span is zero.
  Take(now);
}

void WarmUpEnd::Take(const sc_core::sc_time& now) {
  std::vector<SourceStats> seen;
  // Each source's figures are copied into the snapshot, in the order of `sources`; StatsJson later
  // pairs them with the run's sources by index.
  for (const auto& source : sources) seen.push_back(*source.second);
  // The occupancy areas at `now` let the mean levels later be taken over the window alone, by
  // difference with the areas at the end.
  start.reset(new WindowStart{now, stats, std::move(seen),
                              controller.outstandingRequests.AreaAt(now),
                              controller.bufferedRequestFlits.AreaAt(now)});
}

RunFacts RunFactsNow(const quor2_quor_controller& controller, const EpochLog::Sources& sources,
                     std::chrono::steady_clock::time_point wallStart, bool sourcesDone,
                     int interruptSignal, const WindowStart* windowStart) {
  RunFacts facts;
  facts.sources = sources;
  facts.outstandingRequests = &controller.outstandingRequests;
  facts.bufferedRequestFlits = &controller.bufferedRequestFlits;
  // The run's end is the kernel's current time when this is called.
  facts.endTime = sc_core::sc_time_stamp();
  facts.sourcesDone = sourcesDone;
  facts.interruptSignal = interruptSignal;
  facts.windowStart = windowStart;
  facts.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return facts;
}

RunOutputs::RunOutputs(const Config& cfg, const StatsKeeper& stats,
                       const quor2_quor_controller& controller, const EpochLog::Sources& sources,
                       const sc_core::sc_time& limit,
                       std::chrono::steady_clock::time_point wallStart)
    : cfg(cfg), stats(stats), controller(controller), sources(sources), wallStart(wallStart) {
  if (!cfg.VCD_FILE.empty()) {
    // The kernel opens the file only when the run starts, and a failure there
    // ends it with an exception: find out now.
    if (!std::ofstream(Waveforms::PathFor(cfg.VCD_FILE))) {
      std::cerr << "ERROR - cannot write the waveform file '" << Waveforms::PathFor(cfg.VCD_FILE)
                << "' (VCD_FILE)" << std::endl;
      ExitRun(1);
    }
    waveforms = std::make_unique<Waveforms>(cfg.VCD_FILE);
    std::cerr << "Tracing " << waveforms->Count() << " signals to " << waveforms->Path()
              << std::endl;
  }
  if (cfg.WARMUP_NS > sc_core::SC_ZERO_TIME) {
    // `this->sources` is RunOutputs' own copy, which lives as long as `warmUp`, since WarmUpEnd
    // keeps only a reference.
    warmUp = std::make_unique<WarmUpEnd>(stats, controller, this->sources, cfg.WARMUP_NS);
    observers.push_back(warmUp.get());
  }
  if (cfg.EPOCH_NS > 0) {
    // The JSON-lines series is asked for only when a statistics file is.
    epochs = std::make_unique<EpochLog>(
        cfg, stats, controller, sources, cfg.EPOCH_FILE,
        cfg.STATS_JSON.empty() ? std::string() : EpochLog::JsonLinesPathFor(cfg.EPOCH_FILE));
    if (!epochs->Open()) ExitRun(1);
    observers.push_back(epochs.get());
  }
  // The progress line is shown when PROGRESS asks for it, or else whenever standard error is a
  // terminal.
  if (cfg.PROGRESS || isatty(STDERR_FILENO)) {
    std::vector<const SourceStats*> sourceStats;
    for (const auto& source : sources) sourceStats.push_back(source.second);
    progress = std::make_unique<ProgressLine>(std::cerr, limit, sourceStats, !cfg.PROGRESS);
    observers.push_back(progress.get());
  }
}

bool RunOutputs::Finish(bool sourcesDone, int interruptSignal) {
  bool written = true;
  // A failed epoch file does not stop the statistics file from being written below; it only makes
  // the result false.
  if (epochs && !epochs->Good()) {
    std::cerr << "ERROR - writing the epoch file '" << cfg.EPOCH_FILE << "' failed" << std::endl;
    written = false;
  }
  if (!cfg.STATS_JSON.empty()) {
    const RunFacts facts = RunFactsNow(controller, sources, wallStart, sourcesDone,
                                       interruptSignal, warmUp ? warmUp->Start() : nullptr);
    // WriteStatsJson comes first in the `&&`, so it still runs when `written` is already false.
    written = WriteStatsJson(cfg.STATS_JSON, StatsJson(stats, facts)) && written;
  }
  return written;
}

} // namespace Orvane::Internal::QUOR2
