// The energy model on its own: each part is its count times its parameter (or
// its time times its power) and nothing else, the counts of a window are what
// was counted in it, and a negative parameter is refused naming the key.
#include "quor2_energy.h"
#include "quor2_stats_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

using namespace Orvane::Internal::QUOR2;

namespace {
// 10 ns; two vaults of two banks, one bank of vault 1 busy longer than the span
// (an activation that began before it); one link of 16 lanes with 533 ps flits.
constexpr uint64_t kSpan = 10000;
constexpr double kSpanNs = 10.0;
constexpr uint64_t kSlots = kSpan / 533;

EnergyCounts SmallCounts() {
  EnergyCounts c;
  c.flitBits = 128;
  c.columnBits = 256;
  c.vaults = {{3, 5, 7, 11, 13, {2000, 0}}, {4, 6, 8, 12, 14, {15000, 500}}};
  // Lanes, flit period; request and response packet flits, then token returns.
  c.links = {{16, 533, 10, 15, 1, 2}};
  c.linkSwitchFlits = 17;
  c.vaultSwitchFlits = 19;
  return c;
}
} // namespace

TEST(Energy, EachPartIsItsCountTimesItsParameterAndNothingElse) {
  struct Case {
    std::function<void(EnergyParameters&)> set;
    EnergyPart part;
    double pj;
  };
  const double activeNs = (2000 + 0 + kSpan + 500) / 1000.0;
  const Case cases[] = {
      {[](EnergyParameters& p) { p.activatePj = 2; }, EnergyPart::Activation, 2.0 * (3 + 4)},
      {[](EnergyParameters& p) { p.readPj = 3; }, EnergyPart::Read, 3.0 * (5 + 6)},
      {[](EnergyParameters& p) { p.writePj = 5; }, EnergyPart::Write, 5.0 * (7 + 8)},
      {[](EnergyParameters& p) { p.refreshPj = 7; }, EnergyPart::Refresh, 7.0 * (11 + 12)},
      {[](EnergyParameters& p) { p.bankActiveMw = 2; }, EnergyPart::Background, 2 * activeNs},
      {[](EnergyParameters& p) { p.bankPrechargedMw = 3; }, EnergyPart::Background,
       3 * (4 * kSpanNs - activeNs)},
      {[](EnergyParameters& p) { p.tsvPjPerBit = 0.5; }, EnergyPart::Tsv,
       0.5 * (5 + 7 + 6 + 8) * 256},
      {[](EnergyParameters& p) { p.lswPjPerFlit = 11; }, EnergyPart::LinkSwitch, 11.0 * 17},
      {[](EnergyParameters& p) { p.vswPjPerFlit = 13; }, EnergyPart::VaultSwitch, 13.0 * 19},
      {[](EnergyParameters& p) { p.vcPjPerFlit = 17; }, EnergyPart::VaultController,
       17.0 * (13 + 14)},
      {[](EnergyParameters& p) { p.logicStaticMw = 19; }, EnergyPart::LogicStatic, 19 * kSpanNs},
      // Every slot of both directions carries a flit, packet, token return or null.
      {[](EnergyParameters& p) { p.linkPjPerBit = 1.5; }, EnergyPart::Links,
       1.5 * 2 * kSlots * 128},
      {[](EnergyParameters& p) { p.linkIdleMwPerLane = 4; }, EnergyPart::Links,
       4 * 2 * 16 * kSpanNs},
  };
  for (const Case& c : cases) {
    EnergyParameters p;
    c.set(p);
    const Energy e = ComputeEnergy(p, SmallCounts(), kSpan);
    const char* name = EnergyPartName(c.part);
    for (size_t i = 0; i < kEnergyParts; ++i)
      EXPECT_DOUBLE_EQ(e.total[i], static_cast<EnergyPart>(i) == c.part ? c.pj : 0.0)
          << name << " / " << EnergyPartName(static_cast<EnergyPart>(i));
    EXPECT_DOUBLE_EQ(e.TotalPj(), c.pj) << name;
    EXPECT_DOUBLE_EQ(e.DramPj(), IsDramPart(c.part) ? c.pj : 0.0) << name;
    EXPECT_DOUBLE_EQ(e.PowerMw(e.TotalPj()), c.pj / kSpanNs) << name;
    // The per-vault and per-link shares add up to the part.
    double shares = 0;
    for (const auto& v : e.perVault) shares += v[static_cast<size_t>(c.part)];
    for (const auto& l : e.perLink) shares += c.part == EnergyPart::Links ? l.TotalPj() : 0;
    if (c.part != EnergyPart::LinkSwitch && c.part != EnergyPart::VaultSwitch &&
        c.part != EnergyPart::LogicStatic) {
      EXPECT_DOUBLE_EQ(shares, c.pj) << name;
    }
  }
  const Energy e = ComputeEnergy(EnergyParameters{}, SmallCounts(), kSpan);
  EXPECT_EQ(e.perLink[0].slots, kSlots);
  EXPECT_EQ(e.perLink[0].requestNullFlits, kSlots - 11);
  EXPECT_EQ(e.perLink[0].responseNullFlits, kSlots - 17);
  EXPECT_EQ(ComputeEnergy(EnergyParameters{}, SmallCounts(), 0).PowerMw(5), 0.0);
}

// Counters at a window's start and end (random), against the counters of the
// window alone: every part comes out the same, so the window subtracts every
// counter the model reads.
TEST(Energy, CountsSinceASnapshotAreTheWindowsCounts) {
  Config cfg;
  std::mt19937_64 rng(11);
  auto fill = [&](StatsKeeper& s, const std::function<void(uint64_t&, uint64_t)>& add) {
    for (auto& vault : s.perVaultBankCommands)
      for (auto& b : vault)
        for (uint64_t* c : {&b.activates, &b.reads, &b.writes, &b.refreshes, &b.busyTicks})
          add(*c, rng() % 1000);
    for (auto* v : {&s.perVaultRequestFlits, &s.perVaultResponseFlits, &s.perVSWInterQuadFlits,
                    &s.perLSWFlitBandwidth, &s.perLinkAcceptedFlits, &s.perLinkSentFlits,
                    &s.perLinkTokenFlitsIn, &s.perLinkTokenFlitsOut})
      for (auto& c : *v) add(c, rng() % 1000);
  };
  StatsKeeper run(cfg), window(cfg);
  fill(run, [](uint64_t& c, uint64_t r) { c += r; });
  const StatsKeeper atStart = run;
  // The same draws go to both keepers.
  fill(run, [&](uint64_t& c, uint64_t r) { c += r; });
  rng.seed(11);
  fill(window, [](uint64_t&, uint64_t) {});
  fill(window, [](uint64_t& c, uint64_t r) { c += r; });
  EnergyParameters p;
  p.activatePj = p.readPj = p.writePj = p.refreshPj = p.bankActiveMw = p.tsvPjPerBit = 1;
  p.lswPjPerFlit = 2;
  p.vswPjPerFlit = 3;
  p.vcPjPerFlit = 5;
  p.linkPjPerBit = 7;
  const Energy since = ComputeEnergy(p, EnergyCounts::Of(CountedSince(run, atStart)), 2000000);
  const Energy alone = ComputeEnergy(p, EnergyCounts::Of(window), 2000000);
  EXPECT_GT(alone.TotalPj(), 0);
  for (size_t i = 0; i < kEnergyParts; ++i)
    EXPECT_DOUBLE_EQ(since.total[i], alone.total[i]) << EnergyPartName(static_cast<EnergyPart>(i));
  const EnergyCounts counts = EnergyCounts::Of(window);
  EXPECT_EQ(counts.vaults.size(), cfg.NUM_VAULTS);
  EXPECT_EQ(counts.links.size(), cfg.NUM_LINKS);
  EXPECT_EQ(counts.links[0].flitTicks, LinkFlitRate(cfg, cfg.LINK_0_WIDTH).value());
}

TEST(Energy, ANegativeParameterIsRefusedNamingItsKeyAndBound) {
  Config defaults;
  unsigned keys = 0;
  for (const auto& [key, count] : defaults.optionMap) {
    if (key.rfind("ENERGY_", 0) != 0 || key == "ENERGY_MODEL") continue;
    ++keys;
    for (const char* value : {"-1", "-0.001", "0", "3.5"}) {
      Config cfg;
      IniReader reader(false, false);
      std::istringstream in(key + " = " + value + "\n");
      reader.readText(in, "e.ini", cfg);
      const std::vector<std::string> errors = reader.load(cfg);
      if (value[0] != '-') {
        EXPECT_TRUE(errors.empty()) << key << " = " << value;
        continue;
      }
      ASSERT_EQ(errors.size(), 1u) << key << " = " << value;
      const std::string unit = key.find("_MW") != std::string::npos        ? " mW"
                               : key.find("PER_BIT") != std::string::npos ? " pJ/bit"
                                                                          : " pJ";
      EXPECT_EQ(errors[0].rfind("ERROR - " + key + " must be at least 0" + unit + ": " + value, 0),
                0u)
          << errors[0];
    }
  }
  EXPECT_GT(keys, 0u);
}
