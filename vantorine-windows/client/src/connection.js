/* The connection with the host: the session check, the WebSocket with its pings and reconnects,
   and sending by the host's rules. The modules listed later take part through what they register:
   the host's messages (`onMessage`), the open socket (`onOpen`), the session check's answer
   (`onSessionChecked`), a lost socket (`onSocketLost`), an expired session (`onSessionExpired`),
   the numbering of control requests (`numberControlWith`) and the three steps of a disposal
   (`onDispose`). */
crv.connection = (function (texts, protocol, journalRules) {
  "use strict";

  var TEXT = texts.TEXT;
  var translate = texts.translate;
  var canSend = protocol.canSend;
  var encodeClientMessage = protocol.encodeClientMessage;
  var closeOffersRecovery = protocol.closeOffersRecovery;
  var encoderBackend = journalRules.encoderBackend;
  var PING_INTERVAL_MS = 2000;
  var RECONNECT_DELAY_MS = 3000;

  // ----- HTTP calls -----
  // A failed call rejects with { timedOut }: whether the time limit ended it. The browser's own
  // error (its message is English and names no cause a user can act on) is not passed on.
  function fetchWithTimeout(url, options, timeoutMs) {
    var controller = typeof AbortController === "function" ? new AbortController() : null;
    var timedOut = false;
    var timer = setTimeout(function () {
      timedOut = true;
      if (controller) controller.abort();
    }, timeoutMs);
    var request = Object.assign({ credentials: "same-origin" }, options || {});
    if (controller) request.signal = controller.signal;
    return fetch(url, request)
      .catch(function () { throw { timedOut: timedOut }; })
      .finally(function () { clearTimeout(timer); });
  }

  function readJson(response) {
    return response.json().catch(function () { return null; });
  }

  function sessionCheck() {
    return fetchWithTimeout("/api/session", { cache: "no-store" }, 8000).then(function (response) {
      return readJson(response).then(function (body) { return { status: response.status, ok: response.ok, body: body }; });
    });
  }

  // `uses`: texts, picture, statusBar and journal.
  function create(env, uses) {
    var el = env.el;
    var win = env.win;
    var monoNow = env.monoNow;
    var wallNow = env.wallNow;
    var labels = uses.texts;
    var picture = uses.picture;
    var statusLines = uses.statusBar;
    var journal = uses.journal.journal;
    var wanted = false;
    var epoch = 0;
    var ws = null;
    var connected = false;
    var connectionIdentity = null;
    var controlProtocolV2 = false;
    var hostPrefetchLimit = 1;
    var inputGranted = false;
    var lastStatus = null;
    var serverFault = false;
    var serverErrorText = null;
    var pingTimer = null;
    var reconnectTimer = null;
    var closedByWatchdog = null;
    // Why the page is reconnecting, shown in the empty state until the next attempt has an outcome.
    var reconnectDetail = null;
    var handleMessage = function () {};
    var numberControl = function () {};
    var sessionExpired = function () {};
    var listeners = { open: [], sessionChecked: [], socketLost: [], dropRequests: [], closing: [], closed: [] };

    function notify(list, value) {
      list.forEach(function (listener) { listener(value); });
    }

    // ----- sending -----
    function send(message) {
      var isControl = message.type === "control" || message.type === "release";
      if (!canSend(ws)) {
        if (isControl) journal("control", "control-send-blocked", "warn", "控制消息未发送（连接未就绪或发送缓冲积压）", { reason: message.type });
        return false;
      }
      if (message.type === "control" && controlProtocolV2) numberControl(message);
      var text = encodeClientMessage(message);
      if (text === null) {
        if (isControl) journal("control", "control-send-blocked", "error", "控制消息未通过格式检查，未发送", { reason: message.type });
        return false;
      }
      try {
        ws.send(text);
      } catch (error) {
        return false;
      }
      if (isControl) {
        journal("control", "control-request-sent", "info", "已发送控制请求",
                { enabled: message.enabled, requestId: message.requestId, requestGeneration: message.generation });
      }
      return true;
    }

    function sendPing() {
      var clientTime = Math.floor(wallNow());
      statusLines.clock.sent(clientTime, monoNow());
      send({ type: "ping", clientTime: clientTime });
    }

    // ----- the socket -----
    // `reason`: the journal's word for why the page reconnects ("retry" when none is given).
    function retry(detail, reason) {
      journal("ws", "ws-retry", "warn", translate("zh", serverErrorText || detail),
              { reason: serverErrorText ? "server-error" : reason || "retry" });
      if (!wanted) return;
      // A host error stays readable as the reason for the reconnect.
      if (serverErrorText) {
        labels.setState("offline", serverErrorText);
        reconnectDetail = serverErrorText;
      } else {
        labels.setState("offline", TEXT.waitingReconnect);
        reconnectDetail = detail;
      }
      labels.setEmptyDetail(reconnectDetail);
      clearTimeout(reconnectTimer);
      reconnectTimer = setTimeout(function () {
        reconnectTimer = null;
        connect();
      }, RECONNECT_DELAY_MS);
    }

    // The page wants the desk: the next `connect` opens a socket.
    function begin() {
      wanted = true;
      reconnectDetail = null;
    }

    function connect() {
      if (!wanted) return;
      disposeSocket(true, "connect-replace");
      // The blank screen of the disposal would hide why the page reconnects while it tries.
      if (reconnectDetail !== null) labels.setEmptyDetail(reconnectDetail);
      var myEpoch = epoch;
      labels.setState("", TEXT.connecting);
      sessionCheck().then(function (answer) {
        if (myEpoch !== epoch || !wanted) return;
        if (answer.status === 401) {
          sessionExpired();
          return;
        }
        if (!answer.ok || !answer.body) throw new Error("session check failed");
        notify(listeners.sessionChecked, answer.body);
        if (answer.body.busy === true) {
          retry(TEXT.busy);
          return;
        }
        openSocket(myEpoch);
      }).catch(function () {
        if (myEpoch === epoch && wanted) retry(TEXT.connectFailed);
      });
    }

    function openSocket(myEpoch) {
      var scheme = win.location.protocol === "https:" ? "wss:" : "ws:";
      var socket;
      try {
        socket = new WebSocket(scheme + "//" + win.location.host + "/ws");
      } catch (error) {
        retry(TEXT.connectFailed);
        return;
      }
      socket.binaryType = "arraybuffer";
      ws = socket;
      journal("ws", "ws-connect-attempt", "info", "正在打开 WebSocket", {});
      socket.onopen = function () {
        if (ws !== socket || myEpoch !== epoch) return;
        connected = true;
        serverFault = false;
        labels.setState("online", TEXT.viewOnly);
        statusLines.resetCounters();
        journal("ws", "ws-open", "info", "WebSocket 已连接", {});
        sendPing();
        clearInterval(pingTimer);
        pingTimer = setInterval(sendPing, PING_INTERVAL_MS);
        notify(listeners.open);
      };
      socket.onmessage = function (event) {
        if (ws !== socket || myEpoch !== epoch) return;
        handleMessage(socket, event.data);
      };
      socket.onerror = function () { /* the close event follows */ };
      socket.onclose = function (event) {
        if (ws !== socket) return;
        handleClose(socket, event.code);
      };
    }

    // Closes the socket and handles the loss at once, so a host that no longer answers the
    // closing handshake does not hold up the reconnect.
    function closeSocket(socket) {
      if (!socket || ws !== socket) return;
      try { socket.close(); } catch (error) { /* already closing */ }
      handleClose(socket, 1005);
    }

    // The frame watchdog closes a socket whose loss must not offer a reconnect recovery.
    function markWatchdogClose(socket) {
      closedByWatchdog = socket;
    }

    function handleClose(socket, code) {
      if (ws !== socket) return;
      var value = typeof code === "number" ? code : 1006;
      journal("ws", "ws-close", "warn", "WebSocket 已关闭", { code: value });
      var byWatchdog = closedByWatchdog === socket;
      notify(listeners.socketLost, closeOffersRecovery(value, byWatchdog));
      disposeSocket(true, "socket-closed");
      // A socket the frame watchdog closed keeps the watchdog's text as the reason.
      if (byWatchdog) retry(TEXT.frameTimeout, "frame-timeout");
      else retry(TEXT.connectionLost);
    }

    // `keepRecovery`: a pending recovery of control outlives this socket (it is only ever pending
    // for the next one).
    function disposeSocket(keepRecovery, reason) {
      if (ws || picture.hasFrame) {
        var quiet = ["show-login", "connect-replace", "user-logout", "pagehide", "unspecified-cleanup"].indexOf(reason) >= 0;
        journal("ws", "ws-dispose", quiet ? "info" : "warn", "释放连接", { disposeReason: reason });
      }
      hostPrefetchLimit = 1;
      controlProtocolV2 = false;
      listeners.dropRequests.forEach(function (listener) { listener(keepRecovery, wanted); });
      epoch += 1;
      clearTimeout(reconnectTimer);
      reconnectTimer = null;
      clearInterval(pingTimer);
      pingTimer = null;
      notify(listeners.closing);
      var socket = ws;
      ws = null;
      if (socket) {
        socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
        try { socket.close(); } catch (error) { /* already closed */ }
      }
      statusLines.forgetClock();
      connected = false;
      inputGranted = false;
      lastStatus = null;
      statusLines.noteStatus(null);
      labels.setText(el.permissionInfo, TEXT.notConnectedPermission);
      notify(listeners.closed);
    }

    // The page stops wanting a connection (sign-out, unload, the login view).
    function leave(keepRecovery, reason) {
      wanted = false;
      disposeSocket(keepRecovery, reason);
    }

    // ----- what the host said -----
    function noteHello(hello) {
      serverErrorText = null;
      controlProtocolV2 = hello.controlProtocolV2;
      hostPrefetchLimit = hello.prefetchLimit;
      connectionIdentity = hello.identity;
    }

    function noteStatus(status) {
      lastStatus = status;
      statusLines.noteStatus(status);
      inputGranted = status.input === true;
    }

    // The host ended the session with an error; returns the text the page shows for it.
    function noteServerError(text) {
      serverFault = true;
      serverErrorText = text || TEXT.connectionError;
      return serverErrorText;
    }

    uses.journal.describe(function (fields) {
      fields.wsState = ws ? ws.readyState : 3;
      fields.wsBufferedAmount = ws ? ws.bufferedAmount : 0;
      fields.controlProtocol = controlProtocolV2 ? 2 : 1;
      fields.hostBuild = connectionIdentity && typeof connectionIdentity.build === "string" ? connectionIdentity.build : null;
      fields.hostEncoderBackend = encoderBackend(lastStatus ? lastStatus.encoder : "");
      fields.statusMediaEpoch = lastStatus && Number.isSafeInteger(lastStatus.mediaEpoch) ? lastStatus.mediaEpoch : null;
    });

    return {
      get wanted() { return wanted; },
      get epoch() { return epoch; },
      get ws() { return ws; },
      get connected() { return connected; },
      get identity() { return connectionIdentity; },
      get controlProtocolV2() { return controlProtocolV2; },
      get hostPrefetchLimit() { return hostPrefetchLimit; },
      get inputGranted() { return inputGranted; },
      get lastStatus() { return lastStatus; },
      get serverFault() { return serverFault; },
      set serverFault(value) { serverFault = value; },
      // A login attempt makes every answer still on its way out of date.
      raiseEpoch: function () { epoch += 1; },
      send: send,
      sendPing: sendPing,
      begin: begin,
      connect: connect,
      closeSocket: closeSocket,
      markWatchdogClose: markWatchdogClose,
      leave: leave,
      noteHello: noteHello,
      noteStatus: noteStatus,
      noteServerError: noteServerError,
      // One handler of every message, `handler(socket, data)`: text or an array buffer.
      onMessage: function (handler) { handleMessage = handler; },
      // `numberer(message)` adds the request number to a control message (protocol 2).
      numberControlWith: function (numberer) { numberControl = numberer; },
      // The session check found no valid session.
      onSessionExpired: function (listener) { sessionExpired = listener; },
      onOpen: function (listener) { listeners.open.push(listener); },
      // `listener(sessionIdentity)` before the socket opens.
      onSessionChecked: function (listener) { listeners.sessionChecked.push(listener); },
      // `listener(offersRecovery)`: whether this loss may lead to a reconnect recovery of control.
      onSocketLost: function (listener) { listeners.socketLost.push(listener); },
      // A disposal, step by step: `dropRequests(keepRecovery, wanted)` forgets what waits for an
      // answer; `closing()` runs while the socket is still open (a last release may go out);
      // `closed()` runs once the connection's own state is cleared.
      onDispose: function (steps) {
        if (steps.dropRequests) listeners.dropRequests.push(steps.dropRequests);
        if (steps.closing) listeners.closing.push(steps.closing);
        if (steps.closed) listeners.closed.push(steps.closed);
      }
    };
  }

  return {
    fetchWithTimeout: fetchWithTimeout,
    readJson: readJson,
    sessionCheck: sessionCheck,
    create: create
  };
})(crv.texts, crv.protocol, crv.journal);
