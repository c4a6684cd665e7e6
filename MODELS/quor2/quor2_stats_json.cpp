/*
 * Builds the statistics document from a StatsKeeper and the run's facts, then writes it as
 * indented JSON. When a warm-up snapshot exists, CountedSince subtracts its counters from the
 * current ones, and each source's histograms and bytes are differenced in the same way. This makes
 * every figure outside the `run` section cover only the window from the snapshot to the end.
 * Figures that the text report also prints use its single-precision arithmetic and are then turned
 * into the decimals they stand for. Sections go in a fixed order: run, configuration, requests,
 * host controller, links, vaults, delivered, latency, sources and, with ENERGY_MODEL, energy.
 */
#include "quor2_stats_json.h"

#include "quor2_energy.h"
#include "quor2_run_end.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <utility>

namespace Orvane::Internal::QUOR2 {

using nlohmann::ordered_json;

namespace {
// Ticks are divided by the ticks in one ns: with a 1 ps resolution that is 1000, so 2500 ticks
// give 2.5.
double NsOfTicks(uint64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(sc_time(1, sc_core::SC_NS).value());
}
double Ns(const sc_time& t) { return NsOfTicks(t.value()); }

// A figure the report computes in single precision, as the decimal number it
// stands for (630.236, not 630.2360229492188).
double Single(float f) { return DecimalOf(f); }

// A key counts as set only when optionMap holds it with a positive value; a key present with 0
// reads as unset.
bool IsSet(const Config& cfg, const char* key) {
  const auto it = cfg.optionMap.find(key);
  return it != cfg.optionMap.end() && it->second > 0;
}

void AddKey(ordered_json& out, const Config& cfg, const char* key, const sc_time& value) {
  out[key] = {{"value_ns", Ns(value)}, {"set", IsSet(cfg, key)}};
}
// A float key as the decimal number it was given as (1.4, not 1.399999976158142).
void AddKey(ordered_json& out, const Config& cfg, const char* key, const float& value) {
  out[key] = {{"value", Single(value)}, {"set", IsSet(cfg, key)}};
}
// The sc_time and float overloads are plain functions, so they win over this template for those
// exact types; every other key type lands here.
template <typename T>
void AddKey(ordered_json& out, const Config& cfg, const char* key, const T& value) {
  out[key] = {{"value", value}, {"set", IsSet(cfg, key)}};
}

// The energy keys only with the model on: without it the file is as it was.
ordered_json Configuration(const Config& cfg) {
  ordered_json out = ordered_json::object();
// config.h expands every key through these macros, so the object lists keys in config.h's order,
// which ordered_json keeps.
#define QUOR_KEY(type, name, def) AddKey(out, cfg, #name, cfg.name);
#define QUOR_ENERGY_KEY(type, name, def) \
  if (cfg.ENERGY_MODEL) AddKey(out, cfg, #name, cfg.name);
#include "config.h"
#undef QUOR_ENERGY_KEY
#undef QUOR_KEY
  return out;
}

// The counters only grow, so later minus earlier gives the count within the window.
void Subtract(uint64_t& a, uint64_t b) { a -= b; }
void Subtract(uint32_t& a, uint32_t b) { a -= b; }
void Subtract(StatsKeeper::BankCommands& a, const StatsKeeper::BankCommands& b) {
  a.activates -= b.activates;
  a.reads -= b.reads;
  a.writes -= b.writes;
  a.precharges -= b.precharges;
  a.refreshes -= b.refreshes;
  a.busyTicks -= b.busyTicks;
}
// `b` must be at least as long as `a`; nested vectors recurse, first per vault and then per bank.
template <class T>
void Subtract(std::vector<T>& a, const std::vector<T>& b) {
  for (size_t i = 0; i < a.size(); ++i) Subtract(a[i], b[i]);
}
} // namespace

// Starts from a copy of `now`, so fields not listed here keep their current values. The braced
// list takes its pair type from the first entry, so every counter listed shares that one vector
// type; the counters of other types follow after the loop.
StatsKeeper CountedSince(const StatsKeeper& now, const StatsKeeper& before) {
  StatsKeeper w = now;
  for (auto [counter, earlier] : {
           std::pair{&w.readRequestSizeCounter, &before.readRequestSizeCounter},
           {&w.writeRequestSizeCounter, &before.writeRequestSizeCounter},
           {&w.QUORContPerLinkReadRespLocal, &before.QUORContPerLinkReadRespLocal},
           {&w.QUORContPerLinkReadRespRemote, &before.QUORContPerLinkReadRespRemote},
           {&w.QUORContPerLinkWriteResponses, &before.QUORContPerLinkWriteResponses},
           {&w.perLinkReads, &before.perLinkReads},
           {&w.perLinkReadResponses, &before.perLinkReadResponses},
           {&w.perLinkWrites, &before.perLinkWrites},
           {&w.perLinkWriteResponses, &before.perLinkWriteResponses},
           {&w.perLinkAcceptedFlits, &before.perLinkAcceptedFlits},
           {&w.perLinkSentFlits, &before.perLinkSentFlits},
           {&w.perLinkDataMovement, &before.perLinkDataMovement},
           {&w.perLinkDataMovementRead, &before.perLinkDataMovementRead},
           {&w.perLinkDataMovementWrite, &before.perLinkDataMovementWrite},
           {&w.perLinkDeliveredBytes, &before.perLinkDeliveredBytes},
           {&w.perLinkPostedWriteBytes, &before.perLinkPostedWriteBytes},
           {&w.perLinkAvgLatency, &before.perLinkAvgLatency},
           {&w.perVaultReads, &before.perVaultReads},
           {&w.perVaultWrites, &before.perVaultWrites},
           {&w.perVaultCASs, &before.perVaultCASs},
           {&w.perVaultDataCount, &before.perVaultDataCount},
           {&w.perVaultPostedWriteBytes, &before.perVaultPostedWriteBytes},
           {&w.perVaultRefreshTicks, &before.perVaultRefreshTicks},
           {&w.perLSWFlitBandwidth, &before.perLSWFlitBandwidth},
           {&w.perVaultRequestFlits, &before.perVaultRequestFlits},
           {&w.perVaultResponseFlits, &before.perVaultResponseFlits},
           {&w.perVSWInterQuadFlits, &before.perVSWInterQuadFlits},
           {&w.perLinkTokenFlitsIn, &before.perLinkTokenFlitsIn},
           {&w.perLinkTokenFlitsOut, &before.perLinkTokenFlitsOut}})
    Subtract(*counter, *earlier);
  Subtract(w.perVaultPerBankCounters, before.perVaultPerBankCounters);
  Subtract(w.perVaultBankCommands, before.perVaultBankCommands);
  // The host controller's scalar totals are differenced in the same way.
  w.QUORControllerIssuedReads -= before.QUORControllerIssuedReads;
  w.QUORControllerIssuedWrites -= before.QUORControllerIssuedWrites;
  w.QUORControllerIssuedAtomics -= before.QUORControllerIssuedAtomics;
  w.QUORControllerMovedData -= before.QUORControllerMovedData;
  return w;
}

namespace {

// Compares ticks with ticks: 250 busy ticks in a 1000-tick span give 25; an empty span gives 0
// instead of a division by zero.
double Percent(uint64_t part, const sc_time& span) {
  return span.value() == 0 ? 0.0
                           : 100.0 * static_cast<double>(part) / static_cast<double>(span.value());
}

// A latency distribution in ns; null figures when nothing was recorded. The
// histogram lists the buckets holding values, each with its bounds (both
// included, whole ps given in ns).
ordered_json Latency(const LatencyHistogram& h) {
  // Values are held in ps and given in ns (divided by 1000); with no values the figures are null
  // rather than 0.
  ordered_json out;
  out["count"] = h.Count();
  auto ns = [&](uint64_t ps) -> ordered_json {
    return h.Count() ? ordered_json(static_cast<double>(ps) / 1000.0) : ordered_json(nullptr);
  };
  out["mean_ns"] = h.Count() ? ordered_json(h.Mean() / 1000.0) : ordered_json(nullptr);
  out["min_ns"] = ns(h.Min());
  out["max_ns"] = ns(h.Max());
  out["p50_ns"] = ns(h.Percentile(50));
  out["p90_ns"] = ns(h.Percentile(90));
  out["p99_ns"] = ns(h.Percentile(99));
  out["p99_9_ns"] = ns(h.Percentile(99.9));
  ordered_json& buckets = out["histogram"] = ordered_json::array();
  for (unsigned b = 0; b < LatencyHistogram::kBuckets; ++b) {
    // Only buckets that hold values are listed.
    if (h.BucketCount(b) == 0) continue;
    buckets.push_back(
        {{"low_ns", static_cast<double>(LatencyHistogram::BucketLowest(b)) / 1000.0},
         {"high_ns", static_cast<double>(LatencyHistogram::BucketHighest(b)) / 1000.0},
         {"count", h.BucketCount(b)}});
  }
  return out;
}
// Energy, average power and energy per delivered bit (null: nothing delivered).
ordered_json EnergyFigures(const Energy& e, double pj, uint64_t deliveredBytes) {
  // pJ per bit divides by 8 × delivered bytes: 1000 pJ over 125 bytes gives 1.
  return {{"energy_pj", pj},
          {"power_mw", e.PowerMw(pj)},
          {"pj_per_bit", deliveredBytes ? ordered_json(pj / (8.0 * static_cast<double>(deliveredBytes)))
                                        : ordered_json(nullptr)}};
}

ordered_json FlitKinds(uint64_t packet, uint64_t tokens, uint64_t null) {
  return {{"packet", packet}, {"token_return", tokens}, {"null", null}};
}

// The energy model's figures over the window (ENERGY_MODEL).
ordered_json EnergySection(const StatsKeeper& s, uint64_t spanTicks, uint64_t deliveredBytes) {
  // The counts come from the keeper passed in, which is the windowed one when a warm-up was set,
  // and power is taken over `spanTicks`.
  const EnergyCounts counts = EnergyCounts::Of(s);
  const Energy e = ComputeEnergy(EnergyParameters::Of(s.cfg), counts, spanTicks);
  ordered_json out;
  out["delivered_bits"] = 8 * deliveredBytes;
  out["total"] = EnergyFigures(e, e.TotalPj(), deliveredBytes);
  out["dram"] = EnergyFigures(e, e.DramPj(), deliveredBytes);
  // Logic and links are the total less the DRAM share.
  out["logic_and_links"] = EnergyFigures(e, e.TotalPj() - e.DramPj(), deliveredBytes);
  ordered_json& parts = out["components"];
  for (size_t i = 0; i < kEnergyParts; ++i)
    parts[EnergyPartName(static_cast<EnergyPart>(i))] = EnergyFigures(e, e.total[i], deliveredBytes);
  out["vaults"] = ordered_json::array();
  for (size_t v = 0; v < e.perVault.size(); ++v) {
    ordered_json vault = {{"vault", v}};
    double sum = 0;
    for (size_t i = 0; i < kEnergyParts; ++i) {
      const auto part = static_cast<EnergyPart>(i);
      // A vault's total sums only its DRAM parts and its vault controller.
      if (!IsDramPart(part) && part != EnergyPart::VaultController) continue;
      vault[std::string(EnergyPartName(part)) + "_pj"] = e.perVault[v][i];
      sum += e.perVault[v][i];
    }
    vault["total_pj"] = sum;
    vault["power_mw"] = e.PowerMw(sum);
    out["vaults"].push_back(std::move(vault));
  }
  out["links"] = ordered_json::array();
  for (size_t l = 0; l < e.perLink.size(); ++l) {
    const LinkEnergy& le = e.perLink[l];
    // `counts.links` is indexed by the same link number as `e.perLink`.
    const EnergyCounts::Link& c = counts.links[l];
    out["links"].push_back(
        {{"link", l},
         {"flit_slots", le.slots},
         {"request_flits", FlitKinds(c.requestFlits, c.requestTokenFlits, le.requestNullFlits)},
         {"response_flits", FlitKinds(c.responseFlits, c.responseTokenFlits, le.responseNullFlits)},
         {"bits_pj", le.bitsPj},
         {"idle_pj", le.idlePj},
         {"total_pj", le.TotalPj()},
         {"power_mw", e.PowerMw(le.TotalPj())}});
  }
  return out;
}
} // namespace

ordered_json StatsJson(const StatsKeeper& all, const RunFacts& run) {
  const Config& cfg = all.cfg;
  const sc_time& endTime = run.endTime;
  // Every figure but the run's own covers the window: the counters are taken
  // as counted since its start.
  const WindowStart* from = run.windowStart;
  // Without a warm-up, the window starts at time zero and the full counters are used.
  const sc_time start = from ? from->at : sc_core::SC_ZERO_TIME;
  const sc_time span = endTime - start;
  std::optional<StatsKeeper> windowed;
  // The windowed copy is made only when there is a snapshot; otherwise `s` refers to the counters
  // as they stand.
  if (from) windowed.emplace(CountedSince(all, from->stats));
  const StatsKeeper& s = windowed ? *windowed : all;
  // The same arithmetic as the text report, so the figures agree with it.
  const float timeInNS = static_cast<float>(span.to_seconds() * 1e9);
  // Ticks per ns: 1000 at a 1 ps resolution.
  const float nsScalingFactor =
      static_cast<float>(static_cast<double>(sc_time(1, sc_core::SC_NS).value()) /
                         static_cast<double>(sc_core::sc_get_time_resolution().value()));
  const double ticksPerSecond = static_cast<double>(sc_time(1, sc_core::SC_SEC).value());
  // Bytes times ticks per second over span ticks, in GB/s. At 1 ps resolution, 4000 bytes over 1e6
  // ticks (1 µs) give 4000 × 1e12 / 1e6 / 1e9 = 4; an empty span gives 0.
  auto gbps = [&](uint64_t bytes) {
    return span.value() == 0 ? 0.0
                             : static_cast<double>(bytes) *
                                   (ticksPerSecond / static_cast<double>(span.value())) / 1e9;
  };

  ordered_json doc;
  doc["format"] = "quorsim-stats";
  doc["format_version"] = 1;
  // Keeps the text after the first space; with no space, find returns npos, npos + 1 wraps to 0,
  // and the whole text is kept.
  doc["version"] = VersionText().substr(VersionText().find(' ') + 1);
  doc["seed"] = cfg.RANDOM_SEED;
  ordered_json& r = doc["run"];
  // An interrupt takes precedence over the sources having finished.
  r["end"] = run.interruptSignal ? "interrupted" : run.sourcesDone ? "sources_done" : "time_limit";
  r["interrupted"] = run.interruptSignal != 0;
  r["signal"] = run.interruptSignal ? ordered_json(SignalName(run.interruptSignal))
                                    : ordered_json(nullptr);
  r["wall_time_s"] = run.wallSeconds;
  r["simulated_time_ns"] = Ns(endTime);
  r["simulated_time_ps"] = endTime.value() / sc_time(1, sc_core::SC_PS).value();
  // End ticks over the CORE_CLK period in ticks, truncated to whole cycles.
  r["core_cycles"] = static_cast<uint64_t>(static_cast<double>(endTime.value()) /
                                           static_cast<double>(cfg.CORE_CLK.value()));
  // The window start may lie past warmup_ns, since the snapshot is taken at a slice end.
  r["window"] = {{"start_ns", Ns(start)}, {"end_ns", Ns(endTime)}, {"warmup_ns", Ns(cfg.WARMUP_NS)}};
  doc["configuration"] = Configuration(cfg);

  // Requests taken by the host controller, by size.
  ordered_json& req = doc["requests"];
  uint64_t totalRequests = 0;
  req["by_size"] = ordered_json::array();
  // There are eight size classes of 16 to 128 bytes (k = 0 gives 16, k = 7 gives 128), and each
  // class's bandwidth is its size times its count.
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned size = (k + 1) * 16;
    req["by_size"].push_back(
        {{"size_bytes", size},
         {"reads", s.readRequestSizeCounter[k]},
         {"writes", s.writeRequestSizeCounter[k]},
         {"read_bandwidth_gbps", gbps(uint64_t{size} * s.readRequestSizeCounter[k])},
         {"write_bandwidth_gbps", gbps(uint64_t{size} * s.writeRequestSizeCounter[k])}});
    totalRequests += s.readRequestSizeCounter[k] + s.writeRequestSizeCounter[k];
  }
  req["total"] = totalRequests;

  uint64_t readResponses = 0;
  uint64_t writeResponses = 0;
  for (unsigned l = 0; l < cfg.NUM_LINKS; ++l) {
    readResponses += s.QUORContPerLinkReadRespLocal[l] + s.QUORContPerLinkReadRespRemote[l];
    writeResponses += s.QUORContPerLinkWriteResponses[l];
  }
  const uint64_t reads = s.QUORControllerIssuedReads;
  const uint64_t writes = s.QUORControllerIssuedWrites;
  ordered_json& host = doc["host_controller"];
  host["data_bandwidth_gbps"] = gbps(s.QUORControllerMovedData);
  host["bytes_moved"] = s.QUORControllerMovedData;
  host["reads"] = reads;
  host["read_responses"] = readResponses;
  host["writes"] = writes;
  host["write_responses"] = writeResponses;
  host["atomics"] = s.QUORControllerIssuedAtomics;
  host["total"] = reads + writes;
  host["total_responses"] = readResponses + writeResponses;
  // Null when nothing was issued; 3 reads and 1 write give 75.
  host["read_percent"] = reads + writes == 0 ? ordered_json(nullptr)
                                             : ordered_json(Single(static_cast<float>(reads) /
                                                                   static_cast<float>(reads + writes) *
                                                                   100.0f));
  // The mean level is (area at end − area at window start) over the span; it is null when no
  // occupancy tracker was passed in.
  auto meanLevel = [&](const Occupancy* o, uint64_t areaAtStart) {
    return o ? ordered_json(MeanLevel(areaAtStart, o->AreaAt(endTime), span)) : ordered_json(nullptr);
  };
  host["outstanding_requests_mean"] =
      meanLevel(run.outstandingRequests, from ? from->outstandingArea : 0);
  host["request_buffer_flits_mean"] =
      meanLevel(run.bufferedRequestFlits, from ? from->bufferArea : 0);

  // CountedSince leaves these as copied, so a window uses the separately kept window extremes.
  const auto& maxLatency = from ? s.perLinkWindowMaxLatency : s.perLinkMaxLatency;
  const auto& minLatency = from ? s.perLinkWindowMinLatency : s.perLinkMinLatency;
  doc["links"] = ordered_json::array();
  for (unsigned i = 0; i < cfg.NUM_LINKS; ++i) {
    const unsigned width = ConfiguredLinkWidth(cfg, i);
    // Lanes × lane rate / 8 in GB/s: 16 lanes at 10 Gbit/s give 20.
    const float peak = static_cast<float>(width) * cfg.LINK_SPEED * 0.125f;
    // Unit intervals per flit, then the flit time in ns: a 16-byte flit on 16 lanes takes 8 UI,
    // which is 0.8 ns at 10 Gbit/s. Slots are the whole flit times that fit in the span.
    const unsigned uiPerFlit = cfg.FLIT_SIZE * 8 / width;
    const sc_time flitRate(static_cast<float>(uiPerFlit) * (1.0f / cfg.LINK_SPEED), sc_core::SC_NS);
    const uint32_t slots = static_cast<uint32_t>(span.value() / flitRate.value());
    // Utilization is flits over slots; with no slots it is 0.
    const float up = slots ? static_cast<float>(s.perLinkAcceptedFlits[i]) / static_cast<float>(slots) : 0;
    const float down = slots ? static_cast<float>(s.perLinkSentFlits[i]) / static_cast<float>(slots) : 0;
    ordered_json link;
    link["link"] = i;
    link["width_lanes"] = width;
    link["lane_rate_gbit_per_s"] = Single(cfg.LINK_SPEED);
    link["peak_bandwidth_gbps"] = Single(peak);
    link["reads"] = s.perLinkReads[i];
    link["read_responses"] = s.perLinkReadResponses[i];
    link["writes"] = s.perLinkWrites[i];
    link["write_responses"] = s.perLinkWriteResponses[i];
    link["accepted_request_flits"] = s.perLinkAcceptedFlits[i];
    link["sent_response_flits"] = s.perLinkSentFlits[i];
    link["flit_slots"] = slots;
    link["request_utilization_percent"] = Single(up * 100);
    link["request_bandwidth_gbps"] = Single(up * peak);
    link["response_utilization_percent"] = Single(down * 100);
    link["response_bandwidth_gbps"] = Single(down * peak);
    link["effective_bandwidth_gbps"] = gbps(s.perLinkDataMovement[i]);
    link["bytes"] = s.perLinkDataMovement[i];
    link["read_bandwidth_gbps"] = gbps(s.perLinkDataMovementRead[i]);
    link["read_bytes"] = s.perLinkDataMovementRead[i];
    link["write_bandwidth_gbps"] = gbps(s.perLinkDataMovementWrite[i]);
    link["write_bytes"] = s.perLinkDataMovementWrite[i];
    // Delivered bytes include posted writes on the link.
    const uint64_t delivered = s.perLinkDeliveredBytes[i] + s.perLinkPostedWriteBytes[i];
    link["delivered_bytes"] = delivered;
    link["delivered_bandwidth_gbps"] = gbps(delivered);
    const uint64_t n = s.QUORContPerLinkReadRespLocal[i] + s.QUORContPerLinkReadRespRemote[i];
    ordered_json& lat = link["read_latency"];
    lat["count"] = n;
    // perLinkAvgLatency is treated as a sum of ticks: a sum of 5,000,000 ticks over 100 responses
    // at 1000 ticks per ns gives 50 ns.
    lat["mean_ns"] = n ? ordered_json(Single(static_cast<float>(s.perLinkAvgLatency[i]) /
                                             static_cast<float>(n) / nsScalingFactor))
                       : ordered_json(nullptr);
    lat["max_ns"] = n ? ordered_json(Single(static_cast<float>(maxLatency[i]) /
                                            nsScalingFactor))
                      : ordered_json(nullptr);
    lat["min_ns"] = n ? ordered_json(Single(static_cast<float>(minLatency[i]) /
                                            nsScalingFactor))
                      : ordered_json(nullptr);
    doc["links"].push_back(std::move(link));
  }

  doc["vaults"] = ordered_json::array();
  float totalVaultBW = 0;
  uint64_t totalMovedBytes = 0;
  uint64_t postedBytes = 0;
  for (unsigned v = 0; v < cfg.NUM_QUADS * cfg.VAULTS_PER_QUAD; ++v) {
    // Column accesses × 32 bytes over the window's ns give GB/s: 1000 accesses (32000 bytes) over
    // 10000 ns give 3.2.
    const float tsv = static_cast<float>(s.perVaultCASs[v] * 32) / timeInNS;
    totalVaultBW += tsv;
    totalMovedBytes += s.perVaultDataCount[v];
    postedBytes += s.perVaultPostedWriteBytes[v];
    ordered_json vault;
    vault["vault"] = v;
    vault["quad"] = v / cfg.VAULTS_PER_QUAD;
    vault["reads"] = s.perVaultReads[v];
    vault["writes"] = s.perVaultWrites[v];
    vault["total"] = s.perVaultReads[v] + s.perVaultWrites[v];
    vault["column_accesses"] = s.perVaultCASs[v];
    vault["column_access_bytes"] = s.perVaultCASs[v] * 32;
    vault["tsv_bandwidth_gbps"] = Single(tsv);
    vault["data_bytes"] = s.perVaultDataCount[v];
    vault["posted_write_bytes"] = s.perVaultPostedWriteBytes[v];
    vault["banks"] = ordered_json::array();
    const auto& counts = s.perVaultPerBankCounters[v];
    uint64_t refreshes = 0;
    for (unsigned b = 0; b < counts.size(); ++b) {
      const StatsKeeper::BankCommands& c = s.perVaultBankCommands[v][b];
      refreshes += c.refreshes;
      // Bank indexes run over partitions of NUM_BANKS banks each, so b = 9 with 8 banks is
      // partition 1, bank 1.
      vault["banks"].push_back({{"partition", b / cfg.NUM_BANKS},
                                {"bank", b % cfg.NUM_BANKS},
                                {"activations", counts[b]},
                                {"activate_commands", c.activates},
                                {"read_commands", c.reads},
                                {"write_commands", c.writes},
                                {"precharge_commands", c.precharges},
                                {"refresh_commands", c.refreshes},
                                {"busy_ns", NsOfTicks(c.busyTicks)},
                                {"busy_percent", Percent(c.busyTicks, span)}});
    }
    vault["refreshes"] = refreshes;
    vault["refresh_ns"] = NsOfTicks(s.perVaultRefreshTicks[v]);
    vault["refresh_percent"] = Percent(s.perVaultRefreshTicks[v], span);
    doc["vaults"].push_back(std::move(vault));
  }
  doc["vault_totals"] = {{"tsv_bandwidth_gbps", Single(totalVaultBW)}, {"data_bytes", totalMovedBytes}};

  // What the sources got back, and the posted writes the vaults took in.
  LatencyHistogram readLatency;
  LatencyHistogram writeLatency;
  uint64_t readBytes = 0;
  uint64_t writeBytes = 0;
  ordered_json sources = ordered_json::array();
  // Each source's figures are copied, then differenced by histogram and by bytes against the
  // snapshot's entry at the same index, and merged into the end-to-end totals.
  for (size_t i = 0; i < run.sources.size(); ++i) {
    const auto& [name, src] = run.sources[i];
    SourceStats seen = *src;
    if (from) {
      const SourceStats& before = from->sources[i];
      seen.readLatencyPs = src->readLatencyPs.Since(before.readLatencyPs);
      seen.writeLatencyPs = src->writeLatencyPs.Since(before.writeLatencyPs);
      seen.readBytes -= before.readBytes;
      seen.writeBytes -= before.writeBytes;
    }
    readLatency.Merge(seen.readLatencyPs);
    writeLatency.Merge(seen.writeLatencyPs);
    readBytes += seen.readBytes;
    writeBytes += seen.writeBytes;
    sources.push_back({{"name", name},
                       {"read_bytes", seen.readBytes},
                       {"write_bytes", seen.writeBytes},
                       {"read_latency", Latency(seen.readLatencyPs)},
                       {"write_latency", Latency(seen.writeLatencyPs)}});
  }
  ordered_json& delivered = doc["delivered"];
  delivered["read_bytes"] = readBytes;
  delivered["read_bandwidth_gbps"] = gbps(readBytes);
  delivered["write_bytes"] = writeBytes;
  delivered["write_bandwidth_gbps"] = gbps(writeBytes);
  delivered["posted_write_bytes"] = postedBytes;
  delivered["posted_write_bandwidth_gbps"] = gbps(postedBytes);
  // The total adds the posted write bytes that the vaults took in during the window.
  delivered["total_bytes"] = readBytes + writeBytes + postedBytes;
  delivered["total_bandwidth_gbps"] = gbps(readBytes + writeBytes + postedBytes);
  doc["end_to_end_latency"] = {{"reads", Latency(readLatency)}, {"writes", Latency(writeLatency)}};
  doc["sources"] = std::move(sources);
  if (cfg.ENERGY_MODEL)
    doc["energy"] = EnergySection(s, span.value(), readBytes + writeBytes + postedBytes);
  return doc;
}

bool WriteStatsJson(const std::string& path, const ordered_json& doc) {
  // Truncating replaces any earlier file. A file that cannot be opened leaves the stream failed,
  // and the check after close also catches a failed write or close.
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (file.is_open()) {
    file << doc.dump(2) << '\n';
    file.close();
  }
  if (!file) {
    std::cerr << "ERROR - Could not write the statistics file '" << path << "'" << std::endl;
    return false;
  }
  return true;
}

} // namespace Orvane::Internal::QUOR2
