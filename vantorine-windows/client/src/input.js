/* The input sent while the page is in control: mouse, touch, wheel and keys on the picture, and
   the dialog that sends a block of text. Every listener is bound once when the page starts; held
   input is released whenever control turns off and before the socket closes. */
crv.input = (function (texts, rules) {
  "use strict";

  var TEXT = texts.TEXT;
  var keyAction = rules.keyAction;
  var textAllowed = rules.textAllowed;
  var pointerPosition = rules.pointerPosition;
  var inputInterval = rules.inputInterval;
  var MovePacer = rules.MovePacer;
  var WheelAccumulator = rules.WheelAccumulator;
  var TouchGesture = rules.TouchGesture;

  // `uses`: texts, picture, statusBar, connection, control and videoPlayer.
  function create(env, uses) {
    var el = env.el;
    var doc = env.doc;
    var win = env.win;
    var monoNow = env.monoNow;
    var labels = uses.texts;
    var picture = uses.picture;
    var statusBar = uses.statusBar;
    var connection = uses.connection;
    var control = uses.control;
    var player = uses.videoPlayer;

    function send(message) {
      return connection.send(message);
    }

    var pacer = new MovePacer();
    var moveTimer = null;
    var wheel = new WheelAccumulator();
    var wheelTimer = null;
    var heldKeys = [];
    var touch = new TouchGesture();
    var touchContext = null;
    var holdTimer = null;
    var lastTouchAt = -Infinity;
    var capturedPointer = null;

    // A release asked for by the gesture machine keeps the gesture it is starting.
    function releaseInput(keepGesture) {
      if (keepGesture !== true) {
        touch.forget();
        touchContext = null;
        clearTimeout(holdTimer);
        holdTimer = null;
      }
      pacer.reset();
      clearTimeout(moveTimer);
      moveTimer = null;
      clearTimeout(wheelTimer);
      wheelTimer = null;
      wheel.reset();
      heldKeys = [];
      if (connection.connected && connection.ws) send({ type: "release" });
    }

    function currentInputInterval() {
      var videoMeta = player.videoMeta;
      return inputInterval(picture.format, videoMeta ? videoMeta.fps : null, statusBar.renderRate.fps(monoNow()));
    }

    function queueMove(position) {
      if (!control.controlling || !picture.hasFrame) return;
      if (!pacer.offer(position)) return;
      if (moveTimer === null) armMoveTimer(pacer.delay(monoNow(), currentInputInterval()));
    }

    function armMoveTimer(delay) {
      moveTimer = setTimeout(function () {
        moveTimer = null;
        var interval = currentInputInterval();
        var now = monoNow();
        var wait = pacer.delay(now, interval);
        if (!pacer.pending || !control.controlling) return;
        if (wait > 0) {
          armMoveTimer(wait);
          return;
        }
        var position = pacer.pending;
        if (send({ type: "pointer", x: position.x, y: position.y })) pacer.sent(position, now);
        else armMoveTimer(interval);
      }, delay);
    }

    function dropQueuedMove() {
      pacer.reset();
      clearTimeout(moveTimer);
      moveTimer = null;
    }

    function positionOf(event, target) {
      return pointerPosition(event.clientX, event.clientY, target.getBoundingClientRect());
    }

    // Pointer events carry no click count of their own (their detail is 0), so presses of the same
    // button close in time and place are counted here.
    var lastPress = null;
    function clicksOf(event) {
      if (Number.isInteger(event.detail) && event.detail > 0) return Math.min(3, event.detail);
      var now = monoNow();
      if (event.type === "pointerdown") {
        var again = lastPress && lastPress.button === event.button && now - lastPress.at <= 500 &&
          Math.abs(event.clientX - lastPress.x) <= 4 && Math.abs(event.clientY - lastPress.y) <= 4;
        lastPress = { button: event.button, at: now, x: event.clientX, y: event.clientY, count: again ? Math.min(3, lastPress.count + 1) : 1 };
        return lastPress.count;
      }
      return lastPress && lastPress.button === event.button ? lastPress.count : 1;
    }

    function mouseFromTouch(event) {
      return (event.sourceCapabilities && event.sourceCapabilities.firesTouchEvents) || monoNow() - lastTouchAt < 700;
    }

    function armWheelTimer(delay) {
      wheelTimer = setTimeout(function () {
        wheelTimer = null;
        if (!control.controlling || !picture.hasFrame) {
          wheel.reset();
          return;
        }
        var interval = currentInputInterval();
        var now = monoNow();
        var wait = Math.max(0, wheel.lastSentAt + interval - now);
        if (wait > 0) {
          armWheelTimer(wait);
          return;
        }
        var step = wheel.step();
        if (send({ type: "scroll", dx: step.dx, dy: step.dy })) wheel.sent(step, now);
        if (!wheel.empty()) armWheelTimer(interval);
      }, delay);
    }

    function touchMayAct() {
      var context = touchContext;
      return !!context && control.controlling && connection.connected && connection.inputGranted && picture.hasFrame &&
        !doc.hidden && context.epoch === connection.epoch && context.generation === picture.generation &&
        context.target === control.pictureElement();
    }

    function runTouchActions(actions, target) {
      actions.forEach(function (action) {
        if (action.type === "release") {
          releaseInput(true);
          return;
        }
        if (action.type === "arm-hold") {
          clearTimeout(holdTimer);
          holdTimer = setTimeout(function () {
            holdTimer = null;
            runTouchActions(touch.hold(), target);
          }, Math.max(0, action.at - monoNow()));
          return;
        }
        if (!touchMayAct()) return;
        var rect = target.getBoundingClientRect();
        var position = pointerPosition(rect.left + action.x, rect.top + action.y, rect);
        if (action.type === "move") {
          queueMove(position);
          return;
        }
        dropQueuedMove();
        if (!send({ type: "button", x: position.x, y: position.y, button: action.button, down: action.down, clicks: 1 })) {
          control.stopControl("touch-input-send-failed");
        }
      });
    }

    function touchPoint(event, target) {
      var rect = target.getBoundingClientRect();
      return { x: event.clientX - rect.left, y: event.clientY - rect.top };
    }

    function onPointerDown(event) {
      var target = event.currentTarget;
      if (event.pointerType === "touch") {
        if (!control.controlling || !picture.hasFrame || doc.hidden) return;
        event.preventDefault();
        lastTouchAt = monoNow();
        dropQueuedMove();
        try { target.focus({ preventScroll: true }); } catch (error) { /* not focusable */ }
        try { target.setPointerCapture(event.pointerId); } catch (error) {
          releaseInput();
          return;
        }
        if (event.isPrimary || !touch.tracked()) touchContext = { epoch: connection.epoch, generation: picture.generation, target: target };
        var point = touchPoint(event, target);
        runTouchActions(touch.down(event.pointerId, point.x, point.y, monoNow(), event.isPrimary), target);
        return;
      }
      if (mouseFromTouch(event) || !control.controlling || !picture.hasFrame || event.button < 0 || event.button > 2) return;
      dropQueuedMove();
      try { target.focus({ preventScroll: true }); } catch (error) { /* not focusable */ }
      try {
        target.setPointerCapture(event.pointerId);
        capturedPointer = event.pointerId;
      } catch (error) { /* capture is optional for mice */ }
      var position = positionOf(event, target);
      send({ type: "button", x: position.x, y: position.y, button: event.button, down: true, clicks: clicksOf(event) });
    }

    function onPointerMove(event) {
      var target = event.currentTarget;
      if (event.pointerType === "touch") {
        if (!touch.tracked()) return;
        lastTouchAt = monoNow();
        var point = touchPoint(event, target);
        runTouchActions(touch.move(event.pointerId, point.x, point.y), target);
        return;
      }
      if (mouseFromTouch(event)) return;
      queueMove(positionOf(event, target));
    }

    function onPointerUp(event) {
      var target = event.currentTarget === win ? (touchContext ? touchContext.target : null) : event.currentTarget;
      if (event.pointerType === "touch") {
        if (!target || !touch.tracked()) return;
        lastTouchAt = monoNow();
        var point = touchPoint(event, target);
        runTouchActions(touch.up(event.pointerId, point.x, point.y, monoNow()), target);
        return;
      }
      if (event.currentTarget === win) return;
      capturedPointer = null;
      if (mouseFromTouch(event) || !control.controlling || event.button < 0 || event.button > 2) return;
      dropQueuedMove();
      var position = positionOf(event, target);
      send({ type: "button", x: position.x, y: position.y, button: event.button, down: false, clicks: clicksOf(event) });
    }

    function onPointerCancel(event) {
      if (event.pointerType === "touch") {
        lastTouchAt = monoNow();
        runTouchActions(touch.cancel(event.pointerId), null);
        return;
      }
      releaseInput();
    }

    [el.screen, el.videoScreen].forEach(function (target) {
      target.addEventListener("pointerdown", onPointerDown);
      target.addEventListener("pointermove", onPointerMove);
      target.addEventListener("pointerup", onPointerUp);
      target.addEventListener("pointercancel", onPointerCancel);
      target.addEventListener("lostpointercapture", function (event) {
        if (event.pointerType !== "touch" && capturedPointer === event.pointerId) {
          capturedPointer = null;
          releaseInput();
        }
      });
      target.addEventListener("blur", function () { if (control.controlling) releaseInput(); });
      target.addEventListener("contextmenu", function (event) { if (control.controlling) event.preventDefault(); });
      target.addEventListener("dragstart", function (event) { event.preventDefault(); });
      target.addEventListener("wheel", function (event) {
        if (!control.controlling) return;
        event.preventDefault();
        wheel.add(event.deltaX, event.deltaY, event.deltaMode);
        if (wheelTimer === null) armWheelTimer(Math.max(0, wheel.lastSentAt + currentInputInterval() - monoNow()));
      }, { passive: false });
      ["mousedown", "mouseup", "click", "dblclick"].forEach(function (type) {
        target.addEventListener(type, function (event) { if (control.controlling && mouseFromTouch(event)) event.preventDefault(); });
      });
    });
    win.addEventListener("pointerup", function (event) { if (event.pointerType === "touch") onPointerUp(event); });
    win.addEventListener("pointercancel", function (event) { if (event.pointerType === "touch") onPointerCancel(event); });
    win.addEventListener("blur", function () { if (control.controlling) releaseInput(); });

    function onKey(event) {
      var action = keyAction(event, { controlling: control.controlling, dialogOpen: el.textDialog.open,
                                      focused: doc.activeElement === control.pictureElement(), held: heldKeys });
      if (action === "ignore") return;
      event.preventDefault();
      event.stopPropagation();
      if (action === "stop") {
        control.stopControl("user-stop");
        return;
      }
      if (action === "down") {
        heldKeys.push(event.code);
        send({ type: "key", code: event.code, down: true, repeat: false });
      } else if (action === "up") {
        heldKeys.splice(heldKeys.indexOf(event.code), 1);
        send({ type: "key", code: event.code, down: false, repeat: false });
      }
    }
    win.addEventListener("keydown", onKey, true);
    win.addEventListener("keyup", onKey, true);

    // ----- text dialog -----
    el.pasteButton.addEventListener("click", function () {
      if (!control.controlling) return;
      releaseInput();
      labels.setText(el.textError, "");
      try { el.textDialog.showModal(); } catch (error) { el.textDialog.setAttribute("open", ""); }
      el.textInput.focus();
    });
    el.textForm.addEventListener("submit", function (event) {
      event.preventDefault();
      if (event.submitter && event.submitter !== el.sendText) return;
      var value = el.textInput.value;
      if (!textAllowed(value)) {
        labels.setText(el.textError, TEXT.textTooLong);
        return;
      }
      if (control.controlling && value !== "") send({ type: "text", text: value });
      el.textInput.value = "";
      labels.setText(el.textError, "");
      el.textDialog.close();
      try { control.pictureElement().focus({ preventScroll: true }); } catch (error) { /* not focusable */ }
    });
    el.cancelText.addEventListener("click", function () { el.textDialog.close(); });
    // Closed by 取消 or Esc, the dialog gives the focus back to "发送文字", where key presses are not
    // sent; while in control it goes to the picture instead. The close event comes after the
    // browser has restored the focus.
    el.textDialog.addEventListener("close", function () {
      if (!control.controlling) return;
      try { control.pictureElement().focus({ preventScroll: true }); } catch (error) { /* not focusable */ }
    });

    control.onInputRelease(releaseInput);
    connection.onDispose({ closing: releaseInput });

    return {
      releaseInput: releaseInput
    };
  }

  return { create: create };
})(crv.texts, crv.inputRules);
