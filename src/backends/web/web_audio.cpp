#include "backends/web/web_audio.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>

namespace gloam::web {

namespace {

// The rates an audio buffer of the browser may have; a block outside them has its
// frames repeated or skipped by a whole factor.
constexpr double kLowestBufferRate = 3000;
constexpr double kHighestBufferRate = 384000;

}  // namespace

// The page's sound, kept on Module.webMachine.audio. Times in seconds; `lead` is how
// far ahead of the context's clock a sound that starts out of silence is placed, so
// the first block is whole in the browser's hands before it is due. A context left
// running renders silence on a thread of its own for ever: after two seconds with
// neither a sound nor a key it is suspended, and the next key (every sound of the
// game follows one) wakes it again well before the sound comes. A sound that finds
// it asleep all the same wakes it for the next.
EM_JS(void, GloamStartAudio, (), {
  var machine = Module.webMachine;
  if (!machine) return;
  var audio = machine.audio;
  if (!audio) {
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    var context = new Context({latencyHint: "interactive"});
    var out = context.createGain();
    out.connect(context.destination);
    audio = machine.audio = {context: context, out: out, lead: 0.008, cardEnd: 0, speaker: null, quietFrom: 0, nap: 0};
    audio.busy = function(seconds) {
      audio.quietFrom = Math.max(audio.quietFrom, performance.now() + 1000 * seconds);
      if (audio.nap) return;
      audio.nap = setInterval(function() {
        if (performance.now() < audio.quietFrom + 2000) return;
        clearInterval(audio.nap);
        audio.nap = 0;
        context.suspend();
        machine.counts.audioNaps++;
      }, 500);
    };
    audio.wake = function() {
      audio.busy(0);
      if (context.state === "suspended") context.resume().catch(function() {});
    };
  }
  audio.wake();
});

EM_JS(void, GloamStopAudio, (), {
  var audio = Module.webMachine && Module.webMachine.audio;
  if (!audio) return;
  if (audio.nap) clearInterval(audio.nap);
  audio.context.close();
  Module.webMachine.audio = null;
});

// A tone at machine time `start`: the speaker's timeline keeps the offset to the
// context's clock it took when it last started out of silence, so the tones of a
// sweep sound back to back. A tone that starts within 3 ms of the last one's end
// joins it: the page's timers can be that late. The oscillator's frequency changes
// keep its phase; the level fades in and out over 1.5 ms where silence borders.
EM_JS(void, GloamSpeakerTone, (double start, double seconds, int hz), {
  var machine = Module.webMachine;
  if (!machine) return;
  machine.counts.tones++;
  var audio = machine.audio;
  if (!audio || audio.context.state !== "running") {
    if (audio) audio.wake();
    return;
  }
  machine.counts.tonesPlayed++;
  var context = audio.context;
  var level = 0.18;
  var fade = 0.0015;
  var now = context.currentTime;
  var speaker = audio.speaker;
  if (!speaker) {
    var oscillator = context.createOscillator();
    oscillator.type = "square";
    var gain = context.createGain();
    gain.gain.value = 0;
    oscillator.connect(gain);
    gain.connect(audio.out);
    oscillator.start();
    speaker = audio.speaker = {oscillator: oscillator, gain: gain, end: 0, soundingEnd: 0, offset: 0};
  }
  if (speaker.end <= now) speaker.offset = now + audio.lead - start;
  var at = start + speaker.offset;
  if (at > speaker.end && at < speaker.end + 0.003) at = speaker.end;
  if (at < now) at = now;
  var end = at + seconds;
  speaker.end = Math.max(speaker.end, end);
  audio.busy(end - now);
  if (hz <= 0 || hz > 20000) return;
  var g = speaker.gain.gain;
  var goesOn = at <= speaker.soundingEnd + 1e-6;
  if (goesOn) {
    g.cancelScheduledValues(at);
    g.setValueAtTime(level, at);
  } else {
    g.setValueAtTime(0, at);
    g.linearRampToValueAtTime(level, at + fade);
  }
  speaker.oscillator.frequency.setValueAtTime(hz, at);
  g.setValueAtTime(level, end);
  g.linearRampToValueAtTime(0, end + fade);
  speaker.soundingEnd = end;
});

// One card block, planar float samples. Joined to the last block's end while that
// is still to come; else started LEAD from now, which is a new sound, or a gap when
// the last block ended less than 50 ms ago (a new sound follows a reset of the
// card that takes a tenth of a second). Returns the seconds of card sound ahead of
// the context's clock, or -1 when there is no sound to play it on.
EM_JS(double, GloamCardBlock, (const float* planar, int frames, int channels, double rate), {
  var machine = Module.webMachine;
  if (!machine) return -1;
  var audio = machine.audio;
  if (!audio || audio.context.state !== "running") {
    if (audio) audio.wake();
    machine.counts.cardSilent++;
    return -1;
  }
  var context = audio.context;
  var buffer = context.createBuffer(channels, frames, rate);
  var first = planar >> 2;
  for (var c = 0; c < channels; c++) {
    buffer.copyToChannel(HEAPF32.subarray(first + c * frames, first + (c + 1) * frames), c);
  }
  var source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(audio.out);
  var now = context.currentTime;
  var at;
  if (audio.cardEnd > now + 0.001) {
    at = audio.cardEnd;
    machine.counts.cardJoins++;
  } else {
    at = now + audio.lead;
    if (audio.cardEnd > 0 && now - audio.cardEnd < 0.05) {
      machine.counts.cardGaps++;
    } else {
      machine.counts.cardStarts++;
    }
    var latency = at - now + (context.baseLatency || 0) + (context.outputLatency || 0);
    machine.latency.last = latency;
    machine.latency.worst = Math.max(machine.latency.worst, latency);
  }
  source.onended = function() { machine.counts.cardPlayed++; };
  source.start(at);
  audio.cardEnd = at + frames / rate;
  audio.busy(audio.cardEnd - now);
  machine.counts.cardBlocks++;
  return audio.cardEnd - now;
});

void WebAudio::Start() { GloamStartAudio(); }

WebAudio::~WebAudio() { GloamStopAudio(); }

void WebAudio::SpeakerTone(double /*now*/, double start, double seconds, int hz) {
  GloamSpeakerTone(start, seconds, hz);
}

double WebAudio::CardBlock(double now, std::span<const uint8_t> samples, double frameRate, int channels,
                           double volume) {
  channels = std::clamp(channels, 1, 2);
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  if (frameRate <= 0 || frames == 0) return now;
  const double seconds = static_cast<double>(frames) / frameRate;

  // Whole factors bring the rate within the browser's: frames repeated, or skipped.
  size_t repeat = 1, skip = 1;
  if (frameRate < kLowestBufferRate) repeat = static_cast<size_t>(std::ceil(kLowestBufferRate / frameRate));
  if (frameRate > kHighestBufferRate) skip = static_cast<size_t>(std::ceil(frameRate / kHighestBufferRate));
  const double rate = frameRate * static_cast<double>(repeat) / static_cast<double>(skip);
  const size_t out = (frames + skip - 1) / skip * repeat;

  const float scale = static_cast<float>(std::clamp(volume, 0.0, 1.0)) / 128.0f;
  planar_.resize(out * static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    float* channel = planar_.data() + static_cast<size_t>(c) * out;
    size_t n = 0;
    for (size_t f = 0; f < frames; f += skip) {
      float value = (static_cast<float>(samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)]) - 128.0f) * scale;
      for (size_t r = 0; r < repeat; ++r) channel[n++] = value;
    }
  }
  double ahead = GloamCardBlock(planar_.data(), static_cast<int>(out), channels, rate);
  // No sound: the block takes as long as it would have sounded.
  if (ahead < 0) return now + seconds;
  return std::max(now, now + ahead - kCardMargin);
}

}  // namespace gloam::web
