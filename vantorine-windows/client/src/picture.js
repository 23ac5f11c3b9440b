/* What the page is showing: the format of the picture stream, whether a stream selection awaits
   the host's answer, the current video generation, and whether a picture (JPEG or video frame)
   of it is on screen. Control, input, the status bar and the journal read these; the stream, the
   picture stage and the video player set them. No DOM, timers or sockets here. */
crv.picture = (function () {
  "use strict";

  function create() {
    var format = "jpeg";
    var selecting = false;
    var generation = 0;
    var hasFrame = false;

    return {
      // "jpeg" or "hevc-fmp4"; "jpeg" again after every disposal of the socket.
      get format() { return format; },
      get selecting() { return selecting; },
      // The player's video generation, 0 when it plays none.
      get generation() { return generation; },
      get hasFrame() { return hasFrame; },
      setFormat: function (value) { format = value; },
      setSelecting: function (value) { selecting = value; },
      setGeneration: function (value) { generation = value; },
      setHasFrame: function (value) { hasFrame = value; }
    };
  }

  return { create: create };
})();
