// Noise-based sounds: thunder, the cleaver, the revolver and the wind.
#include <cmath>

#include "recipes.h"

namespace sounds {
namespace {

using Kind = Biquad::Kind;

double Seconds(std::size_t i, int rate) { return static_cast<double>(i) / rate; }

}  // namespace

// A roll of distant thunder: brown noise under a closing low-pass, in three swells.
Sound MakeRumble(const Sound&) {
  Sound sound = Silence(11025, 1.3);
  Noise noise(0xB00F);
  Noise wobble(0x7A11);
  Biquad body, crackle;
  OnePole brown, slowRoll;
  brown.Set(300, sound.rate);
  slowRoll.Set(9, sound.rate);
  crackle.Set(Kind::bandPass, 700, 1.2, sound.rate);
  for (std::size_t i = 0; i < sound.samples.size(); ++i) {
    const double t = Seconds(i, sound.rate);
    // New filter coefficients every 32 samples, about 2.9 ms at this rate, are enough for a slow
    // glide. Index 0 passes the test too, so the filter is set before its first Run.
    if (i % 32 == 0) body.Set(Kind::lowPass, Lerp(420, 110, Smooth(0, 1.1, t)), 1.1, sound.rate);
    // The later swells start at 0.22 s and 0.55 s, so AttackDecay is also called with negative
    // times here.
    const double swells = AttackDecay(t, 0.04, 0.18) + 0.8 * AttackDecay(t - 0.22, 0.06, 0.22) +
                          0.55 * AttackDecay(t - 0.55, 0.08, 0.28);
    // Taking the absolute value keeps the factor at 0.6 or more, so the slow wobble swells the
    // thunder but never mutes it.
    const double roll = 0.6 + 0.8 * std::fabs(slowRoll.Run(wobble.Next() * 6.0));
    const double low = body.Run(brown.Run(noise.Next()) * 4.0);
    // This is the second draw per sample from the same generator, after the one for low. Swapping
    // the two lines would change the sound.
    const double crack = crackle.Run(noise.Next()) * AttackDecay(t, 0.005, 0.07);
    sound.samples[i] = static_cast<float>((low * roll + 0.5 * crack) * swells);
  }
  AddReverb(sound, 0.25, 0.7, 0.5);
  return sound;
}

// The cleaver: a short swish, a sharp bite, a wooden thunk and a faint ring of the blade.
Sound MakeButch(const Sound&) {
  Sound sound = Silence(11025, 0.6);
  Noise noise(0xC1EA);
  Biquad swish, bite, wood;
  bite.Set(Kind::highPass, 1800, 0.8, sound.rate);
  wood.Set(Kind::bandPass, 260, 1.5, sound.rate);
  // The moment of impact in seconds: the swish fills the time before it, and the other layers
  // count their time from it.
  constexpr double hit = 0.08;
  constexpr double ring[] = {1130, 2870, 3915};
  double thunkPhase = 0;
  for (std::size_t i = 0; i < sound.samples.size(); ++i) {
    const double t = Seconds(i, sound.rate);
    // One noise value per sample feeds the swish, the bite and the wood, so the layers differ only
    // by filter and envelope.
    const double n = noise.Next();
    double x = 0;
    if (t < hit) {
      if (i % 16 == 0) swish.Set(Kind::bandPass, Lerp(600, 2600, t / hit), 2.0, sound.rate);
      x += swish.Run(n) * 0.5 * Smooth(0, hit, t);
    }
    const double after = t - hit;
    if (after >= 0) {
      x += bite.Run(n) * 1.4 * std::exp(-after / 0.012);
      x += wood.Run(n) * 3.0 * std::exp(-after / 0.05);
      // The phase is summed in cycles because the pitch moves; multiplying a changing frequency by
      // the time would bend it wrongly. It starts at 190 Hz and after 30 ms is near 70 + 120 *
      // 0.37, about 114 Hz.
      thunkPhase += Lerp(70, 190, std::exp(-after / 0.03)) / sound.rate;
      x += 0.9 * std::sin(2 * pi * thunkPhase) * AttackDecay(after, 0.002, 0.09);
      // The three partials get levels 0.06, 0.03 and 0.02. The bound must match the size of ring.
      for (std::size_t k = 0; k < 3; ++k)
        x += 0.06 / static_cast<double>(k + 1) * std::sin(2 * pi * ring[k] * after) * std::exp(-after / 0.22);
    }
    sound.samples[i] = static_cast<float>(x);
  }
  AddReverb(sound, 0.15, 0.4, 0.6);
  return sound;
}

// The empty chamber: the trigger's tick, then the hammer falling on nothing,
// each strike ringing the frame's few metal modes.
Sound MakeEmpty(const Sound&) {
  Sound sound = Silence(11025, 0.3);
  Noise noise(0xE3D7);
  struct Mode {
    double hz, decay, level;
  };
  // The highest mode, 4720 Hz, still lies below half the sample rate, 5512.5 Hz. A mode above that
  // would fold back to a wrong pitch.
  constexpr Mode modes[] = {{620, 0.012, 0.8}, {1460, 0.03, 0.45}, {2310, 0.045, 0.5},
                            {3655, 0.03, 0.35}, {4720, 0.02, 0.25}};
  struct Strike {
    double at, level;
  };
  constexpr Strike strikes[] = {{0.0, 0.35}, {0.075, 1.0}};
  Biquad grit;
  grit.Set(Kind::highPass, 2500, 0.7, sound.rate);
  for (std::size_t i = 0; i < sound.samples.size(); ++i) {
    const double t = Seconds(i, sound.rate);
    double x = 0;
    for (const Strike& strike : strikes) {
      const double after = t - strike.at;
      // A strike that has not begun draws no noise, so the generator advances once per sample at
      // first and twice after 75 ms. Moving a strike therefore also changes the noise that
      // follows.
      if (after < 0) continue;
      x += strike.level * 0.8 * std::exp(-after / 0.0015) * noise.Next();
      for (const Mode& mode : modes)
        x += strike.level * mode.level * std::sin(2 * pi * mode.hz * after) * std::exp(-after / mode.decay);
    }
    sound.samples[i] = static_cast<float>(x + 0.3 * grit.Run(x));
  }
  AddReverb(sound, 0.2, 0.3, 0.4);
  return sound;
}

// The shot: a crack, a blast whose brightness dies fast, a low boom and the room answering.
Sound MakeBang(const Sound&) {
  Sound sound = Silence(11025, 1.0);
  Noise noise(0xBA46);
  Biquad blast;
  double boomPhase = 0;
  for (std::size_t i = 0; i < sound.samples.size(); ++i) {
    const double t = Seconds(i, sound.rate);
    // The cutoff starts at 5000 Hz and is near 2000 Hz after 50 ms. It falls so fast that the
    // coefficients are renewed every 8 samples.
    if (i % 8 == 0) blast.Set(Kind::lowPass, Lerp(250, 5000, std::exp(-t / 0.05)), 0.9, sound.rate);
    const double n = noise.Next();
    const double crack = n * std::exp(-t / 0.004);
    const double body = blast.Run(n) * 1.5 * AttackDecay(t, 0.001, 0.11);
    boomPhase += Lerp(38, 95, std::exp(-t / 0.06)) / sound.rate;
    const double boom = std::sin(2 * pi * boomPhase) * AttackDecay(t, 0.003, 0.16);
    sound.samples[i] = static_cast<float>(crack + body + boom);
  }
  // One slap from a far wall, then the reverb.
  const auto slap = static_cast<std::size_t>(0.13 * sound.rate);
  // Running backwards means samples[i - slap] is still the dry signal, which gives exactly one
  // echo. Forwards, each echo would be echoed again. The last index handled is slap itself, which
  // reads sample 0, so the unsigned subtraction cannot wrap.
  for (std::size_t i = sound.samples.size(); i-- > slap;) sound.samples[i] += 0.3F * sound.samples[i - slap];
  AddReverb(sound, 0.35, 0.85, 0.45);
  return sound;
}

// Howling wind: two narrow resonances gliding over rushing noise, in gusts.
Sound MakeWind(const Sound&) {
  Sound sound = Silence(22050, 3.0);
  Noise noise(0x3141);
  Biquad howlLow, howlHigh, rush;
  const Track lowGlide{{0, 380}, {0.7, 620}, {1.3, 480}, {2.0, 760}, {2.6, 560}, {3.0, 430}};
  const Track highGlide{{0, 900}, {0.8, 1250}, {1.6, 980}, {2.3, 1450}, {3.0, 1100}};
  // The gusts begin and end at zero, so the wind fades in and out before the reverb is added. The
  // last point of each track lies at 3.0 s, the length of the sound; a longer sound needs longer
  // tracks.
  const Track gusts{{0, 0}, {0.5, 0.8}, {0.9, 0.55}, {1.5, 1.0}, {2.0, 0.6}, {2.4, 0.9}, {3.0, 0}};
  for (std::size_t i = 0; i < sound.samples.size(); ++i) {
    const double t = Seconds(i, sound.rate);
    if (i % 32 == 0) {
      const double flutter = 1 + 0.02 * std::sin(2 * pi * 3.3 * t);
      howlLow.Set(Kind::bandPass, Curve(lowGlide, t) * flutter, 18, sound.rate);
      howlHigh.Set(Kind::bandPass, Curve(highGlide, t) * flutter, 25, sound.rate);
      rush.Set(Kind::lowPass, 700 + 900 * Curve(gusts, t), 0.7, sound.rate);
    }
    const double n = noise.Next();
    const double gust = Curve(gusts, t);
    // Squaring the gust for the high howl makes it stand out mainly at the peaks: at gust 0.5 the
    // low howl keeps half its level, the high one a quarter.
    const double x = howlLow.Run(n) * 2.2 * gust + howlHigh.Run(n) * 1.4 * gust * gust + rush.Run(n) * 0.25 * gust;
    sound.samples[i] = static_cast<float>(x);
  }
  AddReverb(sound, 0.2, 0.6, 0.5);
  return sound;
}

}  // namespace sounds
