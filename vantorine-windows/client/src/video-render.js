/* The render watch of the video player: every rendered frame (the first of a generation shows
   the video, and each keeps the host's lease on control), the watchdog that stops control when
   frames stop coming, the video element's waits with the last frame held on a canvas, and the
   video figures of the status bar. */
crv.videoRender = (function (texts, statusLines) {
  "use strict";

  var TEXT = texts.TEXT;
  var videoFrameInfo = statusLines.videoFrameInfo;

  // `uses`: texts, picture, statusBar, journal, control, controlReconnect, stage, videoBuffer and
  // videoPlayer.
  function create(env, uses) {
    var el = env.el;
    var doc = env.doc;
    var win = env.win;
    var monoNow = env.monoNow;
    var wallNow = env.wallNow;
    var labels = uses.texts;
    var picture = uses.picture;
    var statusBar = uses.statusBar;
    var journal = uses.journal.journal;
    var control = uses.control;
    var reconnect = uses.controlReconnect;
    var stage = uses.stage;
    var buffer = uses.videoBuffer;
    var player = uses.videoPlayer;
    var waitStartedAt = null;
    var lastWaitRowAt = -Infinity;
    var lastMediaTime = null;
    var stalled = false;
    var renderWatchdog = null;
    var decodeMs = null;
    var waitStats = { events: 0, totalMs: 0, maxMs: 0 };
    var renderedFrames = 0;
    var frameHandle = null;
    var onTimeUpdate = null;

    function noteWaitEnded(waited) {
      waitStats.totalMs += waited;
      waitStats.maxMs = Math.max(waitStats.maxMs, waited);
    }

    function watchFrames(ticket) {
      var video = el.videoScreen;
      if (typeof video.requestVideoFrameCallback === "function") {
        var onFrame = function (now, metadata) {
          if (ticket !== player.ticket || !player.hasSource) return;
          frameHandle = video.requestVideoFrameCallback(onFrame);
          noteVideoFrame(monoNow(), metadata ? metadata.mediaTime : video.currentTime, metadata);
        };
        frameHandle = video.requestVideoFrameCallback(onFrame);
      } else {
        onTimeUpdate = function () { if (ticket === player.ticket) noteVideoFrame(monoNow(), video.currentTime, null); };
        video.addEventListener("timeupdate", onTimeUpdate);
      }
    }

    function checkRender(ticket) {
      if (ticket !== player.ticket || doc.hidden || !player.managedStreaming) return;
      var now = monoNow();
      var idle = now - Math.max(statusBar.lastRenderAt, player.generationStartedAt);
      if (picture.hasFrame && idle > 2500 && !stalled) {
        stalled = true;
        journal("media", "media-stall", "warn", "播放器 2.5 秒没有新渲染帧", { renderIdleMs: idle });
        control.stopControl("video-render-timeout");
        picture.setHasFrame(false);
        el.emptyState.classList.remove("hidden");
        labels.setEmpty(TEXT.waitingAvailable, TEXT.videoStalled);
        control.updateControls();
      }
      if (idle > 8000) {
        journal("media", "media-playback-timeout", "error", "HEVC 8 秒没有渲染", { renderIdleMs: idle });
        player.pipelineFailure(TEXT.playbackTimeout);
      }
    }

    function noteVideoFrame(now, mediaTime, metadata) {
      var video = el.videoScreen;
      if (picture.format !== "hevc-fmp4" || picture.selecting || picture.generation < 1 || doc.hidden || video.seeking ||
          video.readyState < 2 || !video.videoWidth || !player.managedStreaming) return;
      if (typeof mediaTime !== "number" || !Number.isFinite(mediaTime) || mediaTime === lastMediaTime) return;
      lastMediaTime = mediaTime;
      stage.removeHeldFrame();
      if (stalled) {
        stalled = false;
        journal("media", "media-render-resumed", "info", "播放器恢复渲染", {});
      }
      if (waitStartedAt !== null) {
        var waited = now - waitStartedAt;
        waitStartedAt = null;
        noteWaitEnded(waited);
        buffer.playbackDelay.recoveredUnderrun(now, waited);
        if (waited >= 100 || now - lastWaitRowAt >= 1000) {
          lastWaitRowAt = now;
          journal("media", "media-waiting-ended", "info", "播放等待结束", { waitingDurationMs: waited });
        }
      }
      renderedFrames += 1;
      statusBar.noteRender(now, metadata && typeof metadata.presentedFrames === "number" ? metadata.presentedFrames : undefined);
      buffer.adjustRate(now, buffer.bufferAhead());
      if (metadata && typeof metadata.processingDuration === "number") decodeMs = metadata.processingDuration * 1000;
      var displayDelay = metadata && typeof metadata.expectedDisplayTime === "number" ? Math.max(0, metadata.expectedDisplayTime - performance.now()) : 0;
      var videoMeta = player.videoMeta;
      statusBar.noteLatency(statusBar.clock.latency(wallNow() + displayDelay, player.timelineEpoch, mediaTime));
      statusBar.refresh(false);
      stage.emitRender({ format: "hevc-fmp4", at: now, wall: wallNow(), mediaEpoch: player.timelineEpoch, mediaTime: mediaTime,
                         width: video.videoWidth, height: video.videoHeight, generation: picture.generation, ahead: buffer.bufferAhead(),
                         droppedFrames: metadata ? metadata.droppedFrames : undefined, totalFrames: metadata ? metadata.presentedFrames : undefined,
                         fps: statusBar.renderRate.fps(now), codec: videoMeta ? videoMeta.codec : null });
      var first = !picture.hasFrame;
      if (first) {
        journal("media", "media-first-render", "info", "本代次首帧已渲染", { generation: picture.generation });
        picture.setHasFrame(true);
        video.classList.remove("hidden");
        el.emptyState.classList.add("hidden");
        stage.clearPicture();
        control.updateControls();
      }
      control.keepLease(now, first);
      control.resyncStep();
      reconnect.resumeAfterTransportRender();
      statusBar.updateFrameInfo(now, function (bytes, ms) {
        return videoFrameInfo(labels.lang, video.videoWidth, video.videoHeight, bytes, ms, videoMeta ? videoMeta.bitrate : null);
      });
    }

    function holdLastFrame(eventName) {
      var video = el.videoScreen;
      if (picture.format !== "hevc-fmp4" || !player.hasSource) return;
      journal("media", "media-" + eventName, eventName === "error" ? "error" : "warn", "视频元素事件 " + eventName, {});
      if (eventName !== "waiting" && eventName !== "stalled") return;
      if (waitStartedAt !== null) return;
      waitStartedAt = monoNow();
      waitStats.events += 1;
      if (!picture.hasFrame || doc.hidden || video.seeking || !video.videoWidth || !video.videoHeight) return;
      var scale = Math.min(1, 1920 / Math.max(video.videoWidth, video.videoHeight));
      var canvas = el.heldVideoFrame;
      canvas.width = Math.round(video.videoWidth * scale);
      canvas.height = Math.round(video.videoHeight * scale);
      try {
        canvas.getContext("2d").drawImage(video, 0, 0, canvas.width, canvas.height);
      } catch (error) {
        return;
      }
      canvas.style.width = video.clientWidth + "px";
      canvas.style.height = video.clientHeight + "px";
      canvas.classList.remove("hidden");
    }

    player.onGeneration(function () {
      renderedFrames = 0;
      lastMediaTime = null;
      stalled = false;
    }, function (ticket) {
      watchFrames(ticket);
      clearInterval(renderWatchdog);
      renderWatchdog = setInterval(function () { checkRender(ticket); }, 1000);
    });
    // The reset ends an open wait and stops watching the old source.
    player.onReset(function () {
      if (waitStartedAt !== null) {
        noteWaitEnded(monoNow() - waitStartedAt);
        waitStartedAt = null;
        journal("media", "media-waiting-aborted", "info", "播放器重置，等待结束", {});
      }
      clearInterval(renderWatchdog);
      renderWatchdog = null;
      var video = el.videoScreen;
      if (frameHandle !== null && typeof video.cancelVideoFrameCallback === "function") video.cancelVideoFrameCallback(frameHandle);
      frameHandle = null;
      if (onTimeUpdate) video.removeEventListener("timeupdate", onTimeUpdate);
      onTimeUpdate = null;
    });
    ["waiting", "stalled", "seeking", "seeked", "error"].forEach(function (name) {
      el.videoScreen.addEventListener(name, function () {
        if (!player.hasSource) return;
        holdLastFrame(name);
        var url = player.sourceUrl;
        if (name === "error" && url && el.videoScreen.src === url) player.pipelineFailure(TEXT.decodeFailed);
      });
    });
    if (typeof ResizeObserver === "function") new ResizeObserver(function () { stage.removeHeldFrame(); }).observe(el.videoScreen);
    win.addEventListener("resize", stage.removeHeldFrame);
    statusBar.readVideoFrom(function () {
      var videoMeta = player.videoMeta;
      var playbackDelay = buffer.playbackDelay;
      return { fps: videoMeta ? videoMeta.fps : null, ahead: buffer.bufferAhead(), target: playbackDelay.target,
               rate: playbackDelay.rate, decodeMs: decodeMs };
    });
    uses.journal.describe(function (fields, now) {
      fields.waitingEvents = waitStats.events;
      fields.waitingTotalMs = waitStats.totalMs;
      fields.waitingMaxMs = waitStats.maxMs;
      fields.waitingActiveMs = waitStartedAt !== null ? now - waitStartedAt : 0;
      fields.decodeMs = decodeMs;
      fields.renderedFrames = renderedFrames;
    });

    return {};
  }

  return { create: create };
})(crv.texts, crv.statusBar);
