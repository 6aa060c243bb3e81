// The visit: the recording the machine's recorder writes as the game is played, kept
// in the browser's storage step by step, so that a reload offers to continue it; packed
// into a link that plays it again ("Share this visit"); downloaded as the key script
// `gloamwick --keys` plays ("Save recording"), and opened again from such a file. A
// recording to play is handed to the game as it starts: a shared one at its recorded
// pace, a continued one caught up at once, without pace or sound; then the game is the
// player's. Storage that is full or refused costs the keeping, never the game.
"use strict";
(function () {
  var page = window.GloamPage;
  var Module = window.Module;
  var kStored = "gloamwick.visit";
  var kOpened = "gloamwick.opened";
  var kLinkPrefix = "#visit=";
  // A fragment longer than this is refused: browsers and the programs links pass
  // through cut long ones short.
  var kLinkLimit = 32768;
  var kReplayFile = "/replay.keys";

  // ---- Storage ------------------------------------------------------------------

  var keeping = true;
  function keep(text) {
    // While a recording plays, what is kept stays the whole of it; a game played
    // together is the room's, not one to continue alone.
    if (!keeping || text === null || page.replaying || page.together) return;
    try {
      localStorage.setItem(kStored, text);
    } catch (e) {
      keeping = false;
      page.notice("This browser keeps no more of the visit (" + (e.name || e) + "): a reload will start afresh.");
    }
  }
  function kept() {
    try { return localStorage.getItem(kStored); } catch (e) { return null; }
  }
  function forget() {
    try { localStorage.removeItem(kStored); } catch (e) { /* nothing kept */ }
  }
  var keepPending = false;
  // A key was taken: its step is written by the time the program next rests.
  Module.onStep = function () {
    if (keepPending) return;
    keepPending = true;
    setTimeout(function () {
      keepPending = false;
      keep(page.recording());
    }, 0);
  };
  window.addEventListener("pagehide", function () { if (!page.ended) keep(page.recording()); });

  // ---- Packing a recording into a link ---------------------------------------------

  function toBase64Url(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }
  function fromBase64Url(text) {
    if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error("not a packed recording");
    var binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  function through(stream, bytes) {
    var out = new Blob([bytes]).stream().pipeThrough(stream);
    return new Response(out).arrayBuffer().then(function (buffer) { return new Uint8Array(buffer); });
  }
  page.pack = function (text) {
    return through(new CompressionStream("deflate-raw"), new TextEncoder().encode(text)).then(toBase64Url);
  };
  page.unpack = function (packed) {
    return Promise.resolve(packed).then(function (text) {
      return through(new DecompressionStream("deflate-raw"), fromBase64Url(text));
    }).then(function (bytes) {
      return new TextDecoder("utf-8", {fatal: true}).decode(bytes);
    });
  };
  page.shareLink = function () {
    var text = page.recording();
    if (!text) return Promise.reject(new Error("nothing is recorded yet"));
    return page.pack(text).then(function (packed) {
      return location.origin + location.pathname + kLinkPrefix + packed;
    });
  };

  // ---- The buttons ----------------------------------------------------------------

  var share = document.getElementById("share-button");
  var save = document.getElementById("save-button");
  var open = document.getElementById("open-label");
  var openFile = document.getElementById("open-file");
  var canPack = typeof CompressionStream === "function" && typeof DecompressionStream === "function";
  share.hidden = !canPack;
  save.hidden = false;
  open.hidden = false;

  share.addEventListener("click", function () {
    page.shareLink().then(function (link) {
      if (link.length - link.indexOf("#") > kLinkLimit) {
        page.notice("This visit is too long for a link (" + link.length + " characters): save the recording instead.");
        return;
      }
      page.lastShared = link;
      var copied = navigator.clipboard && window.isSecureContext ?
        navigator.clipboard.writeText(link).then(function () { return true; }, function () { return false; }) :
        Promise.resolve(false);
      copied.then(function (done) {
        page.notice((done ? "The link is copied: " : "The link: ") + link.length + " characters.");
        var field = document.createElement("input");
        field.type = "text";
        field.readOnly = true;
        field.value = link;
        field.id = "share-link";
        field.setAttribute("aria-label", "The link to this visit");
        document.getElementById("notice").appendChild(field);
        field.select();
      });
    }, function (e) { page.notice("No link: " + e.message + "."); });
  });

  save.addEventListener("click", function () {
    var text = page.recording();
    if (!text) {
      page.notice("Nothing is recorded yet.");
      return;
    }
    var link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([text], {type: "text/plain"}));
    link.download = "gloamwick-visit.keys";
    document.body.appendChild(link);
    link.click();
    link.remove();
    // Long enough for the browser to have written the file.
    setTimeout(function () { URL.revokeObjectURL(link.href); }, 60000);
    page.notice("Saved as gloamwick-visit.keys: gloamwick --keys gloamwick-visit.keys plays it again.");
  });

  // An opened recording plays from the start of a fresh game: the page starts again
  // with it.
  openFile.addEventListener("change", function () {
    var file = openFile.files && openFile.files[0];
    if (!file) return;
    if (file.size > 16 * 1024 * 1024) {
      page.notice("That file is too large to be a recording.");
      return;
    }
    file.text().then(function (text) {
      try {
        sessionStorage.setItem(kOpened, text);
      } catch (e) {
        page.notice("The browser would not hold the recording (" + (e.name || e) + ").");
        return;
      }
      location.hash = "";
      location.reload();
    });
  });

  // ---- What to play as the game starts ---------------------------------------------

  var offer = document.getElementById("offer");
  function askToContinue() {
    return new Promise(function (resolve) {
      offer.hidden = false;
      document.getElementById("loading-text").textContent = "Your last visit was left unfinished.";
      var yes = document.getElementById("offer-continue"), no = document.getElementById("offer-afresh");
      yes.focus();
      yes.onclick = function () { offer.hidden = true; resolve(true); };
      no.onclick = function () { offer.hidden = true; resolve(false); };
    });
  }

  function choose() {
    // A room to host or join starts a game of its own.
    if (page.together) return Promise.resolve(null);
    var opened = null;
    try {
      opened = sessionStorage.getItem(kOpened);
      sessionStorage.removeItem(kOpened);
    } catch (e) { /* no session storage */ }
    if (opened !== null) return Promise.resolve({text: opened, mode: "--replay", what: "the opened recording"});
    if (location.hash.indexOf(kLinkPrefix) === 0) {
      var packed = location.hash.slice(kLinkPrefix.length);
      // The link has done its part: a reload continues the visit instead.
      history.replaceState(null, "", location.pathname + location.search);
      if (packed.length > kLinkLimit) {
        page.notice("That link is too long to hold a visit: the game starts as usual.");
        return Promise.resolve(null);
      }
      return page.unpack(packed).then(function (text) {
        return {text: text, mode: "--replay", what: "the shared visit"};
      }, function () {
        page.notice("That link is damaged: it holds no visit that can be played, so the game starts as usual.");
        return null;
      });
    }
    var before = kept();
    if (!before || before.indexOf("\n@") < 0) return Promise.resolve(null);
    return askToContinue().then(function (yes) {
      if (!yes) {
        forget();
        return null;
      }
      return {text: before, mode: "--continue", what: "your visit"};
    });
  }

  Module.preRun = (Module.preRun || []).concat([function () {
    addRunDependency("gloamwick-visit");
    Promise.resolve().then(choose).catch(function (e) {
      page.notice("The recording could not be read (" + e + "): the game starts as usual.");
      return null;
    }).then(function (choice) {
      if (choice) {
        FS.writeFile(kReplayFile, choice.text);
        Module.arguments.push(choice.mode, kReplayFile);
        page.replaying = choice;
        page.replayStarted = performance.now();
        var words = choice.mode === "--continue" ? "Catching up with your visit…" :
          "Playing " + choice.what + " at its pace: the game is yours when it ends.";
        page.notice(words);
        document.getElementById("loading-text").textContent = words;
      }
      removeRunDependency("gloamwick-visit");
    });
  }]);

  // While a visit is caught up, what the game says would flood a screen reader: only
  // the last few phrases are said, once the game is the player's again.
  var speak = page.speak;
  var held = [];
  page.speak = function (text) {
    if (page.replaying && page.replaying.mode === "--continue") {
      held.push(text);
      if (held.length > 4) held.shift();
      return;
    }
    speak(text);
  };

  Module.onReplayEnded = function () {
    if (!page.replaying) return;
    var catching = page.replaying.mode === "--continue";
    page.replaying = null;
    if (catching) {
      speak("Your visit goes on from where it was.");
      held.splice(0).forEach(speak);
    }
    page.replayEnded = performance.now();
    page.notice("The game is yours from here.");
    keep(page.recording());
    setTimeout(function () { if (!page.replaying) page.notice(""); }, 4000);
  };
  Module.onReplayRefused = function (why) {
    page.replaying = null;
    page.notice("The recording could not be played (" + why + "): the game starts as usual.");
  };

  var ended = Module.onGameEnded;
  Module.onGameEnded = function (status) {
    // A visit that is over is not offered again.
    forget();
    ended(status);
  };
})();
