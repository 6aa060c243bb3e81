// Voices: the scream, the groan and the finishing of the spoken laugh.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "recipes.h"
#include "voice.h"

namespace sounds {

// A rough, high scream on "aah" that opens towards "ee" and breaks off: a formant
// voice, shaken by a fast irregular tremor, driven hard, with a breathy hiss.
Sound MakeScream(const Sound&) {
  VoiceShape shape;
  shape.pitch = {{0, 620}, {0.14, 1250}, {0.5, 1180}, {0.95, 1050}, {1.25, 700}};
  shape.loudness = {{0, 0}, {0.06, 1}, {0.9, 0.9}, {1.25, 0}};
  shape.breath = {{0, 0.4}, {0.1, 0.2}, {1.0, 0.25}, {1.25, 0.4}};
  shape.f1 = {{0, 850}, {0.2, 1100}, {1.25, 900}};
  shape.f2 = {{0, 1400}, {0.5, 1750}, {1.25, 2100}};
  shape.f3 = {{0, 2900}, {1.25, 3200}};
  shape.f4 = {{0, 4000}, {1.25, 4400}};
  shape.bandwidths[0] = 150;
  shape.bandwidths[1] = 180;
  shape.bandwidths[2] = 240;
  shape.bandwidths[3] = 340;
  shape.vibratoRate = 7.5;
  shape.vibratoDepth = 0.035;
  shape.jitter = 0.04;
  shape.shimmer = 0.4;
  shape.seed = 0x5C2E;
  Sound sound = SpeakVoice(shape, 1.3, 22050);
  Noise noise(0x5C2F);
  OnePole tremor;
  tremor.Set(60, sound.rate);
  Biquad hiss;
  hiss.Set(Biquad::Kind::bandPass, 3200, 0.8, sound.rate);
  double peak = 0;
  for (float s : sound.samples) peak = std::max(peak, static_cast<double>(std::fabs(s)));
  for (std::size_t i = 0; i < sound.samples.size(); ++i) {
    const double t = static_cast<double>(i) / sound.rate;
    const double shake = 1 + 0.45 * std::sin(2 * pi * 73 * t) * (0.5 + tremor.Run(noise.Next() * 8));
    const double air = hiss.Run(noise.Next()) * 0.25 * peak * Curve(shape.loudness, t);
    sound.samples[i] = static_cast<float>(sound.samples[i] * shake + air);
  }
  Drive(sound, 2.5);
  AddReverb(sound, 0.2, 0.5, 0.4);
  return sound;
}

// A deep groan, "uh-oh-ohh", that sinks and creaks at the end, doubled an octave down.
Sound MakeWorse(const Sound&) {
  VoiceShape shape;
  shape.pitch = {{0, 88}, {0.25, 112}, {0.7, 96}, {1.4, 66}, {1.7, 58}};
  shape.loudness = {{0, 0}, {0.12, 1}, {1.1, 0.85}, {1.65, 0}};
  shape.breath = {{0, 0.25}, {0.2, 0.08}, {1.2, 0.12}, {1.65, 0.3}};
  shape.f1 = {{0, 380}, {0.3, 560}, {0.9, 480}, {1.6, 420}};
  shape.f2 = {{0, 760}, {0.3, 950}, {0.9, 820}, {1.6, 740}};
  shape.f3 = {{0, 2350}, {1.6, 2450}};
  shape.f4 = {{0, 3300}, {1.6, 3300}};
  shape.vibratoRate = 4.5;
  shape.vibratoDepth = 0.015;
  shape.jitter = 0.04;
  shape.shimmer = 0.15;
  shape.seed = 0x60A2;
  Sound sound = SpeakVoice(shape, 1.7, 11025);
  VoiceShape under = shape;
  for (auto& [t, hz] : under.pitch) hz *= 0.5;
  under.jitter = 0.08;
  under.seed = 0x60A3;
  const Sound low = SpeakVoice(under, 1.7, 11025);
  for (std::size_t i = 0; i < sound.samples.size(); ++i) sound.samples[i] += 0.6F * low.samples[i];
  Drive(sound, 1.8);
  AddReverb(sound, 0.3, 0.75, 0.5);
  return sound;
}

// The laugh is spoken by espeak-ng and shaped by sox (see make-sounds.sh);
// here it only gets a darker tone and a crypt-like room.
Sound MakeHah(const Sound& voice) {
  if (voice.samples.empty()) throw std::runtime_error("hah needs --voice with the spoken laugh");
  Sound sound = voice;
  Biquad warmth;
  warmth.Set(Biquad::Kind::peak, 220, 0.9, sound.rate, 4.0);
  for (float& s : sound.samples) s = static_cast<float>(warmth.Run(s));
  // A short, damped room: a long one would fill the gaps between the "ha"s.
  AddReverb(sound, 0.12, 0.45, 0.6);
  return sound;
}

}  // namespace sounds
