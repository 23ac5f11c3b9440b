/* The picture stream: which format the page asks the host for, the pacing of frame requests with
   their watchdog, the host's picture messages (handed to the JPEG view or the video player), and
   the fallback from HEVC to JPEG. */
crv.stream = (function (texts, protocol) {
  "use strict";

  var TEXT = texts.TEXT;
  var isPair = texts.isPair;
  var MAX_VIDEO_PACKET = protocol.MAX_VIDEO_PACKET;
  var videoHeaderValid = protocol.videoHeaderValid;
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
    if (!s.connected || s.selecting || (s.format === "hevc-fmp4" && !s.managedStreaming)) return "inactive";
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

  function create(page) {
    var el = page.el;
    var monoNow = page.monoNow;
    var Metrics = page.Metrics;
    var mediaFormat = "jpeg";
    var selectingStream = false;
    var requestedFormat = null;
    var availableFormats = null;
    // A valid format in the address is the user's own choice, like a change of the select.
    var formatChosenByUser = !!page.query.format;
    var frameRequests = [];
    var pendingVideoHeader = null;
    var frameTimer = null;
    var frameTimerAt = null;
    var frameNotBefore = 0;
    var watchdogTimer = null;
    var lastRequestToBinaryMs = null;
    var schedulerBlocked = "inactive";
    var frameTimerLateMs = null;
    var cadence = new Metrics.FrameCadence();

    function journal(category, event, level, title, detail) {
      page.journal.journal(category, event, level, title, detail);
    }

    function send(message) {
      return page.connection.send(message);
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
      if (selectingStream) return;
      availableFormats = formats;
      var choice = chooseStream(el.mediaSelect.value, formats, page.videoPlayer.supportsHevc());
      selectingStream = true;
      requestedFormat = choice.format;
      stopTimers();
      page.videoPlayer.resetPlayer();
      mediaFormat = choice.format;
      page.jpegView.clearPicture();
      page.texts.setNotice(choice.notice);
      page.jpegView.blankScreen(choice.format === "hevc-fmp4" ? TEXT.startingHevc : TEXT.startingJpeg, false, "info", "stream-select", stopReason);
      if (!send({ type: "stream", format: choice.format })) page.connection.closeSocket(page.connection.ws);
      page.control.updateControls();
    }

    function onStream(socket, message) {
      if (!selectingStream || message.format !== requestedFormat) {
        page.connection.closeSocket(socket);
        return;
      }
      selectingStream = false;
      requestedFormat = null;
      clearFrameRequests();
      cadence.reset();
      frameNotBefore = 0;
      stopTimers();
      pendingVideoHeader = null;
      mediaFormat = message.format === "hevc-fmp4" ? "hevc-fmp4" : "jpeg";
      if (mediaFormat === "jpeg") page.videoPlayer.resetPlayer();
      page.control.updateControls();
      scheduleFrame();
    }

    function currentWindow() {
      return prefetchWindow(mediaFormat, el.prefetchSelect.value, page.connection.hostPrefetchLimit, page.control.priority());
    }

    function scheduleFrame(delay) {
      var now = monoNow();
      if (delay > 0) frameNotBefore = Math.max(frameNotBefore, now + delay);
      var window = currentWindow();
      var due = frameDue(now, frameNotBefore, window, cadence.due(now));
      if (frameTimer !== null && keepFrameTimer(frameTimerAt, due, frameNotBefore)) return;
      clearTimeout(frameTimer);
      frameTimerAt = due;
      var connection = page.connection;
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
      var player = page.videoPlayer;
      var window = currentWindow();
      schedulerBlocked = frameBlock({
        connected: page.connection.connected, selecting: selectingStream, format: mediaFormat, managedStreaming: player.managedStreaming,
        inflight: frameRequests.length, window: window, appendQueued: player.appendPending, appendBytes: player.appendQueuedBytes,
        appendUpdating: player.updating()
      }) || "none";
      if (schedulerBlocked !== "none") return;
      if (!send({ type: "frame" })) {
        schedulerBlocked = "send";
        scheduleFrame(100);
        return;
      }
      var now = monoNow();
      cadence.sent(now, page.videoPlayer.configuredFps());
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
      var connection = page.connection;
      var socket = connection.ws;
      watchdogTimer = setTimeout(function () {
        watchdogTimer = null;
        if (connection.ws !== socket || frameRequests.length === 0) return;
        journal("media", "media-receive-timeout", "error", "8 秒未收到画面回复，关闭连接", { thresholdMs: FRAME_WATCHDOG_MS });
        connection.markWatchdogClose(socket);
        page.jpegView.blankScreen(TEXT.frameTimeout, true, "error", "frame-timeout");
        page.connection.closeSocket(socket);
      }, Math.max(0, frameRequests[0] + FRAME_WATCHDOG_MS - monoNow()));
    }

    function onWaiting(message) {
      if (selectingStream || mediaFormat !== "jpeg") return;
      completeFrameRequest();
      var status = message.status && typeof message.status === "object" ? message.status : {};
      page.connection.updateStatus(status);
      page.jpegView.blankScreen(typeof status.message === "string" && status.message ? status.message : TEXT.grantCapture, true, "warn", "waiting");
      scheduleFrame(700);
    }

    function onVideoWait(message) {
      if (mediaFormat !== "hevc-fmp4") return;
      completeFrameRequest();
      var status = message.status && typeof message.status === "object" ? message.status : {};
      page.connection.updateStatus(status);
      scheduleFrame(status.ready === true ? 16 : 100);
    }

    function onVideoHeader(socket, message) {
      if (selectingStream) return;
      if (mediaFormat !== "hevc-fmp4" || pendingVideoHeader || !videoHeaderValid(message)) {
        page.connection.closeSocket(socket);
        return;
      }
      pendingVideoHeader = message;
    }

    function handleBinary(socket, data) {
      completeFrameRequest();
      var bytes = new Uint8Array(data);
      page.statusBar.noteBytes(bytes.length);
      if (selectingStream) {
        pendingVideoHeader = null;
        return;
      }
      if (pendingVideoHeader) {
        var header = pendingVideoHeader;
        pendingVideoHeader = null;
        if (mediaFormat === "hevc-fmp4") {
          page.videoPlayer.receive(header, bytes);
          if (currentWindow() > 1) scheduleFrame();
        }
        return;
      }
      if (mediaFormat !== "jpeg") {
        page.connection.closeSocket(socket);
        return;
      }
      page.jpegView.showJpeg(bytes);
    }

    function fallbackToJpeg(reason) {
      if (mediaFormat === "jpeg") return;
      var suffixed = isPair(reason)
        ? [reason[0] + (page.options.noJpegFallback ? TEXT.fallbackDisabled : TEXT.fallbackDone)[0],
           reason[1] + (page.options.noJpegFallback ? TEXT.fallbackDisabled : TEXT.fallbackDone)[1]]
        : reason;
      clearFrameRequests();
      stopTimers();
      if (page.options.noJpegFallback) {
        journal("media", "media-fallback-suppressed", "error", "HEVC 失败，JPEG 回退已禁用", {});
        selectingStream = false;
        page.control.stopControl("frame-unavailable");
        page.videoPlayer.resetPlayer();
        page.jpegView.blankScreen(suffixed, true, "error", "fallback-suppressed");
        page.texts.setNotice(suffixed);
        return;
      }
      journal("media", "media-fallback", "warn", "HEVC 失败，回退 JPEG", {});
      mediaFormat = "jpeg";
      selectingStream = true;
      requestedFormat = "jpeg";
      page.texts.setNotice(suffixed);
      page.control.stopControl("frame-unavailable");
      page.videoPlayer.resetPlayer();
      page.jpegView.blankScreen(suffixed, true, "warn", "fallback");
      if (!send({ type: "stream", format: "jpeg" })) page.connection.closeSocket(page.connection.ws);
    }

    // The host's format setting is followed until the user picks one.
    function followHostFormat(format) {
      if (!formatChosenByUser && (format === "auto" || format === "jpeg") && format !== el.mediaSelect.value) {
        el.mediaSelect.value = format;
        if (availableFormats && page.connection.connected && !selectingStream) selectStream(availableFormats);
      }
    }

    // The new stream blanks the picture, which ends control; the user asked for that, so control
    // ends under the user's own reason and is not journalled as a fault.
    function userChoseFormat() {
      formatChosenByUser = true;
      if (page.connection.connected) selectStream(availableFormats || ["jpeg"], "user-format-change");
    }

    // The host refused the stream (an error message): no selection is awaited any more.
    function abandonSelection() {
      selectingStream = false;
      requestedFormat = null;
    }

    // The socket is gone: the next connection starts over in JPEG.
    function disconnected() {
      cadence.reset();
      selectingStream = false;
      mediaFormat = "jpeg";
    }

    // A new video generation arrived: the stream is video from here.
    function enterVideo() {
      mediaFormat = "hevc-fmp4";
    }

    function dropVideoHeader() {
      pendingVideoHeader = null;
    }

    return {
      get format() { return mediaFormat; },
      get selecting() { return selectingStream; },
      get inflight() { return frameRequests.length; },
      get schedulerBlocked() { return schedulerBlocked; },
      get cadence() { return cadence; },
      get lastRequestToBinaryMs() { return lastRequestToBinaryMs; },
      get frameTimerLateMs() { return frameTimerLateMs; },
      selectStream: selectStream,
      onStream: onStream,
      onWaiting: onWaiting,
      onVideoWait: onVideoWait,
      onVideoHeader: onVideoHeader,
      handleBinary: handleBinary,
      currentWindow: currentWindow,
      scheduleFrame: scheduleFrame,
      clearFrameRequests: clearFrameRequests,
      stopTimers: stopTimers,
      fallbackToJpeg: fallbackToJpeg,
      followHostFormat: followHostFormat,
      userChoseFormat: userChoseFormat,
      abandonSelection: abandonSelection,
      disconnected: disconnected,
      enterVideo: enterVideo,
      dropVideoHeader: dropVideoHeader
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
})(crv.texts, crv.protocol);
