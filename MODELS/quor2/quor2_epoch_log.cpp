/*
 * Writes one CSV row, and optionally one JSON Lines record, per epoch of simulated time by taking
 * the difference of two snapshots. Take copies the counters that matter at a given time;
 * CloseEpoch subtracts the snapshot at the epoch's start from the one at its end, builds an
 * ordered JSON row, writes it to both files, and makes the end snapshot the next start.
 * AfterSlice, given the current time, starts the first epoch once warm-up is over and closes every
 * epoch whose end has passed, and RunEnded closes the last, partial one. Open writes the header
 * and may start the first epoch, so it comes before any slice.
 */
#include "quor2_epoch_log.h"

#include "quor2_quor_controller.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace Orvane::Internal::QUOR2 {

namespace {
double Ns(const sc_core::sc_time& t) {
  return static_cast<double>(t.value()) /
         static_cast<double>(sc_core::sc_time(1, sc_core::SC_NS).value());
}

// Bytes over a span of simulated time, in GB/s (10^9 bytes per second).
double Gbps(uint64_t bytes, const sc_core::sc_time& span) {
  // Bytes per ns equals 10^9 bytes per second: e.g. 6400 bytes over 100 ns is 64 GB/s. An empty
  // span gives 0.
  return span.value() == 0 ? 0.0 : static_cast<double>(bytes) / Ns(span);
}

// Mean or p99 of a latency distribution in ps, as ns; empty: null.
nlohmann::ordered_json LatencyNs(const LatencyHistogram& h, bool mean) {
  if (h.Count() == 0) return nullptr;
  // The histograms hold ps, so dividing by 1000 gives ns; the p99 is integral and is turned into a
  // double before the division.
  return (mean ? h.Mean() : static_cast<double>(h.Percentile(99))) / 1000.0;
}
} // namespace

EpochLog::EpochLog(const Config& cfg, const StatsKeeper& stats,
                   const quor2_quor_controller& controller, Sources sources,
                   const std::string& csvPath, const std::string& jsonLinesPath)
    : cfg(cfg), stats(stats), controller(controller), sources(std::move(sources)),
      csvPath(csvPath), jsonLinesPath(jsonLinesPath),
      epochLength(static_cast<double>(cfg.EPOCH_NS), sc_core::SC_NS),
      epochStart(std::max(sc_core::sc_time_stamp(), cfg.WARMUP_NS)) {}

std::string EpochLog::JsonLinesPathFor(const std::string& csvPath) {
  const std::string suffix = ".csv";
  std::string base = csvPath;
  // Only a name longer than .csv that ends in it loses the suffix: run.csv gives run.jsonl,
  // run.txt gives run.txt.jsonl, and .csv alone gives .csv.jsonl.
  if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(),
                                                  suffix) == 0)
    base.resize(base.size() - suffix.size());
  return base + ".jsonl";
}

bool EpochLog::Open() {
  csv.open(csvPath, std::ios::trunc);
  if (!csv) {
    std::cerr << "ERROR - cannot write the epoch file '" << csvPath << "' (EPOCH_FILE)"
              << std::endl;
    return false;
  }
  if (!jsonLinesPath.empty()) {
    jsonLines.open(jsonLinesPath, std::ios::trunc);
    if (!jsonLines) {
      std::cerr << "ERROR - cannot write the epoch records '" << jsonLinesPath << "'"
                << std::endl;
      return false;
    }
  }
  // Lets a log opened after warm-up start its first epoch right away; none is closed yet, since
  // the epoch starts at this very time.
  AfterSlice(sc_core::sc_time_stamp());
  WriteHeader();
  return true;
}

bool EpochLog::Good() const {
  return csv.good() && (jsonLinesPath.empty() || jsonLines.good());
}

EpochLog::Snapshot EpochLog::Take(const sc_core::sc_time& now) const {
  Snapshot snap;
  // Each source's statistics are copied by value, so later counting leaves the snapshot unchanged.
  for (const auto& source : sources) snap.sources.push_back(*source.second);
  for (uint64_t bytes : stats.perVaultPostedWriteBytes) snap.postedWriteBytes += bytes;
  for (size_t l = 0; l < stats.perLinkDeliveredBytes.size(); ++l)
    snap.linkBytes.push_back(stats.perLinkDeliveredBytes[l] + stats.perLinkPostedWriteBytes[l]);
  // Queue levels integrated over time up to now; CloseEpoch hands the areas at both ends and the
  // span to MeanLevel for the epoch's mean.
  snap.outstandingArea = controller.outstandingRequests.AreaAt(now);
  snap.bufferArea = controller.bufferedRequestFlits.AreaAt(now);
  // Under the energy model the whole StatsKeeper is copied, held by a shared pointer so that
  // atStart = atEnd shares it instead of copying it again.
  if (cfg.ENERGY_MODEL) snap.counters = std::make_shared<const StatsKeeper>(stats);
  return snap;
}

void EpochLog::WriteHeader() {
  csv << "epoch,start_ns,end_ns";
  // The header's column order must match the order in which CloseEpoch inserts the row's keys.
  for (const auto& source : sources) csv << ',' << source.first << "_bandwidth_gbps";
  for (size_t l = 0; l < stats.perLinkDeliveredBytes.size(); ++l)
    csv << ",link" << l << "_bandwidth_gbps";
  csv << ",reads_answered,writes_answered,read_share,read_bytes,write_bytes,"
         "posted_write_bytes,total_bandwidth_gbps,read_latency_mean_ns,read_latency_p99_ns,"
         "write_latency_mean_ns,write_latency_p99_ns,outstanding_requests_mean,"
         "outstanding_requests_at_end,host_buffer_flits_mean,host_buffer_flits_at_end";
  if (cfg.ENERGY_MODEL) {
    for (size_t i = 0; i < kEnergyParts; ++i)
      csv << ',' << EnergyPartName(static_cast<EnergyPart>(i)) << "_power_mw";
    csv << ",total_power_mw";
  }
  csv << '\n';
}

void EpochLog::AfterSlice(const sc_core::sc_time& now) {
  if (!started) {
    // Before warm-up ends nothing is recorded; the first call at or after epochStart starts epoch
    // 0 at that call's time.
    if (now < epochStart) return;
    epochStart = now;
    atStart = Take(now);
    started = true;
  }
  while (now >= epochStart + epochLength) CloseEpoch(epochStart + epochLength);
}

void EpochLog::RunEnded(const sc_core::sc_time& now) {
  AfterSlice(now);
  // The partial last epoch is closed only if it has a length; on an exact boundary AfterSlice has
  // already closed it.
  if (started && now > epochStart) CloseEpoch(now);
  csv.flush();
  if (jsonLines.is_open()) jsonLines.flush();
}

nlohmann::ordered_json EpochLog::PowerByPart(const StatsKeeper& counted,
                                             const sc_core::sc_time& span) const {
  // Energy over this epoch's counts only; span.value() is in kernel ticks, as ComputeEnergy
  // expects.
  const Energy e = ComputeEnergy(EnergyParameters::Of(cfg), EnergyCounts::Of(counted), span.value());
  nlohmann::ordered_json power;
  for (size_t i = 0; i < kEnergyParts; ++i)
    power[EnergyPartName(static_cast<EnergyPart>(i))] = e.PowerMw(e.total[i]);
  power["total"] = e.PowerMw(e.TotalPj());
  return power;
}

void EpochLog::CloseEpoch(const sc_core::sc_time& end) {
  const Snapshot atEnd = Take(end);
  const sc_core::sc_time span = end - epochStart;
  LatencyHistogram reads, writes;
  uint64_t readBytes = 0, writeBytes = 0;
  nlohmann::ordered_json perSource = nlohmann::ordered_json::object();
  std::vector<double> sourceGbps;
  for (size_t i = 0; i < sources.size(); ++i) {
    const SourceStats& now = atEnd.sources[i];
    const SourceStats& before = atStart.sources[i];
    // Each source's latency histogram is differenced and merged, so the mean and p99 cover only
    // responses of this epoch, across all sources.
    reads.Merge(now.readLatencyPs.Since(before.readLatencyPs));
    writes.Merge(now.writeLatencyPs.Since(before.writeLatencyPs));
    const uint64_t r = now.readBytes - before.readBytes;
    const uint64_t w = now.writeBytes - before.writeBytes;
    readBytes += r;
    writeBytes += w;
    // Source bandwidth counts the read and write bytes answered, not posted writes.
    sourceGbps.push_back(Gbps(r + w, span));
    perSource[sources[i].first] = sourceGbps.back();
  }
  nlohmann::ordered_json perLink = nlohmann::ordered_json::array();
  for (size_t l = 0; l < atEnd.linkBytes.size(); ++l)
    perLink.push_back(Gbps(atEnd.linkBytes[l] - atStart.linkBytes[l], span));
  const uint64_t posted = atEnd.postedWriteBytes - atStart.postedWriteBytes;
  const uint64_t answered = reads.Count() + writes.Count();
  uint64_t outstanding = 0;
  // Requests outstanding at the end are tags in use: TAGS_PER_LINK minus each link's free tags,
  // e.g. 64 tags with 60 free gives 4.
  for (const auto& freeTags : controller.perLinkFreeTags)
    outstanding += cfg.TAGS_PER_LINK - freeTags.size();
  uint64_t bufferFlits = 0;
  for (const auto& buffer : controller.requestBuffers) bufferFlits += buffer.size();

  nlohmann::ordered_json row;
  row["epoch"] = epochIndex;
  row["start_ns"] = Ns(epochStart);
  row["end_ns"] = Ns(end);
  row["source_bandwidth_gbps"] = perSource;
  row["link_bandwidth_gbps"] = perLink;
  row["reads_answered"] = reads.Count();
  row["writes_answered"] = writes.Count();
  // With no responses in the epoch the read share is null, which becomes an empty CSV cell.
  row["read_share"] = answered ? nlohmann::ordered_json(static_cast<double>(reads.Count()) /
                                                        static_cast<double>(answered))
                               : nlohmann::ordered_json(nullptr);
  row["read_bytes"] = readBytes;
  row["write_bytes"] = writeBytes;
  row["posted_write_bytes"] = posted;
  // Total bandwidth adds posted write bytes, which get no response and so are not in the sources'
  // bytes.
  row["total_bandwidth_gbps"] = Gbps(readBytes + writeBytes + posted, span);
  row["read_latency_mean_ns"] = LatencyNs(reads, true);
  row["read_latency_p99_ns"] = LatencyNs(reads, false);
  row["write_latency_mean_ns"] = LatencyNs(writes, true);
  row["write_latency_p99_ns"] = LatencyNs(writes, false);
  row["outstanding_requests_mean"] =
      MeanLevel(atStart.outstandingArea, atEnd.outstandingArea, span);
  row["outstanding_requests_at_end"] = outstanding;
  row["host_buffer_flits_mean"] = MeanLevel(atStart.bufferArea, atEnd.bufferArea, span);
  row["host_buffer_flits_at_end"] = bufferFlits;
  if (cfg.ENERGY_MODEL)
    row["power_mw"] = PowerByPart(CountedSince(*atEnd.counters, *atStart.counters), span);

  // The CSV row holds the same values in the same order; null is an empty cell.
  bool first = true;
  // ordered_json keeps insertion order, so cells follow the header; the three nested values are
  // flattened into one cell per entry, each with a leading comma, which is correct because epoch,
  // written first, has already cleared first.
  for (const auto& [key, value] : row.items()) {
    if (key == "source_bandwidth_gbps" || key == "link_bandwidth_gbps" || key == "power_mw") {
      for (const auto& [name, gbps] : value.items()) csv << ',' << gbps.dump();
      continue;
    }
    if (!first) csv << ',';
    first = false;
    if (!value.is_null()) csv << value.dump();
  }
  csv << '\n';
  if (jsonLines.is_open()) jsonLines << row.dump() << '\n';

  // The end snapshot becomes the next start, so consecutive rows cover adjacent spans and add up
  // to the run's totals.
  atStart = atEnd;
  epochStart = end;
  ++epochIndex;
}

} // namespace Orvane::Internal::QUOR2
