/* The page's wiring: it finds the page's elements, reads the address, builds each module of the
   client in build order, giving each the modules before it that it uses, binds the page's own
   controls and lifecycle events, and starts. Loaded by node (tests), it hands over the modules'
   decisions instead of starting. */
(function (crv) {
  "use strict";

  var texts = crv.texts;
  var protocol = crv.protocol;
  var statusLines = crv.statusBar;
  var TEXT = texts.TEXT;

  function startPage() {
    var doc = document;
    var win = window;

    function $(id) { return doc.getElementById(id); }
    var el = {};
    ["loginView", "loginForm", "loginTitle", "loginLead", "passwordLabel", "password", "showPassword", "loginButton",
     "loginError", "loginHint", "deskView", "stateDot", "stateText", "mediaSelect", "latencySelect", "prefetchSelect",
     "controlButton", "pasteButton", "diagnosticButton", "fullscreenButton", "logoutButton", "screenStage", "emptyState",
     "emptyTitle", "emptyDetail", "screen", "videoScreen", "heldVideoFrame", "controlBadge", "connectionInfoToggle",
     "connectionInfo", "fpsInfo", "frameInfo", "latencyInfo", "bufferInfo", "transportInfo", "trafficInfo", "buildInfo",
     "mediaNotice", "permissionInfo", "textDialog", "textForm", "textDialogTitle", "textDialogLead", "textInput",
     "textError", "cancelText", "sendText"].forEach(function (id) { el[id] = $(id); });

    function monoNow() { return performance.now(); }
    function wallNow() { return Date.now(); }

    var query = texts.readQuery(win.location.search);
    var options = {
      noJpegFallback: query.noJpegFallback || win.__CORVANE_NO_JPEG_FALLBACK__ === true,
      pageEvents: query.diagnostics || win.__CORVANE_DIAGNOSTICS__ === true,
      underTunnel: !!win.__tunnelWsShim,
      framed: win.parent !== win
    };
    if (options.underTunnel) el.deskView.dataset.tunnel = "true";
    if (query.format) el.mediaSelect.value = query.format;
    if (query.latency) el.latencySelect.value = query.latency;
    if (el.prefetchSelect.value !== "1" && el.prefetchSelect.value !== "3") el.prefetchSelect.value = "3";

    // What every module may use besides the modules before it: the page, its clocks, its address
    // and the three library scripts.
    var env = {
      doc: doc,
      win: win,
      el: el,
      Metrics: win.CrvMediaMetrics,
      Rtc: win.CrvRtcMetrics,
      DiagnosticLog: win.CrvDiagnosticLog,
      monoNow: monoNow,
      wallNow: wallNow,
      query: query,
      options: options
    };
    var labels = texts.create(env, query.lang);
    var picture = crv.picture.create();
    var bridge = crv.bridge.create(env);
    var statusBar = statusLines.create(env, { texts: labels, picture: picture, bridge: bridge });
    var journalModule = crv.journal.create(env, { texts: labels, picture: picture, bridge: bridge, statusBar: statusBar });
    var connection = crv.connection.create(env, { texts: labels, picture: picture, statusBar: statusBar, journal: journalModule });
    var recovery = crv.controlRecovery.create(env, { bridge: bridge, connection: connection });
    var control = crv.control.create(env, { texts: labels, picture: picture, bridge: bridge, journal: journalModule,
                                            connection: connection, controlRecovery: recovery });
    var reconnect = crv.controlReconnect.create(env, { picture: picture, bridge: bridge, connection: connection,
                                                       controlRecovery: recovery, control: control });
    var replies = crv.controlReplies.create(env, { texts: labels, picture: picture, journal: journalModule, connection: connection,
                                                   controlRecovery: recovery, control: control });
    var stage = crv.stage.create(env, { texts: labels, picture: picture, journal: journalModule, connection: connection,
                                        control: control });
    var stream = crv.stream.create(env, { texts: labels, picture: picture, statusBar: statusBar, journal: journalModule,
                                          connection: connection, control: control, stage: stage });
    var jpegView = crv.jpegView.create(env, { picture: picture, statusBar: statusBar, connection: connection, control: control,
                                              controlReconnect: reconnect, stage: stage, stream: stream });
    var videoBuffer = crv.videoBuffer.create(env, { picture: picture, journal: journalModule, control: control, stream: stream });
    var player = crv.videoPlayer.create(env, { texts: labels, picture: picture, statusBar: statusBar, journal: journalModule,
                                               connection: connection, control: control, stage: stage, stream: stream,
                                               videoBuffer: videoBuffer });
    crv.videoRender.create(env, { texts: labels, picture: picture, statusBar: statusBar, journal: journalModule, control: control,
                                  controlReconnect: reconnect, stage: stage, videoBuffer: videoBuffer, videoPlayer: player });
    crv.hostMessages.create(env, { texts: labels, picture: picture, statusBar: statusBar, journal: journalModule,
                                   connection: connection, control: control, controlReconnect: reconnect,
                                   controlReplies: replies, stage: stage, stream: stream, jpegView: jpegView, videoPlayer: player });
    crv.input.create(env, { texts: labels, picture: picture, statusBar: statusBar, connection: connection, control: control,
                            videoPlayer: player });
    var login = crv.login.create(env, { texts: labels, connection: connection });
    var journal = journalModule.journal;

    // ----- drawer and status bar toggle -----
    journalModule.mountDrawer();
    var drawer = journalModule.drawer;
    if (drawer && drawer.head) {
      drawer.head.appendChild(el.connectionInfoToggle);
      el.connectionInfoToggle.hidden = false;
    }
    var storedInfo = null;
    try { storedInfo = win.sessionStorage.getItem("corvane.connectionInfo"); } catch (error) { /* storage off */ }
    statusBar.setInfoVisible(storedInfo === "visible", false);
    el.connectionInfoToggle.addEventListener("click", function () { statusBar.setInfoVisible(el.connectionInfo.hidden, true); });

    // ----- page controls -----
    el.loginForm.addEventListener("submit", function (event) { login.submitLogin(event); });

    el.showPassword.addEventListener("click", function () {
      el.password.type = el.password.type === "password" ? "text" : "password";
      labels.setText(el.showPassword, el.password.type === "password" ? TEXT.show : TEXT.hide);
    });

    el.logoutButton.addEventListener("click", function () { login.logout(); });

    el.fullscreenButton.addEventListener("click", function () {
      try {
        if (doc.fullscreenElement) doc.exitFullscreen().catch(function () {});
        else el.deskView.requestFullscreen().catch(function () {});
      } catch (error) { /* fullscreen unsupported */ }
    });

    el.mediaSelect.addEventListener("change", function () { stream.userChoseFormat(); });
    el.prefetchSelect.addEventListener("change", function () {
      journal("media", "media-prefetch-window", "info", "视频取包窗口已切换", { prefetchWindow: stream.currentWindow() });
      stream.pullAgain();
    });
    el.latencySelect.addEventListener("change", function () {
      journal("media", "media-buffer-profile", "info", "播放缓冲策略已切换", { reason: el.latencySelect.value });
      videoBuffer.pumpVideo();
      statusBar.refresh(true);
    });

    el.controlButton.addEventListener("click", function () { control.toggle(); });

    var unloading = false;
    var parentWatchTimer = null;
    doc.addEventListener("visibilitychange", function () {
      journal("system", "page-visibility", "info", doc.hidden ? "页面进入后台" : "页面回到前台", { hidden: doc.hidden });
      statusBar.restartRenderRate();
      stage.removeHeldFrame();
      // A page that is being unloaded turns hidden after its pagehide; its socket is gone by then,
      // and stopping here would delete the recovery record that pagehide just left for the
      // gateway's rebuilt frame.
      if (doc.hidden) {
        if (!unloading) control.stopControl("page-hidden");
      } else {
        statusBar.restartRenderRate();
        videoBuffer.pumpVideo();
      }
    });
    win.addEventListener("pagehide", function () {
      unloading = true;
      recovery.handOver();
      clearInterval(parentWatchTimer);
      bridge.hideParentDiagnostics(false);
      connection.leave(true, "pagehide");
    });
    win.addEventListener("pageshow", function (event) {
      unloading = false;
      bridge.hideParentDiagnostics(true);
      if (event.persisted) login.showLogin(TEXT.pageRestored);
    });
    win.addEventListener("message", bridge.onWindowMessage);

    setInterval(function () { statusBar.refresh(true); }, 500);
    setInterval(bridge.pollLegacyStats, 1000);
    setInterval(function () {
      if (!connection.wanted && !options.underTunnel) return;
      journal("system", "health-sample", "info", "5秒状态快照（不等于断线）", {});
      if (drawer) drawer.refresh();
    }, 5000);

    // ----- start -----
    labels.applyI18n();
    win.__CORVANE_CLIENT_BUILD__ = texts.CLIENT_BUILD;
    journal("system", "diagnostic-start", "info", "诊断日志已启动", {});
    if (options.framed) bridge.postToParent({ k: "corvane-diagnostic-request" });
    bridge.hideParentDiagnostics(true);
    if (options.framed) {
      bridge.watchParentTransport();
      parentWatchTimer = setInterval(bridge.watchParentTransport, 500);
    }
    login.start(recovery.adopt());
  }

  // The decisions without DOM, timers or sockets, as node's tests of the whole script see them.
  var core = {
    CLIENT_BUILD: texts.CLIENT_BUILD,
    SERVER_EN: texts.SERVER_EN,
    TEXT: TEXT,
    STATIC_TEXTS: texts.STATIC_TEXTS,
    translate: texts.translate,
    readQuery: texts.readQuery,
    utf8Length: protocol.utf8Length,
    encodeClientMessage: protocol.encodeClientMessage,
    canSend: protocol.canSend,
    ControlRequests: protocol.ControlRequests,
    closeOffersRecovery: protocol.closeOffersRecovery,
    identityMatches: protocol.identityMatches,
    readHello: protocol.readHello,
    buildInfoText: statusLines.buildInfoText,
    permissionText: statusLines.permissionText,
    chooseStream: crv.stream.chooseStream,
    prefetchWindow: crv.stream.prefetchWindow,
    frameBlock: crv.stream.frameBlock,
    frameDue: crv.stream.frameDue,
    keepFrameTimer: crv.stream.keepFrameTimer,
    jpegCaptureTime: crv.jpegView.jpegCaptureTime,
    videoHeaderValid: protocol.videoHeaderValid,
    admitsPayload: crv.videoPlayer.admitsPayload,
    fpsText: statusLines.fpsText,
    latencyText: statusLines.latencyText,
    latencyTitle: statusLines.latencyTitle,
    bufferText: statusLines.bufferText,
    jpegFrameInfo: statusLines.jpegFrameInfo,
    videoFrameInfo: statusLines.videoFrameInfo,
    formatBytes: statusLines.formatBytes,
    transportLines: statusLines.transportLines,
    validGatewayStats: crv.bridge.validGatewayStats,
    controlButtonText: crv.control.controlButtonText,
    encoderBackend: crv.journal.encoderBackend,
    HEVC_CODEC_RULE: crv.videoPlayer.HEVC_CODEC_RULE,
    MAX_VIDEO_PACKET: protocol.MAX_VIDEO_PACKET,
    allowedCode: crv.inputRules.allowedCode,
    keyAction: crv.inputRules.keyAction,
    textAllowed: crv.inputRules.textAllowed,
    gridPosition: crv.inputRules.gridPosition,
    pointerPosition: crv.inputRules.pointerPosition,
    inputInterval: crv.inputRules.inputInterval,
    MovePacer: crv.inputRules.MovePacer,
    WheelAccumulator: crv.inputRules.WheelAccumulator,
    TouchGesture: crv.inputRules.TouchGesture,
    controlReplyDecision: crv.controlReplies.controlReplyDecision,
    stopReasonText: crv.control.stopReasonText
  };

  if (typeof module === "object" && module && module.exports) {
    module.exports = core;
    return;
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startPage, { once: true });
  else startPage();
})(crv);
