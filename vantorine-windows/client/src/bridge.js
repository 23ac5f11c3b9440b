/* The bridge to the gateway page that may frame this page: messages both ways, the transport's
   statistics (sent by the gateway, or read from its peer connection by an older one), the record
   that carries a control recovery across a rebuild of this frame, and the gateway's own
   diagnostics elements, which give way while this page lives. What the gateway reports reaches
   the journal, the status bar and control as events they register with `on`. */
crv.bridge = (function () {
  "use strict";

  function validGatewayStats(stats) {
    function count(value) { return typeof value === "number" && Number.isSafeInteger(value) && value >= 0; }
    return !!stats && typeof stats === "object" && ["unknown", "p2p", "relay"].indexOf(stats.path) >= 0 &&
      count(stats.upBytes) && count(stats.downBytes) && count(stats.totalBytes);
  }

  // The events, each with what it carries:
  //   "tunnel-down" {code, reason}: the gateway's tunnel is down;
  //   "stats": the transport statistics changed;
  //   "diagnostic-event" row, "diagnostic-history" snapshot: journal rows from the gateway;
  //   "pc-state" state, "dc-state" state, "dc-close": changes of the parent's peer connection and
  //     data channel, only while the parent keeps no journal of its own;
  //   "transport-lost": the parent's current peer connection or data channel went down.
  var EVENTS = ["tunnel-down", "stats", "diagnostic-event", "diagnostic-history", "pc-state", "dc-state", "dc-close",
                "transport-lost"];

  function create(env) {
    var doc = env.doc;
    var win = env.win;
    var Rtc = env.Rtc;
    var monoNow = env.monoNow;
    var framed = env.options.framed;
    var underTunnel = env.options.underTunnel;
    var transportStats = null;
    var transportStatsAt = -Infinity;
    var statsPollRunning = false;
    var listeners = {};
    EVENTS.forEach(function (name) { listeners[name] = []; });

    // Listeners run in the order they were registered.
    function on(name, listener) {
      listeners[name].push(listener);
    }

    function emit(name, value) {
      listeners[name].forEach(function (listener) { listener(value); });
    }

    function parentSameOrigin() {
      if (!framed) return null;
      try {
        if (win.parent.location.origin === win.location.origin) return win.parent;
      } catch (error) { /* another origin */ }
      return null;
    }

    function postToParent(message) {
      if (!framed) return;
      try { win.parent.postMessage(message, win.location.origin); } catch (error) { /* parent gone */ }
    }

    function frameElementOfPage() {
      try { return win.frameElement || null; } catch (error) { return null; }
    }

    // Leaves a pending control recovery on the parent, for a rebuilt copy of this frame.
    function publishRecord(recovery) {
      var parent = parentSameOrigin();
      var frame = frameElementOfPage();
      if (!parent || !frame || !recovery) return;
      var left = recovery.deadline - monoNow();
      if (left <= 0) return;
      var record = { frame: frame, src: frame.getAttribute("src"), path: parent.location.pathname,
                     identity: recovery.identity, expires: parent.performance.now() + left };
      parent.__corvaneControlReconnect = record;
      parent.setTimeout(function () {
        if (parent.__corvaneControlReconnect === record) delete parent.__corvaneControlReconnect;
      }, left);
    }

    function clearRecord() {
      var parent = parentSameOrigin();
      var frame = frameElementOfPage();
      if (parent && frame && parent.__corvaneControlReconnect && parent.__corvaneControlReconnect.frame === frame) {
        delete parent.__corvaneControlReconnect;
      }
    }

    // Takes the record a previous copy of this frame left: {identity, left} when it is for this
    // frame at this address, still running and no longer than `longest`; otherwise null.
    function takeRecord(longest) {
      var parent = parentSameOrigin();
      var frame = frameElementOfPage();
      if (!parent || !frame) return null;
      var record = parent.__corvaneControlReconnect;
      if (!record || record.frame !== frame) return null;
      delete parent.__corvaneControlReconnect;
      var left = record.expires - parent.performance.now();
      if (record.src !== frame.getAttribute("src") || record.path !== parent.location.pathname || !(left > 0) ||
          left > longest || doc.hidden) return null;
      return { identity: record.identity, left: left };
    }

    function onWindowMessage(event) {
      if (!framed || event.source !== win.parent || event.origin !== win.location.origin) return;
      var data = event.data;
      if (!data || typeof data !== "object") return;
      switch (data.k) {
        case "tunnel-down":
          emit("tunnel-down", { code: typeof data.code === "number" ? data.code : 1006,
                                reason: typeof data.reason === "string" ? data.reason : null });
          break;
        case "corvane-transport-stats":
          if (data.stats && validGatewayStats(data.stats)) {
            transportStats = Object.assign({}, data.stats);
            transportStatsAt = monoNow();
            emit("stats");
          }
          break;
        case "corvane-diagnostic-event":
          if (data.row) emit("diagnostic-event", data.row);
          break;
        case "corvane-diagnostic-history":
          if (data.snapshot && Array.isArray(data.snapshot.rows)) emit("diagnostic-history", data.snapshot);
          break;
        default: break;
      }
    }

    var watchedPc = null;
    var watchedDc = null;
    var lastPcState = null;
    var lastDcState = null;
    function watchParentTransport() {
      var parent = parentSameOrigin();
      if (!parent) return;
      var dcHolder = parent.__dc;
      var pc = dcHolder && dcHolder.pc ? dcHolder.pc : null;
      var dc = dcHolder && dcHolder.dc ? dcHolder.dc : null;
      var parentJournals = !!parent.__crvDiagnosticLog;
      if (pc && pc.connectionState !== lastPcState) {
        lastPcState = pc.connectionState;
        if (!parentJournals) emit("pc-state", lastPcState);
      }
      if (dc && dc.readyState !== lastDcState) {
        lastDcState = dc.readyState;
        if (!parentJournals) emit("dc-state", lastDcState);
      }
      if (pc && pc !== watchedPc) {
        watchedPc = pc;
        pc.addEventListener("connectionstatechange", function () {
          if (["disconnected", "failed", "closed"].indexOf(pc.connectionState) < 0) return;
          var current = parentSameOrigin();
          if (!current || !current.__dc || current.__dc.pc !== pc) return;
          emit("transport-lost");
        });
      }
      if (dc && dc !== watchedDc) {
        watchedDc = dc;
        dc.addEventListener("close", function () {
          var current = parentSameOrigin();
          if (!current || !current.__dc || current.__dc.dc !== dc) return;
          if (!current.__crvDiagnosticLog) emit("dc-close");
          emit("transport-lost");
        });
      }
    }

    function pollLegacyStats() {
      if (!underTunnel || !framed || statsPollRunning || monoNow() - transportStatsAt < 2500) return;
      var parent = parentSameOrigin();
      var pc = parent && parent.__dc ? parent.__dc.pc : null;
      if (!pc || typeof pc.getStats !== "function" || !Rtc) return;
      statsPollRunning = true;
      pc.getStats().then(function (report) {
        if (!parent.__dc || parent.__dc.pc !== pc) return;
        var path = Rtc.selectedPath(report);
        var channelRow = null;
        var dc = parent.__dc.dc;
        report.forEach(function (row) {
          if (row.type === "data-channel" && (row.label === "tunnel" || (dc && row.dataChannelIdentifier === dc.id)) &&
              typeof row.bytesSent === "number" && typeof row.bytesReceived === "number") channelRow = row;
        });
        if (!parent.__crvTrafficSources) parent.__crvTrafficSources = new WeakMap();
        var accounting = parent.__crvTrafficSources.get(pc);
        if (!accounting) {
          accounting = channelRow ? "data-channel-stats" : "ice-pair-stats";
          parent.__crvTrafficSources.set(pc, accounting);
        }
        if (!parent.__crvTrafficAccounting) parent.__crvTrafficAccounting = new Rtc.StatsTraffic();
        var row = accounting === "data-channel-stats" ? channelRow : path.pair;
        if (!row) return;
        var totals = parent.__crvTrafficAccounting.update(pc, accounting + ":" + row.id, row.bytesSent, row.bytesReceived);
        if (!totals) return;
        transportStats = { path: path.path, connected: !!dc && dc.readyState === "open", rttMs: path.rttMs,
                           upBytes: totals.upBytes, downBytes: totals.downBytes, totalBytes: totals.totalBytes,
                           accounting: accounting };
        emit("stats");
      }).catch(function () { /* statistics are optional */ }).finally(function () { statsPollRunning = false; });
    }

    // ----- the gateway's own diagnostics elements give way while this page lives -----
    var parentElementsDisplay = null;
    function hideParentDiagnostics(hide) {
      var parent = parentSameOrigin();
      if (!parent || !frameElementOfPage()) return;
      ["btnDiag", "diag", "btnJournal"].forEach(function (id) {
        var node = parent.document.getElementById(id);
        if (!node) return;
        if (hide) {
          if (!parentElementsDisplay) parentElementsDisplay = {};
          if (!Object.prototype.hasOwnProperty.call(parentElementsDisplay, id)) parentElementsDisplay[id] = node.style.display;
          node.style.display = "none";
        } else if (parentElementsDisplay && Object.prototype.hasOwnProperty.call(parentElementsDisplay, id)) {
          node.style.display = parentElementsDisplay[id];
        }
      });
      if (!hide) parentElementsDisplay = null;
    }

    return {
      get transportStats() { return transportStats; },
      on: on,
      parentSameOrigin: parentSameOrigin,
      postToParent: postToParent,
      publishRecord: publishRecord,
      clearRecord: clearRecord,
      takeRecord: takeRecord,
      onWindowMessage: onWindowMessage,
      watchParentTransport: watchParentTransport,
      pollLegacyStats: pollLegacyStats,
      hideParentDiagnostics: hideParentDiagnostics
    };
  }

  return {
    validGatewayStats: validGatewayStats,
    create: create
  };
})();
