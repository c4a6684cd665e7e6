#include "quor2_reseed.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace Orvane::Internal::QUOR2 {

namespace {

// glibc's default generator: additive feedback over a ring of 31 words, the
// word at front += the word at rear (three behind it), both moving on one
// word per draw; seeded by the minimal-standard LCG and run 310 draws before
// use.
constexpr int kDegree = 31;
constexpr int kSeparation = 3;
constexpr int kDiscarded = 310;
// Draws after a reseed served by a dot product; the generators take about
// six per request, so the rare longer run goes on from the ring itself.
constexpr int kDirect = 64;

constexpr uint64_t kModulus = 2147483647;  // 2^31 - 1
constexpr uint64_t kMultiplier = 16807;

using Words = std::array<uint32_t, kDegree>;

// kPowers[i] = 16807^i mod (2^31 - 1).
constexpr std::array<uint64_t, kDegree> kPowers = [] {
  std::array<uint64_t, kDegree> powers{};
  powers[0] = 1;
  for (int i = 1; i < kDegree; ++i) powers[i] = powers[i - 1] * kMultiplier % kModulus;
  return powers;
}();

// The generator run on coefficients instead of values: each ring word as a
// sum of multiples of the seeding words (mod 2^32, as the words add).
struct Coefficients {
  std::array<Words, kDirect> draws{}; // draw k after the reseed
  std::array<Words, kDegree> ring{};  // the ring after kDirect draws
  int front = 0, rear = 0;            // and where the draw after them starts
};

const Coefficients& DrawCoefficients() {
  static const Coefficients table = [] {
    Coefficients c;
    for (int i = 0; i < kDegree; ++i) c.ring[i][i] = 1;
    c.front = kSeparation;
    c.rear = 0;
    for (int n = 0; n < kDiscarded + kDirect; ++n) {
      for (int j = 0; j < kDegree; ++j) c.ring[c.front][j] += c.ring[c.rear][j];
      if (n >= kDiscarded) c.draws[n - kDiscarded] = c.ring[c.front];
      c.front = (c.front + 1) % kDegree;
      c.rear = (c.rear + 1) % kDegree;
    }
    return c;
  }();
  return table;
}

uint32_t Dot(const Words& coefficients, const Words& words) {
  uint32_t sum = 0;
  for (int j = 0; j < kDegree; ++j) sum += coefficients[j] * words[j];
  return sum;
}

// The model's stream: the seeding words and the draws taken since, then,
// past kDirect draws, the ring itself.
struct Stream {
  bool seeded = false;
  Words seeding{};
  int drawn = 0;
  Words ring{};
  int front = 0, rear = 0;
};
Stream stream;

void Seed(Stream& s, unsigned seed) {
  // glibc fills the words by Schrage's method, word[i] = 16807 x word[i-1] mod
  // (2^31 - 1), which gives the true residue even for a seed read as a negative
  // int. So word[i] = 16807^i x seed mod (2^31 - 1): independent products.
  const int64_t first = static_cast<int32_t>(seed == 0 ? 1u : seed);
  s.seeding[0] = static_cast<uint32_t>(first);
  const auto residue = static_cast<uint64_t>((first % static_cast<int64_t>(kModulus) +
                                              static_cast<int64_t>(kModulus)) %
                                             static_cast<int64_t>(kModulus));
  for (int i = 1; i < kDegree; ++i)
    s.seeding[i] = static_cast<uint32_t>(kPowers[i] * residue % kModulus);
  s.drawn = 0;
  s.seeded = true;
}

int Draw(Stream& s) {
  const Coefficients& c = DrawCoefficients();
  if (s.drawn < kDirect) return static_cast<int>(Dot(c.draws[s.drawn++], s.seeding) >> 1);
  if (s.drawn == kDirect) {
    for (int i = 0; i < kDegree; ++i) s.ring[i] = Dot(c.ring[i], s.seeding);
    s.front = c.front;
    s.rear = c.rear;
    ++s.drawn;
  }
  const uint32_t value = s.ring[s.front] += s.ring[s.rear];
  s.front = (s.front + 1) % kDegree;
  s.rear = (s.rear + 1) % kDegree;
  return static_cast<int>(value >> 1);
}

// Whether the stream reproduces std::srand() and std::rand() here, past the
// direct draws too. The check runs the library on a scratch state and gives it
// its previous state back.
bool StreamMatchesLibrary() {
  static const unsigned seeds[] = {0u, 1u, 12345u, 2147483647u, 2147483648u, 4294967295u};
  alignas(int32_t) char scratch[(kDegree + 1) * sizeof(int32_t)];
  char* previous = initstate(1, scratch, sizeof(scratch));
  bool same = previous != nullptr;
  for (unsigned seed : seeds) {
    Stream trial;
    Seed(trial, seed);
    std::srand(seed);
    for (int i = 0; same && i < 2 * kDirect; ++i) same = Draw(trial) == std::rand();
  }
  if (previous != nullptr) setstate(previous);
  return same;
}

} // namespace

bool ReseedIsFast() {
  static const bool fast = StreamMatchesLibrary();
  return fast;
}

void Reseed(unsigned seed) {
  if (ReseedIsFast())
    Seed(stream, seed);
  else
    std::srand(seed);
}

int ModelRand() { return stream.seeded ? Draw(stream) : std::rand(); }

} // namespace Orvane::Internal::QUOR2
