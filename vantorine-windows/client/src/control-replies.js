/* The host's control replies: which reply answers which request (stale replies are dropped by
   request number and generation), recoverable refusals that only delay a resume, the disable
   barrier of a resync, and the replies that turn control on or off. */
crv.controlReplies = (function (texts, protocol) {
  "use strict";

  var TEXT = texts.TEXT;
  var identityMatches = protocol.identityMatches;
  var RESUME_RETRY_MS = 200;
  var RECOVERABLE_CODES = ["video-not-ready", "video-generation-stale"];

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

  // `uses`: texts, picture, journal, connection, controlRecovery and control.
  function create(env, uses) {
    var doc = env.doc;
    var monoNow = env.monoNow;
    var labels = uses.texts;
    var picture = uses.picture;
    var journal = uses.journal.journal;
    var connection = uses.connection;
    var recovery = uses.controlRecovery;
    var control = uses.control;

    // A "control" message from the host.
    function onControlReply(message) {
      var now = monoNow();
      var requests = control.requests;
      var decision = controlReplyDecision(message, {
        protocolV2: connection.controlProtocolV2, requests: requests, epoch: connection.epoch, generation: picture.generation,
        resume: control.resume, recovery: recovery.pending, resumeCancelled: control.resumeCancelled, visible: !doc.hidden,
        connected: connection.connected, inputGranted: connection.inputGranted, wanted: connection.wanted,
        hasFrame: picture.hasFrame, now: now, identity: connection.identity
      });
      switch (decision.action) {
        case "stale":
          journal("control", "control-stale-reply", "warn", decision.title,
                  { requestId: Number.isInteger(message.requestId) ? message.requestId : null, serverGeneration: message.generation });
          return;
        case "retry-wait": {
          if (!control.resume) control.suspendForResync(picture.generation, decision.deadline, null);
          var resume = control.resume;
          resume.requested = false;
          resume.retryAt = now + RESUME_RETRY_MS;
          var reconnectControl = recovery.pending;
          if (reconnectControl) {
            reconnectControl.requested = false;
            reconnectControl.retryAt = now + RESUME_RETRY_MS;
          }
          requests.latestEnable = null;
          journal("control", "control-retry-wait", "info", "画面尚未就绪，稍后重试开启控制",
                  { errorCode: typeof message.errorCode === "string" ? message.errorCode : null, replyRecoverable: true });
          control.updateControls();
          return;
        }
        case "barrier-passed":
          control.resume.barrier.passed = true;
          return;
        case "answer-disable":
          connection.send({ type: "control", enabled: false });
          return;
        default:
          break;
      }
      if (decision.enabled) {
        requests.latestEnable = null;
        connection.serverFault = false;
      }
      if (decision.dormant) control.rememberDormant();
      else if (decision.fault) {
        connection.serverFault = true;
        recovery.forgetDormant();
        recovery.cancel();
        requests.latestEnable = null;
      }
      control.setControl(decision.enabled, decision.reason);
      labels.setState("online", decision.state);
    }

    return { onControlReply: onControlReply };
  }

  return {
    controlReplyDecision: controlReplyDecision,
    create: create
  };
})(crv.texts, crv.protocol);
