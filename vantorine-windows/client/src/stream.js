/* The picture stream: which format the page asks the host for, the pacing of frame requests with
   their watchdog, the header that announces a video packet, and the fallback from HEVC to JPEG.
   The video player, listed later, tells the stream how to reset it and how full its buffer is
   through `useVideo`. */
crv.stream = (function (texts, protocol, mediaSource) {
  "use strict";

  var TEXT = texts.TEXT;
  var isPair = texts.isPair;
  var MAX_VIDEO_PACKET = protocol.MAX_VIDEO_PACKET;
  var videoHeaderValid = protocol.videoHeaderValid;
  var supportsHevc = mediaSource.supportsHevc;
  var FRAME_WATCHDOG_MS = 8000;

  function chooseStream(selected, formats, hevcSupported) {
    var wantsHevc = selected !== "jpeg" && Array.isArray(formats) && formats.indexOf("hevc-fmp4") >= 0;
    if (wantsHevc && hevcSupported) return { format: "hevc-fmp4", notice: "" };
    return { format: "jpeg", notice: wantsHevc ? TEXT.noHevc : "" };
  }

  function prefetchWindow(format, prefetchSelect, hostLimit, controlPriority) {
    return format === "hevc-fmp4" && prefetchSelect === "3" && !controlPriority ? hostLimit : 1;
  }

  // Why a frame request may not go out now (null: it may).
  function frameBlock(s) {
    if (s.suppressed || !s.connected || s.selecting || (s.format === "hevc-fmp4" && !s.managedStreaming)) return "inactive";
    if (s.inflight >= s.window) return "inflight";
    if (s.window <= 1) {
      if (s.appendQueued > 0 || s.appendUpdating) return "append";
    } else if (s.appendQueued + (s.appendUpdating ? 1 : 0) + s.inflight >= 4 || s.appendBytes >= MAX_VIDEO_PACKET) {
      return "append";
    }
    return null;
  }

  // When the next frame request is due, and whether an armed timer can stay as it is.
  function frameDue(now, notBefore, window, cadenceDue) {
    return Math.max(notBefore, window > 1 ? cadenceDue : now);
  }

  function keepFrameTimer(armedFor, due, notBefore) {
    return armedFor !== null && armedFor <= due && armedFor >= notBefore;
  }

  // `uses`: texts, picture, statusBar, journal, connection, control and stage.
  function create(env, uses) {
    var el = env.el;
    var win = env.win;
    var monoNow = env.monoNow;
    var Metrics = env.Metrics;
    var labels = uses.texts;
    var picture = uses.picture;
    var journal = uses.journal.journal;
    var connection = uses.connection;
    var control = uses.control;
    var stage = uses.stage;
    var requestedFormat = null;
    var availableFormats = null;
    // A valid format in the address is the user's own choice, like a change of the select.
    var formatChosenByUser = !!env.query.format;
    var frameRequests = [];
    var pendingVideoHeader = null;
    var frameTimer = null;
    var frameTimerAt = null;
    var frameNotBefore = 0;
    var watchdogTimer = null;
    var lastRequestToBinaryMs = null;
    var schedulerBlocked = "inactive";
    // HEVC failed with the fall-back switched off: no frame is asked for until the user selects or
    // pulls again, or a new connection starts. An answer still in flight (a late "video_wait")
    // must not start the requests again.
    var suppressed = false;
    var frameTimerLateMs = null;
    var cadence = new Metrics.FrameCadence();
    // The video player's side: `reset()`, `fps()` (its configured frame rate) and `backlog()`
    // ({queued, bytes, updating, streaming}: its append queue and whether it may stream).
    var video = {
      reset: function () {},
      fps: function () { return 30; },
      backlog: function () { return { queued: 0, bytes: 0, updating: false, streaming: true }; }
    };

    function send(message) {
      return connection.send(message);
    }

    function stopTimers() {
      clearTimeout(frameTimer);
      frameTimer = null;
      frameTimerAt = null;
      clearTimeout(watchdogTimer);
      watchdogTimer = null;
    }

    // `stopReason`: why control ends with the blanked picture (the blank's own reason when none).
    function selectStream(formats, stopReason) {
      if (picture.selecting) return;
      availableFormats = formats;
      var choice = chooseStream(el.mediaSelect.value, formats, supportsHevc(win));
      picture.setSelecting(true);
      requestedFormat = choice.format;
      stopTimers();
      video.reset();
      picture.setFormat(choice.format);
      stage.clearPicture();
      labels.setNotice(choice.notice);
      stage.blankScreen(choice.format === "hevc-fmp4" ? TEXT.startingHevc : TEXT.startingJpeg, false, "info", "stream-select", stopReason);
      if (!send({ type: "stream", format: choice.format })) connection.closeSocket(connection.ws);
      control.updateControls();
    }

    function onStream(socket, message) {
      if (!picture.selecting || message.format !== requestedFormat) {
        connection.closeSocket(socket);
        return;
      }
      picture.setSelecting(false);
      requestedFormat = null;
      suppressed = false;
      clearFrameRequests();
      cadence.reset();
      frameNotBefore = 0;
      stopTimers();
      pendingVideoHeader = null;
      picture.setFormat(message.format === "hevc-fmp4" ? "hevc-fmp4" : "jpeg");
      if (picture.format === "jpeg") video.reset();
      control.updateControls();
      scheduleFrame();
    }

    function currentWindow() {
      return prefetchWindow(picture.format, el.prefetchSelect.value, connection.hostPrefetchLimit, control.priority());
    }

    function scheduleFrame(delay) {
      var now = monoNow();
      if (delay > 0) frameNotBefore = Math.max(frameNotBefore, now + delay);
      var window = currentWindow();
      var due = frameDue(now, frameNotBefore, window, cadence.due(now));
      if (frameTimer !== null && keepFrameTimer(frameTimerAt, due, frameNotBefore)) return;
      clearTimeout(frameTimer);
      frameTimerAt = due;
      var socket = connection.ws;
      var myEpoch = connection.epoch;
      frameTimer = setTimeout(function () {
        frameTimer = null;
        frameTimerAt = null;
        if (connection.ws !== socket || connection.epoch !== myEpoch) return;
        frameTimerLateMs = Math.max(0, monoNow() - due);
        requestFrame();
      }, Math.max(0, due - now));
    }

    function requestFrame() {
      var backlog = video.backlog();
      var window = currentWindow();
      schedulerBlocked = frameBlock({
        suppressed: suppressed, connected: connection.connected, selecting: picture.selecting, format: picture.format, managedStreaming: backlog.streaming,
        inflight: frameRequests.length, window: window, appendQueued: backlog.queued, appendBytes: backlog.bytes,
        appendUpdating: backlog.updating
      }) || "none";
      if (schedulerBlocked !== "none") return;
      if (!send({ type: "frame" })) {
        schedulerBlocked = "send";
        scheduleFrame(100);
        return;
      }
      var now = monoNow();
      cadence.sent(now, video.fps());
      frameRequests.push(now);
      armWatchdog();
      if (window > 1 && frameRequests.length < window) scheduleFrame();
    }

    function clearFrameRequests() {
      frameRequests = [];
    }

    function completeFrameRequest() {
      var sentAt = frameRequests.shift();
      if (sentAt !== undefined) lastRequestToBinaryMs = monoNow() - sentAt;
      armWatchdog();
    }

    function armWatchdog() {
      clearTimeout(watchdogTimer);
      watchdogTimer = null;
      if (frameRequests.length === 0) return;
      var socket = connection.ws;
      watchdogTimer = setTimeout(function () {
        watchdogTimer = null;
        if (connection.ws !== socket || frameRequests.length === 0) return;
        journal("media", "media-receive-timeout", "error", "8 秒未收到画面回复，关闭连接", { thresholdMs: FRAME_WATCHDOG_MS });
        connection.markWatchdogClose(socket);
        stage.blankScreen(TEXT.frameTimeout, true, "error", "frame-timeout");
        connection.closeSocket(socket);
      }, Math.max(0, frameRequests[0] + FRAME_WATCHDOG_MS - monoNow()));
    }

    function onVideoHeader(socket, message) {
      if (picture.selecting) return;
      if (picture.format !== "hevc-fmp4" || pendingVideoHeader || !videoHeaderValid(message)) {
        connection.closeSocket(socket);
        return;
      }
      pendingVideoHeader = message;
    }

    // The header that announced the binary message now arriving, or null; it is used up.
    function takeVideoHeader() {
      var header = pendingVideoHeader;
      pendingVideoHeader = null;
      return header;
    }

    function fallbackToJpeg(reason) {
      if (picture.format === "jpeg") return;
      var noJpegFallback = env.options.noJpegFallback;
      var suffixed = isPair(reason)
        ? [reason[0] + (noJpegFallback ? TEXT.fallbackDisabled : TEXT.fallbackDone)[0],
           reason[1] + (noJpegFallback ? TEXT.fallbackDisabled : TEXT.fallbackDone)[1]]
        : reason;
      clearFrameRequests();
      stopTimers();
      if (noJpegFallback) {
        journal("media", "media-fallback-suppressed", "error", "HEVC 失败，JPEG 回退已禁用", {});
        suppressed = true;
        picture.setSelecting(false);
        control.stopControl("frame-unavailable");
        video.reset();
        stage.blankScreen(suffixed, true, "error", "fallback-suppressed");
        labels.setNotice(suffixed);
        return;
      }
      journal("media", "media-fallback", "warn", "HEVC 失败，回退 JPEG", {});
      picture.setFormat("jpeg");
      picture.setSelecting(true);
      requestedFormat = "jpeg";
      labels.setNotice(suffixed);
      control.stopControl("frame-unavailable");
      video.reset();
      stage.blankScreen(suffixed, true, "warn", "fallback");
      if (!send({ type: "stream", format: "jpeg" })) connection.closeSocket(connection.ws);
    }

    // The host's format setting is followed until the user picks one.
    function followHostFormat(format) {
      if (!formatChosenByUser && (format === "auto" || format === "jpeg") && format !== el.mediaSelect.value) {
        el.mediaSelect.value = format;
        if (availableFormats && connection.connected && !picture.selecting) selectStream(availableFormats);
      }
    }

    // The new stream blanks the picture, which ends control; the user asked for that, so control
    // ends under the user's own reason and is not journalled as a fault.
    function userChoseFormat() {
      formatChosenByUser = true;
      if (connection.connected) selectStream(availableFormats || ["jpeg"], "user-format-change");
    }

    // The host refused the stream (an error message): no selection is awaited any more.
    function abandonSelection() {
      picture.setSelecting(false);
      requestedFormat = null;
    }

    // The user changed the prefetch window: requests follow it, after a suppressed fall-back too.
    function pullAgain() {
      suppressed = false;
      scheduleFrame();
    }

    // A new video generation arrived: the stream is video from here.
    function enterVideo() {
      picture.setFormat("hevc-fmp4");
    }

    function dropVideoHeader() {
      pendingVideoHeader = null;
    }

    connection.onDispose({
      dropRequests: clearFrameRequests,
      closing: stopTimers,
      // The next connection starts over in JPEG, on a blank stage.
      closed: function () {
        cadence.reset();
        suppressed = false;
        picture.setSelecting(false);
        picture.setFormat("jpeg");
        stage.blankScreen(TEXT.disconnectedBlank, true, "info", "disposed");
      }
    });
    uses.journal.describe(function (fields) {
      fields.framePending = frameRequests.length > 0;
      fields.frameInflight = frameRequests.length;
      fields.prefetchWindow = currentWindow();
      fields.frameSchedulerBlocked = schedulerBlocked;
      fields.frameRequestIntervalMs = cadence.intervalMs;
      fields.frameCadenceLateMs = cadence.lateMs;
      fields.frameSkippedSlots = cadence.skippedSlots;
      fields.requestToBinaryMs = lastRequestToBinaryMs;
      fields.frameTimerLateMs = frameTimerLateMs;
    });

    return {
      get inflight() { return frameRequests.length; },
      selectStream: selectStream,
      onStream: onStream,
      onVideoHeader: onVideoHeader,
      takeVideoHeader: takeVideoHeader,
      completeFrameRequest: completeFrameRequest,
      currentWindow: currentWindow,
      scheduleFrame: scheduleFrame,
      pullAgain: pullAgain,
      fallbackToJpeg: fallbackToJpeg,
      followHostFormat: followHostFormat,
      userChoseFormat: userChoseFormat,
      abandonSelection: abandonSelection,
      enterVideo: enterVideo,
      dropVideoHeader: dropVideoHeader,
      // `side`: {reset, fps, backlog} of the video player.
      useVideo: function (side) { video = side; }
    };
  }

  return {
    chooseStream: chooseStream,
    prefetchWindow: prefetchWindow,
    frameBlock: frameBlock,
    frameDue: frameDue,
    keepFrameTimer: keepFrameTimer,
    create: create
  };
})(crv.texts, crv.protocol, crv.mediaSource);
