/* Control of the remote desktop and its lease: asking the host for control and giving it back,
   the replies by request number, the resume after a new video generation or a buffer jump, the
   recovery of control across a reconnect, and the video_ready messages that keep the host's lease
   on control alive while video renders. */
crv.control = (function (texts, protocol) {
  "use strict";

  var TEXT = texts.TEXT;
  var pick = texts.pick;
  var ControlRequests = protocol.ControlRequests;
  var identityMatches = protocol.identityMatches;
  var CONTROL_DEADLINE_MS = 2500;
  var RESUME_RETRY_MS = 200;
  var RECOVERY_MS = 15000;
  var RECOVERABLE_CODES = ["video-not-ready", "video-generation-stale"];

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

  // The control reply rules. `s` carries the page's state; the answer names what to do.
  function controlReplyDecision(reply, s) {
    var enabled = reply.enabled === true;
    var hasError = typeof reply.error === "string" && reply.error !== "";
    var recoverable = reply.enabled === false && RECOVERABLE_CODES.indexOf(reply.errorCode) >= 0 && reply.recoverable === true;
    var legacyWait = reply.enabled === false && !s.protocolV2 && reply.error === "请先等待第一帧画面" && !!s.resume;
    var request = null;
    if (s.protocolV2 && enabled && !Number.isInteger(reply.requestId)) return { action: "stale", title: "忽略没有关联请求编号的开启回复" };
    if (s.protocolV2 && Number.isInteger(reply.requestId) && !(hasError && !recoverable && !legacyWait)) {
      request = s.requests.take(reply.requestId);
      var barrierId = s.resume && s.resume.barrier ? s.resume.barrier.requestId : null;
      var stale = !request || request.epoch !== s.epoch ||
        (request.enabled && (request.requestId !== s.requests.latestEnable ||
                             (request.generation !== null && request.generation !== s.generation))) ||
        (!request.enabled && request.requestId !== s.requests.latestDisable && request.requestId !== barrierId) ||
        (request.generation !== null && reply.generation !== request.generation);
      if (stale) return { action: "stale", title: "忽略过期的控制回复", request: request };
    }
    if (recoverable || legacyWait) {
      var deadline = s.resume ? s.resume.deadline : s.recovery ? s.recovery.deadline : request ? request.deadline : null;
      var intent = !!s.resume || !!s.recovery || (!!request && request.requestId === s.requests.latestEnable);
      var identityOk = request ? identityMatches(request.identity, s.identity) : true;
      if (intent && !s.resumeCancelled && s.visible && s.connected && s.inputGranted && s.wanted &&
          deadline !== null && deadline > s.now && identityOk) {
        return { action: "retry-wait", deadline: deadline, request: request };
      }
    }
    if (reply.enabled === false && !hasError && s.resume && s.resume.barrier && !s.resume.barrier.passed &&
        (!s.protocolV2 || reply.requestId === s.resume.barrier.requestId || reply.requestId === s.requests.latestDisable)) {
      return { action: "barrier-passed", request: request };
    }
    if (enabled && (s.resumeCancelled || !s.visible || !s.inputGranted || !s.hasFrame)) return { action: "answer-disable", request: request };
    var reason = reply.reason || reply.errorCode || reply.error || "server-control";
    return {
      action: "apply",
      request: request,
      enabled: enabled,
      reason: typeof reason === "string" ? reason : "server-control",
      dormant: reply.reason === "video-lease-expired",
      fault: reply.reason !== "video-lease-expired" && hasError,
      state: hasError ? reply.error : enabled ? TEXT.inControl : TEXT.viewOnly
    };
  }

  function stopReasonText(reason) {
    return Object.prototype.hasOwnProperty.call(STOP_REASONS, reason) ? STOP_REASONS[reason] : String(reason);
  }

  function create(page) {
    var el = page.el;
    var doc = page.doc;
    var win = page.win;
    var monoNow = page.monoNow;
    var wallNow = page.wallNow;
    var controlling = false;
    var controlResume = null;
    var reconnectControl = null;
    var dormantControl = null;
    var resumeCancelled = false;
    var controlHistory = [];
    var controlRequests = new ControlRequests();
    var lastVideoReady = 0;
    var lastReadyBlockedAt = -Infinity;

    function journal(category, event, level, title, detail) {
      page.journal.journal(category, event, level, title, detail);
    }

    function send(message) {
      return page.connection.send(message);
    }

    function priority() {
      return controlling || controlRequests.latestEnable !== null ||
        (controlRequests.latestDisable !== null && !!controlRequests.find(controlRequests.latestDisable)) ||
        !!controlResume || !!reconnectControl;
    }

    // Numbers a control message (protocol 2) and remembers what it asked, until when.
    function stampRequest(message) {
      var deadline = controlResume ? controlResume.deadline : reconnectControl ? reconnectControl.deadline : monoNow() + CONTROL_DEADLINE_MS;
      controlRequests.stamp(message, { format: page.stream.format, generation: page.videoPlayer.generation, epoch: page.connection.epoch,
                                       identity: page.connection.identity, deadline: deadline });
    }

    // ----- the lease -----
    function renewLease(now) {
      if (!send({ type: "video_ready", generation: page.videoPlayer.generation })) return false;
      lastVideoReady = now;
      return true;
    }

    // Every rendered video frame: the first of a generation and then one in 800 ms renews the lease.
    function keepLease(now, first) {
      if (first || lastVideoReady === 0 || now - lastVideoReady >= 800) {
        if (send({ type: "video_ready", generation: page.videoPlayer.generation })) lastVideoReady = now;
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
      var connection = page.connection;
      var connected = connection.connected;
      var hostPrefetchLimit = connection.hostPrefetchLimit;
      var lang = page.texts.lang;
      var hevc = page.stream.format === "hevc-fmp4";
      el.prefetchSelect.disabled = hostPrefetchLimit === 1 || !hevc;
      el.prefetchSelect.title = pick(lang, hostPrefetchLimit === 1 ? TEXT.prefetchLegacy : priority() ? TEXT.prefetchPriority : TEXT.prefetchNormal);
      el.mediaSelect.disabled = !connected || page.stream.selecting;
      el.controlButton.disabled = !(reconnectControl || (connected && (page.jpegView.hasFrame || controlResume) && connection.inputGranted));
      var enablePending = controlRequests.latestEnable !== null;
      page.texts.setText(el.controlButton, controlButtonText({ enablePending: enablePending, controlling: controlling,
                                                              resuming: !!controlResume, recovering: !!reconnectControl }));
      el.pasteButton.disabled = !controlling;
      el.screen.classList.toggle("controlling", controlling);
      el.videoScreen.classList.toggle("controlling", controlling);
      el.controlBadge.classList.toggle("hidden", !controlling);
    }

    function pictureElement() {
      return page.stream.format === "hevc-fmp4" ? el.videoScreen : el.screen;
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
      var change = { enabled: controlling, reason: reason, at: wallNow(), generation: page.videoPlayer.generation,
                     mediaTime: el.videoScreen.currentTime || 0, bufferStart: null, bufferEnd: null };
      var ranges = el.videoScreen.buffered;
      if (ranges && ranges.length > 0) {
        change.bufferStart = ranges.start(0);
        change.bufferEnd = ranges.end(ranges.length - 1);
      }
      controlHistory.push(change);
      while (controlHistory.length > 64) controlHistory.shift();
      el.controlButton.title = controlling ? pick(page.texts.lang, TEXT.controlTitle) : pick(page.texts.lang, TEXT.stopReasonTitle) + ": " + reason;
      if (page.options.pageEvents) {
        try { win.dispatchEvent(new CustomEvent("corvane:control", { detail: change })); } catch (error) { /* old browser */ }
      }
    }

    // The header said "in control" or "resuming"; no host reply follows a stop made by the page,
    // so the header follows it at once. Callers with a more telling text set theirs after this.
    function headerAfterStop() {
      if (page.connection.connected) page.texts.setState("online", TEXT.viewOnly);
    }

    // `endedRecovery`: this stop also ended a pending transport recovery, which is journalled like
    // a stop of control although control was already off.
    function setControl(on, reason, endedRecovery) {
      reason = reason || "local-reset";
      var resumeCancelledNow = false;
      if (!(!on && reason === "video-generation-reset")) resumeCancelledNow = cancelResume();
      if (on) {
        cancelReconnectControl();
        dormantControl = null;
      } else {
        page.input.releaseInput();
      }
      var before = controlling;
      controlling = !!on && page.connection.connected && page.jpegView.hasFrame;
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

    function stopControl(reason) {
      reason = reason || "user-stop";
      if (reason === "video-render-timeout") rememberDormant();
      else {
        dormantControl = null;
        page.bridge.clearRecord();
      }
      resumeCancelled = true;
      controlRequests.latestEnable = null;
      var endedRecovery = cancelReconnectControl();
      send({ type: "control", enabled: false });
      setControl(false, reason, endedRecovery);
    }

    function suspendForResync(generation, deadline, barrier) {
      cancelResume();
      controlResume = { generation: generation, deadline: deadline, requested: false, retryAt: 0, barrier: barrier || null, timer: null };
      var resume = controlResume;
      resume.timer = setTimeout(function () {
        if (controlResume === resume) stopControl("video-resync-timeout");
      }, Math.max(0, deadline - monoNow()));
      page.texts.setState("online", TEXT.resyncing);
      updateControls();
    }

    // Whether a new generation should take control back, and until when.
    function resumePlanForGeneration() {
      var pendingEnable = controlRequests.latestEnable !== null ? controlRequests.find(controlRequests.latestEnable) : null;
      var wantsBack = controlling || !!controlResume ||
        (!!pendingEnable && identityMatches(pendingEnable.identity, page.connection.identity) && !resumeCancelled);
      if (!wantsBack || !page.connection.connected || !page.connection.inputGranted || doc.hidden) return null;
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
      if (resume.requested || resume.generation !== page.videoPlayer.generation || now >= resume.deadline || now < resume.retryAt ||
          !page.connection.connected || !page.connection.inputGranted || doc.hidden) return;
      if (page.stream.format === "hevc-fmp4" && page.videoPlayer.generation > 0 && !renewLease(now)) return;
      if (send({ type: "control", enabled: true })) resume.requested = true;
    }

    function onControlReply(message) {
      var now = monoNow();
      var connection = page.connection;
      var decision = controlReplyDecision(message, {
        protocolV2: connection.controlProtocolV2, requests: controlRequests, epoch: connection.epoch, generation: page.videoPlayer.generation,
        resume: controlResume, recovery: reconnectControl, resumeCancelled: resumeCancelled, visible: !doc.hidden,
        connected: connection.connected, inputGranted: connection.inputGranted, wanted: connection.wanted,
        hasFrame: page.jpegView.hasFrame, now: now, identity: connection.identity
      });
      switch (decision.action) {
        case "stale":
          journal("control", "control-stale-reply", "warn", decision.title,
                  { requestId: Number.isInteger(message.requestId) ? message.requestId : null, serverGeneration: message.generation });
          return;
        case "retry-wait":
          if (!controlResume) suspendForResync(page.videoPlayer.generation, decision.deadline, null);
          controlResume.requested = false;
          controlResume.retryAt = now + RESUME_RETRY_MS;
          if (reconnectControl) {
            reconnectControl.requested = false;
            reconnectControl.retryAt = now + RESUME_RETRY_MS;
          }
          controlRequests.latestEnable = null;
          journal("control", "control-retry-wait", "info", "画面尚未就绪，稍后重试开启控制",
                  { errorCode: typeof message.errorCode === "string" ? message.errorCode : null, replyRecoverable: true });
          updateControls();
          return;
        case "barrier-passed":
          controlResume.barrier.passed = true;
          return;
        case "answer-disable":
          send({ type: "control", enabled: false });
          return;
        default:
          break;
      }
      if (decision.enabled) {
        controlRequests.latestEnable = null;
        page.connection.serverFault = false;
      }
      if (decision.dormant) rememberDormant();
      else if (decision.fault) {
        page.connection.serverFault = true;
        dormantControl = null;
        cancelReconnectControl();
        controlRequests.latestEnable = null;
      }
      setControl(decision.enabled, decision.reason);
      page.texts.setState("online", decision.state);
    }

    // ----- transport recovery of control -----
    function rememberDormant() {
      if (dormantControl || !(controlling || controlResume) || !page.connection.identity || doc.hidden) return;
      dormantControl = { identity: page.connection.identity, deadline: monoNow() + RECOVERY_MS };
    }

    function startRecoveryTimer(recovery) {
      recovery.timer = setTimeout(function () {
        if (reconnectControl === recovery) stopControl("transport-recovery-timeout");
      }, Math.max(0, recovery.deadline - monoNow()));
    }

    function offerReconnectControl() {
      if (reconnectControl) return;
      var now = monoNow();
      var dormant = dormantControl && dormantControl.deadline > now ? dormantControl : null;
      if (!controlling && !controlResume && !dormant) return;
      var identity = dormant ? dormant.identity : page.connection.identity;
      if (!page.connection.wanted || doc.hidden || page.connection.serverFault || !identity) return;
      reconnectControl = { identity: identity, deadline: dormant ? dormant.deadline : now + RECOVERY_MS,
                           verified: false, requested: false, retryAt: 0, timer: null };
      startRecoveryTimer(reconnectControl);
      page.bridge.publishRecord(reconnectControl);
    }

    // Returns whether a recovery was pending.
    function cancelReconnectControl() {
      if (!reconnectControl) return false;
      clearTimeout(reconnectControl.timer);
      reconnectControl = null;
      page.bridge.clearRecord();
      return true;
    }

    function verifyReconnectControl() {
      if (!reconnectControl) return;
      var expired = reconnectControl.deadline <= monoNow();
      if (!identityMatches(reconnectControl.identity, page.connection.identity) || expired) {
        dormantControl = null;
        giveUpRecovery(expired ? "transport-recovery-timeout" : "session-changed");
        return;
      }
      reconnectControl.verified = true;
      resumeCancelled = false;
    }

    function resumeAfterTransportRender() {
      var recovery = reconnectControl;
      var now = monoNow();
      if (!recovery || !recovery.verified || recovery.requested || now < recovery.retryAt || now >= recovery.deadline ||
          !page.connection.connected || !page.jpegView.hasFrame || !page.connection.inputGranted || doc.hidden || !identityMatches(recovery.identity, page.connection.identity)) return;
      if (page.stream.format === "hevc-fmp4" && !renewLease(now)) return;
      if (send({ type: "control", enabled: true })) recovery.requested = true;
      updateControls();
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
      if ((status.input !== true || status.capture === false) && (controlResume || reconnectControl)) stopControl("input-unavailable");
      if ((status.input !== true || status.control === false) && controlling) {
        setControl(false, status.input === true ? "host-control-disabled" : "input-unavailable");
        page.texts.setState("online", TEXT.viewOnly);
      }
    }

    function serverFailed(reason) {
      dormantControl = null;
      cancelReconnectControl();
      setControl(false, reason);
    }

    // Control will not come back by itself: a pending recovery ends, and the journal says why.
    function giveUpRecovery(reason) {
      resumeCancelled = true;
      if (!cancelReconnectControl()) return;
      if (!controlling) {
        recordChange(reason);
        headerAfterStop();
      }
      updateControls();
    }

    // A session check that names another host or session ends a pending recovery.
    function checkRecoveryIdentity(identity) {
      if (reconnectControl && !identityMatches(reconnectControl.identity, identity)) giveUpRecovery("session-changed");
    }

    function connectionDisposed(keepRecovery, wanted) {
      controlRequests.forget();
      if (!keepRecovery) cancelReconnectControl();
      if (!wanted || doc.hidden) dormantControl = null;
    }

    // A recovery that a previous copy of this frame left on the parent before it was rebuilt.
    function adoptRecovery() {
      var record = page.bridge.takeRecord(RECOVERY_MS);
      if (!record) return false;
      reconnectControl = { identity: record.identity, deadline: monoNow() + record.left, verified: false, requested: false,
                           retryAt: 0, timer: null };
      startRecoveryTimer(reconnectControl);
      return true;
    }

    // The page unloads: a pending recovery is left on the parent for the rebuilt frame.
    function handOverRecovery() {
      if (reconnectControl) {
        page.bridge.publishRecord(reconnectControl);
        clearTimeout(reconnectControl.timer);
      }
    }

    // The control button: stop whatever is on or pending, else ask for control.
    function toggle() {
      if (controlling || controlResume || reconnectControl || controlRequests.latestEnable !== null) {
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

    return {
      get controlling() { return controlling; },
      get recovering() { return !!reconnectControl; },
      get requests() { return controlRequests; },
      get lastVideoReady() { return lastVideoReady; },
      priority: priority,
      stampRequest: stampRequest,
      keepLease: keepLease,
      forgetLease: forgetLease,
      updateControls: updateControls,
      pictureElement: pictureElement,
      cancelResume: cancelResume,
      setControl: setControl,
      stopControl: stopControl,
      suspendForResync: suspendForResync,
      suspendForDiscontinuity: suspendForDiscontinuity,
      resumePlanForGeneration: resumePlanForGeneration,
      resyncStep: resyncStep,
      onControlReply: onControlReply,
      offerReconnectControl: offerReconnectControl,
      verifyReconnectControl: verifyReconnectControl,
      resumeAfterTransportRender: resumeAfterTransportRender,
      forgetEnable: forgetEnable,
      followStatus: followStatus,
      serverFailed: serverFailed,
      giveUpRecovery: giveUpRecovery,
      checkRecoveryIdentity: checkRecoveryIdentity,
      connectionDisposed: connectionDisposed,
      adoptRecovery: adoptRecovery,
      handOverRecovery: handOverRecovery,
      toggle: toggle,
      history: history
    };
  }

  return {
    controlButtonText: controlButtonText,
    controlReplyDecision: controlReplyDecision,
    stopReasonText: stopReasonText,
    create: create
  };
})(crv.texts, crv.protocol);
