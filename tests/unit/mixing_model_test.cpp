// The model update cycle of both profiles: what the components count when built, the state
// it leaves, the error tables, the contexts of the two refiners and of the mixer for every bit,
// and the ends of the two blends.
#include "model/mixing_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

template <class Profile>
struct ModelExpectations;
template <>
struct ModelExpectations<ProfileA> {
  static constexpr uint32_t bytesBeyondThreeMem = 6572544;
  static constexpr uint32_t refiner2FirstContext = 1;  // errorFlags 1 + errorSummary 0
};
template <>
struct ModelExpectations<ProfileB> {
  static constexpr uint32_t bytesBeyondThreeMem = 6571520;
  static constexpr uint32_t refiner2FirstContext = 9;  // errorFlags 1 * 8 + bitIndex 1
};

template <class Profile>
struct ModelUnderTest {
  CountedMemory memory;
  std::unique_ptr<MixingModel<Profile>> model;

  UpdateTrace trace;

  // Built as the coding loops build it before a stream's first bit, unless told otherwise.
  explicit ModelUnderTest(uint32_t memBytes = 1u << 20, bool build = true)
      : model(std::make_unique<MixingModel<Profile>>(memory, memBytes)) {
    if (build) model->buildComponents();
  }

  void update(uint32_t bit) { model->update(bit, trace); }
  void codeByte(uint32_t byte) {
    for (int i = 7; i >= 0; --i) update((byte >> i) & 1);
  }
};

template <class Profile>
class MixingModelTest : public testing::Test {
 protected:
  using Expect = ModelExpectations<Profile>;
};

using Profiles = testing::Types<ProfileA, ProfileB>;
TYPED_TEST_SUITE(MixingModelTest, Profiles);

// Before the components are built only the mixer's weights exist, which is all an empty input costs.
TYPED_TEST(MixingModelTest, ConstructionAllocatesOnlyTheWeights) {
  ModelUnderTest<TypeParam> fresh(1u << 20, false);
  EXPECT_EQ(fresh.memory.bytesAllocated(), 20480u);
  EXPECT_EQ(fresh.model->probability(), 2048);
}

// One model at a time: option 9 reserves 1.5 GB of address space but touches only a few pages.
TYPED_TEST(MixingModelTest, MemoryFigureOfTheComponents) {
  for (uint32_t option = 0; option <= 9; ++option) {
    SCOPED_TRACE(testing::Message() << "option " << option);
    const uint32_t memBytes = 1u << (option + 20);
    ModelUnderTest<TypeParam> run(memBytes, false);
    EXPECT_EQ(run.memory.bytesAllocated(), 20480u);
    run.model->buildComponents();
    const uint32_t counted = run.memory.bytesAllocated();
    EXPECT_EQ(counted, 3 * memBytes + TestFixture::Expect::bytesBeyondThreeMem);
    EXPECT_EQ(counted, MixingModel<TypeParam>::countedBytes(memBytes));  // the model's own figure
    EXPECT_EQ(counted >> 20, 3 * (1u << option) + 6);  // the summary's MB
    // Updates, byte ends, nibble boundaries and matches allocate nothing more.
    run.update(1);
    for (uint32_t byte : {0x00u, 0x00u, 0x41u, 0x00u, 0x00u, 0x41u}) run.codeByte(byte);
    EXPECT_EQ(run.memory.bytesAllocated(), counted);
  }
}

TYPED_TEST(MixingModelTest, FirstUpdate) {
  constexpr int32_t initialWeight = TypeParam::initialWeight;
  struct Case {
    uint32_t bit;
    uint8_t directState;   // entry 0 of directTable after six steps
    int32_t biasChange;    // err = -2048 or 2047, all inputs 0
    uint32_t mapEntry;     // entry 0 of every map, trained once
    uint32_t refinerEntry; // entry 0 of both refiners, trained once
  };
  for (const Case& c : {Case{0, 41, -32, 715915265u, (1833u << 10) + 9}, Case{1, 52, 32, 3579052033u, 453813257u}}) {
    SCOPED_TRACE(testing::Message() << "first bit " << c.bit);
    ModelUnderTest<TypeParam> run;
    MixingModel<TypeParam>& model = *run.model;
    run.update(c.bit);
    EXPECT_EQ(int{model.contexts.directTable[0]}, int{c.directState});
    EXPECT_EQ(model.errorFlags, 1u);  // class 1 for either error
    EXPECT_EQ(static_cast<int32_t>(model.mixer.weights[7]), initialWeight + c.biasChange);
    for (uint32_t j = 0; j < 7; ++j) EXPECT_EQ(static_cast<int32_t>(model.mixer.weights[j]), initialWeight) << j;
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(model.components.contextMaps[i].entries[0], c.mapEntry) << "map " << i;
    EXPECT_EQ(model.components.matchPredictor.matchMap.entries[0], c.mapEntry);
    EXPECT_EQ(model.components.refiner1.entries[0], c.refinerEntry);
    EXPECT_EQ(model.components.refiner2.entries[0], c.refinerEntry);
    EXPECT_EQ(model.contexts.bitIndex, 1);
    EXPECT_EQ(model.components.refiner1.cursor / 24, 2 + c.bit);  // lastByte 0, partial 2 + y
    EXPECT_EQ(model.components.refiner2.cursor / 24, TestFixture::Expect::refiner2FirstContext);
    // The second bit: no match yet and none of the four counted states seen, so set 0 of bit
    // position 1.
    EXPECT_EQ(run.trace.matchLen, 0);
    EXPECT_EQ(run.trace.setIndex, 0u);
    EXPECT_EQ(model.mixer.selected, 80u);
  }
}

// For every bit of a stream with repeats: refiner 2 sees errorFlags + errorSummary (A) or
// errorFlags * 8 + bitIndex (B); the mixer uses the set of the bit's position and of the match
// length or the counted states, with each map's answer as its input; refiner 1 sees
// lastByte * 256 + partial, and the two blends weigh the refiners as the profile says.
TYPED_TEST(MixingModelTest, EveryBitUsesItsContextsInputsAndBlends) {
  ModelUnderTest<TypeParam> run;
  MixingModel<TypeParam>& model = *run.model;
  const std::string text = "abracadabra, abracadabra! ABRACADABRA abracadabra.";
  bool sawMatch = false;
  for (unsigned char byte : text) {
    for (int i = 7; i >= 0; --i) {
      const uint32_t flagsBefore = model.errorFlags;
      const int32_t blendBefore = model.blendedProb;
      const uint32_t bit = (byte >> i) & 1;
      run.update(bit);
      const auto& contexts = model.contexts;
      const auto partial = static_cast<uint32_t>(contexts.partial);
      const auto bitIndex = static_cast<uint32_t>(contexts.bitIndex);

      const uint32_t flags = ((flagsBefore << 1) | errorClass(static_cast<int32_t>(bit * 4095) - blendBefore)) & 255;
      if constexpr (std::is_same_v<TypeParam, ProfileA>) {
        if (bitIndex == 0) {  // summarised at the byte end, then restarted
          ASSERT_EQ(model.errorSummary, errorSummaryTable[flags]);
          ASSERT_EQ(model.errorFlags, 1u);
        } else {
          ASSERT_EQ(model.errorFlags, flags);
        }
        ASSERT_EQ(model.components.refiner2.cursor / 24, model.errorFlags + model.errorSummary);
      } else {
        ASSERT_EQ(model.errorFlags, flags);  // never reset
        ASSERT_EQ(model.components.refiner2.cursor / 24, flags * 8 + bitIndex);
      }

      uint32_t setIndex = 0;
      if (run.trace.matchLen > 0) {
        sawMatch = true;
        setIndex = matchWeightSelect[run.trace.matchLen];
      } else {
        for (uint32_t k = 1; k <= 4; ++k) setIndex += *contexts.slotRef[k] != 0;
      }
      ASSERT_EQ(model.mixer.selected, 640 * (contexts.lastByte >> 5) + 80 * bitIndex + 8 * setIndex);

      // Map i looked up the state of slotRef[i] and feeds input i; the direct map feeds input 6
      // and the match map input 0. A lookup leaves the entry it answered from unchanged.
      auto answered = [](const auto& map) { return logit(static_cast<int32_t>(map.entries[map.cursor] >> 20)); };
      for (uint32_t k = 0; k < 6; ++k) ASSERT_EQ(model.components.contextMaps[k].cursor, *contexts.slotRef[k]) << k;
      for (uint32_t k = 1; k < 6; ++k) ASSERT_EQ(model.mixer.mixerInput[k], answered(model.components.contextMaps[k])) << k;
      ASSERT_EQ(model.mixer.mixerInput[6], answered(model.components.contextMaps[0]));
      ASSERT_EQ(model.mixer.mixerInput[0], answered(model.components.matchPredictor.matchMap));

      ASSERT_EQ(model.components.refiner1.cursor / 24, contexts.lastByte * 256 + partial);
      const int32_t mixed = logistic(run.trace.mixerOut);
      if constexpr (std::is_same_v<TypeParam, ProfileA>) {
        ASSERT_EQ(model.blendedProb, (3 * run.trace.refined1 + mixed + 2) >> 2);
        ASSERT_EQ(model.finalProb, (5 * run.trace.refined2 + 3 * model.blendedProb + 4) >> 3);
      } else {
        ASSERT_EQ(model.blendedProb, (7 * run.trace.refined1 + mixed + 4) >> 3);
        ASSERT_EQ(model.finalProb, (3 * run.trace.refined2 + model.blendedProb + 2) >> 2);
      }
    }
  }
  EXPECT_TRUE(sawMatch);
}

// With both refiners and the mixer driven to an end, both blends and the final probability
// reach 4095 or 0.
TYPED_TEST(MixingModelTest, BlendsReachTheEnds) {
  constexpr uint32_t biasForFull = 1u << (TypeParam::dotShift + 3);  // 256 * bias = 2048 << dotShift
  struct Case {
    uint32_t bit;
    uint32_t knot;
    uint32_t biasWeight;
    int32_t mixerOut, prob12;
  };
  for (const Case& c : {Case{1, 0xFFFFFC00u + 8, biasForFull, 2047, 4095}, Case{0, 8, 0u - biasForFull, -2047, 0}}) {
    SCOPED_TRACE(testing::Message() << "bit " << c.bit);
    ModelUnderTest<TypeParam> run;
    MixingModel<TypeParam>& model = *run.model;
    run.update(c.bit);
    for (uint32_t i = 0; i < refiner1Entries; ++i) model.components.refiner1.entries[i] = c.knot;
    for (uint32_t i = 0; i < refiner2Entries; ++i) model.components.refiner2.entries[i] = c.knot;
    for (uint32_t i = 0; i < weightCount; ++i) model.mixer.weights[i] = i % 8 == 7 ? c.biasWeight : 0;
    run.update(c.bit);
    EXPECT_EQ(run.trace.mixerOut, c.mixerOut);
    EXPECT_EQ(run.trace.refined1, c.prob12);
    EXPECT_EQ(model.blendedProb, c.prob12);
    EXPECT_EQ(run.trace.refined2, c.prob12);
    EXPECT_EQ(model.finalProb, c.prob12);
    EXPECT_EQ(model.probability(), c.prob12);
  }
}

TEST(ErrorTables, ErrorClasses) {
  struct Case {
    int32_t err;
    uint32_t errorClass;
  };
  const Case cases[] = {{0, 0},     {960, 0},   {-960, 0},  {961, 1},    {-961, 1},   {2560, 1},
                        {-2560, 1}, {2561, 3},  {-2561, 3}, {4095, 3},   {-4095, 3},  {1095, 1},
                        {-500, 0},  {-3000, 3}};
  for (const Case& c : cases) EXPECT_EQ(errorClass(c.err), c.errorClass) << c.err;
}

TEST(ErrorTables, ErrorSummaries) {
  struct Case {
    uint32_t flags, summary;
  };
  const Case cases[] = {{0, 0},   {1, 1024}, {2, 512},  {4, 512},   {8, 256},
                        {0xF8, 256}, {7, 1536}, {9, 1280}, {6, 512}, {255, 1792}};
  for (const Case& c : cases) EXPECT_EQ(errorSummaryTable[c.flags], c.summary) << c.flags;
}

}  // namespace
}  // namespace zarvo
