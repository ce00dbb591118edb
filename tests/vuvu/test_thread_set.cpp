// The set of ended threads: it must answer as a plain set does through inserts, erases from
// the middle of probe runs, clears and growth, for addresses that crowd its hash.
#include "vuvu/thread_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

namespace vorn::vuvu::test {
namespace {

lua_State* fake(std::uintptr_t address) { return reinterpret_cast<lua_State*>(address); }

TEST(ThreadSet, AnswersAsAPlainSetThroughEveryChange) {
  const struct {
    const char* name;
    unsigned seed;
    std::uintptr_t stride;  // spacing of the addresses used
    int addresses;
  } runs[] = {
      {"neighbouring blocks", 1, 16, 300},
      {"page-aligned, same low bits", 2, 4096, 300},
      {"few addresses, many repeats", 3, 64, 12},
      {"large", 4, 48, 5000},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    ThreadSet set;
    std::unordered_set<lua_State*> model;
    std::mt19937 rng(run.seed);
    const auto someThread = [&] {
      return fake(0x10000 + run.stride * (rng() % static_cast<unsigned>(run.addresses)));
    };
    for (int step = 0; step < 20000; ++step) {
      const unsigned op = rng() % 100;
      lua_State* t = someThread();
      if (op < 55) {
        set.insert(t);
        model.insert(t);
      } else if (op < 95) {
        set.erase(t);
        model.erase(t);
      } else if (op == 95) {
        set.clear();
        model.clear();
      } else {
        ASSERT_EQ(set.count(t), model.count(t)) << "step " << step;
      }
      ASSERT_EQ(set.size(), model.size()) << "step " << step;
      ASSERT_EQ(set.empty(), model.empty()) << "step " << step;
      if (step % 257 == 0) {
        for (int k = 0; k < run.addresses; ++k) {
          lua_State* probe = fake(0x10000 + run.stride * static_cast<std::uintptr_t>(k));
          ASSERT_EQ(set.count(probe), model.count(probe)) << "step " << step << " k " << k;
        }
      }
    }
  }
  ThreadSet none;
  EXPECT_EQ(none.count(nullptr), 0u);
  none.insert(nullptr);
  EXPECT_TRUE(none.empty());
  none.erase(fake(0x1000));
  EXPECT_EQ(none.count(fake(0x1000)), 0u);
}

}  // namespace
}  // namespace vorn::vuvu::test
