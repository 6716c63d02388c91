// The bit-history state table, checked by transitions of the table and by the properties a
// correct transcription has: no way back to 0, exactly two unreachable states, one state per
// history of up to four bits, and four self-loops.
#include "model/primitives/bit_history_table.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace zarvo {
namespace {

TEST(BitHistoryTable, Transitions) {
  struct Case {
    uint8_t state;
    uint32_t bit;
    uint8_t next;
  };
  const Case cases[] = {
      {0, 0, 1},     {0, 1, 2},     {11, 0, 20},   {11, 1, 27},             // row 8, column +3
      {252, 1, 252}, {253, 0, 253}, {254, 0, 254}, {255, 1, 255},           // self-loops
      {255, 0, 80},  {252, 0, 140},                                         // leaving them
      {41, 1, 43},   {52, 0, 50},                                           // to smaller states
      {145, 0, 150}, {145, 1, 107}, {146, 0, 108}, {146, 1, 151},           // unreachable rows
      {127, 0, 136}, {127, 1, 57},  {183, 0, 128}, {183, 1, 187}, {200, 1, 204}};
  for (const Case& c : cases) {
    EXPECT_EQ(int{nextState(c.state, c.bit)}, int{c.next}) << "state " << int{c.state} << " bit " << c.bit;
  }
}

TEST(BitHistoryTable, NoTransitionLeadsToTheEmptyHistory) {
  for (uint32_t state = 0; state < 256; ++state) {
    for (uint32_t bit = 0; bit < 2; ++bit) {
      EXPECT_NE(nextState(static_cast<uint8_t>(state), bit), 0) << state << " " << bit;
    }
  }
}

TEST(BitHistoryTable, AllButStates145And146AreReachable) {
  std::vector<bool> reached(256, false);
  std::vector<uint8_t> pending = {0};
  reached[0] = true;
  while (!pending.empty()) {
    uint8_t state = pending.back();
    pending.pop_back();
    for (uint32_t bit = 0; bit < 2; ++bit) {
      uint8_t next = nextState(state, bit);
      if (!reached[next]) {
        reached[next] = true;
        pending.push_back(next);
      }
    }
  }
  for (uint32_t state = 0; state < 256; ++state) {
    EXPECT_EQ(reached[state], state != 145 && state != 146) << state;
  }
}

// The 2^k histories of k <= 4 bits end in the 2^k states 2^k - 1 .. 2^(k+1) - 2; the 32 histories
// of five bits already share the 10 states 31..40.
TEST(BitHistoryTable, ShortHistoriesHaveStatesOfTheirOwn) {
  for (uint32_t length = 1; length <= 5; ++length) {
    std::set<uint32_t> states;
    for (uint32_t history = 0; history < (1u << length); ++history) {
      uint8_t state = 0;
      for (uint32_t i = 0; i < length; ++i) state = nextState(state, (history >> i) & 1);
      states.insert(state);
    }
    const uint32_t first = length <= 4 ? (1u << length) - 1 : 31;
    const uint32_t last = length <= 4 ? (2u << length) - 2 : 40;
    EXPECT_EQ(states.size(), last - first + 1) << length << " bits";
    EXPECT_EQ(*states.begin(), first) << length << " bits";
    EXPECT_EQ(*states.rbegin(), last) << length << " bits";
  }
}

TEST(BitHistoryTable, ExactlyFourSelfLoops) {
  std::set<std::pair<uint32_t, uint32_t>> loops;
  for (uint32_t state = 0; state < 256; ++state) {
    for (uint32_t bit = 0; bit < 2; ++bit) {
      if (nextState(static_cast<uint8_t>(state), bit) == state) loops.insert({state, bit});
    }
  }
  const std::set<std::pair<uint32_t, uint32_t>> expected = {{252, 1}, {253, 0}, {254, 0}, {255, 1}};
  EXPECT_EQ(loops, expected);
}

}  // namespace
}  // namespace zarvo
