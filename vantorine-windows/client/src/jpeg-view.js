/* The picture stage: the JPEG view, the empty state that stands in when no picture can be shown,
   and whether a picture (JPEG or video) is showing now, which control and input depend on. */
crv.jpegView = (function (texts, statusLines) {
  "use strict";

  var TEXT = texts.TEXT;
  var jpegFrameInfo = statusLines.jpegFrameInfo;

  // The capture time stamped into a JPEG picture by the host, or null.
  function jpegCaptureTime(bytes) {
    if (!bytes || bytes.length < 18) return null;
    if (bytes[2] !== 0xff || bytes[3] !== 0xfe || bytes[4] !== 0x00 || bytes[5] !== 0x0e) return null;
    if (bytes[6] !== 0x43 || bytes[7] !== 0x52 || bytes[8] !== 0x56 || bytes[9] !== 0x54) return null;
    var value = 0;
    for (var i = 10; i < 18; i += 1) value = value * 256 + bytes[i];
    return value;
  }

  function create(page) {
    var el = page.el;
    var win = page.win;
    var monoNow = page.monoNow;
    var wallNow = page.wallNow;
    var hasFrame = false;
    var jpegUrl = null;
    var jpegToken = 0;
    var lastDisruption = null;

    function showJpeg(bytes) {
      var connection = page.connection;
      var stream = page.stream;
      var statusBar = page.statusBar;
      var captureTime = jpegCaptureTime(bytes);
      var url = URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" }));
      var image = new Image();
      var token = ++jpegToken;
      var myEpoch = connection.epoch;
      image.onload = function () {
        if (token !== jpegToken || myEpoch !== connection.epoch || stream.format !== "jpeg" || stream.selecting) {
          URL.revokeObjectURL(url);
          return;
        }
        var previous = jpegUrl;
        jpegUrl = url;
        el.screen.src = url;
        if (previous) URL.revokeObjectURL(previous);
        el.screen.classList.remove("hidden");
        el.videoScreen.classList.add("hidden");
        el.emptyState.classList.add("hidden");
        var wasShowing = hasFrame;
        hasFrame = true;
        if (!wasShowing) page.control.updateControls();
        var now = monoNow();
        statusBar.noteRender(now);
        if (captureTime !== null) statusBar.noteLatency(statusBar.clock.latency(wallNow(), captureTime, 0));
        emitRender({ format: "jpeg", at: now, wall: wallNow(), mediaEpoch: captureTime, mediaTime: 0,
                     width: image.naturalWidth, height: image.naturalHeight });
        // A refusal while the first picture was on its way resumes from here in JPEG mode too.
        page.control.resyncStep();
        page.control.resumeAfterTransportRender();
        statusBar.updateFrameInfo(now, function (bytes, ms) {
          return jpegFrameInfo(image.naturalWidth, image.naturalHeight, bytes, ms);
        });
        statusBar.refresh(false);
        stream.scheduleFrame();
      };
      image.onerror = function () {
        URL.revokeObjectURL(url);
        if (token !== jpegToken || myEpoch !== connection.epoch) return;
        page.control.stopControl("frame-unavailable");
        blankScreen(TEXT.jpegDecodeFailed, true, "warn", "jpeg-decode");
        stream.scheduleFrame(500);
      };
      image.src = url;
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

    function emitRender(detail) {
      if (!page.options.pageEvents) return;
      try { win.dispatchEvent(new CustomEvent("corvane:render", { detail: detail })); } catch (error) { /* old browser */ }
    }

    // `stopReason`: why control ends here, when the caller knows better than "no picture".
    function blankScreen(detail, resetThePlayer, level, reason, stopReason) {
      var connected = page.connection.connected;
      page.videoPlayer.removeHeldFrame();
      lastDisruption = { reason: reason || "blank", wall: wallNow() };
      page.journal.journal("media", "media-blank-screen", level || "info", "画面已清空", { reason: reason || "blank" });
      hasFrame = false;
      page.control.setControl(false, stopReason || (connected ? "frame-unavailable" : "connection-closed"));
      clearPicture();
      el.videoScreen.classList.add("hidden");
      if (resetThePlayer !== false) page.videoPlayer.resetPlayer();
      el.emptyState.classList.remove("hidden");
      page.texts.setEmpty(connected ? TEXT.waitingAvailable : TEXT.screenDisabled, detail);
      el.frameInfo.textContent = "—";
      page.control.updateControls();
    }

    return {
      get hasFrame() { return hasFrame; },
      set hasFrame(value) { hasFrame = value; },
      get lastDisruption() { return lastDisruption; },
      showJpeg: showJpeg,
      clearPicture: clearPicture,
      emitRender: emitRender,
      blankScreen: blankScreen
    };
  }

  return {
    jpegCaptureTime: jpegCaptureTime,
    create: create
  };
})(crv.texts, crv.statusBar);
