/* Control of the remote desktop and its lease: asking the host for control and giving it back,
   the numbering of control requests, the resume after a new video generation or a buffer jump,
   and the video_ready messages that keep the host's lease on control alive while video renders.
   The resume after a lost transport is control-reconnect.js, the host's control replies are
   control-replies.js; input (listed later) is released through `onInputRelease`. */
crv.control = (function (texts, protocol) {
  "use strict";

  var TEXT = texts.TEXT;
  var pick = texts.pick;
  var ControlRequests = protocol.ControlRequests;
  var identityMatches = protocol.identityMatches;
  var CONTROL_DEADLINE_MS = 2500;

  var STOP_REASONS = {
    "video-render-timeout": "播放器 2.5 秒没有新渲染帧",
    "video-lease-expired": "服务端 video_ready 续租超时",
    "video-buffer-discontinuity": "播放位置已脱离保留缓冲，执行重同步",
    "video-generation-reset": "fMP4 代次/初始化重置",
    "video-resync-timeout": "播放器重同步等待超时",
    "transport-recovery-timeout": "连接恢复等待超时",
    "connection-closed": "应用 WebSocket 关闭",
    "page-hidden": "页面切到后台",
    "user-stop": "用户主动停止",
    "server-input-rejected": "服务端拒绝输入，需重新确认开启控制",
    "user-format-change": "用户切换画面格式",
    "session-changed": "主机或会话已变化，不再恢复控制"
  };

  // Stops the user asked for are routine: they are journalled without raising the drawer's alert.
  var USER_STOPS = ["user-stop", "user-format-change"];

  function controlButtonText(s) {
    if (s.enablePending && !s.controlling && !s.resuming && !s.recovering) return TEXT.cancelEnable;
    if (s.recovering) return TEXT.cancelRecovery;
    if (s.resuming) return TEXT.cancelResume;
    if (s.controlling) return TEXT.stopControl;
    return TEXT.startControl;
  }

  function stopReasonText(reason) {
    return Object.prototype.hasOwnProperty.call(STOP_REASONS, reason) ? STOP_REASONS[reason] : String(reason);
  }

  // `uses`: texts, picture, bridge, journal, connection and controlRecovery.
  function create(env, uses) {
    var el = env.el;
    var doc = env.doc;
    var win = env.win;
    var monoNow = env.monoNow;
    var wallNow = env.wallNow;
    var labels = uses.texts;
    var picture = uses.picture;
    var gateway = uses.bridge;
    var journal = uses.journal.journal;
    var connection = uses.connection;
    var recovery = uses.controlRecovery;
    var controlling = false;
    var controlResume = null;
    var resumeCancelled = false;
    var controlHistory = [];
    var controlRequests = new ControlRequests();
    var lastVideoReady = 0;
    var lastReadyBlockedAt = -Infinity;
    var releaseListeners = [];

    function send(message) {
      return connection.send(message);
    }

    function priority() {
      return controlling || controlRequests.latestEnable !== null ||
        (controlRequests.latestDisable !== null && !!controlRequests.find(controlRequests.latestDisable)) ||
        !!controlResume || !!recovery.pending;
    }

    // Numbers a control message (protocol 2) and remembers what it asked, until when.
    function stampRequest(message) {
      var reconnectControl = recovery.pending;
      var deadline = controlResume ? controlResume.deadline : reconnectControl ? reconnectControl.deadline : monoNow() + CONTROL_DEADLINE_MS;
      controlRequests.stamp(message, { format: picture.format, generation: picture.generation, epoch: connection.epoch,
                                       identity: connection.identity, deadline: deadline });
    }

    // ----- the lease -----
    function renewLease(now) {
      if (!send({ type: "video_ready", generation: picture.generation })) return false;
      lastVideoReady = now;
      return true;
    }

    // Every rendered video frame: the first of a generation and then one in 800 ms renews the lease.
    function keepLease(now, first) {
      if (first || lastVideoReady === 0 || now - lastVideoReady >= 800) {
        if (send({ type: "video_ready", generation: picture.generation })) lastVideoReady = now;
        else if (now - lastReadyBlockedAt >= 2000) {
          lastReadyBlockedAt = now;
          journal("control", "video-ready-blocked", "warn", "video_ready 未能发送", {});
        }
      }
    }

    function forgetLease() {
      lastVideoReady = 0;
    }

    // ----- control -----
    function updateControls() {
      var connected = connection.connected;
      var hostPrefetchLimit = connection.hostPrefetchLimit;
      var lang = labels.lang;
      var hevc = picture.format === "hevc-fmp4";
      var reconnectControl = recovery.pending;
      el.prefetchSelect.disabled = hostPrefetchLimit === 1 || !hevc;
      el.prefetchSelect.title = pick(lang, hostPrefetchLimit === 1 ? TEXT.prefetchLegacy : priority() ? TEXT.prefetchPriority : TEXT.prefetchNormal);
      el.mediaSelect.disabled = !connected || picture.selecting;
      el.controlButton.disabled = !(reconnectControl || (connected && (picture.hasFrame || controlResume) && connection.inputGranted));
      var enablePending = controlRequests.latestEnable !== null;
      labels.setText(el.controlButton, controlButtonText({ enablePending: enablePending, controlling: controlling,
                                                          resuming: !!controlResume, recovering: !!reconnectControl }));
      el.pasteButton.disabled = !controlling;
      el.screen.classList.toggle("controlling", controlling);
      el.videoScreen.classList.toggle("controlling", controlling);
      el.controlBadge.classList.toggle("hidden", !controlling);
    }

    function pictureElement() {
      return picture.format === "hevc-fmp4" ? el.videoScreen : el.screen;
    }

    function cancelResume() {
      if (!controlResume) return false;
      clearTimeout(controlResume.timer);
      controlResume = null;
      return true;
    }

    // Journals a change of control (or a stop that ended a pending resume or recovery) and keeps
    // it in the history.
    function recordChange(reason) {
      journal("control", controlling ? "control-enabled" : "control-stopped", controlling || USER_STOPS.indexOf(reason) >= 0 ? "info" : "error",
              controlling ? "控制已开启（服务端确认）" : "控制已停止：" + stopReasonText(reason), { reason: String(reason).slice(0, 80), enabled: controlling });
      var change = { enabled: controlling, reason: reason, at: wallNow(), generation: picture.generation,
                     mediaTime: el.videoScreen.currentTime || 0, bufferStart: null, bufferEnd: null };
      var ranges = el.videoScreen.buffered;
      if (ranges && ranges.length > 0) {
        change.bufferStart = ranges.start(0);
        change.bufferEnd = ranges.end(ranges.length - 1);
      }
      controlHistory.push(change);
      while (controlHistory.length > 64) controlHistory.shift();
      el.controlButton.title = controlling ? pick(labels.lang, TEXT.controlTitle) : pick(labels.lang, TEXT.stopReasonTitle) + ": " + reason;
      if (env.options.pageEvents) {
        try { win.dispatchEvent(new CustomEvent("corvane:control", { detail: change })); } catch (error) { /* old browser */ }
      }
    }

    // The header said "in control" or "resuming"; no host reply follows a stop made by the page,
    // so the header follows it at once. Callers with a more telling text set theirs after this.
    function headerAfterStop() {
      if (connection.connected) labels.setState("online", TEXT.viewOnly);
    }

    // `endedRecovery`: this stop also ended a pending transport recovery, which is journalled like
    // a stop of control although control was already off.
    function setControl(on, reason, endedRecovery) {
      reason = reason || "local-reset";
      var resumeCancelledNow = false;
      if (!(!on && reason === "video-generation-reset")) resumeCancelledNow = cancelResume();
      if (on) {
        recovery.cancel();
        recovery.forgetDormant();
      } else {
        releaseListeners.forEach(function (listener) { listener(); });
      }
      var before = controlling;
      controlling = !!on && connection.connected && picture.hasFrame;
      var stopped = !on && !controlling && (before || resumeCancelledNow || endedRecovery === true);
      if (controlling !== before || stopped) recordChange(reason);
      if (stopped) headerAfterStop();
      updateControls();
      if (controlling) {
        try { pictureElement().focus({ preventScroll: true }); } catch (error) { /* not focusable */ }
      } else if (el.textDialog.open) {
        el.textDialog.close();
      }
    }

    function rememberDormant() {
      recovery.rememberDormant(controlling || !!controlResume);
    }

    function stopControl(reason) {
      reason = reason || "user-stop";
      if (reason === "video-render-timeout") rememberDormant();
      else {
        recovery.forgetDormant();
        gateway.clearRecord();
      }
      resumeCancelled = true;
      controlRequests.latestEnable = null;
      var endedRecovery = recovery.cancel();
      send({ type: "control", enabled: false });
      setControl(false, reason, endedRecovery);
    }

    // ----- the resync resume -----
    function suspendForResync(generation, deadline, barrier) {
      cancelResume();
      controlResume = { generation: generation, deadline: deadline, requested: false, retryAt: 0, barrier: barrier || null, timer: null };
      var resume = controlResume;
      resume.timer = setTimeout(function () {
        if (controlResume === resume) stopControl("video-resync-timeout");
      }, Math.max(0, deadline - monoNow()));
      labels.setState("online", TEXT.resyncing);
      updateControls();
    }

    // Whether a new generation should take control back, and until when.
    function resumePlanForGeneration() {
      var pendingEnable = controlRequests.latestEnable !== null ? controlRequests.find(controlRequests.latestEnable) : null;
      var wantsBack = controlling || !!controlResume ||
        (!!pendingEnable && identityMatches(pendingEnable.identity, connection.identity) && !resumeCancelled);
      if (!wantsBack || !connection.connected || !connection.inputGranted || doc.hidden) return null;
      var deadline = controlResume ? controlResume.deadline : pendingEnable ? pendingEnable.deadline : monoNow() + CONTROL_DEADLINE_MS;
      return { deadline: deadline, barrier: controlResume ? controlResume.barrier : null };
    }

    // Runs on every rendered picture or video frame while a resync resume waits.
    function resyncStep() {
      var resume = controlResume;
      if (!resume) return;
      var barrier = resume.barrier;
      if (barrier && !barrier.sent) {
        if (send({ type: "control", enabled: false })) {
          barrier.sent = true;
          barrier.requestId = controlRequests.latestDisable;
        }
        return;
      }
      if (barrier && !barrier.passed) return;
      var now = monoNow();
      if (resume.requested || resume.generation !== picture.generation || now >= resume.deadline || now < resume.retryAt ||
          !connection.connected || !connection.inputGranted || doc.hidden) return;
      if (picture.format === "hevc-fmp4" && picture.generation > 0 && !renewLease(now)) return;
      if (send({ type: "control", enabled: true })) resume.requested = true;
    }

    // A jump of the playback position out of the kept buffer: control stops and resumes once
    // the picture is in step again.
    function suspendForDiscontinuity(generation, now) {
      var sent = send({ type: "control", enabled: false });
      setControl(false, "video-buffer-discontinuity");
      suspendForResync(generation, now + CONTROL_DEADLINE_MS,
                       { sent: sent, requestId: sent ? controlRequests.latestDisable : null, passed: false });
    }

    function forgetEnable() {
      controlRequests.latestEnable = null;
    }

    // The host's status may take input or control away.
    function followStatus(status) {
      if ((status.input !== true || status.capture === false) && (controlResume || recovery.pending)) stopControl("input-unavailable");
      if ((status.input !== true || status.control === false) && controlling) {
        setControl(false, status.input === true ? "host-control-disabled" : "input-unavailable");
        labels.setState("online", TEXT.viewOnly);
      }
    }

    function serverFailed(reason) {
      recovery.forgetDormant();
      recovery.cancel();
      setControl(false, reason);
    }

    // The control button: stop whatever is on or pending, else ask for control.
    function toggle() {
      if (controlling || controlResume || recovery.pending || controlRequests.latestEnable !== null) {
        stopControl();
        return;
      }
      resumeCancelled = false;
      send({ type: "control", enabled: true });
      updateControls();
    }

    function history() {
      return controlHistory.map(function (change) { return Object.assign({}, change); });
    }

    // Read as a plain property; each read gives a copy, so a reader cannot alter the history.
    Object.defineProperty(win, "__crvControlDiagnostics", {
      configurable: true,
      get: history
    });

    // A pending recovery ended while control was off: it is journalled like a stop of control.
    function recordStop(reason) {
      recordChange(reason);
      headerAfterStop();
    }

    labels.onApply(updateControls);
    connection.numberControlWith(stampRequest);
    connection.onOpen(updateControls);
    connection.onDispose({ dropRequests: function () { controlRequests.forget(); } });
    recovery.onExpired(function () { stopControl("transport-recovery-timeout"); });
    uses.journal.describe(function (fields, now) {
      fields.controlling = controlling;
      fields.controlRequestPending = controlRequests.pending.length > 0;
      fields.leaseAgeMs = lastVideoReady ? now - lastVideoReady : null;
    });

    return {
      get controlling() { return controlling; },
      get requests() { return controlRequests; },
      get resume() { return controlResume; },
      get resumeCancelled() { return resumeCancelled; },
      set resumeCancelled(value) { resumeCancelled = value; },
      priority: priority,
      renewLease: renewLease,
      keepLease: keepLease,
      forgetLease: forgetLease,
      updateControls: updateControls,
      pictureElement: pictureElement,
      cancelResume: cancelResume,
      setControl: setControl,
      stopControl: stopControl,
      recordStop: recordStop,
      rememberDormant: rememberDormant,
      suspendForResync: suspendForResync,
      suspendForDiscontinuity: suspendForDiscontinuity,
      resumePlanForGeneration: resumePlanForGeneration,
      resyncStep: resyncStep,
      forgetEnable: forgetEnable,
      followStatus: followStatus,
      serverFailed: serverFailed,
      toggle: toggle,
      history: history,
      // `listener()` releases held input whenever control turns off.
      onInputRelease: function (listener) { releaseListeners.push(listener); }
    };
  }

  return {
    controlButtonText: controlButtonText,
    stopReasonText: stopReasonText,
    create: create
  };
})(crv.texts, crv.protocol);
