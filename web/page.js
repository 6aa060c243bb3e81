// The page around the game: the canvas scaled by whole multiples of its 640 x 480
// pixels, full screen, and what shows once the game has ended. The game itself,
// gloamwick.js, draws into the canvas and listens to the keys.
"use strict";
(function () {
  var stage = document.getElementById("stage");
  var canvas = document.getElementById("screen");
  var keys = document.getElementById("keys");
  var ended = document.getElementById("ended");

  // The largest whole multiple of the screen that fits, counted in the display's
  // own pixels so that every screen pixel is a square of them.
  function fit() {
    var ratio = window.devicePixelRatio || 1;
    var width = stage.clientWidth;
    var height = stage.clientHeight - keys.offsetHeight;
    var scale = Math.max(1, Math.floor(Math.min(width * ratio / 640, height * ratio / 480)));
    canvas.style.width = 640 * scale / ratio + "px";
    canvas.style.height = 480 * scale / ratio + "px";
  }
  window.addEventListener("resize", fit);
  document.addEventListener("fullscreenchange", fit);
  fit();

  function showEnded(why) {
    document.getElementById("why").textContent = why || "";
    document.getElementById("again").href = location.pathname + location.search;
    stage.hidden = true;
    ended.hidden = false;
    if (document.fullscreenElement) document.exitFullscreen();
  }

  window.Module = {
    canvas: canvas,
    fullScreenElement: stage,
    // The error trap's message stays on show until a key.
    onHold: function () { keys.textContent = "Gloamwick has ended: press a key"; },
    onGameEnded: function () { showEnded(""); },
    onAbort: function (what) { showEnded("The game stopped: " + what); },
    print: function (text) { console.log(text); },
    printErr: function (text) { console.error(text); }
  };
})();
