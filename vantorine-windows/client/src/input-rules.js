/* The input rules: which keys the host accepts and what a key event does, the pointer grid and
   the pacing of moves and wheel steps, the touch gesture machine, and the limits of a sent text.
   No DOM, timers or sockets here. */
crv.inputRules = (function (protocol) {
  "use strict";

  var utf8Length = protocol.utf8Length;
  var TOUCH_JOIN_MS = 200;
  var TOUCH_TAP_MS = 450;
  var TOUCH_HOLD_MS = 350;
  var TOUCH_SLOP = 12;
  var POINTER_GRID = 2047;
  var WHEEL_STEP = 120;
  var WHEEL_LIMIT = 960;
  var MAX_TEXT_CHARS = 2000;
  var MAX_TEXT_BYTES = 6000;

  var ALLOWED_KEYS = (function () {
    var keys = {};
    var i;
    for (i = 0; i < 26; i += 1) keys["Key" + String.fromCharCode(65 + i)] = true;
    for (i = 0; i < 10; i += 1) keys["Digit" + i] = true;
    for (i = 1; i <= 12; i += 1) keys["F" + i] = true;
    ["Enter", "Escape", "Backspace", "Tab", "Space", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash",
     "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash", "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown",
     "Home", "End", "PageUp", "PageDown", "Delete", "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
     "AltRight", "MetaLeft", "MetaRight"].forEach(function (code) { keys[code] = true; });
    return keys;
  })();

  function allowedCode(code) {
    return typeof code === "string" && Object.prototype.hasOwnProperty.call(ALLOWED_KEYS, code);
  }

  // What a key event does while the page may be in control: "ignore", "stop" (the local stop
  // chord), "swallow" (suppressed, nothing sent), "down" or "up".
  function keyAction(event, s) {
    if (!s.controlling || s.dialogOpen) return "ignore";
    if (event.type === "keydown") {
      if (event.ctrlKey && event.altKey && event.shiftKey && event.code === "Escape") return "stop";
      if (!s.focused || !allowedCode(event.code) || event.isComposing) return "ignore";
      if (event.repeat || s.held.indexOf(event.code) >= 0) return "swallow";
      return "down";
    }
    if (event.type === "keyup" && s.held.indexOf(event.code) >= 0) return "up";
    return "ignore";
  }

  function codePointCount(text) {
    var count = 0;
    for (var i = 0; i < text.length; i += 1) {
      var code = text.charCodeAt(i);
      if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
        var next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) i += 1;
      }
      count += 1;
    }
    return count;
  }

  // The host ends the whole session for a text it refuses, so the dialog refuses it first.
  function textAllowed(text) {
    return typeof text === "string" && text.indexOf("\u0000") < 0 && codePointCount(text) <= MAX_TEXT_CHARS &&
      utf8Length(text) <= MAX_TEXT_BYTES;
  }

  function clamp(value, low, high) {
    return Math.min(high, Math.max(low, value));
  }

  function gridPosition(value) {
    var finite = typeof value === "number" && Number.isFinite(value) ? value : 0;
    return Math.round(clamp(finite, 0, 1) * POINTER_GRID) / POINTER_GRID;
  }

  // Fractions of the element's box, clamped and on the pointer grid.
  function pointerPosition(clientX, clientY, rect) {
    var width = rect.width > 0 ? rect.width : 1;
    var height = rect.height > 0 ? rect.height : 1;
    return { x: gridPosition((clientX - rect.left) / width), y: gridPosition((clientY - rect.top) / height) };
  }

  function samePointerPosition(a, b) {
    return !!a && !!b && Math.abs(a.x - b.x) < 0.5 / POINTER_GRID && Math.abs(a.y - b.y) < 0.5 / POINTER_GRID;
  }

  function inputInterval(format, headerFps, renderFps) {
    var nominal = format === "hevc-fmp4" ? (typeof headerFps === "number" && headerFps > 0 ? headerFps : 30) : 20;
    var rendered = typeof renderFps === "number" && renderFps > 0 ? Math.ceil(renderFps) : nominal;
    return 1000 / Math.max(1, Math.min(20, nominal, rendered));
  }

  // Latest-position pacing of pointer moves: at most one move per interval, only the newest
  // position waits, and a position on the last sent grid point is dropped.
  function MovePacer() {
    this.lastSent = null;
    this.lastSentAt = -Infinity;
    this.pending = null;
  }

  MovePacer.prototype.offer = function (position) {
    if (samePointerPosition(position, this.lastSent)) {
      this.pending = null;
      return false;
    }
    this.pending = position;
    return true;
  };

  MovePacer.prototype.delay = function (now, interval) {
    return Math.max(0, this.lastSentAt + interval - now);
  };

  MovePacer.prototype.sent = function (position, now) {
    this.lastSent = position;
    this.lastSentAt = now;
    if (this.pending === position) this.pending = null;
  };

  MovePacer.prototype.reset = function () {
    this.pending = null;
  };

  function WheelAccumulator() {
    this.dx = 0;
    this.dy = 0;
    this.lastSentAt = -Infinity;
  }

  WheelAccumulator.prototype.add = function (deltaX, deltaY, deltaMode) {
    var scale = deltaMode === 1 ? 16 : deltaMode === 2 ? 120 : 1;
    var x = clamp((Number.isFinite(deltaX) ? deltaX : 0) * scale, -WHEEL_STEP, WHEEL_STEP);
    var y = clamp((Number.isFinite(deltaY) ? deltaY : 0) * scale, -WHEEL_STEP, WHEEL_STEP);
    this.dx = clamp(this.dx + x, -WHEEL_LIMIT, WHEEL_LIMIT);
    this.dy = clamp(this.dy + y, -WHEEL_LIMIT, WHEEL_LIMIT);
  };

  WheelAccumulator.prototype.step = function () {
    return { dx: clamp(this.dx, -WHEEL_STEP, WHEEL_STEP), dy: clamp(this.dy, -WHEEL_STEP, WHEEL_STEP) };
  };

  WheelAccumulator.prototype.sent = function (step, now) {
    this.dx -= step.dx;
    this.dy -= step.dy;
    this.lastSentAt = now;
  };

  WheelAccumulator.prototype.empty = function () {
    return this.dx === 0 && this.dy === 0;
  };

  WheelAccumulator.prototype.reset = function () {
    this.dx = 0;
    this.dy = 0;
  };

  // The touch gesture machine. Positions are CSS pixels; every call returns the actions to take:
  // {type: "release"}, {type: "arm-hold", at}, {type: "move", x, y} or
  // {type: "button", x, y, button, down}.
  function TouchGesture() {
    this.contacts = {};
    this.count = 0;
    this.gesture = null;
  }

  TouchGesture.prototype.tracked = function () {
    return this.count > 0;
  };

  TouchGesture.prototype.forget = function () {
    this.contacts = {};
    this.count = 0;
    this.gesture = null;
  };

  TouchGesture.prototype.cancelGesture = function () {
    if (this.gesture) this.gesture.cancelled = true;
    return [{ type: "release" }];
  };

  TouchGesture.prototype.down = function (id, x, y, now, primary) {
    var actions = [];
    if (primary && this.count > 0) {
      actions.push({ type: "release" });
      this.forget();
    } else if (!primary && this.count === 0) {
      return actions;
    }
    this.contacts[id] = { startX: x, startY: y, x: x, y: y };
    this.count += 1;
    if (this.count === 1) {
      this.gesture = { startX: x, startY: y, at: now, twoFinger: false, drag: false, cancelled: false };
      actions.push({ type: "arm-hold", at: now + TOUCH_HOLD_MS });
      return actions;
    }
    var gesture = this.gesture;
    if (this.count > 2 || gesture.cancelled || gesture.drag || now - gesture.at > TOUCH_JOIN_MS) {
      return actions.concat(this.cancelGesture());
    }
    gesture.twoFinger = true;
    gesture.centreX = (gesture.startX + x) / 2;
    gesture.centreY = (gesture.startY + y) / 2;
    return actions;
  };

  TouchGesture.prototype.startDrag = function () {
    var gesture = this.gesture;
    gesture.drag = true;
    return [{ type: "button", x: gesture.startX, y: gesture.startY, button: 0, down: true }];
  };

  TouchGesture.prototype.hold = function () {
    var gesture = this.gesture;
    if (!gesture || gesture.cancelled || gesture.twoFinger || gesture.drag || this.count !== 1) return [];
    return this.startDrag();
  };

  TouchGesture.prototype.move = function (id, x, y) {
    var contact = this.contacts[id];
    var gesture = this.gesture;
    if (!contact || !gesture) return [];
    contact.x = x;
    contact.y = y;
    if (gesture.cancelled) return [];
    var actions = [];
    if (Math.hypot(x - contact.startX, y - contact.startY) > TOUCH_SLOP) {
      if (gesture.twoFinger) return this.cancelGesture();
      if (!gesture.drag) actions = actions.concat(this.startDrag());
    }
    if (gesture.drag) actions.push({ type: "move", x: x, y: y });
    return actions;
  };

  TouchGesture.prototype.up = function (id, x, y, now) {
    if (!this.contacts[id]) return [];
    var actions = this.move(id, x, y);
    delete this.contacts[id];
    this.count -= 1;
    if (this.count > 0) return actions;
    var gesture = this.gesture;
    this.gesture = null;
    if (!gesture || gesture.cancelled) return actions;
    if (gesture.twoFinger) {
      if (now - gesture.at <= TOUCH_TAP_MS) {
        actions.push({ type: "button", x: gesture.centreX, y: gesture.centreY, button: 2, down: true });
        actions.push({ type: "button", x: gesture.centreX, y: gesture.centreY, button: 2, down: false });
      }
    } else if (gesture.drag) {
      actions.push({ type: "button", x: x, y: y, button: 0, down: false });
    } else {
      actions.push({ type: "button", x: x, y: y, button: 0, down: true });
      actions.push({ type: "button", x: x, y: y, button: 0, down: false });
    }
    return actions;
  };

  TouchGesture.prototype.cancel = function (id) {
    if (!this.contacts[id]) return [];
    this.forget();
    return [{ type: "release" }];
  };

  return {
    allowedCode: allowedCode,
    keyAction: keyAction,
    textAllowed: textAllowed,
    gridPosition: gridPosition,
    pointerPosition: pointerPosition,
    inputInterval: inputInterval,
    MovePacer: MovePacer,
    WheelAccumulator: WheelAccumulator,
    TouchGesture: TouchGesture
  };
})(crv.protocol);
