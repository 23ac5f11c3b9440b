/* The picture stage: the image element and its current picture, the empty state that stands in
   when no picture can be shown, the held last video frame, and the render event for page
   diagnostics. The video player, listed later, resets itself with a blank through
   `usePlayerReset`. */
crv.stage = (function (texts) {
  "use strict";

  var TEXT = texts.TEXT;

  // `uses`: texts, picture, journal, connection and control.
  function create(env, uses) {
    var el = env.el;
    var win = env.win;
    var wallNow = env.wallNow;
    var labels = uses.texts;
    var picture = uses.picture;
    var journal = uses.journal.journal;
    var connection = uses.connection;
    var control = uses.control;
    var jpegUrl = null;
    var jpegToken = 0;
    var lastDisruption = null;
    var resetPlayer = function () {};

    // A picture being decoded is shown only while its token is still the current one.
    function nextPictureToken() {
      jpegToken += 1;
      return jpegToken;
    }

    function pictureCurrent(token) {
      return token === jpegToken;
    }

    // Shows the picture at `url` (an object URL the stage now owns) in place of the previous one.
    function putPicture(url) {
      var previous = jpegUrl;
      jpegUrl = url;
      el.screen.src = url;
      if (previous) URL.revokeObjectURL(previous);
    }

    function clearPicture() {
      jpegToken += 1;
      if (jpegUrl) {
        URL.revokeObjectURL(jpegUrl);
        jpegUrl = null;
      }
      el.screen.removeAttribute("src");
      el.screen.classList.add("hidden");
    }

    function removeHeldFrame() {
      el.heldVideoFrame.classList.add("hidden");
    }

    function emitRender(detail) {
      if (!env.options.pageEvents) return;
      try { win.dispatchEvent(new CustomEvent("corvane:render", { detail: detail })); } catch (error) { /* old browser */ }
    }

    // `stopReason`: why control ends here, when the caller knows better than "no picture".
    function blankScreen(detail, resetThePlayer, level, reason, stopReason) {
      var connected = connection.connected;
      removeHeldFrame();
      lastDisruption = { reason: reason || "blank", wall: wallNow() };
      journal("media", "media-blank-screen", level || "info", "画面已清空", { reason: reason || "blank" });
      picture.setHasFrame(false);
      control.setControl(false, stopReason || (connected ? "frame-unavailable" : "connection-closed"));
      clearPicture();
      el.videoScreen.classList.add("hidden");
      if (resetThePlayer !== false) resetPlayer();
      el.emptyState.classList.remove("hidden");
      labels.setEmpty(connected ? TEXT.waitingAvailable : TEXT.screenDisabled, detail);
      el.frameInfo.textContent = "—";
      control.updateControls();
    }

    uses.journal.describe(function (fields) {
      fields.lastDisruptionReason = lastDisruption ? lastDisruption.reason : null;
      fields.lastDisruptionWall = lastDisruption ? lastDisruption.wall : null;
    });

    return {
      nextPictureToken: nextPictureToken,
      pictureCurrent: pictureCurrent,
      putPicture: putPicture,
      clearPicture: clearPicture,
      removeHeldFrame: removeHeldFrame,
      emitRender: emitRender,
      blankScreen: blankScreen,
      usePlayerReset: function (reset) { resetPlayer = reset; }
    };
  }

  return { create: create };
})(crv.texts);
