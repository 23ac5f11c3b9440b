/* The JPEG view: a JPEG picture from the host decoded and put on the stage, with its capture
   time for the latency estimate, and the next frame asked for once it shows. */
crv.jpegView = (function (texts, statusLines) {
  "use strict";

  var TEXT = texts.TEXT;
  var jpegFrameInfo = statusLines.jpegFrameInfo;

  // The capture time stamped into a JPEG picture by the host, or null.
  function jpegCaptureTime(bytes) {
    if (!bytes || bytes.length < 18) return null;
    if (bytes[2] !== 0xff || bytes[3] !== 0xfe || bytes[4] !== 0x00 || bytes[5] !== 0x0e) return null;
    if (bytes[6] !== 0x43 || bytes[7] !== 0x52 || bytes[8] !== 0x56 || bytes[9] !== 0x54) return null;
    var value = 0;
    for (var i = 10; i < 18; i += 1) value = value * 256 + bytes[i];
    return value;
  }

  // `uses`: picture, statusBar, connection, control, controlReconnect, stage and stream.
  function create(env, uses) {
    var el = env.el;
    var monoNow = env.monoNow;
    var wallNow = env.wallNow;
    var picture = uses.picture;
    var statusBar = uses.statusBar;
    var connection = uses.connection;
    var control = uses.control;
    var reconnect = uses.controlReconnect;
    var stage = uses.stage;
    var stream = uses.stream;

    function showJpeg(bytes) {
      var captureTime = jpegCaptureTime(bytes);
      var url = URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" }));
      var image = new Image();
      var token = stage.nextPictureToken();
      var myEpoch = connection.epoch;
      image.onload = function () {
        if (!stage.pictureCurrent(token) || myEpoch !== connection.epoch || picture.format !== "jpeg" || picture.selecting) {
          URL.revokeObjectURL(url);
          return;
        }
        stage.putPicture(url);
        el.screen.classList.remove("hidden");
        el.videoScreen.classList.add("hidden");
        el.emptyState.classList.add("hidden");
        var wasShowing = picture.hasFrame;
        picture.setHasFrame(true);
        if (!wasShowing) control.updateControls();
        var now = monoNow();
        statusBar.noteRender(now);
        if (captureTime !== null) statusBar.noteLatency(statusBar.clock.latency(wallNow(), captureTime, 0));
        stage.emitRender({ format: "jpeg", at: now, wall: wallNow(), mediaEpoch: captureTime, mediaTime: 0,
                           width: image.naturalWidth, height: image.naturalHeight });
        // A refusal while the first picture was on its way resumes from here in JPEG mode too.
        control.resyncStep();
        reconnect.resumeAfterTransportRender();
        statusBar.updateFrameInfo(now, function (bytes, ms) {
          return jpegFrameInfo(image.naturalWidth, image.naturalHeight, bytes, ms);
        });
        statusBar.refresh(false);
        stream.scheduleFrame();
      };
      image.onerror = function () {
        URL.revokeObjectURL(url);
        if (!stage.pictureCurrent(token) || myEpoch !== connection.epoch) return;
        control.stopControl("frame-unavailable");
        stage.blankScreen(TEXT.jpegDecodeFailed, true, "warn", "jpeg-decode");
        stream.scheduleFrame(500);
      };
      image.src = url;
    }

    return { showJpeg: showJpeg };
  }

  return {
    jpegCaptureTime: jpegCaptureTime,
    create: create
  };
})(crv.texts, crv.statusBar);
