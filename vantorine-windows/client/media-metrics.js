/* Media bookkeeping shared by the page and the gateway: clock offset and latency, frame-request
   cadence, playable buffer, adaptive playback delay and render rate. Pure: no DOM, no timers;
   every clock reading is passed in by the caller. */
(function (root) {
  "use strict";

  function frameRate(fps) {
    return typeof fps === "number" && Number.isFinite(fps) && fps > 0 ? fps : 30;
  }

  function isNumber(value) {
    return typeof value === "number" && Number.isFinite(value);
  }

  function bufferTarget(fps, profile) {
    var f = frameRate(fps);
    if (profile === "stable") return Math.max(0.2, 3 / f);
    return Math.max(0.05, 2 / f);
  }

  function median(values) {
    if (!values || values.length === 0) return null;
    var sorted = Array.prototype.slice.call(values).sort(function (a, b) { return a - b; });
    return sorted[Math.floor(sorted.length / 2)];
  }

  // Accepts the browser's TimeRanges or an array of [start, end] pairs.
  function rangeList(ranges) {
    var list = [];
    if (!ranges) return list;
    if (Array.isArray(ranges)) {
      ranges.forEach(function (range) {
        if (Array.isArray(range)) list.push([range[0], range[1]]);
        else if (range) list.push([range.start, range.end]);
      });
      return list;
    }
    for (var i = 0; i < ranges.length; i += 1) list.push([ranges.start(i), ranges.end(i)]);
    return list;
  }

  function playableAhead(ranges, time, fps) {
    var list = rangeList(ranges);
    if (list.length === 0 || !isNumber(time)) return 0;
    var frame = 1 / frameRate(fps);
    for (var i = 0; i < list.length; i += 1) {
      if (list[i][0] - frame <= time && time <= list[i][1]) return Math.max(0, list[i][1] - time);
    }
    return 0;
  }

  var MAX_PENDING_PINGS = 16;
  var MAX_CLOCK_SAMPLES = 20;
  var CLOCK_SAMPLE_AGE_MS = 60000;

  function ClockSync() {
    this.pending = [];
    this.samples = [];
  }

  ClockSync.prototype.sent = function (wall, mono) {
    this.pending.push({ wall: wall, mono: mono });
    while (this.pending.length > MAX_PENDING_PINGS) this.pending.shift();
  };

  ClockSync.prototype.received = function (clientTime, serverTime, wall, mono) {
    var index = -1;
    for (var i = 0; i < this.pending.length; i += 1) {
      if (this.pending[i].wall === clientTime) { index = i; break; }
    }
    if (index < 0) return false;
    var ping = this.pending.splice(index, 1)[0];
    if (!isNumber(serverTime)) return false;
    var rtt = mono - ping.mono;
    if (!(rtt >= 0 && rtt <= 15000)) return false;
    if (Math.abs(wall - ping.wall - rtt) > 1000) return false;
    var offset = wall - rtt / 2 - serverTime;
    var best = this.best();
    if (best && Math.abs(offset - best.offset) > 1000 && rtt < best.rtt + 100) this.samples = [];
    this.samples.push({ offset: offset, rtt: rtt, mono: mono });
    this.samples = this.samples.filter(function (sample) { return mono - sample.mono <= CLOCK_SAMPLE_AGE_MS; });
    while (this.samples.length > MAX_CLOCK_SAMPLES) this.samples.shift();
    return true;
  };

  ClockSync.prototype.best = function () {
    var best = null;
    this.samples.forEach(function (sample) {
      if (!best || sample.rtt < best.rtt) best = sample;
    });
    return best;
  };

  ClockSync.prototype.latency = function (wall, hostEpoch, mediaTime) {
    var best = this.best();
    if (!best || !isNumber(hostEpoch) || !isNumber(mediaTime) || !isNumber(wall)) return null;
    var value = wall - best.offset - (hostEpoch + mediaTime * 1000);
    if (value < -(best.rtt / 2) - 5 || value >= 60000) return null;
    return value < 0 ? 0 : value;
  };

  function FrameCadence() {
    this.reset();
  }

  FrameCadence.prototype.reset = function () {
    this.nextPlanned = null;
    this.lastSend = null;
    this.intervalMs = null;
    this.lateMs = 0;
    this.skippedSlots = 0;
  };

  FrameCadence.prototype.period = function (fps) {
    return Math.max(8, 1000 / (frameRate(fps) * 1.05));
  };

  FrameCadence.prototype.due = function (now) {
    var due = now;
    if (this.nextPlanned !== null) due = Math.max(due, this.nextPlanned);
    if (this.lastSend !== null) due = Math.max(due, this.lastSend + 8);
    return due;
  };

  FrameCadence.prototype.sent = function (now, fps) {
    var period = this.period(fps);
    var planned = this.nextPlanned !== null ? this.nextPlanned : now;
    this.intervalMs = this.lastSend !== null ? now - this.lastSend : null;
    this.lateMs = Math.max(0, now - planned);
    var bounded = Math.max(planned, now - 2 * period);
    var skipped = Math.floor((bounded - planned) / period);
    if (skipped > 0) this.skippedSlots += skipped;
    this.nextPlanned = bounded + period;
    this.lastSend = now;
  };

  function PlaybackDelay() {
    this.reset();
  }

  PlaybackDelay.prototype.reset = function () {
    this.lastArrival = null;
    this.jitterMs = 0;
    this.underrunMs = 0;
    this.lastUnderrun = null;
    this.lastUpdate = null;
    this.filteredAhead = null;
    this.target = null;
    this.rate = 1;
    this.desiredRate = 1;
    this.mode = "steady";
  };

  PlaybackDelay.prototype.arrived = function (now, fps) {
    if (this.lastArrival !== null) {
      var gap = Math.max(0, now - this.lastArrival);
      var decayed = Math.max(0, this.jitterMs - 0.005 * gap);
      this.jitterMs = Math.max(decayed, Math.min(100, Math.max(0, gap - 1000 / frameRate(fps))));
    }
    this.lastArrival = now;
  };

  PlaybackDelay.prototype.recoveredUnderrun = function (now, duration) {
    if (!isNumber(duration) || duration < 80) return;
    this.underrunMs = Math.min(250, Math.max(this.underrunMs + 40, duration / 2));
    this.lastUnderrun = now;
  };

  // Forgets the filter and the slew history after the playhead had to be moved.
  PlaybackDelay.prototype.forgetFilter = function () {
    this.filteredAhead = null;
    this.lastUpdate = null;
    this.rate = 1;
    this.desiredRate = 1;
    this.mode = "steady";
  };

  PlaybackDelay.prototype.update = function (now, ahead, fps, profile) {
    var stable = profile === "stable";
    var frame = 1 / frameRate(fps);
    var base = bufferTarget(fps, profile);
    if (!isNumber(ahead) || ahead < 0) ahead = 0;
    var elapsed = this.lastUpdate === null ? 0 : Math.max(0, now - this.lastUpdate);
    if (this.lastUnderrun !== null && now - this.lastUnderrun > 20000) {
      this.underrunMs = Math.max(0, this.underrunMs - 0.002 * elapsed);
    }
    var target = base + Math.max(Math.min(this.jitterMs / 1000, stable ? 0.1 : 0.08),
                                 Math.min(this.underrunMs / 1000, stable ? 0.25 : 0.18));
    var alpha = 1 - Math.exp(-Math.min(1000, elapsed) / 250);
    if (this.filteredAhead === null) this.filteredAhead = ahead;
    else this.filteredAhead += alpha * (ahead - this.filteredAhead);
    var deadband = Math.min(0.025, frame / 2);
    var error = this.filteredAhead - target;
    error = error > 0 ? Math.max(0, error - deadband) : Math.min(0, error + deadband);
    var desired = Math.min(1.3, Math.max(0.9, 1 + 0.5 * error));
    if (ahead <= target) {
      this.filteredAhead = Math.min(this.filteredAhead, ahead);
      desired = ahead < target - deadband
        ? Math.max(0.9, 1 - 0.1 * (target - ahead) / Math.max(target, frame))
        : 1;
      this.rate = Math.min(this.rate, 1);
    } else if (ahead >= target + deadband) {
      desired = Math.max(desired, 1);
    }
    var step = Math.min(0.05, 0.0002 * elapsed);
    var rate = this.rate + Math.max(-step, Math.min(step, desired - this.rate));
    this.rate = Math.round(rate * 10000) / 10000;
    this.desiredRate = desired;
    this.target = target;
    this.mode = this.rate > 1.001 ? "catch-up" : this.rate < 0.999 ? "cushion" : "steady";
    this.lastUpdate = now;
    return { target: target, rate: this.rate, desiredRate: desired, mode: this.mode };
  };

  var RENDER_WINDOW_MS = 2000;
  var MAX_RENDER_SAMPLES = 500;

  function RenderRate(now) {
    this.reset(isNumber(now) ? now : 0);
  }

  RenderRate.prototype.reset = function (now) {
    this.samples = [];
    this.startedAt = now;
    this.lastPresented = null;
  };

  RenderRate.prototype.prune = function (now) {
    while (this.samples.length > 0 && now - this.samples[0].at > RENDER_WINDOW_MS) this.samples.shift();
    while (this.samples.length > MAX_RENDER_SAMPLES) this.samples.shift();
  };

  RenderRate.prototype.note = function (now, presented) {
    var count = 1;
    if (isNumber(presented)) {
      if (this.lastPresented !== null) count = Math.max(0, presented - this.lastPresented);
      this.lastPresented = presented;
    }
    this.samples.push({ at: now, count: count });
    this.prune(now);
  };

  RenderRate.prototype.fps = function (now) {
    var span = now - this.startedAt;
    if (!(span >= 250)) return null;
    this.prune(now);
    var total = 0;
    this.samples.forEach(function (sample) { total += sample.count; });
    return total * 1000 / Math.min(RENDER_WINDOW_MS, span);
  };

  var api = {
    bufferTarget: bufferTarget,
    median: median,
    ClockSync: ClockSync,
    FrameCadence: FrameCadence,
    PlaybackDelay: PlaybackDelay,
    playableAhead: playableAhead,
    RenderRate: RenderRate
  };
  if (typeof module === "object" && module && module.exports) module.exports = api;
  else root.CrvMediaMetrics = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
