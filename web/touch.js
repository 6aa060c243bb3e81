// Touch keys that fit the moment. On a touch screen the page shows only the keys
// the game waits for, told by the game's narrator (page.onMoment): Y and N at the
// sound question, the menu's six keys, "tap to go on" at a wait, the crypt's nine
// cells, digits and Enter for a room or a size, A, B and C for the pieces, a large
// Space for the spin and digits for the chamber, and the device's own keyboard for a
// name. Each tap is a key event on the window, the way a real key comes, so a visit by
// touch is recorded and replayed as any other. A key from a physical keyboard sends
// the touch keys out of the way; a touch on the page brings them back. Beside them a
// phone shows what the game has just said, large enough to read.
"use strict";
(function () {
  var page = window.GloamPage;
  var panel = document.getElementById("touch");
  var play = document.getElementById("play");
  if (!page || !panel) return;

  var kCodes = {" ": "Space", "Enter": "Enter", "Backspace": "Backspace", "Escape": "Escape", "Shift": "ShiftLeft"};
  function codeOf(key) {
    if (kCodes[key]) return kCodes[key];
    if (/^[a-z]$/i.test(key)) return "Key" + key.toUpperCase();
    if (/^[0-9]$/.test(key)) return "Digit" + key;
    return "";
  }
  // One key down and up, as the keyboard would send it.
  function press(key) {
    var init = {key: key, code: codeOf(key), bubbles: true, cancelable: true, shiftKey: key === "Shift"};
    window.dispatchEvent(new KeyboardEvent("keydown", init));
    window.dispatchEvent(new KeyboardEvent("keyup", init));
  }
  function type(keys) {
    for (var i = 0; i < keys.length; i++) press(keys[i]);
  }
  page.press = press;

  // A wait for a key takes any key-down, and the key stays for what comes next: a
  // Shift, which types nothing, goes on without leaving a letter in a name or a field.
  var kGoOn = ["Shift"];

  function key(label, keys, options) {
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    if (options && options.wide) button.className = "wide";
    if (options && options.title) button.setAttribute("aria-label", options.title);
    button.dataset.keys = JSON.stringify(keys);
    button.addEventListener("click", function (event) {
      event.preventDefault();
      type(keys);
    });
    return button;
  }
  function caption(text) {
    var p = document.createElement("p");
    p.className = "caption";
    p.textContent = text;
    return p;
  }
  function digits(from, to, then) {
    var list = [];
    for (var d = from; d <= to; d++) list.push(key(String(d), [String(d)].concat(then || [])));
    return list;
  }

  // The device's keyboard types into this field; what it types goes to the game key by
  // key, and Enter ends the line.
  function textField(placeholder) {
    var input = document.createElement("input");
    input.type = "text";
    input.autocomplete = "off";
    input.autocapitalize = "none";
    input.spellcheck = false;
    input.placeholder = placeholder;
    input.setAttribute("aria-label", placeholder);
    input.addEventListener("beforeinput", function (event) {
      if (event.inputType === "insertText" || event.inputType === "insertReplacementText") {
        var text = event.data || "";
        for (var i = 0; i < text.length; i++) press(text[i]);
      } else if (event.inputType === "deleteContentBackward") {
        press("Backspace");
      } else if (event.inputType === "insertLineBreak" || event.inputType === "insertParagraph") {
        event.preventDefault();
        press("Enter");
        input.value = "";
      }
    });
    input.addEventListener("keydown", function (event) {
      if (event.key === "Enter") {
        event.preventDefault();
        press("Enter");
        input.value = "";
      }
    });
    return input;
  }

  var kSets = {
    question: function () {
      return [caption("Do you have a sound card?"), key("Y", ["y"], {title: "Yes, with sound"}),
              key("N", ["n"], {title: "No sound card"})];
    },
    menu: function () {
      return [key("C", ["c"], {title: "Vevad Ere Dez"}), key("G", ["g"], {title: "Zaroz Avova"}),
              key("L", ["l"], {title: "Ziz Uvez Eviz"}), key("R", ["r"], {title: "Russian Roulette"}),
              key("H", ["h"], {title: "Help"}), key("Q", ["q"], {title: "Quit"})];
    },
    anykey: function () { return [key("Tap to go on", kGoOn, {wide: true})]; },
    help: function () { return [key("Next page", kGoOn, {wide: true})]; },
    name: function () {
      var field = textField("Type a name");
      return [field, key("Enter", ["Enter"], {title: "Enter"})];
    },
    line: function () { return [textField("Type"), key("Enter", ["Enter"])]; },
    cell: function () {
      var cells = [];
      ["1", "2", "3"].forEach(function (row) {
        ["a", "b", "c"].forEach(function (col) {
          cells.push(key(col.toUpperCase() + row, [col, row, "Enter"], {title: "Cell " + col + row}));
        });
      });
      var grid = document.createElement("div");
      grid.className = "grid";
      cells.forEach(function (c) { grid.appendChild(c); });
      return [grid, key("Leave", ["q", "Enter"], {title: "Leave the game"})];
    },
    room: function () {
      return digits(0, 9).concat([key("⌫", ["Backspace"], {title: "Backspace"}),
                                  key("Enter", ["Enter"], {title: "Enter"})]);
    },
    size: function () {
      return digits(0, 9).concat([key("⌫", ["Backspace"], {title: "Backspace"}),
                                  key("Enter", ["Enter"], {title: "Enter"})]);
    },
    pieces: function () {
      return [key("A: 1", ["a"], {title: "Cut 1 piece"}), key("B: 2", ["b"], {title: "Cut 2 pieces"}),
              key("C: 3", ["c"], {title: "Cut 3 pieces"}), key("Leave", ["Escape"], {title: "Leave the game"})];
    },
    bullet: function () {
      return [caption("The bullet's chamber")].concat(digits(1, 6, ["Enter"]));
    },
    spin: function () {
      return [key("Stop the spin", [" "], {wide: true, title: "Space: stop the spin"}),
              key("Leave", ["Escape"], {title: "Leave the game"})];
    },
    sound: function () { return [key("Cut the sound short", ["Escape"], {wide: true, title: "Escape"})]; }
  };

  var moment = "none";
  var shownMoment = null;
  var touchable = navigator.maxTouchPoints > 0 ||
    (window.matchMedia && window.matchMedia("(pointer: coarse)").matches);
  var keyboardUsed = false;

  // Beside the keys, in type a thumb can read: the last few things the game printed
  // and waits for, newest last (the narrator's phrases, as the screen reader hears
  // them). A phone shows the 80-column screens too small to read.
  var side = document.getElementById("side");
  var said = document.getElementById("said");
  var turnHint = document.getElementById("turn-hint");
  var kPhrasesShown = 4;
  page.onPhrase = function (text) {
    var line = document.createElement("p");
    line.textContent = text;
    said.appendChild(line);
    while (said.childNodes.length > kPhrasesShown) said.removeChild(said.firstChild);
  };
  page.phrasesShown = function () {
    return side.hidden ? [] : Array.prototype.map.call(said.childNodes, function (p) { return p.textContent; });
  };

  function layout() {
    var wide = window.innerWidth > window.innerHeight * 1.2;
    play.classList.toggle("beside", wide);
    // In portrait the picture is as wide as the phone: on its side it is larger.
    turnHint.hidden = wide || side.hidden;
  }

  function show() {
    // A watcher's keys reach no game: it gets no keys to tap, only what the game says.
    var watching = page.together && page.together.role === "watcher";
    var phone = touchable && !keyboardUsed && !page.ended;
    var set = phone && !watching ? kSets[moment] : null;
    var changed = side.hidden === phone || panel.hidden === !!set;
    side.hidden = !phone;
    play.classList.toggle("phone", phone);
    document.body.classList.toggle("phone", phone);
    play.classList.toggle("touching", !!set);
    document.body.classList.toggle("touching", !!set);
    if (!set) {
      panel.hidden = true;
      shownMoment = null;
    } else if (shownMoment !== moment) {
      var focusField = panel.contains(document.activeElement) && document.activeElement.tagName === "INPUT";
      panel.textContent = "";
      set().forEach(function (element) { panel.appendChild(element); });
      panel.dataset.moment = moment;
      shownMoment = moment;
      panel.hidden = false;
      var field = panel.querySelector("input");
      if (field && focusField) field.focus();
    }
    if (changed) {
      layout();
      page.fit();
    }
  }
  // The host made this page a watcher or the player.
  page.roleShown = show;
  page.touchShown = function () { return !panel.hidden && panel.dataset.moment; };

  page.onMoment = function (name) {
    // Polls of a kind the narrator does not know, and a busy program, change nothing:
    // the keys of the last moment stay.
    if (name === "none" || name === "poll") return;
    moment = name;
    show();
  };

  window.addEventListener("keydown", function (event) {
    // A real key from a keyboard, not one of ours and not the device keyboard's field.
    if (!event.isTrusted || panel.contains(event.target)) return;
    if (!keyboardUsed) {
      keyboardUsed = true;
      show();
    }
  }, true);
  window.addEventListener("touchstart", function () {
    touchable = true;
    if (keyboardUsed) {
      keyboardUsed = false;
      show();
    }
  }, {capture: true, passive: true});
  window.addEventListener("resize", function () {
    layout();
    page.fit();
  });
  show();
})();
