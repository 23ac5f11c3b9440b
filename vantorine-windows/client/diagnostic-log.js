/* Bounded, always-on journal of transport, player and control events, with a drawer to read it.
   Rows never carry input contents, cookies or session descriptions: details pass a whitelist of
   scalar keys. */
(function (root) {
  "use strict";

  var MAX_ROWS = 400;
  var MAX_IDS = 2048;
  var CATEGORIES = ["transport", "media", "control", "ws", "system"];
  var LEVELS = ["info", "warn", "error"];
  var EVENT_RULE = /^[a-z][a-z0-9-]{0,50}$/;
  var DETAIL_TEXT_RULE = /^[\w .:\/-]{0,80}$/;
  // A short text safe to put in a file name or a report; build names carry dots and underscores.
  var BUILD_RULE = /^[A-Za-z0-9._-]{1,80}$/;
  var COUNTER_EVENTS = {
    "dc-close": "dcClose", "pc-disconnected": "pcDisconnected", "reconnect-attempt": "reconnectAttempts",
    "dc-open": "dcOpen", "media-generation-reset": "videoReset", "host-encoder-instance": "encoderChanges",
    "media-stall": "mediaStall", "media-seek": "seek", "control-stopped": "controlStop"
  };
  var TRANSPORT_COUNTERS = ["dcClose", "pcDisconnected", "reconnectAttempts", "dcOpen"];
  var DETAIL_KEYS = ("attempt session pcState iceState dcState wsState path rttMs bufferedAmount timeoutMs forceRelay " +
    "generation format renderIdleMs packetIdleMs bufferAheadMs targetMs mediaTime bufferStart bufferEnd seekFrom seekTo " +
    "playbackRate readyState paused appendPending appendUpdating controlling framePending hidden code reason elapsedMs " +
    "receivedPackets renderedFrames leaseAgeMs wsBufferedAmount mediaLatencyMs renderedFps decodeMs playbackStrategy " +
    "inflight thresholdMs enabled hostResetReason hostStartReason hostEncoderInstance hostResetId hostResetVersion " +
    "hostResetGeneration hostQueuePackets hostQueueBytes hostQueueOldestMs hostQueuePacketLimit hostQueueByteLimit " +
    "hostEncodedSampleBytes hostDroppedPackets hostTotalDroppedPackets hostOverflowCount hostCoalescedOverflows " +
    "hostSkippedSamples hostResyncWaitMs hostTriggerSeq hostOutputSeq hostPacketSequence hostMediaEpoch statusMediaEpoch " +
    "mediaEpochMatchesHost hostEpochDeltaMs hostInFlight hostDequeueGapMs hostSourceMs hostNv12Ms hostEncodeMs hostWidth " +
    "hostHeight hostFps hostBitrate hostRequestGapMs hostBackendMs hostLastSendMs hostPacketBytes hostPacketsDelivered " +
    "hostEmptyPolls hostQueuedNow hostQueuedBytesNow hostOldestNowMs hostQueuePopMs hostPopGapMs hostWaitingKeyframe " +
    "hostResetsEmitted heldFrameVisible lastDisruptionReason lastDisruptionWall underrunCushionMs hostBuild " +
    "hostCaptureBackpressured hostCapturePauseCount hostCapturePausedMs hostCaptureSkippedSlots hostEncoderInFlight " +
    "hostLastOutputAgeMs hostFlowPacketBudget hostOverflowsTotal hostEncoderInstanceNow hostStartReasonNow " +
    "hostLastResetIdNow hostLastResetReasonNow hostEncoderBackend waitingEvents waitingTotalMs waitingMaxMs " +
    "waitingActiveMs icePolicy localCandidateHost localCandidateSrflx localCandidateRelay remoteCandidateHost " +
    "remoteCandidateSrflx remoteCandidateRelay remoteCandidateCount relayRetry iceServerCount iceStunCount iceTurnUdp " +
    "iceTurnTcp iceTurnTls nativeCandidateHost nativeCandidateSrflx nativeCandidateRelay nativeCandidateCount " +
    "nativeRelayUdp nativeRelayTcp nativeRelayTls nativeSelectedLocalType nativeSelectedLocalProtocol " +
    "nativeSelectedRemoteType nativeSelectedRemoteProtocol requestId requestGeneration serverGeneration replyRecoverable " +
    "errorCode controlRequestPending controlProtocol latencyEpoch latencyEpochSource agentRequestTracked " +
    "agentRequestToHeaderMs agentBufferedAtRequest agentQueueAtRequest agentOldestAtRequestMs agentBufferedAtHeader " +
    "agentQueueAtHeader agentOldestAtHeaderMs agentBufferedNow agentQueueBytesNow agentQueueLengthNow " +
    "agentQueueOldestNowMs logPanelOpen logRenderMs logRowsRendered frameRequestIntervalMs frameCadenceLateMs " +
    "frameSkippedSlots frameTimerLateMs frameSchedulerBlocked playbackRateTarget playbackRateMode filteredBufferAheadMs " +
    "adaptiveTargetMs arrivalJitterMs frameInflight prefetchWindow appendQueuedBytes controlForwarded controlAcked " +
    "controlRejected controlInputRejected controlPointerForwarded controlInputBytes controlPending " +
    "controlOldestPendingMs controlLastAckMs controlLastReadyAgeMs controlLastServerEnabled controlServerInputGranted " +
    "controlLastReason controlTrackEvicted controlLegacyReplies disposeReason waitingDurationMs requestToBinaryMs " +
    "fallbackPolicy").split(" ");
  var DETAIL_WHITELIST = {};
  DETAIL_KEYS.forEach(function (key) { DETAIL_WHITELIST[key] = true; });

  function cleanDetail(detail) {
    var clean = {};
    if (!detail || typeof detail !== "object") return clean;
    Object.keys(detail).forEach(function (key) {
      if (!Object.prototype.hasOwnProperty.call(DETAIL_WHITELIST, key)) return;
      var value = detail[key];
      if (value === null || typeof value === "boolean" || (typeof value === "number" && Number.isFinite(value)) ||
          (typeof value === "string" && DETAIL_TEXT_RULE.test(value))) {
        clean[key] = value;
      }
    });
    return clean;
  }

  function emptyCounters() {
    var counters = {};
    Object.keys(COUNTER_EVENTS).forEach(function (event) { counters[COUNTER_EVENTS[event]] = 0; });
    return counters;
  }

  function randomTag() {
    var text = "";
    for (var i = 0; i < 6; i += 1) text += Math.floor(Math.random() * 36).toString(36);
    return text;
  }

  function createStore(options) {
    options = options || {};
    var source = options.source === "gateway" ? "gateway" : "app";
    var build = typeof options.build === "string" ? options.build : "unknown";
    var clock = typeof options.clock === "function" ? options.clock : function () { return Date.now(); };
    var capacity = Math.min(MAX_ROWS, Math.max(10, Number.isFinite(options.capacity) ? Math.floor(options.capacity) : MAX_ROWS));
    var prefix = source + "-" + Math.floor(clock()) + "-" + randomTag();
    var sequence = 0;
    var rows = [];
    var seenIds = new Map();
    var counters = emptyCounters();
    var revision = 0;
    var listeners = [];

    function notify(row) {
      listeners.slice().forEach(function (listener) {
        try { listener(row); } catch (error) { /* a listener never breaks the journal */ }
      });
    }

    function accept(row) {
      if (!row || typeof row.id !== "string" || row.id.length > 100 || seenIds.has(row.id)) return null;
      if (CATEGORIES.indexOf(row.category) < 0 || typeof row.event !== "string" || !EVENT_RULE.test(row.event)) return null;
      if (typeof row.wall !== "number" || !Number.isFinite(row.wall)) return null;
      var title = typeof row.title === "string" && row.title !== "" ? row.title : row.event;
      var clean = {
        id: row.id,
        wall: row.wall,
        source: row.source === "gateway" ? "gateway" : "app",
        category: row.category,
        event: row.event,
        level: LEVELS.indexOf(row.level) >= 0 ? row.level : "info",
        title: title.slice(0, 160),
        detail: cleanDetail(row.detail)
      };
      seenIds.set(clean.id, true);
      while (seenIds.size > MAX_IDS) seenIds.delete(seenIds.keys().next().value);
      revision += 1;
      rows.push(clean);
      while (rows.length > capacity) rows.shift();
      var counter = COUNTER_EVENTS[clean.event];
      if (counter) counters[counter] += 1;
      notify(clean);
      return clean;
    }

    function copyRow(row) {
      var copy = {};
      Object.keys(row).forEach(function (key) { copy[key] = row[key]; });
      copy.detail = Object.assign({}, row.detail);
      return copy;
    }

    return {
      add: function (category, event, level, title, detail) {
        sequence += 1;
        return accept({ id: prefix + "-" + sequence, wall: clock(), source: source, category: category, event: event,
                        level: level, title: title, detail: detail });
      },
      importRow: function (row) {
        return row && typeof row === "object" ? accept(row) : null;
      },
      syncTransportCounters: function (given) {
        if (given && typeof given === "object") {
          TRANSPORT_COUNTERS.forEach(function (name) {
            var value = given[name];
            if (typeof value === "number" && Number.isSafeInteger(value) && value >= counters[name]) counters[name] = value;
          });
        }
        notify(undefined);
      },
      view: function (limit, predicate) {
        var wanted = Math.min(120, Math.max(1, Number.isFinite(limit) ? Math.floor(limit) : 60));
        var lastTransport = null;
        var lastMedia = null;
        var picked = [];
        for (var i = rows.length - 1; i >= 0; i -= 1) {
          var row = rows[i];
          if (!lastTransport && ["dc-close", "pc-disconnected", "reconnect-attempt", "dc-open"].indexOf(row.event) >= 0) lastTransport = row;
          if (!lastMedia && ["media-generation-reset", "host-encoder-instance", "media-stall", "media-seek", "control-stopped",
                             "media-render-resumed"].indexOf(row.event) >= 0) lastMedia = row;
          if (picked.length < wanted && (typeof predicate !== "function" || predicate(row))) picked.push(row);
        }
        picked.reverse();
        return { revision: revision, total: rows.length, counters: Object.assign({}, counters),
                 lastTransport: lastTransport, lastMedia: lastMedia, rows: picked };
      },
      snapshot: function () {
        return {
          version: 1,
          clientBuild: BUILD_RULE.test(build) ? build : "unknown",
          scope: "current page; bounded logs; no SDP/cookie/input payload",
          counters: Object.assign({}, counters),
          rows: rows.map(copyRow)
        };
      },
      clear: function () {
        revision += 1;
        rows = [];
        notify(undefined);
      },
      subscribe: function (listener) {
        if (typeof listener !== "function") return function () {};
        listeners.push(listener);
        return function () {
          var index = listeners.indexOf(listener);
          if (index >= 0) listeners.splice(index, 1);
        };
      }
    };
  }

  function pad(value, width) {
    var text = String(value);
    while (text.length < width) text = "0" + text;
    return text;
  }

  function secondsText(wall) {
    var date = new Date(wall);
    return pad(date.getHours(), 2) + ":" + pad(date.getMinutes(), 2) + ":" + pad(date.getSeconds(), 2);
  }

  function clockText(wall) {
    return secondsText(wall) + "." + pad(new Date(wall).getMilliseconds(), 3);
  }

  var DETAIL_LINE = [
    ["attempt", "尝试#"], ["session", "DC代次#"], ["icePolicy", "ICE="], ["localCandidateRelay", "本端relay="],
    ["remoteCandidateRelay", "远端relay="], ["remoteCandidateCount", "远端候选="], ["pcState", "PC="], ["dcState", "DC="],
    ["reason", "原因="], ["hostResetReason", "主机reset="], ["hostQueuePackets", "清理前队列="], ["hostQueueOldestMs", "最老包="],
    ["hostDroppedPackets", "丢旧包="], ["hostResyncWaitMs", "等关键帧="], ["renderIdleMs", "无渲染="], ["bufferAheadMs", "播放缓冲="],
    ["bufferedAmount", "DC积压="], ["rttMs", "RTT="], ["elapsedMs", "恢复耗时="]
  ];
  var MS_KEYS = { hostQueueOldestMs: true, hostResyncWaitMs: true, renderIdleMs: true, bufferAheadMs: true, rttMs: true, elapsedMs: true };
  var CATEGORY_OPTIONS = [["important", "关键事件"], ["all", "全部（含5秒快照）"], ["transport", "DC / ICE"], ["media", "fMP4 播放"],
                          ["control", "控制"], ["ws", "WebSocket"]];

  function detailLine(detail) {
    var parts = [];
    DETAIL_LINE.forEach(function (entry) {
      var key = entry[0];
      if (!Object.prototype.hasOwnProperty.call(detail, key) || detail[key] === null || detail[key] === undefined) return;
      var value = detail[key];
      if (key === "hostQueuePackets") {
        parts.push(entry[1] + value + "/" + (detail.hostQueuePacketLimit !== undefined ? detail.hostQueuePacketLimit : "—") + "包");
      } else if (key === "bufferedAmount") {
        parts.push(entry[1] + (typeof value === "number" ? Math.round(value / 1024) : value) + "KiB");
      } else if (MS_KEYS[key]) {
        parts.push(entry[1] + (typeof value === "number" ? Math.round(value) : value) + "ms");
      } else {
        parts.push(entry[1] + value);
      }
    });
    return parts.join(" · ");
  }

  function rowLabel(row) {
    return row ? secondsText(row.wall) + " " + row.title : "—";
  }

  function whole(value) {
    return typeof value === "number" && Number.isFinite(value) ? String(Math.round(value)) : "—";
  }

  function mount(store, options) {
    options = options || {};
    var doc = options.document;
    var button = options.button;
    if (!store || !doc || !button) return undefined;
    var container = options.container || doc.body;
    var label = typeof options.label === "string" ? options.label : "诊断日志";
    var contextOf = typeof options.context === "function" ? options.context : function () { return {}; };

    function make(tag, className, text) {
      var node = doc.createElement(tag);
      if (className) node.className = className;
      if (text !== undefined) node.textContent = text;
      return node;
    }

    function makeButton(text) {
      var node = make("button", "", text);
      node.type = "button";
      return node;
    }

    var panel = make("section", "crv-log-panel");
    panel.hidden = true;
    panel.setAttribute("aria-label", "连接与播放器诊断日志");
    var head = make("div", "crv-log-head");
    var title = make("strong", "", "连接 / fMP4 / 控制 时间线");
    var select = make("select");
    select.setAttribute("aria-label", "日志类别");
    CATEGORY_OPTIONS.forEach(function (entry) {
      var option = make("option", "", entry[1]);
      option.value = entry[0];
      select.appendChild(option);
    });
    var pauseButton = makeButton("暂停滚动");
    var exportButton = makeButton("导出 JSON");
    var clearButton = makeButton("清空可见日志");
    var closeButton = makeButton("收起");
    [title, select, pauseButton, exportButton, clearButton, closeButton].forEach(function (node) { head.appendChild(node); });
    var summary = make("div", "crv-log-summary");
    summary.id = "crvLogSummary";
    var alertLine = make("div", "crv-log-alert");
    alertLine.id = "crvLogAlert";
    var recent = make("div", "crv-log-summary");
    recent.id = "crvLogRecent";
    var list = make("div", "crv-log-rows");
    list.id = "crvLogRows";
    list.tabIndex = 0;
    [head, summary, alertLine, recent, list].forEach(function (node) { panel.appendChild(node); });
    container.appendChild(panel);
    button.setAttribute("aria-expanded", "false");
    if (options.floating) button.classList.add("crv-log-float");

    var paused = false;
    var pending = null;
    var renderMs = 0;
    var rendered = 0;
    var nodes = new Map();

    function predicate() {
      var choice = select.value;
      if (choice === "all") return function () { return true; };
      if (choice === "important") return function (row) { return row.event !== "health-sample"; };
      return function (row) { return row.category === choice; };
    }

    function rowNode(row) {
      var node = make("div", "crv-log-row");
      node.dataset.level = row.level;
      node.dataset.event = row.event;
      node.appendChild(make("b", "", clockText(row.wall) + " [" + row.category.toUpperCase() + " · " + row.event + "] " + row.title));
      var line = detailLine(row.detail);
      if (line) node.appendChild(make("div", "crv-log-detail", line));
      var details = make("details");
      details.appendChild(make("summary", "", "展开完整状态快照"));
      var pre = make("pre", "crv-log-detail");
      details.appendChild(pre);
      details.addEventListener("toggle", function () {
        if (details.open && pre.textContent === "") pre.textContent = JSON.stringify(row, null, 2);
      });
      node.appendChild(details);
      return node;
    }

    function renderLines(view) {
      var c = view.counters;
      summary.textContent = "DC 关闭 " + c.dcClose + " · PC disconnected " + c.pcDisconnected + " · 重建尝试 " + c.reconnectAttempts +
        " · DC 打开 " + c.dcOpen + " · 视频初始化/重同步 " + c.videoReset + " · 播放停顿 " + c.mediaStall + " · seek " + c.seek +
        " · 停控 " + c.controlStop + "（界面最近60条；导出完整400条；清空行不清计数）";
      var live = {};
      try { live = contextOf() || {}; } catch (error) { live = {}; }
      var pc = live.pcState !== undefined && live.pcState !== null ? live.pcState : "—";
      var dc = live.dcState !== undefined && live.dcState !== null ? live.dcState : "—";
      alertLine.textContent = "当前 PC=" + pc + " / DC=" + dc + " / " + (live.path || "unknown") + "；最后渲染间隔 " +
        whole(live.renderIdleMs) + "ms" + "，缓冲 " + whole(live.bufferAheadMs) + "ms" + "。" +
        (live.dcState === "open" && live.pcState === "connected"
          ? "DC 仍连接；如画面停顿，检查 MEDIA / CONTROL 事件，不要等同于断线。"
          : "传输未确认正常；检查红色 DC/ICE 事件与恢复时间。");
      recent.textContent = "最近传输：" + rowLabel(view.lastTransport) + " ｜ 最近播放/停控：" + rowLabel(view.lastMedia);
    }

    function render() {
      pending = null;
      if (panel.hidden) return;
      var started = Date.now();
      var view = store.view(60, predicate());
      renderLines(view);
      if (!paused) {
        var keep = new Set(view.rows.map(function (row) { return row.id; }));
        nodes.forEach(function (node, id) {
          if (!keep.has(id)) {
            node.remove();
            nodes.delete(id);
          }
        });
        view.rows.forEach(function (row) {
          var node = nodes.get(row.id);
          if (!node) {
            node = rowNode(row);
            nodes.set(row.id, node);
          }
          list.appendChild(node);
        });
        list.scrollTop = list.scrollHeight;
        rendered = view.rows.length;
      }
      renderMs = Date.now() - started;
    }

    function schedule() {
      if (pending !== null || panel.hidden || paused) return;
      pending = setTimeout(render, 500);
    }

    function setOpen(open) {
      panel.hidden = !open;
      button.setAttribute("aria-expanded", open ? "true" : "false");
      if (open) render();
    }

    button.addEventListener("click", function () { setOpen(panel.hidden); });
    closeButton.addEventListener("click", function () { setOpen(false); });
    select.addEventListener("change", render);
    pauseButton.addEventListener("click", function () {
      paused = !paused;
      pauseButton.textContent = paused ? "继续滚动" : "暂停滚动";
      if (!paused) render();
    });
    exportButton.addEventListener("click", function () {
      var blob = new Blob([JSON.stringify(store.snapshot(), null, 2)], { type: "application/json" });
      var url = URL.createObjectURL(blob);
      var link = make("a");
      link.href = url;
      link.download = "corvane-diagnostics-" + Date.now() + ".json";
      doc.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
    });
    function setAttention(on) {
      button.classList.toggle("crv-log-attention", on);
      button.textContent = on ? label + " · 有异常" : label;
    }

    // The alert stands for error rows the reader has not dealt with; clearing them clears it.
    clearButton.addEventListener("click", function () {
      store.clear();
      setAttention(false);
      render();
    });
    store.subscribe(function (row) {
      if (row && row.level === "error") setAttention(true);
      schedule();
    });
    return {
      refresh: schedule,
      metrics: function () { return { open: !panel.hidden, paused: paused, renderMs: renderMs, rows: rendered }; },
      panel: panel,
      head: head
    };
  }

  var api = { createStore: createStore, mount: mount, cleanDetail: cleanDetail, MAX_ROWS: MAX_ROWS };
  if (typeof module === "object" && module && module.exports) module.exports = api;
  else root.CrvDiagnosticLog = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
