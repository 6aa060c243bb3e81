// The machine's sound as samples, which the window, the page and the capture all
// play: the speaker's wave and the card's blocks at the output's rate.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "machine/sound_renderer.h"

namespace gloam {
namespace {

TEST(SoundRenderer, TheSpeakerFadesInToItsLevelAndOutAgainAtTheBordersOfSilence) {
  SpeakerWave wave(44100);
  ASSERT_EQ(wave.FadeFrames(), 64u);
  EXPECT_TRUE(wave.Silent());
  // 441 Hz: 100 frames a period, the first half high. Tone, then silence.
  std::vector<float> out(1000, 0.0f);
  wave.Add(out.data(), 500, 1, 441);
  EXPECT_FALSE(wave.Silent());
  wave.Add(out.data() + 500, 500, 1, 0);
  EXPECT_TRUE(wave.Silent());
  for (size_t i = 1; i < 50; ++i) EXPECT_GT(out[i], out[i - 1]) << i;
  EXPECT_FLOAT_EQ(out[63], -kSpeakerLevel);  // full from the 64th frame on
  EXPECT_FLOAT_EQ(out[125], kSpeakerLevel);
  EXPECT_FLOAT_EQ(out[175], -kSpeakerLevel);
  EXPECT_FLOAT_EQ(out[499], -kSpeakerLevel);
  // The wave goes on, fading, into the silence; then nothing.
  EXPECT_GT(out[500], 0.0f);
  EXPECT_LT(out[500], kSpeakerLevel);
  EXPECT_FLOAT_EQ(out[500 + 63], 0.0f);
  for (size_t i = 564; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f) << i;
}

TEST(SoundRenderer, TonesBackToBackGoOnFromEachOtherWithoutAStep) {
  SpeakerWave joined(44100);
  std::vector<float> a(400, 0.0f);
  joined.Add(a.data(), 175, 1, 441);  // three quarters of a period past the fade
  joined.Add(a.data() + 175, 225, 1, 882);
  // Where the pitch changes the wave keeps its place: the low half goes on, and no
  // fade comes between the two.
  EXPECT_FLOAT_EQ(a[174], -kSpeakerLevel);
  EXPECT_FLOAT_EQ(a[175], -kSpeakerLevel);
  // At 882 Hz the rest of the period is half as long: 12 or 13 frames, then high.
  EXPECT_FLOAT_EQ(a[175 + 14], kSpeakerLevel);
  // A tone beyond hearing is silence, into which the last one fades.
  SpeakerWave high(44100);
  std::vector<float> b(200, 0.0f);
  high.Add(b.data(), 200, 1, 25000);
  for (float v : b) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(high.Silent());
}

TEST(SoundRenderer, EveryChannelCarriesTheSpeakerAndTheFadeKeepsItsTimeAtOtherRates) {
  SpeakerWave wave(48000);
  EXPECT_EQ(wave.FadeFrames(), 70u);  // 1.45 ms
  std::vector<float> stereo(2 * 200, 0.0f);
  wave.Add(stereo.data(), 200, 2, 480);
  for (size_t i = 0; i < 200; ++i) EXPECT_EQ(stereo[2 * i], stereo[2 * i + 1]) << i;
  EXPECT_FLOAT_EQ(stereo[2 * 70], -kSpeakerLevel);
  // Added to what is there, not written over it.
  std::vector<float> under(10, 0.5f);
  SpeakerWave other(44100);
  other.Add(under.data(), 10, 1, 441);
  EXPECT_GT(under[0], 0.5f);
}

TEST(SoundRenderer, ACardBlockIsResampledByStraightLinesAndKeepsItsOwnSamples) {
  // Four frames at 11,025 a second become sixteen at 44,100: every fourth is a frame
  // of the block exactly, those between lie on the lines between them, and past the
  // last frame the last one holds.
  const std::vector<uint8_t> block{128, 192, 64, 255};
  std::vector<float> out(16, 0.0f);
  AddCardBlock(out.data(), out.size(), 1, 44100, block, 11025, 1, 1.0);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[4], 0.5f);
  EXPECT_FLOAT_EQ(out[8], -0.5f);
  EXPECT_FLOAT_EQ(out[12], 127.0f / 128.0f);
  EXPECT_FLOAT_EQ(out[2], 0.25f);
  EXPECT_FLOAT_EQ(out[6], 0.0f);
  EXPECT_FLOAT_EQ(out[15], 127.0f / 128.0f);
  // At the output's own rate the samples are the block's, scaled by the volume.
  std::vector<float> same(4, 0.0f);
  AddCardBlock(same.data(), same.size(), 1, 44100, block, 44100, 1, 0.5);
  EXPECT_FLOAT_EQ(same[1], 0.25f);
  EXPECT_FLOAT_EQ(same[2], -0.25f);
}

TEST(SoundRenderer, AStereoBlockKeepsItsChannelsOrIsMixedForAMonoOutput) {
  // Left high, right low, at the output's rate.
  const std::vector<uint8_t> block{192, 64, 192, 64};
  std::vector<float> stereo(4, 0.0f);
  AddCardBlock(stereo.data(), 2, 2, 22050, block, 22050, 2, 1.0);
  EXPECT_FLOAT_EQ(stereo[0], 0.5f);
  EXPECT_FLOAT_EQ(stereo[1], -0.5f);
  std::vector<float> mono(2, 0.0f);
  AddCardBlock(mono.data(), 2, 1, 22050, block, 22050, 2, 1.0);
  EXPECT_FLOAT_EQ(mono[0], 0.0f);
  // A mono block on a stereo output sounds on both sides.
  const std::vector<uint8_t> one{192, 192};
  std::vector<float> both(4, 0.0f);
  AddCardBlock(both.data(), 2, 2, 22050, one, 22050, 1, 1.0);
  EXPECT_FLOAT_EQ(both[0], 0.5f);
  EXPECT_FLOAT_EQ(both[1], 0.5f);
  // A half frame at the end is no frame; an empty block adds nothing.
  std::vector<float> none(2, 0.0f);
  AddCardBlock(none.data(), 2, 2, 22050, std::vector<uint8_t>{200}, 22050, 2, 1.0);
  EXPECT_EQ(none[0], 0.0f);
}

TEST(SoundRenderer, ASoundOfManyPiecesLastsAsLongAsThePiecesTogether) {
  // The card's blocks at 11,025 a second (a time constant's rate is rarely a divisor
  // of the output's) joined at 44,100 and at 48,000.
  for (int rate : {44100, 48000}) {
    FramePace pace;
    size_t total = 0;
    for (int i = 0; i < 100; ++i) total += pace.Frames(4095.0 / 11111.0, rate);
    EXPECT_EQ(total, static_cast<size_t>(std::llround(100 * 4095.0 / 11111.0 * rate))) << rate;
  }
  FramePace pace;
  EXPECT_EQ(pace.Frames(0.0, 44100), 0u);
  EXPECT_EQ(pace.Frames(1.0, 0), 0u);
}

}  // namespace
}  // namespace gloam
