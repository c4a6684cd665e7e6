// The model's random draws: the C library's rand() sequence after
// srand(seed), computed without the library. The generators reseed before
// every request, and glibc's srand() runs its generator 310 steps to mix the
// new state: a large share of a run. Each of glibc's outputs is a fixed sum of
// multiples of the 31 seeding words, so the first outputs after a reseed are
// one short dot product each, with no mixing at all. The stream is the model's
// own: a host's calls of rand() neither see it nor move it. It checks itself
// against std::srand() once and falls back to the library on any other C
// library.
#ifndef QUOR2_RESEED_H
#define QUOR2_RESEED_H

namespace Orvane::Internal::QUOR2 {

// Starts the model's stream where std::srand(seed) starts std::rand().
void Reseed(unsigned seed);

// The next draw of the model's stream: what std::rand() would return after
// std::srand() of the last Reseed(); std::rand() itself before any Reseed().
int ModelRand();

// True when the stream is computed here (it matched std::srand() here).
bool ReseedIsFast();

} // namespace Orvane::Internal::QUOR2

#endif
