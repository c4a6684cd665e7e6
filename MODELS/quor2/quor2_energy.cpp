/*
 * Turns the configured ENERGY_* keys and a run's counted events into energy per part of the cube.
 * KeysOf lists each key once with its member pointer and unit, so EnergyParameters::Of and
 * EnergyKeyErrors read from the same table. EnergyCounts::Of sums a StatsKeeper's per-bank,
 * per-vault and per-link counters, and ComputeEnergy multiplies those counts by the parameters per
 * vault and per link and adds them into totals by part. Energy is in pJ, and mW parameters are
 * multiplied by spans in ns, since 1 mW over 1 ns is 1 pJ.
 */
#include "quor2_energy.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

namespace Orvane::Internal::QUOR2 {

namespace {
// One row of the key table: the Config key's name for messages, the EnergyParameters field it
// fills, and its unit.
struct EnergyKey {
  const char* name;
  double EnergyParameters::*member;
  const char* unit;
};

// Every parameter once: how it is read and how it is checked.
#define QUOR_ENERGY_KEYS(X)                                                       \
  X(ENERGY_ACTIVATE_PJ, activatePj, "pJ") X(ENERGY_READ_PJ, readPj, "pJ")         \
  X(ENERGY_WRITE_PJ, writePj, "pJ") X(ENERGY_REFRESH_PJ, refreshPj, "pJ")         \
  X(ENERGY_BANK_ACTIVE_MW, bankActiveMw, "mW")                                    \
  X(ENERGY_BANK_PRECHARGED_MW, bankPrechargedMw, "mW")                            \
  X(ENERGY_TSV_PJ_PER_BIT, tsvPjPerBit, "pJ/bit")                                 \
  X(ENERGY_LSW_PJ_PER_FLIT, lswPjPerFlit, "pJ")                                   \
  X(ENERGY_VSW_PJ_PER_FLIT, vswPjPerFlit, "pJ")                                   \
  X(ENERGY_VC_PJ_PER_FLIT, vcPjPerFlit, "pJ")                                     \
  X(ENERGY_LOGIC_STATIC_MW, logicStaticMw, "mW")                                  \
  X(ENERGY_LINK_PJ_PER_BIT, linkPjPerBit, "pJ/bit")                               \
  X(ENERGY_LINK_IDLE_MW_PER_LANE, linkIdleMwPerLane, "mW")

std::vector<std::pair<EnergyKey, float>> KeysOf(const Config& cfg) {
  std::vector<std::pair<EnergyKey, float>> keys;
// Each X(key, member, unit) becomes one push_back of the key's name, member pointer and unit,
// paired with cfg.key, so a new key needs only one entry in QUOR_ENERGY_KEYS.
#define QUOR_ENERGY_ENTRY(key, member, unit) \
  keys.push_back({{#key, &EnergyParameters::member, unit}, cfg.key});
  QUOR_ENERGY_KEYS(QUOR_ENERGY_ENTRY)
#undef QUOR_ENERGY_ENTRY
  return keys;
}

// Kernel ticks divided by the tick count of one ns, as a double: e.g. at a 1 ps resolution, 1500
// ticks is 1.5 ns.
double Ns(uint64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(sc_time(1, sc_core::SC_NS).value());
}
} // namespace

EnergyParameters EnergyParameters::Of(const Config& cfg) {
  EnergyParameters p;
  // As the decimals they were given as, so that figures come out as written.
  for (const auto& [key, value] : KeysOf(cfg)) p.*key.member = DecimalOf(value);
  return p;
}

std::vector<std::string> EnergyKeyErrors(const Config& cfg) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : KeysOf(cfg)) {
    // isfinite rejects NaN and infinities and a negative value fails too; each failing key adds
    // one line.
    if (std::isfinite(value) && value >= 0) continue;
    std::ostringstream line;
    line << "ERROR - " << key.name << " must be at least 0 " << key.unit << ": " << value
         << " is no energy or power a part can spend";
    lines.push_back(line.str());
  }
  return lines;
}

EnergyCounts EnergyCounts::Of(const StatsKeeper& s) {
  const Config& cfg = s.cfg;
  EnergyCounts c;
  // Bits per flit and per column access, from their sizes in bytes.
  c.flitBits = cfg.FLIT_SIZE * 8;
  c.columnBits = cfg.COLUMN_ACCESS_LENGTH * 8;
  for (size_t v = 0; v < s.perVaultBankCommands.size(); ++v) {
    Vault vault;
    for (const StatsKeeper::BankCommands& b : s.perVaultBankCommands[v]) {
      vault.activates += b.activates;
      vault.reads += b.reads;
      vault.writes += b.writes;
      vault.refreshes += b.refreshes;
      // Busy ticks stay per bank, since background power clips each bank's active time against the
      // span separately.
      vault.bankBusyTicks.push_back(b.busyTicks);
    }
    // The controller handles both the request and the response flits of its vault.
    vault.controllerFlits = s.perVaultRequestFlits[v] + s.perVaultResponseFlits[v];
    c.vaults.push_back(std::move(vault));
    // Every response passes its own quad's vault switch.
    c.vaultSwitchFlits += s.perVaultResponseFlits[v];
  }
  for (unsigned l = 0; l < cfg.NUM_LINKS; ++l) {
    Link link;
    link.lanes = ConfiguredLinkWidth(cfg, l);
    // The time of one flit on this link's lane count, in kernel ticks.
    link.flitTicks = LinkFlitRate(cfg, link.lanes).value();
    link.requestFlits = s.perLinkAcceptedFlits[l];
    link.responseFlits = s.perLinkSentFlits[l];
    link.requestTokenFlits = s.perLinkTokenFlitsIn[l];
    link.responseTokenFlits = s.perLinkTokenFlitsOut[l];
    c.links.push_back(link);
  }
  c.linkSwitchFlits = std::accumulate(s.perLSWFlitBandwidth.begin(), s.perLSWFlitBandwidth.end(),
                                      uint64_t{0});
  // The vault switch total is the response flits of every vault plus the flits crossing between
  // quads.
  c.vaultSwitchFlits += std::accumulate(s.perVSWInterQuadFlits.begin(),
                                        s.perVSWInterQuadFlits.end(), uint64_t{0});
  return c;
}

const char* EnergyPartName(EnergyPart part) {
  static const char* const names[kEnergyParts] = {
      "activation",   "read",          "write",           "refresh", "background",  "tsv",
      "link_switch", "vault_switch", "vault_controller", "links",   "logic_static"};
  // The names follow EnergyPart's order, so part must be below Count.
  return names[static_cast<size_t>(part)];
}

// Relies on the enum order: Activation through Tsv are the DRAM parts.
bool IsDramPart(EnergyPart part) { return part <= EnergyPart::Tsv; }

double Energy::TotalPj() const { return std::accumulate(total.begin(), total.end(), 0.0); }

double Energy::DramPj() const {
  double sum = 0;
  for (size_t i = 0; i < kEnergyParts; ++i)
    if (IsDramPart(static_cast<EnergyPart>(i))) sum += total[i];
  return sum;
}

// pJ divided by ns gives mW: e.g. 500 pJ over 250 ns is 2 mW.
double Energy::PowerMw(double pj) const { return spanTicks == 0 ? 0.0 : pj / Ns(spanTicks); }

namespace {
double& At(EnergyByPart& e, EnergyPart part) { return e[static_cast<size_t>(part)]; }

// A vault's DRAM parts and its controller. A bank is active from an activate
// until its precharge is done; the busy time of an activation that began before
// the span is counted where it ends, so no bank is active longer than the span.
EnergyByPart VaultEnergy(const EnergyParameters& p, const EnergyCounts::Vault& v, unsigned columnBits,
                         uint64_t spanTicks) {
  EnergyByPart e{};
  At(e, EnergyPart::Activation) = p.activatePj * static_cast<double>(v.activates);
  At(e, EnergyPart::Read) = p.readPj * static_cast<double>(v.reads);
  At(e, EnergyPart::Write) = p.writePj * static_cast<double>(v.writes);
  At(e, EnergyPart::Refresh) = p.refreshPj * static_cast<double>(v.refreshes);
  double background = 0;
  for (uint64_t busy : v.bankBusyTicks) {
    // Each bank spends min(busy, span) active and the rest precharged: e.g. 300 ns busy of a 1000
    // ns span at 10 mW active and 4 mW precharged gives 3000 + 2800 = 5800 pJ.
    const uint64_t active = std::min(busy, spanTicks);
    background += p.bankActiveMw * Ns(active) + p.bankPrechargedMw * Ns(spanTicks - active);
  }
  At(e, EnergyPart::Background) = background;
  // Every column read or write moves columnBits across the TSVs.
  At(e, EnergyPart::Tsv) =
      p.tsvPjPerBit * static_cast<double>((v.reads + v.writes) * columnBits);
  At(e, EnergyPart::VaultController) = p.vcPjPerFlit * static_cast<double>(v.controllerFlits);
  return e;
}

LinkEnergy OneLinkEnergy(const EnergyParameters& p, const EnergyCounts::Link& l, unsigned flitBits,
                         uint64_t spanTicks) {
  LinkEnergy e;
  // Whole flit periods that fit in the span, or 0 when no flit period is set.
  e.slots = l.flitTicks == 0 ? 0 : spanTicks / l.flitTicks;
  // Null flits are slots left over after packet and token flits, clamped at 0 when the counts
  // exceed the slots.
  auto idle = [&](uint64_t busy) { return e.slots > busy ? e.slots - busy : 0; };
  e.requestNullFlits = idle(l.requestFlits + l.requestTokenFlits);
  e.responseNullFlits = idle(l.responseFlits + l.responseTokenFlits);
  // Every slot of both directions is billed as driven, null flits included, hence 2 × slots ×
  // flitBits.
  e.bitsPj = p.linkPjPerBit * static_cast<double>(2 * e.slots * flitBits);
  // Idle power is per lane and per direction, hence the factor 2.
  e.idlePj = p.linkIdleMwPerLane * 2 * l.lanes * Ns(spanTicks);
  return e;
}
} // namespace

Energy ComputeEnergy(const EnergyParameters& p, const EnergyCounts& counts, uint64_t spanTicks) {
  Energy e;
  e.spanTicks = spanTicks;
  for (const EnergyCounts::Vault& v : counts.vaults) {
    e.perVault.push_back(VaultEnergy(p, v, counts.columnBits, spanTicks));
    // Per-vault parts are added into the totals here; the link, switch and logic parts are set
    // after the loop.
    for (size_t i = 0; i < kEnergyParts; ++i) e.total[i] += e.perVault.back()[i];
  }
  for (const EnergyCounts::Link& l : counts.links) {
    e.perLink.push_back(OneLinkEnergy(p, l, counts.flitBits, spanTicks));
    At(e.total, EnergyPart::Links) += e.perLink.back().TotalPj();
  }
  // Switch energy is billed per counted flit, not per slot.
  At(e.total, EnergyPart::LinkSwitch) = p.lswPjPerFlit * static_cast<double>(counts.linkSwitchFlits);
  At(e.total, EnergyPart::VaultSwitch) =
      p.vswPjPerFlit * static_cast<double>(counts.vaultSwitchFlits);
  At(e.total, EnergyPart::LogicStatic) = p.logicStaticMw * Ns(spanTicks);
  return e;
}

} // namespace Orvane::Internal::QUOR2
