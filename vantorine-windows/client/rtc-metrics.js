/* Transport bookkeeping shared by the page and the gateway: the transport path really in use,
   byte counters and control-flow counters. Pure: no DOM, no timers; clocks are passed in. */
(function (root) {
  "use strict";

  function isCount(value) {
    return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
  }

  function isStreamNumber(value) {
    return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 && value <= 4294967295;
  }

  function isRequestId(value) {
    return typeof value === "number" && Number.isSafeInteger(value) && value >= 1 && value <= 4294967295;
  }

  // Accepts a browser statistics report (map-like), an array of rows or a plain object of rows.
  function statsRows(report) {
    var rows = [];
    if (!report) return rows;
    if (typeof report.forEach === "function") {
      report.forEach(function (row) { if (row && typeof row === "object") rows.push(row); });
      return rows;
    }
    Object.keys(report).forEach(function (key) {
      var row = report[key];
      if (row && typeof row === "object") rows.push(row);
    });
    return rows;
  }

  function candidateType(candidate) {
    return candidate && typeof candidate.candidateType === "string" && candidate.candidateType !== ""
      ? candidate.candidateType : null;
  }

  function selectedPath(report) {
    var rows = statsRows(report);
    var byId = {};
    rows.forEach(function (row) { if (typeof row.id === "string") byId[row.id] = row; });
    var pair = null;
    for (var i = 0; i < rows.length && !pair; i += 1) {
      var row = rows[i];
      if (row.type !== "transport" || !row.selectedCandidatePairId) continue;
      if (row.dtlsState !== undefined && row.dtlsState !== "connected") continue;
      var candidate = byId[row.selectedCandidatePairId];
      if (candidate && candidate.state === "succeeded") pair = candidate;
    }
    if (!pair) {
      var chosen = rows.filter(function (row) {
        return row.type === "candidate-pair" && row.state === "succeeded" && (row.selected === true || row.nominated === true);
      });
      if (chosen.length === 1) pair = chosen[0];
    }
    if (!pair) return { path: "unknown", pair: null, local: null, remote: null, rttMs: null };
    var local = byId[pair.localCandidateId] || null;
    var remote = byId[pair.remoteCandidateId] || null;
    var localType = candidateType(local);
    var remoteType = candidateType(remote);
    var path = "unknown";
    if (localType === "relay" || remoteType === "relay") path = "relay";
    else if (localType && remoteType) path = "p2p";
    var rtt = typeof pair.currentRoundTripTime === "number" && Number.isFinite(pair.currentRoundTripTime)
      ? pair.currentRoundTripTime * 1000 : null;
    return { path: path, pair: pair, local: local, remote: remote, rttMs: rtt };
  }

  function Traffic() {
    this.reset();
  }

  Traffic.prototype.reset = function () {
    this.upBytes = 0;
    this.downBytes = 0;
    this.previous = null;
  };

  Traffic.prototype.sent = function (count) {
    if (isCount(count)) this.upBytes += count;
  };

  Traffic.prototype.received = function (count) {
    if (isCount(count)) this.downBytes += count;
  };

  Traffic.prototype.snapshot = function (now) {
    var upRate = 0;
    var downRate = 0;
    if (this.previous && now > this.previous.at) {
      var seconds = (now - this.previous.at) / 1000;
      upRate = (this.upBytes - this.previous.up) / seconds;
      downRate = (this.downBytes - this.previous.down) / seconds;
    }
    this.previous = { at: now, up: this.upBytes, down: this.downBytes };
    return { upBytes: this.upBytes, downBytes: this.downBytes, totalBytes: this.upBytes + this.downBytes,
             upRate: upRate, downRate: downRate };
  };

  var MAX_TRAFFIC_SOURCES = 64;

  function StatsTraffic() {
    this.peerNumbers = typeof WeakMap === "function" ? new WeakMap() : null;
    this.plainPeers = new Map();
    this.nextPeer = 1;
    this.sources = new Map();
    this.upBytes = 0;
    this.downBytes = 0;
  }

  StatsTraffic.prototype.peerNumber = function (peer) {
    var table = peer !== null && (typeof peer === "object" || typeof peer === "function") && this.peerNumbers
      ? this.peerNumbers : this.plainPeers;
    var number = table.get(peer);
    if (number === undefined) {
      number = this.nextPeer;
      this.nextPeer += 1;
      table.set(peer, number);
    }
    return number;
  };

  StatsTraffic.prototype.update = function (peer, key, sent, received) {
    if (!isCount(sent) || !isCount(received)) return null;
    var sourceKey = this.peerNumber(peer) + ":" + key;
    var last = this.sources.get(sourceKey);
    if (last) {
      this.upBytes += sent >= last.sent ? sent - last.sent : sent;
      this.downBytes += received >= last.received ? received - last.received : received;
    } else {
      this.upBytes += sent;
      this.downBytes += received;
    }
    this.sources.set(sourceKey, { sent: sent, received: received });
    while (this.sources.size > MAX_TRAFFIC_SOURCES) this.sources.delete(this.sources.keys().next().value);
    return { upBytes: this.upBytes, downBytes: this.downBytes, totalBytes: this.upBytes + this.downBytes };
  };

  var MAX_OPEN_STREAMS = 32;
  var MAX_PENDING_CONTROL = 64;
  var FORWARDED_TYPES = ["pointer", "button", "key", "scroll", "text", "control", "release", "video_ready"];
  var STATUS_TYPES = ["hello", "status", "waiting", "video_wait"];
  var KNOWN_REASONS = ["video-lease-expired", "video-not-ready", "video-generation-stale", "native-control-denied"];

  function ControlFlow() {
    this.reset();
  }

  ControlFlow.prototype.reset = function () {
    this.streams = [];
    this.pending = [];
    this.forwarded = 0;
    this.acked = 0;
    this.rejected = 0;
    this.inputRejected = 0;
    this.pointerForwarded = 0;
    this.inputBytes = 0;
    this.lastAckMs = null;
    this.lastReadyAt = null;
    this.lastServerEnabled = null;
    this.serverInputGranted = null;
    this.lastReason = null;
    this.trackEvicted = 0;
    this.legacyReplies = 0;
  };

  ControlFlow.prototype.open = function (stream) {
    if (!isStreamNumber(stream) || this.streams.indexOf(stream) >= 0) return;
    this.streams.push(stream);
    while (this.streams.length > MAX_OPEN_STREAMS) this.close(this.streams[0]);
  };

  ControlFlow.prototype.close = function (stream) {
    var index = this.streams.indexOf(stream);
    if (index >= 0) this.streams.splice(index, 1);
    this.pending = this.pending.filter(function (request) { return request.stream !== stream; });
  };

  ControlFlow.prototype.sent = function (stream, message, byteCount, now) {
    if (!isStreamNumber(stream) || !message || FORWARDED_TYPES.indexOf(message.type) < 0) return;
    if (isCount(byteCount)) this.inputBytes += byteCount;
    if (message.type === "pointer") this.pointerForwarded += 1;
    if (message.type === "video_ready") this.lastReadyAt = now;
    if (message.type !== "control" || typeof message.enabled !== "boolean") return;
    this.forwarded += 1;
    if (!isRequestId(message.requestId)) return;
    this.pending.push({ stream: stream, requestId: message.requestId, at: now, enabled: message.enabled,
                        generation: isRequestId(message.generation) ? message.generation : null });
    while (this.pending.length > MAX_PENDING_CONTROL) {
      this.pending.shift();
      this.trackEvicted += 1;
    }
  };

  ControlFlow.prototype.received = function (stream, message, now) {
    if (!message || typeof message.type !== "string") return;
    if (STATUS_TYPES.indexOf(message.type) >= 0) {
      if (message.status && typeof message.status.input === "boolean") this.serverInputGranted = message.status.input;
      return;
    }
    if (message.type === "input_error") {
      this.inputRejected += 1;
      this.lastReason = "input-error";
      return;
    }
    if (message.type !== "control" || typeof message.enabled !== "boolean") return;
    this.lastServerEnabled = message.enabled;
    var reason = null;
    for (var i = 0; i < KNOWN_REASONS.length && reason === null; i += 1) {
      if (message.reason === KNOWN_REASONS[i] || message.errorCode === KNOWN_REASONS[i]) reason = KNOWN_REASONS[i];
    }
    if (reason === null) reason = message.error ? "server-refused" : message.enabled ? "server-enabled" : "server-disabled";
    this.lastReason = reason;
    if (!isRequestId(message.requestId)) {
      this.legacyReplies += 1;
      return;
    }
    for (var j = 0; j < this.pending.length; j += 1) {
      var request = this.pending[j];
      if (request.stream !== stream || request.requestId !== message.requestId) continue;
      if (request.generation !== null && request.generation !== message.generation) continue;
      this.pending.splice(j, 1);
      this.acked += 1;
      this.lastAckMs = now - request.at;
      if (request.enabled && !message.enabled) this.rejected += 1;
      return;
    }
  };

  ControlFlow.prototype.snapshot = function (now) {
    var oldest = null;
    this.pending.forEach(function (request) {
      if (oldest === null || request.at < oldest) oldest = request.at;
    });
    return {
      controlForwarded: this.forwarded,
      controlAcked: this.acked,
      controlRejected: this.rejected,
      controlInputRejected: this.inputRejected,
      controlPointerForwarded: this.pointerForwarded,
      controlInputBytes: this.inputBytes,
      controlPending: this.pending.length,
      controlOldestPendingMs: oldest === null ? null : now - oldest,
      controlLastAckMs: this.lastAckMs,
      controlLastReadyAgeMs: this.lastReadyAt === null ? null : now - this.lastReadyAt,
      controlLastServerEnabled: this.lastServerEnabled,
      controlServerInputGranted: this.serverInputGranted,
      controlLastReason: this.lastReason,
      controlTrackEvicted: this.trackEvicted,
      controlLegacyReplies: this.legacyReplies
    };
  };

  function bytes(value) {
    if (typeof value !== "number" || !Number.isFinite(value) || value < 0) return "—";
    if (value < 1024) return Math.round(value) + " B";
    if (value < 1048576) return (value / 1024).toFixed(1) + " KiB";
    return (value / 1048576).toFixed(2) + " MiB";
  }

  var api = {
    selectedPath: selectedPath,
    Traffic: Traffic,
    StatsTraffic: StatsTraffic,
    ControlFlow: ControlFlow,
    bytes: bytes
  };
  if (typeof module === "object" && module && module.exports) module.exports = api;
  else root.CrvRtcMetrics = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
