/* The video player: HEVC in fragmented MP4 through Media Source Extensions. It owns the media
   source, the append queue, the playback rate that keeps the buffer at its target, the watch over
   rendering, and the last frame held on a canvas while playback waits. */
crv.videoPlayer = (function (texts, protocol, statusLines) {
  "use strict";

  var TEXT = texts.TEXT;
  var MAX_VIDEO_PACKET = protocol.MAX_VIDEO_PACKET;
  var videoFrameInfo = statusLines.videoFrameInfo;
  var HEVC_CODECS = ["hvc1.1.6.L60.B0", "hvc1.1.6.L93.B0", "hvc1.1.6.L120.B0", "hvc1"];
  var HEVC_CODEC_RULE = /^hvc1(\.[A-Za-z0-9]+)+$/;

  // Admission of a payload into the append queue, by the host's prefetch limit.
  function admitsPayload(hostLimit, queued, queuedBytes, updating, size) {
    if (hostLimit <= 1) return !(queued > 0 || updating);
    return !(queued >= 4 || queuedBytes + size > MAX_VIDEO_PACKET);
  }

  function create(page) {
    var el = page.el;
    var doc = page.doc;
    var win = page.win;
    var Metrics = page.Metrics;
    var monoNow = page.monoNow;
    var wallNow = page.wallNow;
    var currentGeneration = 0;
    var videoMeta = null;
    var appendQueue = [];
    var appendQueuedBytes = 0;
    var videoTicket = 0;
    var managedStreaming = true;
    var videoTimelineEpoch = null;
    var playbackDelay = new Metrics.PlaybackDelay();
    var media = null;
    var waitStartedAt = null;
    var lastWaitRowAt = -Infinity;
    var lastRateRowAt = -Infinity;
    var lastRateRowValue = 1;
    var lastMediaTime = null;
    var lastPruneAt = 0;
    var generationStartedAt = 0;
    var stalled = false;
    var renderWatchdog = null;
    var decodeMs = null;
    var latencyEpochSource = "unavailable";
    var waitStats = { events: 0, totalMs: 0, maxMs: 0 };
    var lastPacketAt = null;
    var receivedPackets = 0;
    var renderedFrames = 0;
    var liveRange = null;

    function journal(category, event, level, title, detail) {
      page.journal.journal(category, event, level, title, detail);
    }

    function noteWaitEnded(waited) {
      waitStats.totalMs += waited;
      waitStats.maxMs = Math.max(waitStats.maxMs, waited);
    }

    function mimeFor(codec) {
      return 'video/mp4; codecs="' + codec + '"';
    }

    function pipelineFailure(reason) {
      if (page.stream.format !== "hevc-fmp4") return;
      journal("media", "media-pipeline-failed", "error", "HEVC 播放管线失败", {});
      page.stream.fallbackToJpeg(reason);
    }

    function bufferedEdges() {
      var ranges = el.videoScreen.buffered;
      if (!ranges || ranges.length === 0) return null;
      return { first: ranges.start(0), end: ranges.end(ranges.length - 1), count: ranges.length };
    }

    function bufferAhead() {
      if (!media) return 0;
      return Metrics.playableAhead(el.videoScreen.buffered, el.videoScreen.currentTime, configuredFps());
    }

    function adjustRate(now, ahead) {
      var result = playbackDelay.update(now, ahead, configuredFps(), el.latencySelect.value);
      try { el.videoScreen.playbackRate = result.rate; } catch (error) { /* rate refused */ }
      if (result.rate !== lastRateRowValue && now - lastRateRowAt >= 2000) {
        lastRateRowAt = now;
        lastRateRowValue = result.rate;
        journal("media", "media-rate-adjust", "info", "播放速率调整", { playbackRate: result.rate, playbackRateMode: result.mode,
                                                                     adaptiveTargetMs: result.target * 1000 });
      }
    }

    function receiveVideo(header, bytes) {
      if (bytes.length === 0 || bytes.length > MAX_VIDEO_PACKET) {
        page.stream.fallbackToJpeg(TEXT.packetSize);
        return;
      }
      if (!HEVC_CODEC_RULE.test(header.codec) || !mediaSourceChoice(mimeFor(header.codec))) {
        page.stream.fallbackToJpeg(["浏览器不支持服务端 HEVC 格式 " + header.codec, "The browser does not support the host's HEVC format " + header.codec]);
        return;
      }
      if (header.reset === true) {
        startGeneration(header, bytes);
        return;
      }
      if (!media || header.generation !== currentGeneration) {
        page.stream.fallbackToJpeg(TEXT.timeline);
        return;
      }
      if (!admitsPayload(page.connection.hostPrefetchLimit, appendQueue.length, appendQueuedBytes, !!(media.buffer && media.buffer.updating), bytes.length)) {
        page.stream.fallbackToJpeg(TEXT.tooSlow);
        return;
      }
      playbackDelay.arrived(monoNow(), configuredFps());
      receivedPackets += 1;
      lastPacketAt = monoNow();
      appendQueue.push(bytes);
      appendQueuedBytes += bytes.length;
      pumpVideo();
    }

    function startGeneration(header, bytes) {
      var reason = page.journal.noteVideoReset(header);
      journal("media", "media-generation-reset", reason === "encoder-start" && header.generation === 1 ? "info" : "warn",
              "视频代次重置：" + page.journal.resetLabel(reason), { generation: header.generation, reason: reason });
      var plan = page.control.resumePlanForGeneration();
      resetPlayer();
      playbackDelay.reset();
      page.statusBar.restartRenderRate();
      page.statusBar.forgetLatency();
      page.stream.enterVideo();
      currentGeneration = header.generation;
      videoMeta = header;
      var epochFromHeader = Number.isSafeInteger(header.mediaEpoch) && header.mediaEpoch > 0 ? header.mediaEpoch : null;
      var diagnosticsEpoch = header.diagnostics && Number.isSafeInteger(header.diagnostics.mediaEpoch) && header.diagnostics.mediaEpoch > 0
        ? header.diagnostics.mediaEpoch : null;
      videoTimelineEpoch = epochFromHeader || diagnosticsEpoch;
      latencyEpochSource = epochFromHeader ? "video-header" : diagnosticsEpoch ? "reset-diagnostics" : "unavailable";
      receivedPackets = 1;
      renderedFrames = 0;
      lastPacketAt = monoNow();
      page.connection.sendPing();
      page.control.forgetLease();
      lastPruneAt = 0;
      lastMediaTime = null;
      var now = monoNow();
      generationStartedAt = now;
      stalled = false;
      page.jpegView.hasFrame = false;
      page.control.setControl(false, "video-generation-reset");
      if (plan && plan.deadline > now) page.control.suspendForResync(currentGeneration, plan.deadline, plan.barrier);
      page.jpegView.clearPicture();
      el.emptyState.classList.remove("hidden");
      page.texts.setEmpty(TEXT.waitingAvailable, TEXT.initPlayer);
      var mime = mimeFor(header.codec);
      var choice = mediaSourceChoice(mime);
      if (!choice) {
        page.stream.fallbackToJpeg(TEXT.codecParams);
        return;
      }
      var source;
      try {
        source = new choice.ctor();
      } catch (error) {
        pipelineFailure(TEXT.mediaSourceStart);
        return;
      }
      var ticket = videoTicket;
      media = { source: source, buffer: null, url: null, kind: choice.kind, mime: mime, ticket: ticket, opened: false, frameHandle: null };
      appendQueue.push(bytes);
      appendQueuedBytes += bytes.length;
      var video = el.videoScreen;
      if (choice.kind === "managed") {
        managedStreaming = false;
        source.addEventListener("startstreaming", function () {
          if (ticket !== videoTicket) return;
          managedStreaming = true;
          if (page.stream.inflight === 0) page.stream.scheduleFrame();
        });
        source.addEventListener("endstreaming", function () {
          if (ticket !== videoTicket) return;
          managedStreaming = false;
          page.control.stopControl("managed-streaming-ended");
        });
        try { video.disableRemotePlayback = true; } catch (error) { /* not supported */ }
      }
      source.addEventListener("sourceopen", function () {
        if (ticket !== videoTicket || media.opened) return;
        media.opened = true;
        try {
          var buffer = source.addSourceBuffer(mime);
          buffer.mode = "segments";
          media.buffer = buffer;
          try { source.duration = Infinity; } catch (error) { /* duration is optional */ }
          buffer.addEventListener("updateend", function () { if (ticket === videoTicket) pumpVideo(); });
          buffer.addEventListener("error", function () { if (ticket === videoTicket) pipelineFailure(TEXT.sourceBufferDecode); });
        } catch (error) {
          pipelineFailure(TEXT.sourceBufferCreate);
          return;
        }
        pumpVideo();
      });
      video.muted = true;
      video.playsInline = true;
      try {
        media.url = URL.createObjectURL(source);
        video.src = media.url;
      } catch (error) {
        pipelineFailure(TEXT.mediaSourceStart);
        return;
      }
      video.classList.remove("hidden");
      watchFrames(ticket);
      clearInterval(renderWatchdog);
      renderWatchdog = setInterval(function () { checkRender(ticket); }, 1000);
    }

    function watchFrames(ticket) {
      var video = el.videoScreen;
      if (typeof video.requestVideoFrameCallback === "function") {
        var onFrame = function (now, metadata) {
          if (ticket !== videoTicket || !media) return;
          media.frameHandle = video.requestVideoFrameCallback(onFrame);
          noteVideoFrame(monoNow(), metadata ? metadata.mediaTime : video.currentTime, metadata);
        };
        media.frameHandle = video.requestVideoFrameCallback(onFrame);
      } else {
        media.onTimeUpdate = function () { if (ticket === videoTicket) noteVideoFrame(monoNow(), video.currentTime, null); };
        video.addEventListener("timeupdate", media.onTimeUpdate);
      }
    }

    function checkRender(ticket) {
      if (ticket !== videoTicket || doc.hidden || !managedStreaming) return;
      var now = monoNow();
      var idle = now - Math.max(page.statusBar.lastRenderAt, generationStartedAt);
      if (page.jpegView.hasFrame && idle > 2500 && !stalled) {
        stalled = true;
        journal("media", "media-stall", "warn", "播放器 2.5 秒没有新渲染帧", { renderIdleMs: idle });
        page.control.stopControl("video-render-timeout");
        page.jpegView.hasFrame = false;
        el.emptyState.classList.remove("hidden");
        page.texts.setEmpty(TEXT.waitingAvailable, TEXT.videoStalled);
        page.control.updateControls();
      }
      if (idle > 8000) {
        journal("media", "media-playback-timeout", "error", "HEVC 8 秒没有渲染", { renderIdleMs: idle });
        pipelineFailure(TEXT.playbackTimeout);
      }
    }

    function pumpVideo() {
      if (!media || !media.buffer || media.buffer.updating || page.stream.format !== "hevc-fmp4") return;
      var video = el.videoScreen;
      try {
        if (appendQueue.length > 0) {
          var next = appendQueue.shift();
          appendQueuedBytes -= next.length;
          media.buffer.appendBuffer(next);
          if (page.stream.currentWindow() > 1) page.stream.scheduleFrame();
          return;
        }
        var edges = bufferedEdges();
        if (!edges) {
          page.stream.scheduleFrame();
          return;
        }
        var now = monoNow();
        var ahead = bufferAhead();
        adjustRate(now, ahead);
        var frame = 1 / configuredFps();
        if (video.readyState >= 1 && video.currentTime < edges.first - frame) {
          if (page.jpegView.hasFrame && page.control.controlling) page.control.suspendForDiscontinuity(currentGeneration, now);
          page.jpegView.hasFrame = false;
          journal("media", "media-seek", "warn", "播放位置脱离保留缓冲，跳到最早保留位置",
                  { seekFrom: video.currentTime, seekTo: edges.first });
          video.currentTime = edges.first;
          video.playbackRate = 1;
          playbackDelay.forgetFilter();
        }
        if (media.source.readyState === "open" && typeof media.source.setLiveSeekableRange === "function") {
          media.source.setLiveSeekableRange(edges.first, edges.end);
          liveRange = { start: edges.first, end: edges.end };
        }
        var playing = video.play();
        if (playing && typeof playing.catch === "function") playing.catch(function () {});
        var cutoff = Math.min(edges.end - 3.0, video.currentTime - 1);
        if (now - lastPruneAt > 1000 && cutoff > edges.first + 0.5) {
          lastPruneAt = now;
          media.buffer.remove(edges.first, cutoff);
          return;
        }
        page.stream.scheduleFrame();
      } catch (error) {
        pipelineFailure(TEXT.bufferFailed);
      }
    }

    function noteVideoFrame(now, mediaTime, metadata) {
      var video = el.videoScreen;
      if (page.stream.format !== "hevc-fmp4" || page.stream.selecting || currentGeneration < 1 || doc.hidden || video.seeking ||
          video.readyState < 2 || !video.videoWidth || !managedStreaming) return;
      if (typeof mediaTime !== "number" || !Number.isFinite(mediaTime) || mediaTime === lastMediaTime) return;
      lastMediaTime = mediaTime;
      removeHeldFrame();
      if (stalled) {
        stalled = false;
        journal("media", "media-render-resumed", "info", "播放器恢复渲染", {});
      }
      if (waitStartedAt !== null) {
        var waited = now - waitStartedAt;
        waitStartedAt = null;
        noteWaitEnded(waited);
        playbackDelay.recoveredUnderrun(now, waited);
        if (waited >= 100 || now - lastWaitRowAt >= 1000) {
          lastWaitRowAt = now;
          journal("media", "media-waiting-ended", "info", "播放等待结束", { waitingDurationMs: waited });
        }
      }
      renderedFrames += 1;
      page.statusBar.noteRender(now, metadata && typeof metadata.presentedFrames === "number" ? metadata.presentedFrames : undefined);
      adjustRate(now, bufferAhead());
      if (metadata && typeof metadata.processingDuration === "number") decodeMs = metadata.processingDuration * 1000;
      var displayDelay = metadata && typeof metadata.expectedDisplayTime === "number" ? Math.max(0, metadata.expectedDisplayTime - performance.now()) : 0;
      page.statusBar.noteLatency(page.statusBar.clock.latency(wallNow() + displayDelay, videoTimelineEpoch, mediaTime));
      page.statusBar.refresh(false);
      page.jpegView.emitRender({ format: "hevc-fmp4", at: now, wall: wallNow(), mediaEpoch: videoTimelineEpoch, mediaTime: mediaTime,
                   width: video.videoWidth, height: video.videoHeight, generation: currentGeneration, ahead: bufferAhead(),
                   droppedFrames: metadata ? metadata.droppedFrames : undefined, totalFrames: metadata ? metadata.presentedFrames : undefined,
                   fps: page.statusBar.renderRate.fps(now), codec: videoMeta ? videoMeta.codec : null });
      var first = !page.jpegView.hasFrame;
      if (first) {
        journal("media", "media-first-render", "info", "本代次首帧已渲染", { generation: currentGeneration });
        page.jpegView.hasFrame = true;
        video.classList.remove("hidden");
        el.emptyState.classList.add("hidden");
        page.jpegView.clearPicture();
        page.control.updateControls();
      }
      page.control.keepLease(now, first);
      page.control.resyncStep();
      page.control.resumeAfterTransportRender();
      page.statusBar.updateFrameInfo(now, function (bytes, ms) {
        return videoFrameInfo(page.texts.lang, video.videoWidth, video.videoHeight, bytes, ms, videoMeta ? videoMeta.bitrate : null);
      });
    }

    function holdLastFrame(eventName) {
      var video = el.videoScreen;
      if (page.stream.format !== "hevc-fmp4" || !media) return;
      journal("media", "media-" + eventName, eventName === "error" ? "error" : "warn", "视频元素事件 " + eventName, {});
      if (eventName !== "waiting" && eventName !== "stalled") return;
      if (waitStartedAt !== null) return;
      waitStartedAt = monoNow();
      waitStats.events += 1;
      if (!page.jpegView.hasFrame || doc.hidden || video.seeking || !video.videoWidth || !video.videoHeight) return;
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

    function resetPlayer() {
      removeHeldFrame();
      if (waitStartedAt !== null) {
        noteWaitEnded(monoNow() - waitStartedAt);
        waitStartedAt = null;
        journal("media", "media-waiting-aborted", "info", "播放器重置，等待结束", {});
      }
      page.control.cancelResume();
      videoTicket += 1;
      appendQueue = [];
      appendQueuedBytes = 0;
      page.stream.dropVideoHeader();
      managedStreaming = true;
      clearInterval(renderWatchdog);
      renderWatchdog = null;
      var video = el.videoScreen;
      var old = media;
      media = null;
      currentGeneration = 0;
      videoMeta = null;
      videoTimelineEpoch = null;
      latencyEpochSource = "unavailable";
      liveRange = null;
      page.control.forgetEnable();
      playbackDelay.reset();
      if (old) {
        if (old.frameHandle !== null && typeof video.cancelVideoFrameCallback === "function") video.cancelVideoFrameCallback(old.frameHandle);
        if (old.onTimeUpdate) video.removeEventListener("timeupdate", old.onTimeUpdate);
        try {
          if (old.buffer && old.buffer.updating) old.buffer.abort();
        } catch (error) { /* the source is already closed */ }
      }
      try { video.playbackRate = 1; } catch (error) { /* rate refused */ }
      video.pause();
      video.classList.add("hidden");
      if (video.hasAttribute("src")) {
        video.removeAttribute("src");
        video.load();
      }
      if (old && old.url) URL.revokeObjectURL(old.url);
    }

    function removeHeldFrame() {
      el.heldVideoFrame.classList.add("hidden");
    }

    function mediaSourceChoice(mime) {
      var candidates = [
        { kind: "mse", ctor: win.MediaSource || win.WebKitMediaSource },
        { kind: "managed", ctor: win.ManagedMediaSource }
      ];
      for (var i = 0; i < candidates.length; i += 1) {
        var ctor = candidates[i].ctor;
        if (typeof ctor !== "function") continue;
        var check = typeof ctor.isTypeSupported === "function" ? ctor :
          win.MediaSource && typeof win.MediaSource.isTypeSupported === "function" ? win.MediaSource : null;
        try {
          if (!mime || !check || check.isTypeSupported(mime)) return { kind: candidates[i].kind, ctor: ctor };
        } catch (error) { /* a throwing check skips this candidate */ }
      }
      return null;
    }

    function supportsHevc() {
      return HEVC_CODECS.some(function (codec) { return !!mediaSourceChoice('video/mp4; codecs="' + codec + '"'); });
    }

    function configuredFps() {
      return videoMeta && typeof videoMeta.fps === "number" && videoMeta.fps > 0 ? videoMeta.fps : 30;
    }

    ["waiting", "stalled", "seeking", "seeked", "error"].forEach(function (name) {
      el.videoScreen.addEventListener(name, function () {
        if (!media || media.ticket !== videoTicket) return;
        holdLastFrame(name);
        if (name === "error" && media.url && el.videoScreen.src === media.url) pipelineFailure(TEXT.decodeFailed);
      });
    });
    if (typeof ResizeObserver === "function") new ResizeObserver(function () { removeHeldFrame(); }).observe(el.videoScreen);
    win.addEventListener("resize", removeHeldFrame);
    // A status that names the current generation gives its timeline's epoch when the header had none.
    function noteStatusEpoch(status) {
      if (page.stream.format === "hevc-fmp4" && currentGeneration > 0 && status.videoGeneration === currentGeneration &&
          Number.isSafeInteger(status.mediaEpoch) && status.mediaEpoch > 0 && videoTimelineEpoch === null) {
        videoTimelineEpoch = status.mediaEpoch;
        latencyEpochSource = "generation-status";
        page.statusBar.forgetLatency();
      }
    }

    function updating() {
      return !!(media && media.buffer && media.buffer.updating);
    }

    return {
      get generation() { return currentGeneration; },
      get videoMeta() { return videoMeta; },
      get managedStreaming() { return managedStreaming; },
      get appendPending() { return appendQueue.length; },
      get appendQueuedBytes() { return appendQueuedBytes; },
      get timelineEpoch() { return videoTimelineEpoch; },
      get latencyEpochSource() { return latencyEpochSource; },
      get playbackDelay() { return playbackDelay; },
      get generationStartedAt() { return generationStartedAt; },
      get decodeMs() { return decodeMs; },
      get waitStats() { return waitStats; },
      get waitStartedAt() { return waitStartedAt; },
      get lastPacketAt() { return lastPacketAt; },
      get receivedPackets() { return receivedPackets; },
      get renderedFrames() { return renderedFrames; },
      get liveRange() { return liveRange; },
      updating: updating,
      receive: receiveVideo,
      bufferAhead: bufferAhead,
      configuredFps: configuredFps,
      supportsHevc: supportsHevc,
      mediaSourceChoice: mediaSourceChoice,
      pumpVideo: pumpVideo,
      resetPlayer: resetPlayer,
      removeHeldFrame: removeHeldFrame,
      noteStatusEpoch: noteStatusEpoch
    };
  }

  return {
    HEVC_CODEC_RULE: HEVC_CODEC_RULE,
    admitsPayload: admitsPayload,
    create: create
  };
})(crv.texts, crv.protocol, crv.statusBar);
