#include "backends/web/web_audio.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>

#include "machine/sound_renderer.h"

namespace gloam::web {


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

// The rate of the page's sound when it is running, else 0 (and a sound that finds it
// asleep wakes it for the next).
EM_JS(int, GloamAudioRate, (), {
  var audio = Module.webMachine && Module.webMachine.audio;
  if (!audio) return 0;
  if (audio.context.state !== "running") {
    audio.wake();
    return 0;
  }
  return audio.context.sampleRate;
});

// A tone that found no sound running: counted, not heard.
EM_JS(void, GloamSpeakerUnheard, (), {
  if (Module.webMachine) Module.webMachine.counts.tones++;
});

// Where a tone at machine time `start` goes on the context's clock: the speaker's
// timeline keeps the offset it took when it last started out of silence, so the
// tones of a sweep sound back to back; a tone within 3 ms of the last one's end joins
// it (the page's timers can be that late). Returns 1 when it joins: its wave goes on
// from the last one's, and the fade that ends the last one is cut where it starts.
EM_JS(int, GloamSpeakerPlace, (double start), {
  var audio = Module.webMachine.audio;
  var context = audio.context;
  var now = context.currentTime;
  var speaker = audio.speaker = audio.speaker || {end: 0, offset: 0, last: null, at: 0};
  if (speaker.end <= now) speaker.offset = now + audio.lead - start;
  var at = start + speaker.offset;
  var joins = speaker.last !== null && speaker.end > now && Math.abs(at - speaker.end) < 0.003;
  if (joins) at = speaker.end;
  if (at < now) at = now;
  speaker.at = at;
  return joins ? 1 : 0;
});

// The tone's samples at the context's rate, mono: `frames` of the tone and `tail`
// more in which it fades out, unless the next tone joins it.
EM_JS(void, GloamSpeakerTone, (const float* samples, int frames, int tail, int joins), {
  var machine = Module.webMachine;
  var audio = machine.audio;
  var context = audio.context;
  var speaker = audio.speaker;
  machine.counts.tones++;
  machine.counts.tonesPlayed++;
  var at = speaker.at;
  var rate = context.sampleRate;
  if (joins && speaker.last) {
    speaker.last.stop(at);
    machine.counts.toneJoins++;
  }
  var buffer = context.createBuffer(1, frames + tail, rate);
  buffer.copyToChannel(HEAPF32.subarray(samples >> 2, (samples >> 2) + frames + tail), 0);
  var source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(audio.out);
  source.start(at);
  speaker.last = source;
  speaker.end = at + frames / rate;
  audio.busy(speaker.end - context.currentTime);
});

// A block that found no sound running: counted, not heard.
EM_JS(void, GloamCardUnheard, (), {
  if (Module.webMachine) Module.webMachine.counts.cardSilent++;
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
  const int rate = GloamAudioRate();
  if (rate <= 0) {
    GloamSpeakerUnheard();
    return;
  }
  if (rate != speakerRate_) {
    speakerRate_ = rate;
    wave_ = SpeakerWave(rate);
  }
  const bool joins = GloamSpeakerPlace(start) != 0;
  if (!joins) {
    // The last tone has faded out by the time this one starts: afresh.
    wave_ = SpeakerWave(rate);
    speakerPace_ = FramePace();
  }
  const size_t frames = speakerPace_.Frames(seconds, rate);
  const size_t tail = wave_.FadeFrames();
  samples_.assign(frames + tail, 0.0f);
  wave_.Add(samples_.data(), frames, 1, hz);
  // The fade is played only if no tone joins this one; the wave goes on from before it.
  SpeakerWave fading = wave_;
  fading.Add(samples_.data() + frames, tail, 1, 0);
  GloamSpeakerTone(samples_.data(), static_cast<int>(frames), static_cast<int>(tail), joins ? 1 : 0);
}

double WebAudio::CardBlock(double now, std::span<const uint8_t> samples, double frameRate, int channels,
                           double volume) {
  channels = std::clamp(channels, 1, 2);
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  if (frameRate <= 0 || frames == 0) return now;
  const double seconds = static_cast<double>(frames) / frameRate;
  const int rate = GloamAudioRate();
  if (rate <= 0) {
    GloamCardUnheard();
    // No sound: the block takes as long as it would have sounded.
    return now + seconds;
  }
  // Made at the context's rate by the machine's renderer, as the window's and the
  // capture's are, then laid out a channel after the other.
  const size_t out = cardPace_.Frames(seconds, rate);
  const auto lanes = static_cast<size_t>(channels);
  samples_.assign(out * lanes, 0.0f);
  AddCardBlock(samples_.data(), out, channels, rate, samples.first(frames * lanes), frameRate, channels,
               std::clamp(volume, 0.0, 1.0));
  planar_.resize(out * lanes);
  for (size_t c = 0; c < lanes; ++c) {
    for (size_t f = 0; f < out; ++f) planar_[c * out + f] = samples_[f * lanes + c];
  }
  double ahead = GloamCardBlock(planar_.data(), static_cast<int>(out), channels, rate);
  if (ahead < 0) return now + seconds;
  return std::max(now, now + ahead - kCardMargin);
}

}  // namespace gloam::web
