/* The status bar: the lines under the picture (rendered rate, latency, buffer, frame size and
   rate, transport and traffic, build and permissions) and the figures behind them, which the
   views feed as pictures arrive and render. The video player, listed later, hands in a reader of
   its figures with `readVideoFrom`. */
crv.statusBar = (function (texts) {
  "use strict";

  var TEXT = texts.TEXT;
  var pick = texts.pick;
  var CLIENT_BUILD = texts.CLIENT_BUILD;

  function buildInfoText(lang, identity) {
    var build = identity && typeof identity.build === "string" && identity.build !== "" ? identity.build : pick(lang, TEXT.unknownVersion);
    return pick(lang, TEXT.client) + " " + CLIENT_BUILD + " · " + pick(lang, TEXT.host) + " " + build;
  }

  function permissionText(lang, status) {
    if (!status) return pick(lang, TEXT.notConnectedPermission);
    return pick(lang, TEXT.screenLabel) + pick(lang, status.capture ? TEXT.granted : TEXT.notGranted) +
      pick(lang, TEXT.controlLabel) + pick(lang, status.input === true ? TEXT.granted : TEXT.notGranted);
  }

  function fpsText(lang, fps, configuredFps) {
    var value = typeof fps === "number" && Number.isFinite(fps) ? fps.toFixed(1) : "—";
    var text = pick(lang, TEXT.rendered) + value + " FPS";
    if (typeof configuredFps === "number" && configuredFps > 0) text += pick(lang, TEXT.configured) + configuredFps + " FPS";
    return text;
  }

  function latencyText(lang, hasFrame, renderStale, medianMs) {
    if (!hasFrame || renderStale) return pick(lang, TEXT.latencyWaiting);
    if (typeof medianMs !== "number" || !Number.isFinite(medianMs)) return pick(lang, TEXT.latencySyncing);
    return pick(lang, TEXT.latencyPrefix) + Math.round(medianMs) + " ms";
  }

  // The latency line's title: what the estimate is, the best clock round trip and the host's
  // stage times of the last status.
  function latencyTitle(lang, bestRttMs, timings) {
    var title = pick(lang, TEXT.latencyTitle);
    if (typeof bestRttMs === "number" && Number.isFinite(bestRttMs)) title += pick(lang, TEXT.bestRtt) + Math.round(bestRttMs) + " ms";
    var stages = [];
    [["sourceMs", TEXT.stageSource], ["nv12Ms", TEXT.stageNv12], ["encodeMs", TEXT.stageEncode]].forEach(function (entry) {
      var value = timings && typeof timings === "object" ? timings[entry[0]] : null;
      if (typeof value === "number" && Number.isFinite(value)) stages.push(pick(lang, entry[1]) + value.toFixed(1) + " ms");
    });
    if (stages.length > 0) title += pick(lang, TEXT.hostStages) + stages.join(" · ");
    return title;
  }

  function bufferText(lang, format, aheadSeconds) {
    if (format !== "hevc-fmp4") return "";
    return pick(lang, TEXT.buffer) + Math.round((aheadSeconds || 0) * 1000) + " ms";
  }

  function megabits(bytes, ms) {
    return ms > 0 ? (bytes * 8 / 1000 / ms).toFixed(2) : "0.00";
  }

  function jpegFrameInfo(width, height, bytes, ms) {
    return width + " × " + height + " · JPEG · " + megabits(bytes, ms) + " Mbps";
  }

  function videoFrameInfo(lang, width, height, bytes, ms, bitrate) {
    var text = width + " × " + height + " · HEVC / fMP4 · " + megabits(bytes, ms) + " Mbps";
    if (typeof bitrate === "number" && bitrate > 0) text += " · " + pick(lang, TEXT.target) + " " + (bitrate / 1e6).toFixed(1) + " Mbps";
    return text;
  }

  function formatBytes(value) {
    if (typeof value !== "number" || !Number.isFinite(value)) return "—";
    var size = Math.abs(value);
    var sign = value < 0 ? "-" : "";
    if (size < 1024) return sign + Math.round(size) + " B";
    if (size < 1048576) return sign + (size / 1024).toFixed(1) + " KiB";
    return sign + (size / 1048576).toFixed(2) + " MiB";
  }

  // The status bar's transport lines: {transport, path, traffic, trafficTitle}.
  function transportLines(lang, framed, stats) {
    if (!framed) return { transport: pick(lang, TEXT.directWs), path: null, traffic: "", trafficTitle: "" };
    var text;
    if (stats && stats.connected !== false) {
      text = pick(lang, stats.path === "relay" ? TEXT.relay : stats.path === "p2p" ? TEXT.p2p : TEXT.detecting);
    } else text = pick(lang, TEXT.waitingStats);
    if (stats && typeof stats.rttMs === "number" && Number.isFinite(stats.rttMs)) text += " · RTT " + Math.round(stats.rttMs) + " ms";
    // Before the first statistics the counters read "—".
    var counts = stats || {};
    var traffic = pick(lang, TEXT.sessionDc) + formatBytes(counts.upBytes) + " ↓" + formatBytes(counts.downBytes) +
      pick(lang, TEXT.total) + formatBytes(counts.totalBytes);
    var title = pick(lang, counts.accounting === "ice-pair-stats" ? TEXT.pairTitle : TEXT.channelTitle);
    return { transport: text, path: stats && stats.path ? stats.path : "unknown", traffic: traffic, trafficTitle: title };
  }

  // `uses`: texts, picture and bridge.
  function create(env, uses) {
    var el = env.el;
    var doc = env.doc;
    var win = env.win;
    var Metrics = env.Metrics;
    var monoNow = env.monoNow;
    var labels = uses.texts;
    var picture = uses.picture;
    var gateway = uses.bridge;
    var framedTransport = env.options.underTunnel || env.options.framed;
    var clock = new Metrics.ClockSync();
    var renderRate = new Metrics.RenderRate(monoNow());
    var latencySamples = [];
    var receivedBytes = 0;
    var frameInfoAt = 0;
    var frameInfoBytes = 0;
    var lastRenderAt = 0;
    var statusBarAt = 0;
    var buildValue = null;
    // The host's last status on this connection, or null.
    var lastStatus = null;
    // {fps, ahead, target, rate, decodeMs} of the video player, or null when it gives none.
    var readVideo = function () { return null; };

    function readVideoFrom(reader) {
      readVideo = reader;
    }

    // The connection gives every status it applies, and null when the socket is gone.
    function noteStatus(status) {
      lastStatus = status;
    }

    function renderPermission() {
      el.permissionInfo.textContent = permissionText(labels.lang, lastStatus);
    }

    function renderBuildInfo() {
      if (buildValue) el.buildInfo.textContent = buildInfoText(labels.lang, buildValue.identity);
      else labels.setText(el.buildInfo, TEXT.buildPending);
    }

    function setBuild(identity) {
      buildValue = { identity: identity };
      renderBuildInfo();
    }

    function renderInfoToggle() {
      var visible = !el.connectionInfo.hidden;
      labels.setText(el.connectionInfoToggle, visible ? TEXT.hideInfo : TEXT.showInfo);
    }

    function setInfoVisible(visible, remember) {
      el.connectionInfo.hidden = !visible;
      el.deskView.dataset.infoHidden = visible ? "false" : "true";
      el.connectionInfoToggle.setAttribute("aria-expanded", visible ? "true" : "false");
      el.connectionInfoToggle.setAttribute("aria-pressed", visible ? "true" : "false");
      renderInfoToggle();
      if (remember) {
        try { win.sessionStorage.setItem("corvane.connectionInfo", visible ? "visible" : "hidden"); } catch (error) { /* storage off */ }
      }
    }

    function resetCounters() {
      renderRate = new Metrics.RenderRate(monoNow());
      latencySamples = [];
      receivedBytes = 0;
      frameInfoAt = 0;
      frameInfoBytes = 0;
    }

    // A new connection starts a new clock offset and new latency samples.
    function forgetClock() {
      clock = new Metrics.ClockSync();
      latencySamples = [];
    }

    function forgetLatency() {
      latencySamples = [];
    }

    function restartRenderRate() {
      renderRate = new Metrics.RenderRate(monoNow());
    }

    function noteBytes(count) {
      receivedBytes += count;
      frameInfoBytes += count;
    }

    function noteRender(now, presentedFrames) {
      lastRenderAt = now;
      renderRate.note(now, presentedFrames);
    }

    function noteLatency(latency) {
      if (latency !== null) {
        latencySamples.push(latency);
        while (latencySamples.length > 15) latencySamples.shift();
      }
    }

    // At most once a second the frame line shows the picture's size and the received rate;
    // `describe(bytes, ms)` makes its text.
    function updateFrameInfo(now, describe) {
      if (now - frameInfoAt >= 1000) {
        el.frameInfo.textContent = describe(frameInfoBytes, frameInfoAt ? now - frameInfoAt : 1000);
        frameInfoAt = now;
        frameInfoBytes = 0;
      }
    }

    function refresh(force) {
      var now = monoNow();
      if (!force && now - statusBarAt < 300) return;
      statusBarAt = now;
      var lang = labels.lang;
      var mediaFormat = picture.format;
      var hevc = mediaFormat === "hevc-fmp4";
      var video = hevc ? readVideo() : null;
      var fps = doc.hidden ? null : renderRate.fps(now);
      el.fpsInfo.textContent = fpsText(lang, fps, video ? video.fps : null);
      var stale = hevc && now - lastRenderAt > 1500;
      el.latencyInfo.textContent = latencyText(lang, picture.hasFrame, stale, Metrics.median(latencySamples));
      var best = clock.best();
      el.latencyInfo.title = latencyTitle(lang, best ? best.rtt : null, lastStatus ? lastStatus.mediaTimings : null);
      var ahead = video ? video.ahead : 0;
      el.bufferInfo.textContent = bufferText(lang, mediaFormat, ahead);
      el.bufferInfo.title = video && video.target !== null
        ? pick(lang, TEXT.target) + " " + Math.round(video.target * 1000) + " ms · " + video.rate.toFixed(3) + "x" +
          (video.decodeMs !== null ? " · decode " + video.decodeMs.toFixed(1) + " ms" : "")
        : "";
      var lines = transportLines(lang, framedTransport, gateway.transportStats);
      el.transportInfo.textContent = lines.transport;
      if (lines.path) el.transportInfo.dataset.path = lines.path;
      else delete el.transportInfo.dataset.path;
      el.trafficInfo.textContent = lines.traffic;
      el.trafficInfo.title = lines.trafficTitle;
    }

    labels.onApply(function () {
      renderPermission();
      renderBuildInfo();
      renderInfoToggle();
      refresh(true);
    });
    gateway.on("stats", function () { refresh(true); });

    return {
      get clock() { return clock; },
      get renderRate() { return renderRate; },
      get latencySamples() { return latencySamples; },
      get lastRenderAt() { return lastRenderAt; },
      readVideoFrom: readVideoFrom,
      noteStatus: noteStatus,
      renderPermission: renderPermission,
      renderBuildInfo: renderBuildInfo,
      setBuild: setBuild,
      renderInfoToggle: renderInfoToggle,
      setInfoVisible: setInfoVisible,
      resetCounters: resetCounters,
      forgetClock: forgetClock,
      forgetLatency: forgetLatency,
      restartRenderRate: restartRenderRate,
      noteBytes: noteBytes,
      noteRender: noteRender,
      noteLatency: noteLatency,
      updateFrameInfo: updateFrameInfo,
      refresh: refresh
    };
  }

  return {
    buildInfoText: buildInfoText,
    permissionText: permissionText,
    fpsText: fpsText,
    latencyText: latencyText,
    latencyTitle: latencyTitle,
    bufferText: bufferText,
    jpegFrameInfo: jpegFrameInfo,
    videoFrameInfo: videoFrameInfo,
    formatBytes: formatBytes,
    transportLines: transportLines,
    create: create
  };
})(crv.texts);
