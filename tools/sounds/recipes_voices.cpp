// Voices: the scream, the groan and the finishing of the spoken laugh.
#include <cmath>
#include <stdexcept>

#include "recipes.h"
#include "voice.h"

namespace sounds {

// A rough, high scream on "aah" that opens towards "ee" and breaks off.
Sound MakeScream(const Sound&) {
  VoiceShape shape;
  shape.pitch = {{0, 560}, {0.12, 1020}, {0.5, 1080}, {0.95, 960}, {1.25, 620}};
  shape.loudness = {{0, 0}, {0.06, 1}, {0.9, 0.9}, {1.25, 0}};
  shape.breath = {{0, 0.3}, {0.1, 0.12}, {1.0, 0.2}, {1.25, 0.3}};
  shape.f1 = {{0, 850}, {0.2, 1050}, {1.25, 900}};
  shape.f2 = {{0, 1350}, {0.5, 1700}, {1.25, 2000}};
  shape.f3 = {{0, 2800}, {1.25, 3100}};
  shape.f4 = {{0, 4000}, {1.25, 4300}};
  shape.bandwidths[0] = 130;
  shape.bandwidths[1] = 160;
  shape.bandwidths[2] = 220;
  shape.bandwidths[3] = 320;
  shape.vibratoRate = 7.5;
  shape.vibratoDepth = 0.03;
  shape.jitter = 0.03;
  shape.shimmer = 0.35;
  shape.seed = 0x5C2E;
  Sound sound = SpeakVoice(shape, 1.3, 22050);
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
