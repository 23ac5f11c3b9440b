/* The diagnostics journal: the store of rows the diagnostics drawer shows, the page's state that
   every row carries, and the host's figures (status, reset and delivery diagnostics) kept for
   those rows. */
crv.journal = (function (texts) {
  "use strict";

  var CLIENT_BUILD = texts.CLIENT_BUILD;
  var pick = texts.pick;
  var TEXT = texts.TEXT;

  function encoderBackend(text) {
    if (typeof text !== "string") return "unreported";
    var lower = text.toLowerCase();
    if (lower === "" || lower.indexOf("未运行") >= 0 || lower.indexOf("not running") >= 0) return "unreported";
    var found = null;
    var at = Infinity;
    ["nvidia", "intel", "amd"].forEach(function (word) {
      var index = lower.indexOf(word);
      if (index >= 0 && index < at) { at = index; found = word; }
    });
    return found || "unreported";
  }

  // The host's figures copied into the journal's rows, as [host name, row name].
  var TIMING_KEYS = [["queuedPackets", "hostQueuedNow"], ["queuedBytes", "hostQueuedBytesNow"], ["oldestQueueMs", "hostOldestNowMs"],
    ["queueMs", "hostQueuePopMs"], ["dequeueGapMs", "hostPopGapMs"], ["encoderInstance", "hostEncoderInstanceNow"],
    ["lastResetId", "hostLastResetIdNow"], ["resetsEmitted", "hostResetsEmitted"], ["overflowCount", "hostOverflowsTotal"],
    ["capturePauseCount", "hostCapturePauseCount"], ["capturePausedMs", "hostCapturePausedMs"],
    ["captureSkippedSlots", "hostCaptureSkippedSlots"], ["encoderInFlight", "hostEncoderInFlight"],
    ["flowPacketBudget", "hostFlowPacketBudget"], ["lastOutputAgeMs", "hostLastOutputAgeMs"],
    ["captureReadbackMs", "hostCaptureReadbackMs"], ["gpuConvertMs", "hostGpuConvertMs"], ["nv12ReadbackMs", "hostNv12ReadbackMs"],
    ["mftInputMs", "hostMftInputMs"], ["mftOutputMs", "hostMftOutputMs"], ["fmp4WrapMs", "hostFmp4WrapMs"]];
  var DELIVERY_KEYS = [["requestGapMs", "hostRequestGapMs"], ["backendMs", "hostBackendMs"], ["lastSendMs", "hostLastSendMs"],
    ["packetBytes", "hostPacketBytes"], ["packetsDelivered", "hostPacketsDelivered"], ["emptyPolls", "hostEmptyPolls"]];
  var AGENT_STATUS_KEYS = [["nativeBuffered", "agentBufferedNow"], ["queueBytes", "agentQueueBytesNow"],
    ["queueLength", "agentQueueLengthNow"], ["queueOldestMs", "agentQueueOldestNowMs"]];

  var RESET_LABELS = {
    "encoder-start": "编码器新实例首个初始化包",
    "queue-packet-limit": "主机编码输出队列包数超限",
    "queue-byte-limit": "主机编码输出队列字节超限",
    "queue-both-limits": "主机队列包数/字节门槛均曾触发",
    "unreported": "主机未上报重置原因（旧版本）"
  };
  var START_REASONS = ["unspecified", "stream-begin", "restart-no-output", "restart-capture-size", "restart-encoder-error", "probe"];

  function copyNumbers(target, source, keys) {
    if (!source || typeof source !== "object") return;
    keys.forEach(function (pair) {
      var value = source[pair[0]];
      if (typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= Number.MAX_SAFE_INTEGER) target[pair[1]] = value;
    });
  }

  function create(page) {
    var el = page.el;
    var doc = page.doc;
    var win = page.win;
    var Metrics = page.Metrics;
    var DiagnosticLog = page.DiagnosticLog;
    var monoNow = page.monoNow;
    var statusFields = {};
    var agentFields = {};
    var hostResetFields = {};
    var lastEncoderInstance = null;
    var store = null;
    var drawer = null;
    if (DiagnosticLog && typeof DiagnosticLog.createStore === "function") {
      store = DiagnosticLog.createStore({ source: "app", build: CLIENT_BUILD });
    }
    win.__crvDiagnosticSnapshot = function () { return store ? store.snapshot() : undefined; };
    // Read as a plain property; each read gives a copy, so a reader cannot alter the history.
    Object.defineProperty(win, "__crvControlDiagnostics", {
      configurable: true,
      get: function () { return page.control.history(); }
    });

    // The page's state as every row carries it.
    function context() {
      var stream = page.stream;
      var player = page.videoPlayer;
      var control = page.control;
      var connection = page.connection;
      var statusBar = page.statusBar;
      var transportStats = page.bridge.transportStats;
      var ws = connection.ws;
      var lastStatus = connection.lastStatus;
      var connectionIdentity = connection.identity;
      var mediaFormat = stream.format;
      var cadence = stream.cadence;
      var lastDisruption = page.jpegView.lastDisruption;
      var playbackDelay = player.playbackDelay;
      var waitStats = player.waitStats;
      var waitStartedAt = player.waitStartedAt;
      var lastPacketAt = player.lastPacketAt;
      var liveRange = player.liveRange;
      var videoTimelineEpoch = player.timelineEpoch;
      var lastVideoReady = control.lastVideoReady;
      var now = monoNow();
      var parent = page.bridge.parentSameOrigin();
      var dc = parent && parent.__dc ? parent.__dc : null;
      var merged = {
        format: mediaFormat,
        generation: player.generation,
        controlling: control.controlling,
        hidden: doc.hidden,
        wsState: ws ? ws.readyState : 3,
        wsBufferedAmount: ws ? ws.bufferedAmount : 0,
        path: transportStats ? transportStats.path : page.options.underTunnel ? "unknown" : "direct-ws",
        pcState: dc && dc.pc ? dc.pc.connectionState
          : transportStats && typeof transportStats.pcState === "string" ? transportStats.pcState : "absent",
        dcState: dc && dc.dc ? dc.dc.readyState
          : transportStats && typeof transportStats.dcState === "string" ? transportStats.dcState : "absent",
        framePending: stream.inflight > 0,
        frameInflight: stream.inflight,
        prefetchWindow: stream.currentWindow(),
        frameSchedulerBlocked: stream.schedulerBlocked,
        frameRequestIntervalMs: cadence.intervalMs,
        frameCadenceLateMs: cadence.lateMs,
        frameSkippedSlots: cadence.skippedSlots,
        requestToBinaryMs: stream.lastRequestToBinaryMs,
        mediaLatencyMs: Metrics.median(statusBar.latencySamples),
        renderedFps: statusBar.renderRate.fps(now),
        controlProtocol: connection.controlProtocolV2 ? 2 : 1,
        controlRequestPending: control.requests.pending.length > 0,
        playbackStrategy: el.latencySelect.value,
        fallbackPolicy: page.options.noJpegFallback ? "hevc-only" : "jpeg-automatic",
        hostBuild: connectionIdentity && typeof connectionIdentity.build === "string" ? connectionIdentity.build : null,
        hostEncoderBackend: encoderBackend(lastStatus ? lastStatus.encoder : ""),
        lastDisruptionReason: lastDisruption ? lastDisruption.reason : null,
        lastDisruptionWall: lastDisruption ? lastDisruption.wall : null,
        appendQueuedBytes: player.appendQueuedBytes,
        logPanelOpen: drawer ? drawer.metrics().open : false,
        renderIdleMs: mediaFormat === "hevc-fmp4" ? now - Math.max(statusBar.lastRenderAt, player.generationStartedAt) : null,
        bufferAheadMs: mediaFormat === "hevc-fmp4" ? player.bufferAhead() * 1000 : null,
        playbackRate: el.videoScreen.playbackRate,
        readyState: el.videoScreen.readyState,
        paused: el.videoScreen.paused,
        appendPending: player.appendPending,
        latencyEpoch: videoTimelineEpoch,
        latencyEpochSource: player.latencyEpochSource,
        leaseAgeMs: lastVideoReady ? now - lastVideoReady : null,
        heldFrameVisible: !el.heldVideoFrame.classList.contains("hidden"),
        frameTimerLateMs: stream.frameTimerLateMs,
        appendUpdating: player.updating(),
        underrunCushionMs: playbackDelay.underrunMs,
        adaptiveTargetMs: playbackDelay.target !== null ? playbackDelay.target * 1000 : null,
        targetMs: playbackDelay.target !== null ? playbackDelay.target * 1000 : null,
        arrivalJitterMs: playbackDelay.jitterMs,
        playbackRateTarget: playbackDelay.desiredRate,
        playbackRateMode: playbackDelay.mode,
        filteredBufferAheadMs: playbackDelay.filteredAhead !== null ? playbackDelay.filteredAhead * 1000 : null,
        waitingEvents: waitStats.events,
        waitingTotalMs: waitStats.totalMs,
        waitingMaxMs: waitStats.maxMs,
        waitingActiveMs: waitStartedAt !== null ? now - waitStartedAt : 0,
        decodeMs: player.decodeMs,
        packetIdleMs: lastPacketAt !== null ? now - lastPacketAt : null,
        receivedPackets: player.receivedPackets,
        renderedFrames: player.renderedFrames,
        mediaTime: el.videoScreen.currentTime,
        liveRangeStart: liveRange ? liveRange.start : null,
        liveRangeEnd: liveRange ? liveRange.end : null,
        logRenderMs: drawer ? drawer.metrics().renderMs : null,
        logRowsRendered: drawer ? drawer.metrics().rows : null,
        iceState: dc && dc.pc && typeof dc.pc.iceConnectionState === "string" ? dc.pc.iceConnectionState
          : transportStats && typeof transportStats.iceState === "string" ? transportStats.iceState : "absent",
        session: transportStats && typeof transportStats.session === "number" ? transportStats.session : null,
        rttMs: transportStats && typeof transportStats.rttMs === "number" ? transportStats.rttMs : null,
        bufferedAmount: dc && dc.dc && typeof dc.dc.bufferedAmount === "number" ? dc.dc.bufferedAmount : null
      };
      var ranges = el.videoScreen.buffered;
      var count = ranges ? ranges.length : 0;
      merged.bufferRangeCount = count;
      merged.bufferStart = merged.bufferFirstStart = count > 0 ? ranges.start(0) : null;
      merged.bufferFirstEnd = count > 0 ? ranges.end(0) : null;
      merged.bufferLatestStart = count > 0 ? ranges.start(count - 1) : null;
      merged.bufferEnd = merged.bufferLatestEnd = count > 0 ? ranges.end(count - 1) : null;
      var statusEpoch = lastStatus && Number.isSafeInteger(lastStatus.mediaEpoch) ? lastStatus.mediaEpoch : null;
      merged.statusMediaEpoch = statusEpoch;
      merged.mediaEpochMatchesHost = statusEpoch !== null && videoTimelineEpoch !== null ? statusEpoch === videoTimelineEpoch : null;
      merged.hostEpochDeltaMs = statusEpoch !== null && videoTimelineEpoch !== null ? videoTimelineEpoch - statusEpoch : null;
      [statusFields, agentFields, hostResetFields].forEach(function (fields) {
        Object.keys(fields).forEach(function (key) { merged[key] = fields[key]; });
      });
      return merged;
    }

    function journal(category, event, level, title, detail) {
      if (!store) return;
      var merged = context();
      if (detail) Object.keys(detail).forEach(function (key) { merged[key] = detail[key]; });
      var row = store.add(category, event, level, title, merged);
      if (row && page.options.framed) page.bridge.postToParent({ k: "corvane-app-diagnostic", row: row });
    }

    function noteStatusFields(status) {
      copyNumbers(statusFields, status.mediaDelivery, DELIVERY_KEYS);
      copyNumbers(agentFields, status.agentDiagnostics, AGENT_STATUS_KEYS);
      var timings = status.mediaTimings && typeof status.mediaTimings === "object" ? status.mediaTimings : null;
      if (timings) {
        copyNumbers(statusFields, timings, TIMING_KEYS);
        statusFields.hostCaptureBackpressured = timings.captureBackpressured === true;
        statusFields.hostWaitingKeyframe = typeof timings.waitingKeyframe === "boolean" ? timings.waitingKeyframe : null;
        if (Object.prototype.hasOwnProperty.call(RESET_LABELS, timings.lastResetReason)) statusFields.hostLastResetReasonNow = timings.lastResetReason;
        if (START_REASONS.indexOf(timings.encoderStartReason) >= 0) statusFields.hostStartReasonNow = timings.encoderStartReason;
      }
      statusFields.hostEncoderBackend = encoderBackend(status.encoder);
      if (status.mediaPipeline && typeof status.mediaPipeline.pipeline === "string") statusFields.hostPipeline = status.mediaPipeline.pipeline;
    }

    function noteEncoderInstance(timings) {
      if (!timings || !Number.isSafeInteger(timings.encoderInstance) || timings.encoderInstance < 0) return;
      if (timings.encoderInstance === lastEncoderInstance) return;
      var first = lastEncoderInstance === null;
      lastEncoderInstance = timings.encoderInstance;
      journal("media", "host-encoder-instance", first ? "info" : "warn",
              first ? "主机报告初始编码器实例" : "主机报告编码器实例变化（检查启动/重启原因）",
              { reason: first ? "stream-start" : "encoder-instance-change", hostEncoderInstanceNow: timings.encoderInstance });
    }

    // Keeps a new video generation's reset and delivery diagnostics; returns the reset reason.
    function noteVideoReset(header) {
      var diagnostics = header.diagnostics && typeof header.diagnostics === "object" ? header.diagnostics : null;
      var version1 = !!diagnostics && diagnostics.version === 1;
      var reason = version1 && Object.prototype.hasOwnProperty.call(RESET_LABELS, diagnostics.resetReason) ? diagnostics.resetReason : "unreported";
      hostResetFields = { hostResetReason: reason, hostResetGeneration: header.generation, hostWidth: header.width,
                          hostHeight: header.height, hostFps: header.fps, hostBitrate: header.bitrate };
      if (diagnostics && START_REASONS.indexOf(diagnostics.startReason) >= 0) hostResetFields.hostStartReason = diagnostics.startReason;
      if (version1) {
        [["version", "hostResetVersion"], ["encoderInstance", "hostEncoderInstance"], ["resetId", "hostResetId"],
         ["queuePacketsBefore", "hostQueuePackets"], ["queueBytesBefore", "hostQueueBytes"], ["queueOldestMs", "hostQueueOldestMs"],
         ["queuePacketLimit", "hostQueuePacketLimit"], ["queueByteLimit", "hostQueueByteLimit"],
         ["encodedSampleBytes", "hostEncodedSampleBytes"], ["droppedPackets", "hostDroppedPackets"],
         ["totalDroppedPackets", "hostTotalDroppedPackets"], ["overflowCount", "hostOverflowCount"],
         ["coalescedOverflows", "hostCoalescedOverflows"], ["skippedUntilKeyframe", "hostSkippedSamples"],
         ["resyncWaitMs", "hostResyncWaitMs"], ["triggerOutputSeq", "hostTriggerSeq"], ["outputSeq", "hostOutputSeq"],
         ["packetSequence", "hostPacketSequence"], ["mediaEpoch", "hostMediaEpoch"], ["inFlight", "hostInFlight"],
         ["dequeueGapMs", "hostDequeueGapMs"], ["sourceMs", "hostSourceMs"], ["nv12Ms", "hostNv12Ms"], ["encodeMs", "hostEncodeMs"]
        ].forEach(function (pair) {
          var value = diagnostics[pair[0]];
          if (typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= Number.MAX_SAFE_INTEGER) hostResetFields[pair[1]] = value;
        });
      }
      copyNumbers(statusFields, header.deliveryDiagnostics, DELIVERY_KEYS);
      if (header.agentDiagnostics && typeof header.agentDiagnostics === "object") {
        agentFields = { agentRequestTracked: header.agentDiagnostics.requestTracked === true };
        copyNumbers(agentFields, header.agentDiagnostics, [["requestToHeaderMs", "agentRequestToHeaderMs"],
          ["nativeBufferedAtRequest", "agentBufferedAtRequest"], ["queueBytesAtRequest", "agentQueueAtRequest"],
          ["queueOldestAtRequestMs", "agentOldestAtRequestMs"], ["nativeBufferedAtHeader", "agentBufferedAtHeader"],
          ["queueBytesAtHeader", "agentQueueAtHeader"], ["queueOldestAtHeaderMs", "agentOldestAtHeaderMs"]]);
      }
      return reason;
    }

    function resetLabel(reason) {
      return RESET_LABELS[reason];
    }

    // The drawer is mounted once the page's own elements are wired.
    function mountDrawer() {
      if (store && DiagnosticLog && typeof DiagnosticLog.mount === "function") {
        drawer = DiagnosticLog.mount(store, { button: el.diagnosticButton, document: doc, context: context,
                                              container: el.deskView, label: pick(page.texts.lang, TEXT.diagnostics) }) || null;
      }
    }

    return {
      get store() { return store; },
      get drawer() { return drawer; },
      context: context,
      journal: journal,
      noteStatus: noteStatusFields,
      noteEncoderInstance: noteEncoderInstance,
      noteVideoReset: noteVideoReset,
      resetLabel: resetLabel,
      mountDrawer: mountDrawer
    };
  }

  return {
    encoderBackend: encoderBackend,
    create: create
  };
})(crv.texts);
