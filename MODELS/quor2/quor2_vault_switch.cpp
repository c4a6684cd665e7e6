/*
 * Routes response flits for one quad toward the link master and the other quads. Flits from the
 * quad's vault slices and from other quads' switches each pass a delay latch, then land in
 * per-vault response buffers or per-port inter-quad buffers. MoveToSmoothingBuffers sorts vault
 * flits into one smoothing buffer per destination quad. HandleQueues drains those buffers, and the
 * inter-quad buffers for the local link master, while credits remain. Credits spent on each
 * destination come back from the link master or, after a delay, from the other quads. Credits owed
 * to the sources are returned as per-cycle pulses, and buffers above their thresholds switch on a
 * timed priority mode followed by a lockout.
 */
#include "quor2_vault_switch.h"

#include "quor2_clock.h"
#include "quor2_flit.h"
#include "quor2_messages.h"
#include "quor2_ports.h"

#include <iostream>

namespace Orvane::Internal::QUOR2 {

using sc_core::sc_in;
using sc_core::sc_out;
using sc_core::sc_time;
using sc_core::sc_vector;

namespace vswitch {

// Port numbers skip this quad's own number: with id 1, ports 0, 1 and 2 are quads 0, 2 and 3.
unsigned PortToQuad(unsigned id, unsigned port) { return port < id ? port : port + 1; }

// Inverse of PortToQuad for any quad other than id: with id 1, quad 2 is port 1 and quad 0 is port
// 0.
unsigned QuadToPort(unsigned id, unsigned quad) { return quad < id ? quad : quad - 1; }

// Quads 0 and 3 form one diagonal pair and quads 1 and 2 the other; both members must be at most 3
// for a pair to count.
bool IsDiagonalPair(unsigned a, unsigned b) { return a != b && a <= 3 && b <= 3 && a + b == 3; }

// Gives the other member of q's diagonal pair, for example 3 for 0 and 2 for 1.
unsigned DiagonalNeighbour(unsigned q) { return 3 - q; }

// A flit entering an empty latch takes lane 0; otherwise it takes the lane after the last flit's,
// wrapping at lanesPerCycle. With 4 lanes, a last lane of 3 gives 0.
int NextLane(bool latchEmpty, int lastLane, unsigned lanesPerCycle) {
  if (latchEmpty) return 0;
  return static_cast<int>((static_cast<unsigned>(lastLane) + 1) % lanesPerCycle);
}

// A destination becomes throttled once its credits fall to the threshold or below, and stays
// throttled for kThrottleCycles. It is released early if its credits rise above the threshold.
// When it is released on time with credits still low, the next call throttles it again with a
// fresh end time.
ThrottleState UpdateThrottle(ThrottleState s, int credits, int threshold, const sc_time& now,
                             const sc_time& cycle) {
  if (s.throttled) {
    if (credits > threshold || now >= s.until) s.throttled = false;
  } else if (credits <= threshold) {
    s.throttled = true;
    s.until = now + Cycles(cycle, kThrottleCycles);
  }
  return s;
}

// Caps one pulse at the lane's rate: with 5 owed and a limit of 4 the pulse carries 4, and the
// remaining 1 goes at the next pulse.
unsigned CreditPulseAmount(unsigned owed, unsigned limit) { return owed < limit ? owed : limit; }

} // namespace vswitch

namespace {
// Bit for one entry of the source masks. In priorityMask, vaults take bits 0 to numVaults-1 and
// inter-quad port k takes bit numVaults+k.
inline uint32_t Bit(unsigned i) { return uint32_t{1} << i; }
} // namespace

quor2_vault_switch::quor2_vault_switch(sc_core::sc_module_name name, const Config& cfg,
                                       StatsKeeper& stats, unsigned id)
    : sc_module(name), inputFlitsFromSlices("inputFlitsFromSlices"),
      inputFlitsFromInterQuad("inputFlitsFromInterQuad"),
      outputFlitsToInterQuad("outputFlitsToInterQuad"),
      outputFlitsToLM("outputFlitsToLM", cfg.FLITS_PER_CYCLE_VSW),
      creditOutputLanes("creditOutputLanes", cfg.VAULTS_PER_QUAD + cfg.NUM_QUADS - 1),
      creditInputLanes("creditInputLanes", cfg.NUM_QUADS - 1),
      creditInputFromLM("creditInputFromLM"), cfg(cfg), stats(stats), id(id),
      vaultResponseBuffers(cfg.VAULTS_PER_QUAD), vaultResponseBufferTailCount(cfg.VAULTS_PER_QUAD, 0),
      vaultDelayLatches(cfg.VAULTS_PER_QUAD), vaultDelayLatchTiming(cfg.VAULTS_PER_QUAD),
      interquadBuffers(cfg.NUM_QUADS - 1), sourceBufferTailCount(cfg.NUM_QUADS - 1, 0),
      interquadDelayLatches(cfg.NUM_QUADS - 1), interquadDelayLatchTiming(cfg.NUM_QUADS - 1),
      smoothingBuffers(cfg.NUM_QUADS), smoothingBufferReadyTimes(cfg.NUM_QUADS),
      returnCredits(cfg.VAULTS_PER_QUAD + cfg.NUM_QUADS - 1, 0),
      destinationBufferLocks(cfg.NUM_QUADS, -1), destinationCredits(cfg.NUM_QUADS, 0),
      destinationThrottle(cfg.NUM_QUADS, false), destinationThrottleTime(cfg.NUM_QUADS),
      perDestVaultRR(cfg.NUM_QUADS, 0), perDestUsePriority(cfg.NUM_QUADS, false),
      bufferFlitCountForDest(cfg.VAULTS_PER_QUAD, std::vector<int>(cfg.NUM_QUADS, 0)),
      sourceBufferSample(cfg.VAULTS_PER_QUAD + cfg.NUM_QUADS - 1),
      creditDelayEvent("creditDelayEvent"), zcreditDelayEvent("zcreditDelayEvent"),
      vaultLatchStallEvent("vaultLatchStallEvent"),
      interquadLatchStallEvent("interquadLatchStallEvent"),
      flitsReceivedThisCycle(cfg.NUM_QUADS, 0), flitsSentThisCycle(cfg.VAULTS_PER_QUAD, 0),
      numVaults(cfg.VAULTS_PER_QUAD), numPorts(cfg.NUM_QUADS - 1), lanes(cfg.FLITS_PER_CYCLE_VSW),
      cycle(cfg.CORE_CLK) {
  const unsigned slicePorts = cfg.FLITS_OUT_PER_CYCLE_VC;
  const unsigned laneCount = lanes;
  InitNested(inputFlitsFromSlices, numVaults, slicePorts);
  InitNested(inputFlitsFromInterQuad, numPorts, laneCount);
  InitNested(outputFlitsToInterQuad, numPorts, laneCount);
  // Each destination starts with credits equal to its receiving buffer: the link master's buffer
  // for this quad, an inter-quad buffer for every other quad. CheckAtRest expects the same values
  // back at the end.
  for (unsigned d = 0; d < cfg.NUM_QUADS; ++d)
    destinationCredits[d] =
        static_cast<int>(d == id ? cfg.LINK_MASTER_BUFFER_SIZE : cfg.VSW_INTERQUAD_BUFFER_SIZE);
  // At most one entry per lane of every inter-quad port can be noted in a cycle, so the list never
  // needs to grow.
  notedInterQuadPorts.reserve(numPorts * lanes);

  AssignRanks(Stage::VaultSwitch, id,
              {&creditDelayEvent.Ordered(), &zcreditDelayEvent.Ordered(), &priorityOffEvent,
               &priorityLockEvent, &queueEvent, &smoothingBufferEvent, &vaultLatchStallEvent.Ordered(),
               &interquadLatchStallEvent.Ordered(), &interQuadWake, &creditWake, &returnCreditEvent});

  // The slice thread wakes on a value change on any vault's slice port and then reads only the
  // ports that changed.
  SC_THREAD(ReceiveFromSlices);
  for (auto& vault : inputFlitsFromSlices)
    for (auto& port : vault) sensitive << port;
  // ReturnCreditsOnRequest starts a credit pulse when asked. ReturnCreditsStep advances a pulse
  // already running. Both skip the start of simulation.
  SC_METHOD(ReturnCreditsOnRequest);
  sensitive << returnCreditEvent;
  dont_initialize();
  SC_METHOD(ReturnCreditsStep);
  sensitive << creditWake;
  dont_initialize();
  creditWake.DueRuns<&quor2_vault_switch::ReturnCreditsStep>(this);
  SC_METHOD(IncrementCreditCount);
  sensitive << creditDelayEvent;
  dont_initialize();
  creditDelayEvent.Ordered().DueRuns<&quor2_vault_switch::IncrementCreditCount>(this);
  SC_METHOD(IncrementZCreditCount);
  sensitive << zcreditDelayEvent;
  dont_initialize();
  zcreditDelayEvent.Ordered().DueRuns<&quor2_vault_switch::IncrementZCreditCount>(this);
  SC_METHOD(ReceiveLMCredits);
  sensitive << creditInputFromLM;
  dont_initialize();
  SC_METHOD(HandleQueues);
  sensitive << queueEvent;
  dont_initialize();
  queueEvent.DueRuns<&quor2_vault_switch::HandleQueues>(this);
  SC_METHOD(MoveToSmoothingBuffers);
  sensitive << smoothingBufferEvent;
  dont_initialize();
  smoothingBufferEvent.DueRuns<&quor2_vault_switch::MoveToSmoothingBuffers>(this);
  SC_METHOD(MoveToResponseBuffer);
  sensitive << vaultLatchStallEvent;
  dont_initialize();
  vaultLatchStallEvent.Ordered().DueRuns<&quor2_vault_switch::MoveToResponseBuffer>(this);
  SC_METHOD(MoveToSourceBuffer);
  sensitive << interquadLatchStallEvent;
  dont_initialize();
  interquadLatchStallEvent.Ordered().DueRuns<&quor2_vault_switch::MoveToSourceBuffer>(this);
  SC_THREAD(ReceiveFromInterQuad);
  for (auto& port : inputFlitsFromInterQuad)
    for (auto& lane : port) sensitive << lane;
  // No dont_initialize here: the method runs once at start, when no credit lane has an event, so
  // every port is skipped.
  SC_METHOD(ReceiveInterQuadCredits);
  for (auto& port : creditInputLanes) sensitive << port;
  SC_METHOD(TurnOffPriority);
  sensitive << priorityOffEvent;
  dont_initialize();
  priorityOffEvent.DueRuns<&quor2_vault_switch::TurnOffPriority>(this);
  SC_METHOD(TurnOffPriorityLock);
  sensitive << priorityLockEvent;
  dont_initialize();
  priorityLockEvent.DueRuns<&quor2_vault_switch::TurnOffPriorityLock>(this);
}

void quor2_vault_switch::CheckAlignment() const {
  // HandleQueues and MoveToSmoothingBuffers call this; it reports an error when they run between
  // core clock edges.
  if (!IsOnEdge(Now(), cycle)) std::cout << "ERROR: off timing in VSW @ " << Now() << std::endl;
}

void quor2_vault_switch::SampleSource(unsigned s, std::size_t length) {
  const sc_time now = Now();
  // Adds the buffer length times the time since this source's last sample, scaled by
  // psScaleFactor, to a time-weighted sum. Sources 0 to numVaults-1 are vaults and numVaults+k is
  // inter-quad port k.
  stats.perVSWSourceBufferAvg[id][s] +=
      length * TimeQuotient((now - sourceBufferSample[s]).value(), cfg.psScaleFactor);
  sourceBufferSample[s] = now;
}

// ---------------------------------------------------------------- intake

void quor2_vault_switch::ReceiveFromSlices() {
  // Every slice flit spends VSW_LATCH_DELAY core cycles in its vault's latch before it reaches the
  // response buffer.
  const sc_time latch = Cycles(cycle, cfg.VSW_LATCH_DELAY);
  while (true) {
    wait();
    const sc_time now = Now();
    lastReceiveFromSlice = now.value();
    for (unsigned v = 0; v < numVaults; ++v) {
      auto& latchFlits = vaultDelayLatches[v];
      for (auto& port : inputFlitsFromSlices[v]) {
        // Only ports whose value changed carry a new flit; the others still hold the value of an
        // earlier cycle.
        if (!port.event()) continue;
        Flit_P f = port.read();
        ++stats.perVaultResponseFlits[id * numVaults + v];
        // Lanes are numbered by arrival order in the latch, for example 0, 1, 2 and then 0 again
        // with 3 lanes. TakeIntoSmoothingBuffer uses a drop in lane number to see where one
        // arrival group ends and the next begins.
        f->currentLane = vswitch::NextLane(latchFlits.empty(),
                                       latchFlits.empty() ? 0 : latchFlits.back()->currentLane,
                                       lanes);
        if (f.IsTail()) f->startTimeVSW_L = now;
        latchFlits.push_back(f);
        vaultDelayLatchTiming[v].push_back(now + latch);
      }
    }
    // All flits in this wake share the same ready time, so one notification after the latch delay
    // releases them together.
    vaultLatchStallEvent.notify(latch);
  }
}

void quor2_vault_switch::MoveToResponseBuffer() {
  const sc_time now = Now();
  for (unsigned v = 0; v < numVaults; ++v) {
    auto& latchFlits = vaultDelayLatches[v];
    auto& times = vaultDelayLatchTiming[v];
    auto& buffer = vaultResponseBuffers[v];
    // Latches are FIFOs with non-decreasing ready times, so draining stops at the first flit not
    // yet due.
    while (!times.empty() && times.front() <= now) {
      Flit_P f = latchFlits.front();
      latchFlits.pop_front();
      times.pop_front();
      buffer.push_back(f);
      if (f.IsTail()) ++vaultResponseBufferTailCount[v];
      // The flit's sourceLink is used as its destination quad here and in WalkVault, so this count
      // tracks how many flits in vault v wait for each destination.
      ++bufferFlitCountForDest[v][f->sourceLink];
      SampleSource(v, buffer.size());
      // An overflow is only reported; the flit stays in the buffer and the run continues.
      if (buffer.size() > cfg.VSW_RESPONSE_BUFFER_SIZE)
        TimedLine() << "ERROR - Vault Switch " << id << " overflowed buffer " << v << std::endl;
    }
  }
  // The smoothing step runs one core cycle later, at a clock edge, to move the new flits onward.
  smoothingBufferEvent.notify(cycle);
}

void quor2_vault_switch::ReceiveFromInterQuad() {
  while (true) {
    wait();
    notedInterQuadPorts.clear();
    for (unsigned k = 0; k < numPorts; ++k)
      for (unsigned j = 0; j < lanes; ++j)
        if (inputFlitsFromInterQuad[k][j].event()) notedInterQuadPorts.push_back(k * lanes + j);
    WaitFor(interQuadWake, cycle);
    const sc_time now = Now();
    for (unsigned noted : notedInterQuadPorts) {
      const unsigned k = noted / lanes;
      Flit_P f = inputFlitsFromInterQuad[k][noted % lanes].read();
      ++stats.perVSWInterQuadFlits[id];
      if (f.IsTail()) f->startTimeVSW_R = now;
      // Flits from the diagonal neighbour use their own latch delay; all other quads use the
      // regular inter-quad delay.
      const unsigned delay = vswitch::IsDiagonalPair(id, vswitch::PortToQuad(id, k))
                                 ? cfg.VSW_INTERQUAD_LATCH_DELAY_Z
                                 : cfg.VSW_INTERQUAD_LATCH_DELAY;
      interquadDelayLatches[k].push_back(f);
      interquadDelayLatchTiming[k].push_back(now + Cycles(cycle, delay));
      interquadLatchStallEvent.notify(Cycles(cycle, delay));
    }
  }
}

void quor2_vault_switch::MoveToSourceBuffer() {
  const sc_time now = Now();
  for (unsigned k = 0; k < numPorts; ++k) {
    auto& latchFlits = interquadDelayLatches[k];
    auto& times = interquadDelayLatchTiming[k];
    auto& buffer = interquadBuffers[k];
    while (!times.empty() && times.front() <= now) {
      Flit_P f = latchFlits.front();
      latchFlits.pop_front();
      times.pop_front();
      buffer.push_back(f);
      if (f.IsTail()) ++sourceBufferTailCount[k];
      SampleSource(numVaults + k, buffer.size());
      if (buffer.size() > cfg.VSW_INTERQUAD_BUFFER_SIZE)
        TimedLine() << "ERROR - Vault Switch " << id << " overflowed buffer Q"
                    << vswitch::PortToQuad(id, k) << std::endl;
    }
  }
  // The output step runs one core cycle later so the link master can take the new flits.
  queueEvent.notify(cycle);
}

// ---------------------------------------------------------------- priority

void quor2_vault_switch::SwitchPriorityOn() {
  usePriority = true;
  // Priority stays on for BUFFER_PRIORITY_TIME. TurnOffPriority then locks it out for
  // BUFFER_PRIORITY_WAIT unless HandleQueues cancels it first.
  priorityOffEvent.notify(cfg.BUFFER_PRIORITY_TIME);
}

void quor2_vault_switch::SetDestinationsOfVault(unsigned v) {
  for (unsigned d = 0; d < cfg.NUM_QUADS; ++d)
    if (bufferFlitCountForDest[v][d] != 0) perDestUsePriority[d] = true;
}

void quor2_vault_switch::UpdateVaultPriority(unsigned v) {
  // Here only vault v's own bit follows its fill level. LocalPriority instead sets every vault bit
  // once any vault is full.
  if (vaultResponseBuffers[v].size() < cfg.VSW_RESPONSE_BUFFER_THRESHOLD) {
    priorityMask &= ~Bit(v);
    return;
  }
  priorityMask |= Bit(v);
  // While priority is already on, the vault's destinations join at once. While it is locked out,
  // the vault's bit is set but its destinations do not switch to priority.
  if (usePriority) {
    SetDestinationsOfVault(v);
  } else if (!priorityLock) {
    SwitchPriorityOn();
    SetDestinationsOfVault(v);
  }
}

void quor2_vault_switch::LocalPriority() {
  // Vaults below the threshold clear their bits until the first vault at or above it. That vault
  // sets all vault bits and ends the scan. With 4 vaults and only vault 1 full, bit 0 is first
  // cleared and then set again with the others. ServeLinkMaster reads bit 0 as a sign that some
  // vault is full.
  for (unsigned v = 0; v < numVaults; ++v) {
    if (vaultResponseBuffers[v].size() < cfg.VSW_RESPONSE_BUFFER_THRESHOLD) {
      priorityMask &= ~Bit(v);
      continue;
    }
    for (unsigned u = 0; u < numVaults; ++u) priorityMask |= Bit(u);
    if (usePriority) {
      SetDestinationsOfVault(v);
    } else if (!priorityLock) {
      SwitchPriorityOn();
      SetDestinationsOfVault(v);
    }
    return;
  }
}

void quor2_vault_switch::InterQuadPriority() {
  for (unsigned k = 0; k < numPorts; ++k) {
    const uint32_t bit = Bit(numVaults + k);
    // Inter-quad buffers only feed the local link master, so a full one switches priority on for
    // destination id only.
    if (interquadBuffers[k].size() >= cfg.VSW_INTERQUAD_BUFFER_THRESHOLD) {
      priorityMask |= bit;
      if (usePriority) {
        perDestUsePriority[id] = true;
      } else if (!priorityLock) {
        SwitchPriorityOn();
        perDestUsePriority[id] = true;
      }
    } else {
      priorityMask &= ~bit;
    }
    // For the output step, port k takes bit k in both masks and the local smoothing buffer takes
    // bit NUM_QUADS-1. These match ServeLinkMaster's source numbers.
    if (!interquadBuffers[k].empty()) notEmptyMask |= Bit(k);
    if (sourceBufferTailCount[k] != 0) tailMask |= Bit(k);
  }
}

void quor2_vault_switch::TurnOffPriority() {
  usePriority = false;
  priorityLock = true;
  priorityLockEvent.notify(cfg.BUFFER_PRIORITY_WAIT);
}

void quor2_vault_switch::TurnOffPriorityLock() {
  // The lock is set only by TurnOffPriority, so reaching this line without it is reported as an
  // error.
  if (!priorityLock) {
    std::cout << "ERROR - Priority lock was not set when event triggered" << std::endl;
    return;
  }
  priorityLock = false;
}

// ---------------------------------------------------------------- vault buffers to smoothing buffers

void quor2_vault_switch::MoveToSmoothingBuffers() {
  CheckAlignment();
  // Priority per destination is rebuilt from scratch at each step from the vaults' current fill
  // levels.
  for (unsigned d = 0; d < cfg.NUM_QUADS; ++d) perDestUsePriority[d] = false;
  for (unsigned v = 0; v < numVaults; ++v) {
    UpdateVaultPriority(v);
    if (!vaultResponseBuffers[v].empty()) notEmptyMask |= Bit(v);
    if (vaultResponseBufferTailCount[v] != 0) tailMask |= Bit(v);
  }

  bool tookAny = false;
  // The destination served first rotates by one each cycle, so no quad always gets the first pick
  // of the shared per-vault lane limits.
  const unsigned startDestination = destinationRoundRobin;
  for (unsigned i = 0; i < cfg.NUM_QUADS; ++i) {
    const unsigned d = (startDestination + i) % cfg.NUM_QUADS;
    const std::size_t capacity = d == id ? cfg.SMOOTHING_BUFFER_LM_SIZE : cfg.SMOOTHING_BUFFER_Q_SIZE;
    if (smoothingBuffers[d].size() >= capacity) continue;
    const unsigned startVault = perDestVaultRR[d];
    while (true) {
      // Each destination keeps its own vault pointer. The loop walks vaults from it until this
      // destination has taken its lanes' worth of flits, a walk ends the scan, or the pointer
      // comes full circle.
      const unsigned v = perDestVaultRR[d];
      // While any vault holds a complete packet, only such vaults are served.
      const bool passOver = tailMask != 0 && (tailMask & Bit(v)) == 0;
      const bool scanEnds = !passOver && WalkVault(d, v, capacity, tookAny);
      if (scanEnds || flitsReceivedThisCycle[d] >= lanes) break;
      perDestVaultRR[d] = (v + 1) % numVaults;
      if (perDestVaultRR[d] == startVault) break;
    }
    // With no packet in progress the pointer moves on one more vault, so the next cycle starts
    // elsewhere. While a packet holds the destination, the pointer stays and the next cycle starts
    // at the same vault.
    if (destinationBufferLocks[d] == -1) perDestVaultRR[d] = (perDestVaultRR[d] + 1) % numVaults;
  }
  destinationRoundRobin = (startDestination + 1) % cfg.NUM_QUADS;

  // The lane counts limit one cycle only, so they restart from zero at each step.
  for (auto& n : flitsSentThisCycle) n = 0;
  for (auto& n : flitsReceivedThisCycle) n = 0;
  // Each flit taken freed a slot in a vault buffer; the credits owed for it go back to the vault
  // controllers as a pulse.
  if (tookAny) returnCreditEvent.notify();
  for (const auto& buffer : vaultResponseBuffers) {
    if (!buffer.empty()) {
      smoothingBufferEvent.notify(cycle);
      break;
    }
  }
  // Both masks are rebuilt at each step. HandleQueues fills them with a different bit layout, so
  // they must not carry over.
  tailMask = 0;
  notEmptyMask = 0;
}

bool quor2_vault_switch::WalkVault(unsigned d, unsigned v, std::size_t capacity, bool& tookAny) {
  auto& buffer = vaultResponseBuffers[v];
  int& lock = destinationBufferLocks[d];
  const int vault = static_cast<int>(v);
  // Is true when at least two vault buffers hold flits. In that case a walk gives up its turn
  // sooner so that other vaults can get the lanes.
  const bool severalSources = vswitch::MoreThanOneBit(notEmptyMask);
  int previousLane = -1;
  bool spanned = false;
  bool walkTook = false;
  std::size_t index = 0;
  // The walk stops at the first limit reached: lanes into d, lanes out of v, or room in d's
  // smoothing buffer.
  while (index < buffer.size()) {
    if (flitsReceivedThisCycle[d] >= lanes || flitsSentThisCycle[v] >= lanes ||
        smoothingBuffers[d].size() >= capacity)
      break;
    // Under priority for d, a vault that is neither flagged nor holding d's packet lock is not
    // served at all.
    if (perDestUsePriority[d] && (priorityMask & Bit(v)) == 0 && lock != vault) break;
    const Flit_P& f = buffer[index];
    bool walkEnds = false;
    // A flit is taken only when it goes to d and d is either free or locked to this same vault, so
    // packets from two vaults never interleave in one smoothing buffer.
    if (f->sourceLink == d && (lock == vault || lock == -1)) {
      const bool tail = f.IsTail();
      // index is not advanced here because the taken flit is erased and the next flit moves into
      // its place.
      TakeIntoSmoothingBuffer(d, v, index, previousLane, spanned);
      walkTook = true;
      tookAny = true;
      walkEnds = tail && severalSources;
    } else {
      // Stepped over: flits behind it, for other destinations, may overtake it.
      ++index;
      walkEnds = walkTook && lock == -1 && severalSources;
    }
    // A span means a taken flit's arrival lane fell below the previous one. Once that happens and
    // the latest lane is 0, the walk reports that the scan of vaults for d should end. With lanes
    // 2, 3 and 0 taken in turn, it ends at the 0.
    if (spanned && previousLane == 0) return true;
    if (walkEnds) break;
  }
  return false;
}

void quor2_vault_switch::TakeIntoSmoothingBuffer(unsigned d, unsigned v, std::size_t index,
                                                 int& previousLane, bool& spanned) {
  auto& buffer = vaultResponseBuffers[v];
  Flit_P f = buffer[index];
  // The flit's arrival lane is compared with the previous one for span detection before it is
  // given its new lane.
  const int oldLane = f->currentLane;
  if (oldLane < previousLane) spanned = true;
  previousLane = oldLane;
  // The new lane is the flit's position among this cycle's arrivals at d: 0 for the first, 1 for
  // the next, and so on.
  f->currentLane = static_cast<int>(flitsReceivedThisCycle[d]);
  smoothingBuffers[d].push_back(f);
  // A smoothed flit can leave no earlier than one core cycle after it enters the smoothing buffer.
  smoothingBufferReadyTimes[d].push_back(Now() + cycle);
  if (d == id && f.IsTail()) ++lmSmoothingBufferTailCount;
  // A head locks d to vault v until its tail arrives, and the tail releases the lock. A
  // single-flit packet sets the lock and clears it at once.
  if (f.IsHead()) destinationBufferLocks[d] = static_cast<int>(v);
  if (f.IsTail()) {
    --vaultResponseBufferTailCount[v];
    destinationBufferLocks[d] = -1;
  }
  ++flitsSentThisCycle[v];
  ++flitsReceivedThisCycle[d];
  queueEvent.notify(cycle);
  // One credit is owed back to vault v for each flit taken out of its buffer, whichever
  // destination the flit is for.
  ++returnCredits[v];
  SampleSource(v, buffer.size());
  // A flit taken from the middle of the buffer had other destinations' flits stepped over in front
  // of it; those flits stay where they were.
  if (index == 0)
    buffer.pop_front();
  else
    buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(index));
  --bufferFlitCountForDest[v][d];
}

// ---------------------------------------------------------------- output

void quor2_vault_switch::HandleQueues() {
  CheckAlignment();
  for (unsigned d = 0; d < cfg.NUM_QUADS; ++d) perDestUsePriority[d] = false;
  LocalPriority();
  // Inter-quad buffers exist only when there is more than one quad.
  if (cfg.NUM_QUADS > 1) InterQuadPriority();
  // The local smoothing buffer takes the bit after the inter-quad ports, NUM_QUADS-1, so the masks
  // line up with ServeLinkMaster's source numbers.
  const uint32_t smoothingBit = Bit(cfg.NUM_QUADS - 1);
  if (!smoothingBuffers[id].empty()) notEmptyMask |= smoothingBit;
  if (lmSmoothingBufferTailCount != 0) tailMask |= smoothingBit;
  // When no source is over its threshold, priority ends at once and its pending timer is
  // cancelled, so no lockout follows.
  if (priorityMask == 0) {
    usePriority = false;
    priorityOffEvent.cancel();
  }
  UpdateThrottles();

  bool moreWork = false;
  bool creditsToReturn = false;
  for (unsigned d = 0; d < cfg.NUM_QUADS; ++d) {
    if (destinationThrottle[d]) {
      // A throttled destination that could send keeps the step running, so its
      // throttle runs out even when nothing else wakes the switch.
      if (destinationCredits[d] > 0 && DestinationHasFlits(d)) moreWork = true;
      continue;
    }
    // The local destination draws on the inter-quad buffers as well as its smoothing buffer; any
    // other quad draws only on its smoothing buffer.
    if (d == id) {
      if (ServeLinkMaster(creditsToReturn)) moreWork = true;
    } else if (ServeQuad(d)) {
      moreWork = true;
    }
  }
  if (creditsToReturn) returnCreditEvent.notify();
  // The step repeats one cycle later for as long as any destination still holds flits.
  if (moreWork) queueEvent.notify(cycle);
  tailMask = 0;
  notEmptyMask = 0;
}

void quor2_vault_switch::UpdateThrottles() {
  const sc_time now = Now();
  for (unsigned d = 0; d < cfg.NUM_QUADS; ++d) {
    // The link master and the other quads each use their own credit threshold.
    const int threshold = d == id ? vswitch::kLinkMasterThrottleCredits : vswitch::kInterQuadThrottleCredits;
    vswitch::ThrottleState s{destinationThrottle[d], destinationThrottleTime[d]};
    s = vswitch::UpdateThrottle(s, destinationCredits[d], threshold, now, cycle);
    destinationThrottle[d] = s.throttled;
    destinationThrottleTime[d] = s.until;
  }
}

bool quor2_vault_switch::DestinationHasFlits(unsigned d) const {
  if (!smoothingBuffers[d].empty()) return true;
  if (d != id) return false;
  // The local link master is also fed by the inter-quad buffers, so flits there count as work for
  // destination id.
  for (const auto& buffer : interquadBuffers)
    if (!buffer.empty()) return true;
  return false;
}

bool quor2_vault_switch::ServeLinkMaster(bool& creditsToReturn) {
  const sc_time now = Now();
  // Sources 0 to NUM_QUADS-2 are inter-quad ports and NUM_QUADS-1 is the local smoothing buffer.
  // Up to lanes flits in total leave per cycle across all sources, and each flit costs one credit.
  const unsigned sources = cfg.NUM_QUADS;
  const unsigned smoothingSource = sources - 1;
  const bool severalSources = vswitch::MoreThanOneBit(notEmptyMask);
  int& credits = destinationCredits[id];
  unsigned sent = 0;
  bool moreWork = false;
  const unsigned start = lmRoundRobin;
  while (true) {
    const unsigned source = lmRoundRobin;
    if (source == smoothingSource) {
      auto& buffer = smoothingBuffers[id];
      auto& ready = smoothingBufferReadyTimes[id];
      // priorityMask bit 0 is set once any vault is full, so smoothing flits pass only under
      // priority when a vault is full or when a packet is already in progress.
      const bool passOver = perDestUsePriority[id] && (priorityMask & Bit(0)) == 0 && !lmLocked;
      if (!passOver) {
        while (sent < lanes && !buffer.empty() && credits > 0 && ready.front() <= now) {
          Flit_P f = buffer.front();
          buffer.pop_front();
          ready.pop_front();
          if (f.IsHead()) lmLocked = true;
          if (f.IsTail()) {
            lmLocked = false;
            --lmSmoothingBufferTailCount;
          }
          outputFlitsToLM[sent].write(Flit_P(f.flit));
          ++sent;
          --credits;
          // Once a packet is complete and another source has flits, the link master moves on to
          // the next source.
          if (!lmLocked && severalSources) break;
        }
      }
      if (!buffer.empty()) moreWork = true;
    } else {
      const unsigned k = source;
      auto& buffer = interquadBuffers[k];
      const bool passOver =
          perDestUsePriority[id] && (priorityMask & Bit(numVaults + k)) == 0 && !lmLocked;
      if (!passOver) {
        while (sent < lanes && !buffer.empty() && credits > 0) {
          Flit_P f = buffer.front();
          buffer.pop_front();
          if (f.IsHead()) lmLocked = true;
          if (f.IsTail()) {
            lmLocked = false;
            --sourceBufferTailCount[k];
          }
          outputFlitsToLM[sent].write(Flit_P(f.flit));
          ++sent;
          --credits;
          // Smoothing flits were credited to their vault on entry, so only inter-quad flits owe a
          // credit here, to port k.
          ++returnCredits[numVaults + k];
          creditsToReturn = true;
          if (!lmLocked && severalSources) break;
        }
      }
      if (!buffer.empty()) moreWork = true;
    }
    // A packet in progress keeps the link master on its source.
    if (lmLocked) break;
    lmRoundRobin = (lmRoundRobin + 1) % sources;
    // After a full round without a lock, the pointer moves one past this cycle's start. With 4
    // sources starting at 2, the pointer visits 2, 3, 0 and 1 and ends at 3.
    if (lmRoundRobin == start) {
      lmRoundRobin = (lmRoundRobin + 1) % sources;
      break;
    }
  }
  return moreWork;
}

bool quor2_vault_switch::ServeQuad(unsigned d) {
  const sc_time now = Now();
  auto& buffer = smoothingBuffers[d];
  auto& ready = smoothingBufferReadyTimes[d];
  auto& port = outputFlitsToInterQuad[vswitch::QuadToPort(id, d)];
  for (unsigned lane = 0; lane < lanes; ++lane) {
    // Flits leave in order, so the first flit without a credit or not yet ready stops the rest
    // behind it.
    if (buffer.empty() || destinationCredits[d] <= 0 || ready.front() > now) break;
    port[lane].write(Flit_P(buffer.front().flit));
    --destinationCredits[d];
    buffer.pop_front();
    ready.pop_front();
  }
  // Credits for these flits went to the vaults when the flits entered the smoothing buffer, so
  // none are owed here.
  return !buffer.empty();
}

// ---------------------------------------------------------------- credits

// Credits go back as pulses of at most the lane's rate, one per core cycle
// while any are owed; a request to return them is not seen while a pulse runs.
void quor2_vault_switch::ReturnCreditsOnRequest() {
  if (creditReturn == CreditReturn::Idle) BeginCreditPulse();
}

void quor2_vault_switch::ReturnCreditsStep() {
  switch (creditReturn) {
  // Edge starts the next pulse at a clock edge. Showing raises a pulse after a delta has let zero
  // show. High lowers the pulse half a period after it went up.
  case CreditReturn::Edge: BeginCreditPulse(); return;
  case CreditReturn::Showing: RaiseCreditPulse(); return;
  case CreditReturn::High: break;
  case CreditReturn::Idle: return;
  }
  // The lanes fall to zero after half a cycle, so a repeated amount is still a value change that
  // the receiver can see.
  WriteAll(creditOutputLanes, 0);
  bool owed = false;
  for (unsigned n : returnCredits) owed = owed || n > 0;
  // Credits left over from the last pulse go at the next edge, so none stays
  // owed once the switch falls idle.
  if (owed) {
    creditReturn = CreditReturn::Edge;
    creditWake.notify(DelayToNextEdge(Now(), cycle));
  } else {
    creditReturn = CreditReturn::Idle;
  }
}

// As LetIdleShow: a delta cycle first when the last pulse's idle value is not
// on a lane yet.
void quor2_vault_switch::BeginCreditPulse() {
  // Zero must be on every lane before a new amount goes up. Otherwise the signal would go straight
  // from old to new, and an equal amount would produce no value-change event.
  for (auto& lane : creditOutputLanes) {
    if (lane.read() == 0) continue;
    creditReturn = CreditReturn::Showing;
    creditWake.notify(sc_core::SC_ZERO_TIME);
    return;
  }
  RaiseCreditPulse();
}

void quor2_vault_switch::RaiseCreditPulse() {
  for (unsigned s = 0; s < returnCredits.size(); ++s) {
    if (returnCredits[s] == 0) continue;
    // Vault lanes carry at most FLITS_OUT_PER_CYCLE_VC credits and port lanes at most
    // FLITS_PER_CYCLE_VSW. With 6 owed to a vault and a limit of 4, this pulse carries 4 and the
    // next one carries 2.
    const unsigned limit = s < numVaults ? cfg.FLITS_OUT_PER_CYCLE_VC : cfg.FLITS_PER_CYCLE_VSW;
    const unsigned amount = vswitch::CreditPulseAmount(returnCredits[s], limit);
    creditOutputLanes[s].write(static_cast<int>(amount));
    returnCredits[s] -= amount;
  }
  creditReturn = CreditReturn::High;
  creditWake.notify(HalfPeriod(cycle));
}

void quor2_vault_switch::ReceiveLMCredits() {
  const int amount = creditInputFromLM.read();
  // A falling lane reads as 0 and is ignored.
  if (amount <= 0) return;
  destinationCredits[id] += amount;
  // Output waits for the next core clock edge, where HandleQueues stays aligned.
  queueEvent.notify(DelayToNextEdge(Now(), cycle));
}

void quor2_vault_switch::ReceiveInterQuadCredits() {
  // Credits from one wake share one block of NUM_QUADS entries indexed by quad. With 4 quads and 2
  // credits from quad 1, the block is [0, 2, 0, 0].
  const std::size_t base = creditDelayQueue.size();
  bool filled = false;
  for (unsigned k = 0; k < numPorts; ++k) {
    if (!creditInputLanes[k].event()) continue;
    const int amount = creditInputLanes[k].read();
    if (amount <= 0) continue;
    const unsigned q = vswitch::PortToQuad(id, k);
    // Diagonal credits use their own FIFO and delay, with one entry per event.
    if (vswitch::IsDiagonalPair(id, q)) {
      zcreditDelayQueue.push_back(amount);
      zcreditDelayEvent.notify(Cycles(cycle, cfg.CREDIT_RETURN_DELAY_VSW_VSW_Z));
      continue;
    }
    if (!filled) {
      // The block is appended only when a non-diagonal credit arrives. All blocks share one delay,
      // so they fall due in the order they were added.
      creditDelayQueue.insert(creditDelayQueue.end(), cfg.NUM_QUADS, 0);
      filled = true;
    }
    creditDelayQueue[base + q] += amount;
  }
  if (filled) creditDelayEvent.notify(Cycles(cycle, cfg.CREDIT_RETURN_DELAY_VSW_VSW));
}

void quor2_vault_switch::IncrementCreditCount() {
  for (unsigned q = 0; q < cfg.NUM_QUADS; ++q) {
    // Consumes the oldest block. The entries for id and for the diagonal neighbour are never
    // filled and stay zero.
    const int amount = creditDelayQueue[q];
    if (amount <= 0) continue;
    destinationCredits[q] += amount;
    // A count above the receiving buffer's size means more credits came back than flits were sent.
    if (destinationCredits[q] > static_cast<int>(cfg.VSW_INTERQUAD_BUFFER_SIZE)) {
      std::cout << "== ERROR - Credit overflow in quad " << id << " - index " << q << std::endl;
      AbortRun();
    }
  }
  creditDelayQueue.erase(creditDelayQueue.begin(), creditDelayQueue.begin() + cfg.NUM_QUADS);
  queueEvent.notify(cycle);
}

void quor2_vault_switch::IncrementZCreditCount() {
  const unsigned q = vswitch::DiagonalNeighbour(id);
  // Each notification matches one queued diagonal amount, taken in arrival order.
  destinationCredits[q] += zcreditDelayQueue.front();
  if (destinationCredits[q] > static_cast<int>(cfg.VSW_INTERQUAD_BUFFER_SIZE)) {
    std::cout << "== ERROR - Z-Credit overflow in quad " << id << std::endl;
    AbortRun();
  }
  zcreditDelayQueue.pop_front();
  queueEvent.notify(cycle);
}

// ---------------------------------------------------------------- state dump

void quor2_vault_switch::PrintBuffer(const std::deque<Flit_P>& buffer) const {
  // Prints each flit with its position in the buffer.
  for (std::size_t i = 0; i < buffer.size(); ++i)
    std::cout << "\t\t " << i << "] " << *buffer[i].flit << std::endl;
}

void quor2_vault_switch::DumpState() {
  std::cout << "== VSW" << id << std::endl;
  std::cout << "\t\tDestination Credits [";
  for (int c : destinationCredits) std::cout << c << ", ";
  std::cout << "]" << std::endl;
  for (unsigned v = 0; v < numVaults; ++v) {
    // Vault controllers are numbered across quads, so vault v of quad id prints as v +
    // numVaults*id.
    std::cout << "\t\tVC" << (v + numVaults * id) << " Buffer - " << vaultResponseBuffers[v].size()
              << " entries" << std::endl;
    PrintBuffer(vaultResponseBuffers[v]);
  }
  std::cout << "\t\tLocal Smoothing Buffer : " << smoothingBuffers[id].size() << " entries"
            << std::endl;
  PrintBuffer(smoothingBuffers[id]);
  // With a single quad there are no inter-quad ports to print.
  if (cfg.NUM_QUADS == 1) return;
  for (unsigned k = 0; k < numPorts; ++k) {
    std::cout << "\t\tQ" << vswitch::PortToQuad(id, k) << " : " << interquadBuffers[k].size()
              << " entries" << std::endl;
    PrintBuffer(interquadBuffers[k]);
  }
}

// Credits towards the link master and the other quads home, nothing owed to the
// vault controllers or the other quads, no flit in any latch or buffer.
void quor2_vault_switch::CheckAtRest(RestCheck& check) const {
  const std::string me = name();
  // These are the same starting values the constructor gives destinationCredits.
  std::vector<int> startCredits(cfg.NUM_QUADS, static_cast<int>(cfg.VSW_INTERQUAD_BUFFER_SIZE));
  startCredits[id] = static_cast<int>(cfg.LINK_MASTER_BUFFER_SIZE);
  check.ExpectAll(me + ".destinationCredits", destinationCredits, startCredits);
  check.ExpectAll(me + ".returnCredits", returnCredits,
                  std::vector<unsigned>(returnCredits.size(), 0));
  check.ExpectEmpty(me + ".creditDelayQueue", creditDelayQueue.size());
  check.ExpectEmpty(me + ".zcreditDelayQueue", zcreditDelayQueue.size());
  check.ExpectAllEmpty(me + ".vaultDelayLatches", vaultDelayLatches);
  check.ExpectAllEmpty(me + ".vaultResponseBuffers", vaultResponseBuffers);
  check.ExpectAllEmpty(me + ".interquadDelayLatches", interquadDelayLatches);
  check.ExpectAllEmpty(me + ".interquadBuffers", interquadBuffers);
  check.ExpectAllEmpty(me + ".smoothingBuffers", smoothingBuffers);
}

} // namespace Orvane::Internal::QUOR2
