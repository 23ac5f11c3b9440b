/* The host's messages: every text message handed to the module it concerns, the host's status
   applied to the whole page, and the binary messages (video payloads and JPEG pictures). */
crv.hostMessages = (function (texts, protocol) {
  "use strict";

  var TEXT = texts.TEXT;
  var readHello = protocol.readHello;

  // `uses`: texts, picture, statusBar, journal, connection, control, controlReconnect,
  // controlReplies, stage, stream, jpegView and videoPlayer.
  function create(env, uses) {
    var monoNow = env.monoNow;
    var wallNow = env.wallNow;
    var labels = uses.texts;
    var picture = uses.picture;
    var statusBar = uses.statusBar;
    var journalModule = uses.journal;
    var journal = journalModule.journal;
    var connection = uses.connection;
    var control = uses.control;
    var reconnect = uses.controlReconnect;
    var replies = uses.controlReplies;
    var stage = uses.stage;
    var stream = uses.stream;
    var jpegView = uses.jpegView;
    var player = uses.videoPlayer;

    function statusOf(message) {
      return message.status && typeof message.status === "object" ? message.status : {};
    }

    function handleText(socket, text) {
      var message;
      try {
        message = JSON.parse(text);
      } catch (error) {
        connection.closeSocket(socket);
        return;
      }
      // JSON without a message type (null, a number, an array) is a message of no known type.
      if (!message || typeof message !== "object" || Array.isArray(message)) return;
      switch (message.type) {
        case "hello": onHello(message); break;
        case "stream": stream.onStream(socket, message); break;
        case "waiting": onWaiting(message); break;
        case "video_wait": onVideoWait(message); break;
        case "video": stream.onVideoHeader(socket, message); break;
        case "status":
          statusBar.clock.received(message.clientTime, message.serverTime, wallNow(), monoNow());
          if (message.status && typeof message.status === "object") updateStatus(message.status);
          statusBar.refresh(true);
          break;
        case "control":
          journal("control", "control-server-ack", "info", "收到服务端控制回复",
                  { enabled: message.enabled, requestId: message.requestId, serverGeneration: message.generation,
                    errorCode: typeof message.errorCode === "string" ? message.errorCode : null,
                    replyRecoverable: message.recoverable === true });
          replies.onControlReply(message);
          break;
        case "error": onServerError(message); break;
        case "input_error":
          journal("control", "input-rejected", "warn", "服务端拒绝输入", {});
          control.stopControl("server-input-rejected");
          labels.setState("online", typeof message.message === "string" && message.message ? message.message : TEXT.inputNotApplied);
          break;
        default: break;
      }
    }

    function onHello(message) {
      var hello = readHello(message);
      connection.noteHello(hello);
      statusBar.setBuild(hello.identity);
      reconnect.verifyReconnectControl();
      if (message.status && typeof message.status === "object") updateStatus(message.status);
      stream.selectStream(hello.formats);
    }

    function onServerError(message) {
      var text = typeof message.message === "string" && message.message ? message.message : null;
      stream.abandonSelection();
      var shown = connection.noteServerError(text);
      control.serverFailed(text || "server-error");
      labels.setState("offline", shown);
    }

    // "waiting" answers a JPEG frame request while the host has no picture to give.
    function onWaiting(message) {
      if (picture.selecting || picture.format !== "jpeg") return;
      stream.completeFrameRequest();
      var status = statusOf(message);
      updateStatus(status);
      stage.blankScreen(typeof status.message === "string" && status.message ? status.message : TEXT.grantCapture, true, "warn", "waiting");
      stream.scheduleFrame(700);
    }

    // "video_wait" answers a video request while no packet is ready.
    function onVideoWait(message) {
      if (picture.format !== "hevc-fmp4") return;
      stream.completeFrameRequest();
      var status = statusOf(message);
      updateStatus(status);
      stream.scheduleFrame(status.ready === true ? 16 : 100);
    }

    function updateStatus(status) {
      journalModule.noteStatus(status);
      labels.setLanguage(status.language);
      stream.followHostFormat(status.format);
      connection.noteStatus(status);
      player.noteStatusEpoch(status);
      journalModule.noteEncoderInstance(status.mediaTimings);
      statusBar.renderPermission();
      if (!picture.selecting && picture.format === "hevc-fmp4" && status.mediaError) {
        stream.fallbackToJpeg(status.mediaError);
        return;
      }
      if (!picture.selecting && (!status.capture || status.ready === false)) {
        stage.blankScreen(typeof status.message === "string" && status.message ? status.message : TEXT.waitingPicture, true, "warn", "status-not-ready");
      }
      control.followStatus(status);
      control.updateControls();
    }

    // A binary message answers one frame request: the payload of the video header before it, or
    // a JPEG picture.
    function handleBinary(socket, data) {
      stream.completeFrameRequest();
      var bytes = new Uint8Array(data);
      statusBar.noteBytes(bytes.length);
      var header = stream.takeVideoHeader();
      if (picture.selecting) return;
      if (header) {
        if (picture.format === "hevc-fmp4") {
          player.receive(header, bytes);
          if (stream.currentWindow() > 1) stream.scheduleFrame();
        }
        return;
      }
      if (picture.format !== "jpeg") {
        connection.closeSocket(socket);
        return;
      }
      jpegView.showJpeg(bytes);
    }

    connection.onMessage(function (socket, data) {
      if (typeof data === "string") handleText(socket, data);
      else handleBinary(socket, data);
    });

    return {};
  }

  return { create: create };
})(crv.texts, crv.protocol);
