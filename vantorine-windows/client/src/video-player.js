/* The video player: HEVC in fragmented MP4 through Media Source Extensions. It takes each video
   packet, starts a generation (a new media source) at every reset packet, admits the others into
   the video buffer, falls back to JPEG when the pipeline fails, and resets. The render watch,
   listed later, follows each generation through `onGeneration` and `onReset`. */
crv.videoPlayer = (function (texts, protocol, mediaSource) {
  "use strict";

  var TEXT = texts.TEXT;
  var MAX_VIDEO_PACKET = protocol.MAX_VIDEO_PACKET;
  var mimeFor = mediaSource.mimeFor;
  var HEVC_CODEC_RULE = /^hvc1(\.[A-Za-z0-9]+)+$/;

  // Admission of a payload into the append queue, by the host's prefetch limit.
  function admitsPayload(hostLimit, queued, queuedBytes, updating, size) {
    if (hostLimit <= 1) return !(queued > 0 || updating);
    return !(queued >= 4 || queuedBytes + size > MAX_VIDEO_PACKET);
  }

  // `uses`: texts, picture, statusBar, journal, connection, control, stage, stream and videoBuffer.
  function create(env, uses) {
    var el = env.el;
    var win = env.win;
    var monoNow = env.monoNow;
    var labels = uses.texts;
    var picture = uses.picture;
    var statusBar = uses.statusBar;
    var journalModule = uses.journal;
    var journal = journalModule.journal;
    var connection = uses.connection;
    var control = uses.control;
    var stage = uses.stage;
    var stream = uses.stream;
    var buffer = uses.videoBuffer;
    var videoMeta = null;
    var videoTicket = 0;
    var managedStreaming = true;
    var videoTimelineEpoch = null;
    var media = null;
    var generationStartedAt = 0;
    var latencyEpochSource = "unavailable";
    var lastPacketAt = null;
    var receivedPackets = 0;
    var listeners = { starting: [], playing: [], reset: [] };

    function pipelineFailure(reason) {
      if (picture.format !== "hevc-fmp4") return;
      journal("media", "media-pipeline-failed", "error", "HEVC 播放管线失败", {});
      stream.fallbackToJpeg(reason);
    }

    function configuredFps() {
      return videoMeta && typeof videoMeta.fps === "number" && videoMeta.fps > 0 ? videoMeta.fps : 30;
    }

    function receiveVideo(header, bytes) {
      if (bytes.length === 0 || bytes.length > MAX_VIDEO_PACKET) {
        stream.fallbackToJpeg(TEXT.packetSize);
        return;
      }
      if (!HEVC_CODEC_RULE.test(header.codec) || !mediaSource.mediaSourceChoice(win, mimeFor(header.codec))) {
        stream.fallbackToJpeg(["浏览器不支持服务端 HEVC 格式 " + header.codec, "The browser does not support the host's HEVC format " + header.codec]);
        return;
      }
      if (header.reset === true) {
        startGeneration(header, bytes);
        return;
      }
      if (!media || header.generation !== picture.generation) {
        stream.fallbackToJpeg(TEXT.timeline);
        return;
      }
      if (!admitsPayload(connection.hostPrefetchLimit, buffer.queued, buffer.queuedBytes, buffer.updating(), bytes.length)) {
        stream.fallbackToJpeg(TEXT.tooSlow);
        return;
      }
      buffer.playbackDelay.arrived(monoNow(), configuredFps());
      receivedPackets += 1;
      lastPacketAt = monoNow();
      buffer.queue(bytes);
      buffer.pumpVideo();
    }

    function startGeneration(header, bytes) {
      var reason = journalModule.noteVideoReset(header);
      journal("media", "media-generation-reset", reason === "encoder-start" && header.generation === 1 ? "info" : "warn",
              "视频代次重置：" + journalModule.resetLabel(reason), { generation: header.generation, reason: reason });
      var plan = control.resumePlanForGeneration();
      resetPlayer();
      buffer.restart();
      statusBar.restartRenderRate();
      statusBar.forgetLatency();
      stream.enterVideo();
      picture.setGeneration(header.generation);
      videoMeta = header;
      var epochFromHeader = Number.isSafeInteger(header.mediaEpoch) && header.mediaEpoch > 0 ? header.mediaEpoch : null;
      var diagnosticsEpoch = header.diagnostics && Number.isSafeInteger(header.diagnostics.mediaEpoch) && header.diagnostics.mediaEpoch > 0
        ? header.diagnostics.mediaEpoch : null;
      videoTimelineEpoch = epochFromHeader || diagnosticsEpoch;
      latencyEpochSource = epochFromHeader ? "video-header" : diagnosticsEpoch ? "reset-diagnostics" : "unavailable";
      receivedPackets = 1;
      listeners.starting.forEach(function (listener) { listener(); });
      lastPacketAt = monoNow();
      connection.sendPing();
      control.forgetLease();
      var now = monoNow();
      generationStartedAt = now;
      picture.setHasFrame(false);
      control.setControl(false, "video-generation-reset");
      if (plan && plan.deadline > now) control.suspendForResync(picture.generation, plan.deadline, plan.barrier);
      stage.clearPicture();
      el.emptyState.classList.remove("hidden");
      labels.setEmpty(TEXT.waitingAvailable, TEXT.initPlayer);
      var mime = mimeFor(header.codec);
      var choice = mediaSource.mediaSourceChoice(win, mime);
      if (!choice) {
        stream.fallbackToJpeg(TEXT.codecParams);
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
      media = { source: source, buffer: null, url: null, kind: choice.kind, mime: mime, ticket: ticket, opened: false };
      buffer.attach(media, configuredFps());
      buffer.queue(bytes);
      var video = el.videoScreen;
      if (choice.kind === "managed") {
        managedStreaming = false;
        source.addEventListener("startstreaming", function () {
          if (ticket !== videoTicket) return;
          managedStreaming = true;
          if (stream.inflight === 0) stream.scheduleFrame();
        });
        source.addEventListener("endstreaming", function () {
          if (ticket !== videoTicket) return;
          managedStreaming = false;
          control.stopControl("managed-streaming-ended");
        });
        try { video.disableRemotePlayback = true; } catch (error) { /* not supported */ }
      }
      source.addEventListener("sourceopen", function () {
        if (ticket !== videoTicket || media.opened) return;
        media.opened = true;
        try {
          var sourceBuffer = source.addSourceBuffer(mime);
          sourceBuffer.mode = "segments";
          media.buffer = sourceBuffer;
          try { source.duration = Infinity; } catch (error) { /* duration is optional */ }
          sourceBuffer.addEventListener("updateend", function () { if (ticket === videoTicket) buffer.pumpVideo(); });
          sourceBuffer.addEventListener("error", function () { if (ticket === videoTicket) pipelineFailure(TEXT.sourceBufferDecode); });
        } catch (error) {
          pipelineFailure(TEXT.sourceBufferCreate);
          return;
        }
        buffer.pumpVideo();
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
      listeners.playing.forEach(function (listener) { listener(ticket); });
    }

    function resetPlayer() {
      stage.removeHeldFrame();
      listeners.reset.forEach(function (listener) { listener(); });
      control.cancelResume();
      videoTicket += 1;
      var old = media;
      buffer.reset();
      stream.dropVideoHeader();
      managedStreaming = true;
      var video = el.videoScreen;
      media = null;
      picture.setGeneration(0);
      videoMeta = null;
      videoTimelineEpoch = null;
      latencyEpochSource = "unavailable";
      control.forgetEnable();
      if (old) {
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

    // A status that names the current generation gives its timeline's epoch when the header had none.
    function noteStatusEpoch(status) {
      if (picture.format === "hevc-fmp4" && picture.generation > 0 && status.videoGeneration === picture.generation &&
          Number.isSafeInteger(status.mediaEpoch) && status.mediaEpoch > 0 && videoTimelineEpoch === null) {
        videoTimelineEpoch = status.mediaEpoch;
        latencyEpochSource = "generation-status";
        statusBar.forgetLatency();
      }
    }

    buffer.onFailure(function () { pipelineFailure(TEXT.bufferFailed); });
    stage.usePlayerReset(resetPlayer);
    stream.useVideo({
      reset: resetPlayer,
      fps: configuredFps,
      backlog: function () {
        return { queued: buffer.queued, bytes: buffer.queuedBytes, updating: buffer.updating(), streaming: managedStreaming };
      }
    });
    journalModule.describe(function (fields, now) {
      fields.renderIdleMs = picture.format === "hevc-fmp4" ? now - Math.max(statusBar.lastRenderAt, generationStartedAt) : null;
      fields.latencyEpoch = videoTimelineEpoch;
      fields.latencyEpochSource = latencyEpochSource;
      fields.packetIdleMs = lastPacketAt !== null ? now - lastPacketAt : null;
      fields.receivedPackets = receivedPackets;
    });

    return {
      get videoMeta() { return videoMeta; },
      get managedStreaming() { return managedStreaming; },
      get timelineEpoch() { return videoTimelineEpoch; },
      get generationStartedAt() { return generationStartedAt; },
      // The ticket of the current media source; callbacks of an older one are dropped.
      get ticket() { return videoTicket; },
      // Whether a media source of the current generation exists, and its object URL (null before it has one).
      get hasSource() { return media !== null; },
      get sourceUrl() { return media ? media.url : null; },
      receive: receiveVideo,
      configuredFps: configuredFps,
      pipelineFailure: pipelineFailure,
      resetPlayer: resetPlayer,
      noteStatusEpoch: noteStatusEpoch,
      // `starting()` as a generation starts, before control is reset for it; `playing(ticket)` once
      // its media source is on the video element.
      onGeneration: function (starting, playing) {
        listeners.starting.push(starting);
        listeners.playing.push(playing);
      },
      // `listener()` first thing in every reset.
      onReset: function (listener) { listeners.reset.push(listener); }
    };
  }

  return {
    HEVC_CODEC_RULE: HEVC_CODEC_RULE,
    admitsPayload: admitsPayload,
    create: create
  };
})(crv.texts, crv.protocol, crv.mediaSource);
