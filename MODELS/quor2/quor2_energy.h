// The energy model (ENERGY_MODEL): energy and average power per component of the
// cube, computed from the events a run counts over a span of simulated time and
// the ENERGY_* parameters. Plain code, no kernel: the statistics file and the time
// series hand it the counts of their window. docs/energy.md gives the reasoning.
#ifndef QUOR2_ENERGY_H
#define QUOR2_ENERGY_H

#include "quor2_utils.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::Internal::QUOR2 {

// The ENERGY_* keys, in pJ, pJ/bit, pJ per flit and mW.
struct EnergyParameters {
  double activatePj = 0, readPj = 0, writePj = 0, refreshPj = 0;
  double bankActiveMw = 0, bankPrechargedMw = 0, tsvPjPerBit = 0;
  double lswPjPerFlit = 0, vswPjPerFlit = 0, vcPjPerFlit = 0, logicStaticMw = 0;
  double linkPjPerBit = 0, linkIdleMwPerLane = 0;

  static EnergyParameters Of(const Config& cfg);
};

// The "ERROR - " lines of the energy keys (a negative or non-finite value);
// ValidationErrors adds them.
std::vector<std::string> EnergyKeyErrors(const Config& cfg);

// The events of a span, as counted since its start.
struct EnergyCounts {
  struct Vault {
    uint64_t activates = 0, reads = 0, writes = 0, refreshes = 0;
    uint64_t controllerFlits = 0;          // into and out of the vault controller
    std::vector<uint64_t> bankBusyTicks;   // per bank: activate to precharge done
  };
  struct Link {
    unsigned lanes = 0;                    // per direction
    uint64_t flitTicks = 0;                // one flit period
    uint64_t requestFlits = 0, responseFlits = 0;            // packet flits
    uint64_t requestTokenFlits = 0, responseTokenFlits = 0;  // token-return packets
  };
  std::vector<Vault> vaults;
  std::vector<Link> links;
  uint64_t linkSwitchFlits = 0, vaultSwitchFlits = 0;
  unsigned flitBits = 0, columnBits = 0;

  // The counters of a run so far, or of a window (CountedSince).
  static EnergyCounts Of(const StatsKeeper& stats);
};

enum class EnergyPart {
  Activation, Read, Write, Refresh, Background, Tsv,
  LinkSwitch, VaultSwitch, VaultController, Links, LogicStatic, Count
};
inline constexpr size_t kEnergyParts = static_cast<size_t>(EnergyPart::Count);
// The part's name in the statistics file and the time series.
const char* EnergyPartName(EnergyPart part);
// The parts in the DRAM layers; the others are the logic layer and the links.
bool IsDramPart(EnergyPart part);

using EnergyByPart = std::array<double, kEnergyParts>;  // pJ

// A link's share: the bits of every flit slot of both directions, and the
// lanes' idle power; flits by kind (null: slots without packet or token flit).
struct LinkEnergy {
  uint64_t slots = 0;  // flit slots of one direction
  uint64_t requestNullFlits = 0, responseNullFlits = 0;
  double bitsPj = 0, idlePj = 0;
  double TotalPj() const { return bitsPj + idlePj; }
};

struct Energy {
  uint64_t spanTicks = 0;
  EnergyByPart total{};
  std::vector<EnergyByPart> perVault;  // the DRAM parts and the vault controller
  std::vector<LinkEnergy> perLink;

  double TotalPj() const;
  double DramPj() const;
  // Average power over the span of `pj`, mW; 0 over no time.
  double PowerMw(double pj) const;
};

Energy ComputeEnergy(const EnergyParameters& p, const EnergyCounts& counts, uint64_t spanTicks);

} // namespace Orvane::Internal::QUOR2

#endif
