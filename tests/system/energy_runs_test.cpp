// The energy model in whole runs: reads to one bank spend count x parameter and
// time x power to the picojoule, an idle cube spends only its background, static
// and link power (the time series too), the defaults give the calibrated figures
// on streaming reads, and a negative parameter is refused by both programs.
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace quortest;
using nlohmann::json;

namespace {

// Parameters far from the defaults and from one another, so that a figure
// taken from the wrong one shows.
const std::vector<std::string> kParameters = {
    "ENERGY_MODEL=true",          "ENERGY_ACTIVATE_PJ=701",   "ENERGY_READ_PJ=37",
    "ENERGY_WRITE_PJ=41",         "ENERGY_REFRESH_PJ=43",     "ENERGY_BANK_ACTIVE_MW=13",
    "ENERGY_BANK_PRECHARGED_MW=5", "ENERGY_TSV_PJ_PER_BIT=0.25", "ENERGY_LSW_PJ_PER_FLIT=7",
    "ENERGY_VSW_PJ_PER_FLIT=11",  "ENERGY_VC_PJ_PER_FLIT=17", "ENERGY_LOGIC_STATIC_MW=1009",
    "ENERGY_LINK_PJ_PER_BIT=1.5", "ENERGY_LINK_IDLE_MW_PER_LANE=3"};
constexpr double kPicojoule = 1.0;

json RunForStats(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.end(), kParameters.begin(), kParameters.end());
  args.insert(args.end(), {"REFRESH_ENABLED=false", "--stats-json", "s.json"});
  const ProgramRun r = RunProgram(QuorsimProgram(), args, dir.path);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::ifstream in(dir.File("s.json"));
  return json::parse(in, nullptr, false);
}

double Pj(const json& doc, const char* part) {
  return doc["energy"]["components"][part]["energy_pj"].get<double>();
}

unsigned Banks(const json& doc) { return doc["vaults"].size() * doc["vaults"][0]["banks"].size(); }

double WindowNs(const json& doc) {
  return doc["run"]["window"]["end_ns"].get<double>() - doc["run"]["window"]["start_ns"].get<double>();
}

// Every flit slot of both directions (null flits too) and every lane's idle power.
double LinkPj(const json& doc, double ns) {
  double pj = 0;
  for (const json& link : doc["links"])
    pj += 1.5 * 2 * link["flit_slots"].get<double>() * 128 + 3.0 * 2 * link["width_lanes"].get<double>() * ns;
  return pj;
}

void ExpectOnly(const json& doc, const std::map<std::string, double>& expected) {
  double sum = 0;
  for (const auto& [part, figures] : doc["energy"]["components"].items()) {
    const auto it = expected.find(part);
    const double pj = it == expected.end() ? 0.0 : it->second;
    EXPECT_NEAR(figures["energy_pj"].get<double>(), pj, kPicojoule) << part;
    sum += pj;
  }
  EXPECT_NEAR(doc["energy"]["total"]["energy_pj"].get<double>(), sum, kPicojoule);
}

} // namespace

// 20 reads of 64 bytes to address 0, 100 ns apart: each opens the row, reads two
// columns of 32 bytes and closes it again (tRC busy).
TEST(EnergyRuns, ReadsToOneBankSpendCountTimesParameterAndTimeTimesPower) {
  TempDir dir;
  constexpr unsigned n = 20;
  std::string trace = "# quorsim address trace\n";
  for (unsigned i = 0; i < n; ++i) trace += std::to_string(i * 100) + " R 0x0 64\n";
  dir.Write("t.txt", trace);
  const json doc = RunForStats(dir, {"USE_TRACE=true", "NUM_GENERATORS=1", "TRACE_FILENAME_0=t.txt",
                                     "TRACE_FORMAT=address", "SIM_TIME=10000"});
  ASSERT_TRUE(doc.contains("energy"));
  const json& bank = doc["vaults"][0]["banks"][0];
  EXPECT_EQ(bank["activate_commands"], n);
  EXPECT_EQ(bank["read_commands"], 2 * n);
  const double busyNs = bank["busy_ns"].get<double>();
  EXPECT_NEAR(busyNs, n * doc["configuration"]["tRC"]["value_ns"].get<double>(), 1e-6);
  const double ns = WindowNs(doc);
  EXPECT_NEAR(Pj(doc, "activation"), 701.0 * n, kPicojoule);
  EXPECT_NEAR(Pj(doc, "read"), 37.0 * 2 * n, kPicojoule);
  EXPECT_NEAR(Pj(doc, "background"), 13 * busyNs + 5 * (Banks(doc) * ns - busyNs), kPicojoule);
  EXPECT_NEAR(Pj(doc, "tsv"), 0.25 * 2 * n * 256, kPicojoule);
  EXPECT_EQ(Pj(doc, "write"), 0.0);
  EXPECT_EQ(Pj(doc, "refresh"), 0.0);
  // The whole of the DRAM parts is vault 0's.
  EXPECT_NEAR(doc["energy"]["vaults"][0]["activation_pj"].get<double>(), 701.0 * n, kPicojoule);
  EXPECT_EQ(doc["energy"]["vaults"][1]["activation_pj"].get<double>(), 0.0);
  // Delivered: the 20 reads' bytes.
  EXPECT_EQ(doc["energy"]["delivered_bits"], 8 * 64 * n);
  EXPECT_NEAR(doc["energy"]["components"]["activation"]["pj_per_bit"].get<double>(),
              701.0 / 512, 1e-12);
}

// No request arrives within the run (one per 64 us at 0.001 GB/s); the figures
// cover the 15 us after the warm-up.
TEST(EnergyRuns, AnIdleCubeSpendsOnlyBackgroundStaticAndLinkPower) {
  TempDir dir;
  const json doc = RunForStats(dir, {"INJECTION_RATE=0.001", "SIM_TIME=20000", "WARMUP_NS=5000",
                                     "EPOCH_NS=5000", "EPOCH_FILE=e.csv"});
  ASSERT_TRUE(doc.contains("energy"));
  const double ns = WindowNs(doc);
  EXPECT_EQ(ns, 15000.0);
  ExpectOnly(doc, {{"background", 5.0 * Banks(doc) * ns},
                   {"logic_static", 1009 * ns},
                   {"links", LinkPj(doc, ns)}});
  EXPECT_TRUE(doc["energy"]["total"]["pj_per_bit"].is_null());
  // Every epoch: the same background and static power.
  std::ifstream csv(dir.File("e.csv"));
  std::string header, row;
  std::getline(csv, header);
  std::vector<std::string> names;
  std::stringstream hs(header);
  for (std::string cell; std::getline(hs, cell, ',');) names.push_back(cell);
  unsigned rows = 0;
  while (std::getline(csv, row)) {
    ++rows;
    std::map<std::string, double> values;
    std::stringstream rs(row);
    std::string cell;
    for (size_t i = 0; i < names.size() && std::getline(rs, cell, ','); ++i)
      values[names[i]] = cell.empty() ? 0.0 : std::stod(cell);
    EXPECT_NEAR(values.at("background_power_mw"), 5.0 * Banks(doc), 1e-9) << row;
    EXPECT_NEAR(values.at("logic_static_power_mw"), 1009.0, 1e-9) << row;
    EXPECT_EQ(values.at("activation_power_mw"), 0.0) << row;
  }
  EXPECT_EQ(rows, 3u);
}

// The defaults are chosen for 64-byte reads streaming at the cube's ceiling:
// 3.7 pJ per delivered bit in the DRAM layers, 6.8 in the logic layer and links.
TEST(EnergyRuns, DefaultsGiveTheCalibratedFiguresOnStreamingReads) {
  TempDir dir;
  const ProgramRun r = RunProgram(QuorsimProgram(),
                                  {SourceDir() + "/configs/default.ini", "PERCENTAGE_READ=100",
                                   "SIM_TIME=12000", "WARMUP_NS=2000", "ENERGY_MODEL=true",
                                   "--stats-json", "s.json"},
                                  dir.path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(dir.File("s.json"));
  const json doc = json::parse(in);
  EXPECT_NEAR(doc["energy"]["dram"]["pj_per_bit"].get<double>(), 3.7, 0.05 * 3.7);
  EXPECT_NEAR(doc["energy"]["logic_and_links"]["pj_per_bit"].get<double>(), 6.8, 0.05 * 6.8);
}

TEST(EnergyRuns, ANegativeEnergyIsRefusedByBothPrograms) {
  TempDir dir;
  for (const std::string& program : {QuorsimProgram(), QuorbenchProgram()}) {
    const ProgramRun r = RunProgram(program, {"ENERGY_VC_PJ_PER_FLIT=-3"}, dir.path);
    EXPECT_EQ(r.exitCode, 1) << program;
    EXPECT_NE((r.out + r.err).find("ERROR - ENERGY_VC_PJ_PER_FLIT must be at least 0 pJ: -3"),
              std::string::npos)
        << program << "\n" << r.out << r.err;
  }
}
