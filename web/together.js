// Playing together from two places. "Play together" starts a new game in a room on
// the relay that served this page; the page shows the room's code and a link to it
// (#join=CODE) to copy or pass on through the system's share sheet. Whoever opens the
// link joins the room: as the second player when the seat is free, else as a
// watcher (the relay decides). The host's page runs the game and takes the guest's
// keys; the guest's and every watcher's page follow the host's game as it is played.
"use strict";
(function () {
  var page = window.GloamPage;
  var Module = window.Module;
  var kHostNext = "gloamwick.host";
  var kJoinPrefix = "#join=";
  // The seat this page had in its room, kept only across a reload: a tab opened as a
  // copy of this one (which copies its session storage) takes a seat of its own.
  var kSeat = "gloamwick.seat";

  var button = document.getElementById("together-button");
  var panel = document.getElementById("together");
  var line = document.getElementById("together-line");
  var codeLine = document.getElementById("together-code");
  var seatList = document.getElementById("together-seats");
  var tripLine = document.getElementById("together-trip");
  var linkField = document.getElementById("together-link");
  var linkRow = document.getElementById("together-link-row");
  var copyButton = document.getElementById("together-copy");
  var shareButton = document.getElementById("together-share");
  var startButton = document.getElementById("together-start");
  var closeButton = document.getElementById("together-close");

  // The relay is the page's own origin: it serves the page and the rooms on one port.
  function relay() {
    var port = location.port || (location.protocol === "https:" ? "443" : "80");
    return location.hostname + ":" + port;
  }
  page.relay = relay;

  function show(text, withLink) {
    panel.hidden = false;
    line.textContent = text;
    linkRow.hidden = !withLink;
    startButton.hidden = withLink || !!page.together;
    place();
  }
  function hide() {
    panel.hidden = true;
    button.setAttribute("aria-expanded", "false");
    document.getElementById("screen").focus();
  }

  // ---- Where the panel stands ---------------------------------------------------------

  // The panel leaves the game its size: beside the picture where the window has room
  // for both at the picture's size (a desktop, whose picture its height bounds),
  // else over the page where the picture is not (below it on a phone in portrait,
  // beside it in landscape), or, when the picture fills the window, over its foot
  // until closed.
  var screenBox = document.getElementById("screen-box");
  var kBesideEms = 17.5;  // the panel's width beside the picture, with its margin
  function place() {
    if (panel.hidden) return;
    var em = parseFloat(getComputedStyle(panel.parentNode).fontSize) || 15;
    var beside = panel.classList.contains("beside");
    var width = screenBox.clientWidth + (beside ? kBesideEms * em : 0);
    var height = screenBox.clientHeight;
    var picture = Math.min(width, height * 4 / 3);
    var fits = !document.body.classList.contains("phone") && width - kBesideEms * em >= picture * 0.98;
    panel.classList.toggle("beside", fits);
    panel.classList.toggle("over", !fits);
    panel.style.top = panel.style.left = panel.style.maxHeight = panel.style.maxWidth = "";
    if (fits) return;
    var shown = document.getElementById("screen").getBoundingClientRect();
    var below = window.innerHeight - shown.bottom, right = window.innerWidth - shown.right;
    if (below >= 12 * em && below >= right) {
      panel.style.maxHeight = below + "px";
    } else if (right >= 15 * em) {
      panel.style.top = Math.max(0, shown.top) + "px";
      panel.style.left = shown.right + "px";
    } else {
      panel.style.maxHeight = "50%";
    }
  }
  window.addEventListener("resize", place);
  if (window.ResizeObserver) new ResizeObserver(place).observe(document.getElementById("play"));

  // ---- Opening a room ---------------------------------------------------------------

  button.addEventListener("click", function () {
    if (!panel.hidden) {
      hide();
      return;
    }
    button.setAttribute("aria-expanded", "true");
    if (page.together && page.together.link) {
      show(page.together.words, true);
      linkField.focus();
      linkField.select();
    } else if (page.together) {
      show(page.together.words, false);
    } else {
      show("Play together starts a new game in a room of its own. You play here; a friend who opens " +
           "the room's link from another place plays the second player, and anyone after them watches.", false);
      startButton.focus();
    }
  });
  closeButton.addEventListener("click", hide);
  // The game starts again, as the host of a new room.
  startButton.addEventListener("click", function () {
    try {
      sessionStorage.setItem(kHostNext, "1");
    } catch (e) {
      show("This browser will not start a room (" + (e.name || e) + ").", false);
      return;
    }
    history.replaceState(null, "", location.pathname + location.search);
    location.reload();
  });

  copyButton.addEventListener("click", function () {
    var link = linkField.value;
    var copied = navigator.clipboard && window.isSecureContext ?
      navigator.clipboard.writeText(link).then(function () { return true; }, function () { return false; }) :
      Promise.resolve(false);
    copied.then(function (done) {
      if (!done) {
        // A page that is no secure context has no clipboard to write to: the old way.
        linkField.focus();
        linkField.select();
        try { done = document.execCommand("copy"); } catch (e) { done = false; }
      }
      page.notice(done ? "The link is copied." : "Select the link and copy it.");
    });
  });
  shareButton.hidden = !navigator.share;
  shareButton.addEventListener("click", function () {
    navigator.share({title: "Gloamwick", text: "Play Gloamwick with me: room " + page.together.code,
                     url: linkField.value}).catch(function () { /* the player changed their mind */ });
  });

  // ---- What the game says of the room ---------------------------------------------------

  Module.onRoomOpened = function (shown, plain) {
    var link = location.origin + location.pathname + location.search + kJoinPrefix + plain;
    var words = "You host room " + shown + ". Send the link to the second player: they join " +
      "the game from wherever they are, and anyone after them watches.";
    page.together = {role: "host", code: shown, link: link, words: words};
    linkField.value = link;
    codeLine.textContent = shown;
    codeLine.hidden = false;
    button.textContent = "Room " + shown;
    button.setAttribute("aria-expanded", "true");
    show(words, true);
    page.notice("");
    // Said once, letter by letter, so that it can be read out over a phone.
    page.speak("Room " + shown.split("").join(" ") + " is open.");
  };
  Module.onJoined = function (role, shown, token) {
    var words = role === "guest" ?
      "You are the second player in room " + shown + ": the host's game plays here, and your keys go to it." :
      "You watch room " + shown + ": its second player's seat is taken, so your keys stay here.";
    page.together = {role: role, code: shown, words: words, token: token};
    button.textContent = "Room " + shown;
    roleShown();
    page.notice(words);
    page.speak(words);
  };
  // A watcher has no keys to tap and no keys line: its keys reach no game.
  function roleShown() {
    document.body.classList.toggle("watching", !!page.together && page.together.role === "watcher");
    if (page.roleShown) page.roleShown();
  }
  Module.onTogetherFailed = function (why) {
    page.together = null;
    // The relay's refusal names both copies' versions; the player needs the gist first.
    if (/cannot play together/.test(why)) why = "the host plays another version of Gloamwick (" + why + ")";
    var words = "Could not play together: " + why + ". The game plays here alone.";
    page.togetherFailed = words;
    page.notice(words);
    page.speak(words);
  };
  // Who is in the room, for its host: the second player's seat, and the watchers.
  var seats = {};
  // A second player has been in the room.
  var seatsEver = false;
  // Every word said of the room, in order.
  page.roomNews = [];
  Module.onSeat = function (seat, role) {
    if (!page.together) return;
    var before = seats[seat];
    if (role === "gone") delete seats[seat]; else seats[seat] = role;
    var watching = Object.keys(seats).filter(function (s) { return seats[s] === "watcher"; }).length;
    var playing = Object.keys(seats).some(function (s) { return seats[s] === "guest"; });
    var words;
    if (role === "guest") {
      words = before === "watcher" ? "Seat " + seat + " is the second player now." : "The second player is in the room.";
    } else if (role === "watcher") {
      words = before === "guest" ? "Seat " + seat + " watches now." : "Someone came to watch.";
    } else {
      words = before === "guest" ? "The second player has left the room." : "A watcher has left.";
    }
    page.together.seats = {playing: playing, watching: watching};
    if (playing) seatsEver = true;
    page.roomNews.push(words);
    showSeats();
    page.notice(words + (watching ? " " + watching + (watching === 1 ? " watches." : " watch.") : ""));
    page.speak(words);
  };
  // The host's list of who is in the room, each with what the host may do: make a
  // watcher the second player, send anyone away.
  function seatButton(text, label, promote, seat) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = text;
    b.setAttribute("aria-label", label);
    b.addEventListener("click", function () {
      if (Module._gloam_room_seat) Module._gloam_room_seat(promote ? 1 : 0, seat);
    });
    return b;
  }
  function showSeats() {
    seatList.textContent = "";
    var numbers = Object.keys(seats).map(Number).sort(function (a, b) { return a - b; });
    numbers.forEach(function (seat) {
      var item = document.createElement("li");
      var who = seats[seat] === "guest" ? "the second player" : "watching";
      var text = document.createElement("span");
      text.textContent = "Seat " + seat + ": " + who;
      item.appendChild(text);
      if (seats[seat] !== "guest") {
        item.appendChild(seatButton("Make player", "Make seat " + seat + " the second player", true, seat));
      }
      item.appendChild(seatButton("Send away", "Send seat " + seat + " away", false, seat));
      item.dataset.seat = seat;
      seatList.appendChild(item);
    });
    seatList.hidden = numbers.length === 0;
  }

  Module.onRoleChanged = function (role) {
    if (!page.together) return;
    page.together.role = role;
    roleShown();
    var words = role === "guest" ? "The host made you the second player: your keys go to the game." :
      "The host made you a watcher: your keys stay here.";
    page.together.words = words;
    page.notice(words);
    page.speak(words);
  };
  // The round trip, as the game measures it every few seconds: a host's to the relay,
  // a guest's or watcher's to the host. Shown as it comes; dimmed, with its age, once
  // none has come for kTripAged (a ping unanswered is no round trip); gone while the
  // connection or the host is away, until the next one comes.
  var kTripAged = 7000;
  var tripTimer = null;
  page.roundTrip = null;
  // The latest few, for a test to read.
  page.roundTrips = [];
  function showTrip() {
    var trip = page.roundTrip;
    tripLine.hidden = !trip;
    if (!trip) return;
    var age = performance.now() - trip.at;
    var aged = age >= kTripAged;
    tripLine.classList.toggle("aged", aged);
    tripLine.textContent = "Round trip to the " + (page.together && page.together.role === "host" ? "relay" : "host") +
      ": " + trip.ms + " ms" + (aged ? " (" + Math.round(age / 1000) + " s ago)" : "");
  }
  function forgetTrip() {
    page.roundTrip = null;
    showTrip();
  }
  Module.onRoundTrip = function (ms) {
    if (page.linkDown) return;
    page.roundTrip = {ms: ms, at: performance.now()};
    page.roundTrips = page.roundTrips.slice(-19).concat([ms]);
    showTrip();
    if (!tripTimer) tripTimer = setInterval(showTrip, 1000);
  };
  Module.onLink = function (up) {
    page.linkDown = !up;
    if (!up) forgetTrip();
    var words = up ? "Back in the room." :
      "The connection to the room's relay dropped: trying to get back (the keys you type meanwhile are kept, up to 32, and sent when it is back).";
    page.roomNews.push(words);
    page.notice(words);
    page.speak(words);
  };
  Module.onHostState = function (back) {
    if (!back) forgetTrip();
    var words = back ? "The host is back." : "The host's connection dropped: the game goes on when it is back.";
    page.notice(words);
    page.speak(words);
  };

  // What this page's copy found on the way: each line the host's copy wrote is
  // checked against its own.
  page.mismatches = 0;
  Module.onMismatch = function (line, why, again) {
    page.mismatches++;
    if (!again) page.gaveUp = true;
    var words = "This page went another way than the host's game at line " + line + (again ?
      ": it plays the room's game again from the start." : ", again: it stops following.");
    console.error("gloamwick: " + why);
    page.notice(words);
    page.speak(words);
  };
  Module.onRoomLost = function (why) {
    var words = "The room is gone: " + why + ".";
    page.roomLost = words;
    page.notice(words);
    page.speak(words);
  };
  // The host's run has ended, and this page's follows it; `over`: the visit was over
  // before this page came (it played it through, never live).
  Module.onHostEnded = function (status, over) {
    page.hostEnd = {status: status, over: over};
  };

  // The last key this page's player typed, to tell their own quit from another's.
  window.addEventListener("keydown", function (event) {
    if (page.together && event.key && event.key.length === 1) page.lastKey = event.key;
  }, true);

  // What the page says at the end of a visit played together, or null for the words
  // of a game played alone.
  page.endWords = function (status) {
    var t = page.together;
    if (!t || !t.code) return null;
    var room = "room " + t.code;
    if (page.roomLost) return page.roomLost + " The game in " + room + " stopped here.";
    if (page.gaveUp) return "This page went another way than the host's game in " + room +
      " three times and stopped following it.";
    var lines = (page.recording() || "").trim().split("\n");
    var quit = page.moment === "menu" && / [qQ]$/.test(lines[lines.length - 1] || "");
    var mine = quit && /^[qQ]$/.test(page.lastKey || "");
    var thanks = t.role === "watcher" ? " Thank you for watching." : " Thank you for playing.";
    if (t.role === "host") {
      if (status !== 0) return null;
      if (mine) return "You left it through the menu. Thank you for playing.";
      return quit && seatsEver ? "The second player left it through the menu. Thank you for playing." : null;
    }
    var end = page.hostEnd;
    if (end && end.over) {
      return "The visit in " + room + " was over before you came: the host's game had ended" +
        (end.status ? " with status " + end.status : "") + ", and this page has played it through to its end.";
    }
    if (end && end.status !== 0) return "The host's game in " + room + " stopped with status " + end.status + ".";
    if (!end) return status === 0 ? "The game in " + room + " has ended here." : null;
    if (mine && t.role === "guest") return "You left it through the menu." + thanks;
    if (quit) return (t.role === "guest" ? "The host left it" : "It was left") + " through the menu." + thanks;
    return "The host ended the game in " + room + "." + thanks;
  };
  // A page that joins late catches up with what was played before it came, at once
  // and without sound; then it follows the host's game as it is played.
  Module.onCatchingUp = function (on) {
    page.catchingUp = on;
    // How long it took, for a test or a benchmark to read.
    if (on) page.catchUpStarted = performance.now();
    else if (page.catchUpStarted) page.catchUpTook = performance.now() - page.catchUpStarted;
    if (on) {
      page.notice("Catching up with the room's game…");
    } else if (page.together) {
      page.notice(page.together.words);
    }
  };


  // The room, in the page's title: "Gloamwick — room HKLM-ORTU-WXYH, playing".
  Module.onRoomWord = function (text) {
    if (!page.ended) document.title = "Gloamwick \u2014 " + text;
  };

  window.addEventListener("pagehide", function () {
    var t = page.together;
    if (!t || !t.token || page.ended) return;
    try {
      sessionStorage.setItem(kSeat, JSON.stringify({code: t.code.replace(/-/g, ""), token: t.token}));
    } catch (e) { /* the next load takes a seat of its own */ }
  });

  // ---- What the page asks of the game as it starts ------------------------------------

  Module.preRun = (Module.preRun || []).concat([function () {
    var hosting = false;
    try {
      hosting = sessionStorage.getItem(kHostNext) === "1";
      sessionStorage.removeItem(kHostNext);
    } catch (e) { /* no session storage */ }
    if (hosting) {
      page.together = {role: "opening", words: "Opening a room…"};
      Module.arguments.push("--host", relay());
      page.notice("Opening a room on " + relay() + "…");
      return;
    }
    var seat = null;
    try {
      seat = JSON.parse(sessionStorage.getItem(kSeat) || "null");
      sessionStorage.removeItem(kSeat);
    } catch (e) { /* no seat kept */ }
    if (location.hash.indexOf(kJoinPrefix) === 0) {
      // The link stays as it is: a reload joins the room again, in the same seat, and
      // catches up.
      var code = decodeURIComponent(location.hash.slice(kJoinPrefix.length)).replace(/[^A-Za-z0-9-]/g, "");
      page.together = {role: "joining", code: code, words: "Joining room " + code + "…"};
      Module.arguments.push("--join", code + "@" + relay());
      if (seat && seat.code === code.replace(/-/g, "").toUpperCase() && typeof seat.token === "string") {
        Module.arguments.push(seat.token);
      }
      page.notice("Joining room " + code + "…");
    }
  }]);
})();
