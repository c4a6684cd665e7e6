// After Reseed() the model's draws must be exactly std::rand()'s after
// std::srand(), for any seed, past the draws served directly too, and across
// many reseeds (the generators reseed before every request); the library's own
// stream must not move.
#include "quor2_reseed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace Orvane::Internal::QUOR2;

namespace {
std::vector<int> Draws(unsigned n, int (*draw)()) {
  std::vector<int> v(n);
  for (int& x : v) x = draw();
  return v;
}
int LibraryRand() { return std::rand(); }
} // namespace

TEST(Reseed, TakesTheFastWayWithGlibc) {
#ifdef __GLIBC__
  EXPECT_TRUE(ReseedIsFast());
#else
  GTEST_SKIP() << "not glibc";
#endif
}

TEST(Reseed, RandContinuesAsAfterSrandForAnySeed) {
  std::mt19937 pick(7);
  std::vector<unsigned> seeds = {0u, 1u, 2u, 127773u, 2147483646u, 2147483647u, 2147483648u,
                                 4294967295u};
  for (int i = 0; i < 200; ++i) seeds.push_back(static_cast<unsigned>(pick()));
  for (unsigned seed : seeds) {
    std::srand(seed);
    const std::vector<int> expected = Draws(200, LibraryRand);
    const std::vector<int> libraryNext = Draws(5, LibraryRand);
    std::srand(seed);
    (void)Draws(200, LibraryRand);
    Reseed(seed);
    EXPECT_EQ(Draws(200, ModelRand), expected) << "seed " << seed;
    EXPECT_EQ(Draws(5, LibraryRand), libraryNext) << "seed " << seed;
  }
}
