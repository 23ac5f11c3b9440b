/* The connection with the host: the login and the session check, the WebSocket with its pings
   and reconnects, sending by the host's rules, and the host's text messages, which are handed to
   the modules they concern. */
crv.connection = (function (texts, protocol) {
  "use strict";

  var TEXT = texts.TEXT;
  var translate = texts.translate;
  var canSend = protocol.canSend;
  var encodeClientMessage = protocol.encodeClientMessage;
  var closeOffersRecovery = protocol.closeOffersRecovery;
  var identityMatches = protocol.identityMatches;
  var readHello = protocol.readHello;
  var PING_INTERVAL_MS = 2000;
  var RECONNECT_DELAY_MS = 3000;

  function create(page) {
    var el = page.el;
    var doc = page.doc;
    var win = page.win;
    var monoNow = page.monoNow;
    var wallNow = page.wallNow;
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
    var startupCheckPending = true;
    var loginAskedDuringCheck = false;
    var pingTimer = null;
    var reconnectTimer = null;
    var closedByWatchdog = null;
    // Why the page is reconnecting, shown in the empty state until the next attempt has an outcome.
    var reconnectDetail = null;

    function journal(category, event, level, title, detail) {
      page.journal.journal(category, event, level, title, detail);
    }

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

    // ----- sending -----
    function send(message) {
      var isControl = message.type === "control" || message.type === "release";
      if (!canSend(ws)) {
        if (isControl) journal("control", "control-send-blocked", "warn", "控制消息未发送（连接未就绪或发送缓冲积压）", { reason: message.type });
        return false;
      }
      if (message.type === "control" && controlProtocolV2) page.control.stampRequest(message);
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
      page.statusBar.clock.sent(clientTime, monoNow());
      send({ type: "ping", clientTime: clientTime });
    }

    // ----- views -----
    function showLogin(message) {
      wanted = false;
      disposeSocket(false, "show-login");
      el.deskView.classList.add("hidden");
      el.loginView.classList.remove("hidden");
      page.texts.setLoginError(message || "");
      el.password.type = "password";
      page.texts.setText(el.showPassword, TEXT.show);
      try { el.password.focus(); } catch (error) { /* not focusable */ }
    }

    function showDesk() {
      wanted = true;
      reconnectDetail = null;
      el.loginView.classList.add("hidden");
      el.deskView.classList.remove("hidden");
      connect();
    }

    // `reason`: the journal's word for why the page reconnects ("retry" when none is given).
    function retry(detail, reason) {
      journal("ws", "ws-retry", "warn", translate("zh", serverErrorText || detail),
              { reason: serverErrorText ? "server-error" : reason || "retry" });
      if (!wanted) return;
      // A host error stays readable as the reason for the reconnect.
      if (serverErrorText) {
        page.texts.setState("offline", serverErrorText);
        reconnectDetail = serverErrorText;
      } else {
        page.texts.setState("offline", TEXT.waitingReconnect);
        reconnectDetail = detail;
      }
      page.texts.setEmptyDetail(reconnectDetail);
      clearTimeout(reconnectTimer);
      reconnectTimer = setTimeout(function () {
        reconnectTimer = null;
        connect();
      }, RECONNECT_DELAY_MS);
    }

    function connect() {
      if (!wanted) return;
      disposeSocket(page.control.recovering, "connect-replace");
      // The blank screen of the disposal would hide why the page reconnects while it tries.
      if (reconnectDetail !== null) page.texts.setEmptyDetail(reconnectDetail);
      var myEpoch = epoch;
      page.texts.setState("", TEXT.connecting);
      sessionCheck().then(function (answer) {
        if (myEpoch !== epoch || !wanted) return;
        if (answer.status === 401) {
          showLogin(TEXT.sessionExpired);
          return;
        }
        if (!answer.ok || !answer.body) throw new Error("session check failed");
        page.control.checkRecoveryIdentity(answer.body);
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
        page.texts.setState("online", TEXT.viewOnly);
        page.statusBar.resetCounters();
        journal("ws", "ws-open", "info", "WebSocket 已连接", {});
        sendPing();
        clearInterval(pingTimer);
        pingTimer = setInterval(sendPing, PING_INTERVAL_MS);
        page.control.updateControls();
      };
      socket.onmessage = function (event) {
        if (ws !== socket || myEpoch !== epoch) return;
        if (typeof event.data === "string") handleText(socket, event.data);
        else page.stream.handleBinary(socket, event.data);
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
      if (closeOffersRecovery(value, byWatchdog)) page.control.offerReconnectControl();
      else page.control.giveUpRecovery("connection-closed");
      disposeSocket(page.control.recovering, "socket-closed");
      // A socket the frame watchdog closed keeps the watchdog's text as the reason.
      if (byWatchdog) retry(TEXT.frameTimeout, "frame-timeout");
      else retry(TEXT.connectionLost);
    }

    function disposeSocket(keepRecovery, reason) {
      if (ws || page.jpegView.hasFrame) {
        var quiet = ["show-login", "connect-replace", "user-logout", "pagehide", "unspecified-cleanup"].indexOf(reason) >= 0;
        journal("ws", "ws-dispose", quiet ? "info" : "warn", "释放连接", { disposeReason: reason });
      }
      page.stream.clearFrameRequests();
      hostPrefetchLimit = 1;
      controlProtocolV2 = false;
      page.control.connectionDisposed(keepRecovery, wanted);
      epoch += 1;
      page.stream.stopTimers();
      clearTimeout(reconnectTimer);
      reconnectTimer = null;
      clearInterval(pingTimer);
      pingTimer = null;
      page.input.releaseInput();
      var socket = ws;
      ws = null;
      if (socket) {
        socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
        try { socket.close(); } catch (error) { /* already closed */ }
      }
      page.statusBar.forgetClock();
      page.stream.disconnected();
      connected = false;
      inputGranted = false;
      lastStatus = null;
      page.texts.setText(el.permissionInfo, TEXT.notConnectedPermission);
      page.jpegView.blankScreen(TEXT.disconnectedBlank, true, "info", "disposed");
    }

    // The page stops wanting a connection (sign-out, unload).
    function leave(keepRecovery, reason) {
      wanted = false;
      disposeSocket(keepRecovery, reason);
    }

    // ----- server messages -----
    function handleText(socket, text) {
      var message;
      try {
        message = JSON.parse(text);
      } catch (error) {
        closeSocket(socket);
        return;
      }
      // JSON without a message type (null, a number, an array) is a message of no known type.
      if (!message || typeof message !== "object" || Array.isArray(message)) return;
      switch (message.type) {
        case "hello": onHello(message); break;
        case "stream": page.stream.onStream(socket, message); break;
        case "waiting": page.stream.onWaiting(message); break;
        case "video_wait": page.stream.onVideoWait(message); break;
        case "video": page.stream.onVideoHeader(socket, message); break;
        case "status":
          page.statusBar.clock.received(message.clientTime, message.serverTime, wallNow(), monoNow());
          if (message.status && typeof message.status === "object") updateStatus(message.status);
          page.statusBar.refresh(true);
          break;
        case "control":
          journal("control", "control-server-ack", "info", "收到服务端控制回复",
                  { enabled: message.enabled, requestId: message.requestId, serverGeneration: message.generation,
                    errorCode: typeof message.errorCode === "string" ? message.errorCode : null,
                    replyRecoverable: message.recoverable === true });
          page.control.onControlReply(message);
          break;
        case "error": onServerError(message); break;
        case "input_error":
          journal("control", "input-rejected", "warn", "服务端拒绝输入", {});
          page.control.stopControl("server-input-rejected");
          page.texts.setState("online", typeof message.message === "string" && message.message ? message.message : TEXT.inputNotApplied);
          break;
        default: break;
      }
    }

    function onHello(message) {
      var hello = readHello(message);
      serverErrorText = null;
      controlProtocolV2 = hello.controlProtocolV2;
      hostPrefetchLimit = hello.prefetchLimit;
      connectionIdentity = hello.identity;
      page.statusBar.setBuild(hello.identity);
      page.control.verifyReconnectControl();
      if (message.status && typeof message.status === "object") updateStatus(message.status);
      page.stream.selectStream(hello.formats);
    }

    function onServerError(message) {
      var text = typeof message.message === "string" && message.message ? message.message : null;
      page.stream.abandonSelection();
      serverFault = true;
      page.control.serverFailed(text || "server-error");
      serverErrorText = text || TEXT.connectionError;
      page.texts.setState("offline", serverErrorText);
    }

    function updateStatus(status) {
      var stream = page.stream;
      page.journal.noteStatus(status);
      page.texts.setLanguage(status.language);
      stream.followHostFormat(status.format);
      lastStatus = status;
      page.videoPlayer.noteStatusEpoch(status);
      page.journal.noteEncoderInstance(status.mediaTimings);
      inputGranted = status.input === true;
      page.statusBar.renderPermission();
      if (!stream.selecting && stream.format === "hevc-fmp4" && status.mediaError) {
        stream.fallbackToJpeg(status.mediaError);
        return;
      }
      if (!stream.selecting && (!status.capture || status.ready === false)) {
        page.jpegView.blankScreen(typeof status.message === "string" && status.message ? status.message : TEXT.waitingPicture, true, "warn", "status-not-ready");
      }
      page.control.followStatus(status);
      page.control.updateControls();
    }

    // ----- login and sign-out -----
    function submitLogin(event) {
      event.preventDefault();
      if (startupCheckPending) {
        loginAskedDuringCheck = true;
        return;
      }
      if (wanted && el.loginView.classList.contains("hidden")) return;
      epoch += 1;
      var myEpoch = epoch;
      el.loginButton.disabled = true;
      page.texts.setLoginError("");
      fetchWithTimeout("/api/login", { method: "POST", headers: { "content-type": "application/json" },
                                       body: JSON.stringify({ password: el.password.value }) }, 12000)
        .then(function (response) {
          return readJson(response).then(function (body) {
            if (myEpoch !== epoch) return;
            if (!response.ok) {
              page.texts.setLoginError(body && typeof body.error === "string" ? body.error : TEXT.loginFailed);
              return;
            }
            el.password.value = "";
            showDesk();
          });
        }, function (failure) {
          // Only a call that got no answer lands here; the texts name its two causes.
          if (myEpoch === epoch) page.texts.setLoginError(failure && failure.timedOut === true ? TEXT.loginTimeout : TEXT.cannotReach);
        })
        .finally(function () { el.loginButton.disabled = false; });
    }

    function logout() {
      leave(false, "user-logout");
      fetchWithTimeout("/api/logout", { method: "POST" }, 8000)
        .then(function (response) { showLogin(response.ok ? TEXT.signedOut : TEXT.signOutUnconfirmed); })
        .catch(function () { showLogin(TEXT.signOutUnconfirmed); });
    }

    // The first session check decides between the desk and the login; a recovery adopted from
    // the parent page goes to the desk unless the host said the session is gone.
    function start(adopted) {
      var startEpoch = epoch;
      sessionCheck().then(function (answer) {
        startupCheckPending = false;
        if (epoch !== startEpoch) return;
        if (answer.ok || (adopted && answer.status !== 401)) {
          showDesk();
          return;
        }
        showLogin("");
        if (loginAskedDuringCheck && el.password.value !== "") el.loginForm.requestSubmit();
      }).catch(function () {
        startupCheckPending = false;
        if (epoch !== startEpoch) return;
        if (adopted) {
          showDesk();
          return;
        }
        showLogin(TEXT.cannotReach);
      });
    }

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
      send: send,
      sendPing: sendPing,
      showLogin: showLogin,
      closeSocket: closeSocket,
      updateStatus: updateStatus,
      markWatchdogClose: markWatchdogClose,
      leave: leave,
      submitLogin: submitLogin,
      logout: logout,
      start: start
    };
  }

  return { create: create };
})(crv.texts, crv.protocol);
