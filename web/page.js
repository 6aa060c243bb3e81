// The page around the game. gloamwick.js draws the machine's screen into a canvas
// of its own, 640 x 480 and never shown; the page paints it onto the visible canvas
// as large as the space allows at 4:3: the largest whole multiple with crisp pixels,
// then one smooth step up to the size, so no edge is blurred by more than a pixel.
// Around it: a loading indicator, the page's buttons, the blinking cursor of a line
// entry, the words a screen reader reads, the touch keys, and what shows once the
// game has ended.
"use strict";
(function () {
  var stage = document.getElementById("stage");
  var play = document.getElementById("play");
  var box = document.getElementById("screen-box");
  var screen = document.getElementById("screen");
  var keysLine = document.getElementById("keys");
  var ended = document.getElementById("ended");
  var loading = document.getElementById("loading");
  var speech = document.getElementById("speech");
  var notice = document.getElementById("notice");
  var page = window.GloamPage = {};

  // ---- The picture ------------------------------------------------------------

  // The machine's own canvas, at the machine's pixels.
  var game = document.createElement("canvas");
  game.width = 640;
  game.height = 480;
  var gameContext = game.getContext("2d", {alpha: false});
  // The whole multiple, before the smooth step.
  var sharp = document.createElement("canvas");
  var sharpContext = sharp.getContext("2d", {alpha: false});
  var screenContext = screen.getContext("2d", {alpha: false});
  var scale = 1;

  // The size of the picture in the display's own pixels: the box filled at 4:3.
  function fit() {
    var ratio = window.devicePixelRatio || 1;
    var width = Math.max(1, Math.floor(box.clientWidth * ratio));
    var height = Math.max(1, Math.floor(box.clientHeight * ratio));
    var w = Math.min(width, Math.floor(height * 4 / 3));
    var h = Math.floor(w * 3 / 4);
    w = Math.max(w, 4);
    h = Math.max(h, 3);
    if (screen.width !== w || screen.height !== h) {
      screen.width = w;
      screen.height = h;
    }
    screen.style.width = w / ratio + "px";
    screen.style.height = h / ratio + "px";
    scale = Math.max(1, Math.min(Math.floor(w / 640), Math.floor(h / 480)));
    paintSoon();
  }
  page.fit = fit;

  // The cursor of a line entry, over the picture and never in it: the machine's
  // pixels stay as the program drew them. It blinks as the VGA's did, on for 16 of its
  // 70 frames a second and off for 16, and shows at once wherever it moves.
  var kBlinkHalf = 16 / 70;
  var cursor = null;
  var blinkTimer = 0;
  function cursorOn() {
    if (!cursor) return false;
    return Math.floor((performance.now() - cursor.since) / 1000 / kBlinkHalf) % 2 === 0;
  }
  function blink() {
    clearTimeout(blinkTimer);
    blinkTimer = 0;
    if (!cursor) return;
    var elapsed = (performance.now() - cursor.since) / 1000;
    var next = (Math.floor(elapsed / kBlinkHalf) + 1) * kBlinkHalf;
    blinkTimer = setTimeout(function () { paintSoon(); blink(); }, Math.max(1, (next - elapsed) * 1000));
  }
  // From the game: the cursor's place in the machine's pixels and its colour, or none.
  page.cursor = function (x, y, rgb) {
    if (x < 0) {
      cursor = null;
    } else if (!cursor || cursor.x !== x || cursor.y !== y || cursor.rgb !== rgb) {
      cursor = {x: x, y: y, rgb: rgb, since: performance.now()};
    }
    paintSoon();
    blink();
  };

  var paintPending = false;
  function paintSoon() {
    if (paintPending) return;
    paintPending = true;
    requestAnimationFrame(paint);
  }
  function paint() {
    paintPending = false;
    var w = screen.width, h = screen.height;
    var source = game;
    var mark = cursorOn() ? cursor : null;
    if (scale > 1 || mark) {
      if (sharp.width !== 640 * scale) {
        sharp.width = 640 * scale;
        sharp.height = 480 * scale;
      }
      sharpContext.imageSmoothingEnabled = false;
      sharpContext.drawImage(game, 0, 0, sharp.width, sharp.height);
      if (mark) {
        sharpContext.fillStyle = "#" + ("00000" + mark.rgb.toString(16)).slice(-6);
        sharpContext.fillRect(mark.x * scale, mark.y * scale, 8 * scale, 2 * scale);
      }
      source = sharp;
    }
    if (source.width === w && source.height === h) {
      screenContext.imageSmoothingEnabled = false;
    } else {
      screenContext.imageSmoothingEnabled = true;
      // Up: bilinear, so a pixel's edge is spread over one display pixel at most.
      screenContext.imageSmoothingQuality = source.width < w ? "low" : "high";
    }
    screenContext.drawImage(source, 0, 0, w, h);
    if (page.drawn && !page.shown) {
      page.shown = true;
      loading.hidden = true;
    }
  }
  page.paint = paint;

  // The machine draws with putImageData; each frame is painted at the next refresh.
  var put = gameContext.putImageData;
  gameContext.putImageData = function () {
    put.apply(gameContext, arguments);
    page.drawn = true;
    paintSoon();
  };

  window.addEventListener("resize", fit);
  document.addEventListener("fullscreenchange", function () {
    fullButton.textContent = document.fullscreenElement ? "Leave full screen" : "Full screen";
    fit();
  });
  if (window.ResizeObserver) new ResizeObserver(fit).observe(box);

  // ---- Loading ----------------------------------------------------------------

  var loadingText = document.getElementById("loading-text");
  var loadingBar = document.getElementById("loading-bar");
  function setStatus(text) {
    if (page.shown) return;
    var parts = /\((\d+(?:\.\d+)?)\/(\d+)\)/.exec(text || "");
    if (parts) {
      var done = Number(parts[1]), total = Number(parts[2]);
      loadingBar.value = total ? done / total : 0;
      loadingText.textContent = "Loading Gloamwick… " + Math.round(done / 1e5) / 10 + " of " +
        Math.round(total / 1e5) / 10 + " MB";
    } else if (text) {
      loadingText.textContent = "Loading Gloamwick…";
    } else {
      loadingText.textContent = "Starting…";
      loadingBar.value = 1;
    }
  }

  // ---- The page's buttons -----------------------------------------------------

  var fullButton = document.getElementById("full-button");
  fullButton.addEventListener("click", function () {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(function () {});
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch(function () {});
    }
    screen.focus();
  });
  if (!document.fullscreenEnabled) fullButton.hidden = true;

  // Sound off mutes what the game plays; it plays on, at its own times.
  var soundButton = document.getElementById("sound-button");
  var muted = false;
  try { muted = localStorage.getItem("gloamwick.muted") === "1"; } catch (e) { /* no storage */ }
  var audio = null;
  function applyMute() {
    soundButton.textContent = muted ? "Sound: off" : "Sound: on";
    soundButton.setAttribute("aria-pressed", muted ? "true" : "false");
    if (audio && audio.out) audio.out.gain.value = muted ? 0 : 1;
  }
  soundButton.addEventListener("click", function () {
    muted = !muted;
    try { localStorage.setItem("gloamwick.muted", muted ? "1" : "0"); } catch (e) { /* no storage */ }
    applyMute();
    screen.focus();
  });
  page.muted = function () { return muted; };
  // The machine keeps its sound on Module.webMachine.audio; whenever it makes one,
  // the page's choice applies to it.
  var machine = {};
  Object.defineProperty(machine, "audio", {
    configurable: true,
    enumerable: true,
    get: function () { return audio; },
    set: function (value) { audio = value; applyMute(); }
  });
  applyMute();

  function say(text) {
    notice.textContent = text;
    notice.hidden = !text;
  }
  page.notice = say;

  // ---- Keys -------------------------------------------------------------------

  // This listener comes before the game's. The browser's own keys (Tab to move
  // between the buttons, F5 to reload, the function keys other than F11) stay the
  // browser's; a key on one of the page's controls is that control's.
  function isControl(target) {
    return target && target.closest && target.closest("button, input, a, label, select, textarea");
  }
  window.addEventListener("keydown", function (event) {
    var control = isControl(event.target);
    if (control) {
      var typing = control.tagName === "INPUT" && control.type !== "file" && control.type !== "button";
      if (typing || event.key === "Enter" || event.key === " " || event.key === "Tab") {
        event.stopImmediatePropagation();
        return;
      }
    }
    if (event.key === "Tab" || /^F([1-9]|10|12)$/.test(event.code)) {
      event.stopImmediatePropagation();
    }
  }, true);

  // ---- What a screen reader reads ----------------------------------------------

  // Each phrase the game's narrator makes is one line of the live region; the
  // oldest go so that the region stays short.
  var kPhrasesKept = 30;
  page.speak = function (text) {
    var line = document.createElement("p");
    line.textContent = text;
    speech.appendChild(line);
    while (speech.childNodes.length > kPhrasesKept) speech.removeChild(speech.firstChild);
    if (page.onPhrase) page.onPhrase(text);
  };

  // ---- The visit's recording ------------------------------------------------------

  // The key script the machine's recorder writes as the game is played, or null.
  page.recording = function () {
    try {
      return window.FS ? FS.readFile("/visit.keys", {encoding: "utf8"}) : null;
    } catch (e) {
      return null;
    }
  };

  // ---- The end ----------------------------------------------------------------

  function showEnded(why) {
    document.getElementById("why").textContent = why || "";
    document.getElementById("again").href = location.pathname + location.search;
    page.ended = true;
    stage.hidden = true;
    loading.hidden = true;
    ended.hidden = false;
    if (document.fullscreenElement) document.exitFullscreen().catch(function () {});
    document.title = "Gloamwick (ended)";
    document.getElementById("ended-title").focus();
  }

  window.Module = {
    // Filled in before the game starts when it is to play a recording (visit.js).
    arguments: [],
    canvas: game,
    webMachine: machine,
    fullScreenElement: stage,
    setStatus: setStatus,
    // The error trap's message stays on show until a key.
    onHold: function () {
      keysLine.textContent = "Gloamwick has ended: press a key";
      page.speak("Gloamwick has ended: press a key");
    },
    onGameEnded: function (status) {
      // A visit played together says how it ended (together.js): the host's end, a
      // room that was over before this page came, a room lost.
      var words = page.endWords ? page.endWords(status) : null;
      showEnded(words || (status === 0 ? "You left it through the menu. Thank you for playing." :
                          "It stopped with status " + status + "."));
    },
    onAbort: function (what) { showEnded("The game stopped: " + what); },
    onSpeech: function (text) { page.speak(text); },
    onMoment: function (name) { page.moment = name; if (page.onMoment) page.onMoment(name); },
    onCursor: function (x, y, rgb) { page.cursor(x, y, rgb); },
    print: function (text) { console.log(text); },
    printErr: function (text) { console.error(text); }
  };

  // The service worker keeps the game's files for the next visit, network or not.
  if ("serviceWorker" in navigator && window.isSecureContext) {
    var hadWorker = !!navigator.serviceWorker.controller;
    window.addEventListener("load", function () {
      navigator.serviceWorker.register("sw.js").catch(function (e) { console.warn("offline play: " + e); });
    });
    // A new version took over from the one this page came from: it plays from the
    // next load on, whole.
    navigator.serviceWorker.addEventListener("controllerchange", function () {
      if (hadWorker && !page.ended) say("A new version of Gloamwick is ready: it plays from the next reload.");
      hadWorker = true;
    });
  }

  fit();
  screen.focus();
})();
