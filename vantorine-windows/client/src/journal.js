/* The diagnostics journal: the store of rows the diagnostics drawer shows, the page's state that
   every row carries, and the host's figures (status, reset and delivery diagnostics) kept for
   those rows. The modules listed later add their part of that state with `describe`. */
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

  // The page's state in every row, in this order; the keys of the host's figures follow.
  var CONTEXT_KEYS = ["format", "generation", "controlling", "hidden", "wsState", "wsBufferedAmount", "path", "pcState",
    "dcState", "framePending", "frameInflight", "prefetchWindow", "frameSchedulerBlocked", "frameRequestIntervalMs",
    "frameCadenceLateMs", "frameSkippedSlots", "requestToBinaryMs", "mediaLatencyMs", "renderedFps", "controlProtocol",
    "controlRequestPending", "playbackStrategy", "fallbackPolicy", "hostBuild", "hostEncoderBackend", "lastDisruptionReason",
    "lastDisruptionWall", "appendQueuedBytes", "logPanelOpen", "renderIdleMs", "bufferAheadMs", "playbackRate", "readyState",
    "paused", "appendPending", "latencyEpoch", "latencyEpochSource", "leaseAgeMs", "heldFrameVisible", "frameTimerLateMs",
    "appendUpdating", "underrunCushionMs", "adaptiveTargetMs", "targetMs", "arrivalJitterMs", "playbackRateTarget",
    "playbackRateMode", "filteredBufferAheadMs", "waitingEvents", "waitingTotalMs", "waitingMaxMs", "waitingActiveMs",
    "decodeMs", "packetIdleMs", "receivedPackets", "renderedFrames", "mediaTime", "liveRangeStart", "liveRangeEnd",
    "logRenderMs", "logRowsRendered", "iceState", "session", "rttMs", "bufferedAmount", "bufferRangeCount",
    "bufferFirstStart", "bufferStart", "bufferFirstEnd", "bufferLatestStart", "bufferLatestEnd", "bufferEnd",
    "statusMediaEpoch", "mediaEpochMatchesHost", "hostEpochDeltaMs"];

  // `uses`: texts, picture, bridge and statusBar.
  function create(env, uses) {
    var el = env.el;
    var doc = env.doc;
    var win = env.win;
    var Metrics = env.Metrics;
    var DiagnosticLog = env.DiagnosticLog;
    var monoNow = env.monoNow;
    var labels = uses.texts;
    var picture = uses.picture;
    var gateway = uses.bridge;
    var statusLines = uses.statusBar;
    var statusFields = {};
    var agentFields = {};
    var hostResetFields = {};
    var lastEncoderInstance = null;
    var store = null;
    var drawer = null;
    var describers = [];
    if (DiagnosticLog && typeof DiagnosticLog.createStore === "function") {
      store = DiagnosticLog.createStore({ source: "app", build: CLIENT_BUILD });
    }
    win.__crvDiagnosticSnapshot = function () { return store ? store.snapshot() : undefined; };

    // `describer(fields, now)` sets its part of the page's state (keys of CONTEXT_KEYS) on `fields`.
    function describe(describer) {
      describers.push(describer);
    }

    // The journal's own part: the picture, the page, the transport and the drawer.
    describe(function (fields, now) {
      var transportStats = gateway.transportStats;
      var parent = gateway.parentSameOrigin();
      var dc = parent && parent.__dc ? parent.__dc : null;
      fields.format = picture.format;
      fields.generation = picture.generation;
      fields.hidden = doc.hidden;
      fields.path = transportStats ? transportStats.path : env.options.underTunnel ? "unknown" : "direct-ws";
      fields.pcState = dc && dc.pc ? dc.pc.connectionState
        : transportStats && typeof transportStats.pcState === "string" ? transportStats.pcState : "absent";
      fields.dcState = dc && dc.dc ? dc.dc.readyState
        : transportStats && typeof transportStats.dcState === "string" ? transportStats.dcState : "absent";
      fields.mediaLatencyMs = Metrics.median(statusLines.latencySamples);
      fields.renderedFps = statusLines.renderRate.fps(now);
      fields.playbackStrategy = el.latencySelect.value;
      fields.fallbackPolicy = env.options.noJpegFallback ? "hevc-only" : "jpeg-automatic";
      fields.logPanelOpen = drawer ? drawer.metrics().open : false;
      fields.playbackRate = el.videoScreen.playbackRate;
      fields.readyState = el.videoScreen.readyState;
      fields.paused = el.videoScreen.paused;
      fields.heldFrameVisible = !el.heldVideoFrame.classList.contains("hidden");
      fields.mediaTime = el.videoScreen.currentTime;
      fields.logRenderMs = drawer ? drawer.metrics().renderMs : null;
      fields.logRowsRendered = drawer ? drawer.metrics().rows : null;
      fields.iceState = dc && dc.pc && typeof dc.pc.iceConnectionState === "string" ? dc.pc.iceConnectionState
        : transportStats && typeof transportStats.iceState === "string" ? transportStats.iceState : "absent";
      fields.session = transportStats && typeof transportStats.session === "number" ? transportStats.session : null;
      fields.rttMs = transportStats && typeof transportStats.rttMs === "number" ? transportStats.rttMs : null;
      fields.bufferedAmount = dc && dc.dc && typeof dc.dc.bufferedAmount === "number" ? dc.dc.bufferedAmount : null;
      var ranges = el.videoScreen.buffered;
      var count = ranges ? ranges.length : 0;
      fields.bufferRangeCount = count;
      fields.bufferStart = fields.bufferFirstStart = count > 0 ? ranges.start(0) : null;
      fields.bufferFirstEnd = count > 0 ? ranges.end(0) : null;
      fields.bufferLatestStart = count > 0 ? ranges.start(count - 1) : null;
      fields.bufferEnd = fields.bufferLatestEnd = count > 0 ? ranges.end(count - 1) : null;
    });

    // The page's state as every row carries it.
    function context() {
      var now = monoNow();
      var fields = {};
      describers.forEach(function (describer) { describer(fields, now); });
      var statusEpoch = fields.statusMediaEpoch !== undefined ? fields.statusMediaEpoch : null;
      var videoTimelineEpoch = fields.latencyEpoch !== undefined ? fields.latencyEpoch : null;
      fields.mediaEpochMatchesHost = statusEpoch !== null && videoTimelineEpoch !== null ? statusEpoch === videoTimelineEpoch : null;
      fields.hostEpochDeltaMs = statusEpoch !== null && videoTimelineEpoch !== null ? videoTimelineEpoch - statusEpoch : null;
      var merged = {};
      CONTEXT_KEYS.forEach(function (key) {
        if (Object.prototype.hasOwnProperty.call(fields, key)) merged[key] = fields[key];
      });
      [statusFields, agentFields, hostResetFields].forEach(function (hostFields) {
        Object.keys(hostFields).forEach(function (key) { merged[key] = hostFields[key]; });
      });
      return merged;
    }

    function journal(category, event, level, title, detail) {
      if (!store) return;
      var merged = context();
      if (detail) Object.keys(detail).forEach(function (key) { merged[key] = detail[key]; });
      var row = store.add(category, event, level, title, merged);
      if (row && env.options.framed) gateway.postToParent({ k: "corvane-app-diagnostic", row: row });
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
                                              container: el.deskView, label: pick(labels.lang, TEXT.diagnostics) }) || null;
      }
    }

    // What the gateway reports goes into the journal before anything acts on it.
    gateway.on("tunnel-down", function (notice) {
      journal("transport", "tunnel-notification", "warn", "网关报告隧道中断", { code: notice.code, reason: notice.reason });
    });
    gateway.on("diagnostic-event", function (row) {
      if (store) store.importRow(row);
    });
    gateway.on("diagnostic-history", function (snapshot) {
      if (!store) return;
      snapshot.rows.slice(-400).forEach(function (row) { store.importRow(row); });
      store.syncTransportCounters(snapshot.counters);
    });
    gateway.on("pc-state", function (state) {
      var bad = ["disconnected", "failed", "closed"].indexOf(state) >= 0;
      journal("transport", state === "disconnected" ? "pc-disconnected" : "legacy-pc-state", bad ? "error" : "info",
              "PeerConnection " + state, { pcState: state });
    });
    gateway.on("dc-state", function (state) {
      journal("transport", state === "open" ? "dc-open" : "legacy-dc-state", state === "closed" ? "error" : "info",
              "DataChannel " + state, { dcState: state });
    });
    gateway.on("dc-close", function () {
      journal("transport", "dc-close", "error", "DataChannel 已关闭", { dcState: "closed" });
    });
    // Once the drawer marks the button for an error row, the button keeps the drawer's text.
    labels.onApply(function () {
      if (!(drawer && el.diagnosticButton.classList.contains("crv-log-attention"))) labels.setText(el.diagnosticButton, TEXT.diagnostics);
    });

    return {
      get store() { return store; },
      get drawer() { return drawer; },
      context: context,
      describe: describe,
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
