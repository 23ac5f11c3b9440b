/* The browser's media sources for HEVC in fragmented MP4: which kind of source (plain, prefixed or
   managed) takes a MIME type, and whether the browser can play HEVC at all. No page state here. */
crv.mediaSource = (function () {
  "use strict";

  var HEVC_CODECS = ["hvc1.1.6.L60.B0", "hvc1.1.6.L93.B0", "hvc1.1.6.L120.B0", "hvc1"];

  function mimeFor(codec) {
    return 'video/mp4; codecs="' + codec + '"';
  }

  // The first source kind that exists and accepts `mime` (or has no type check, or no MIME type is
  // given): {kind: "mse" | "managed", ctor}; null when none does. A throwing check skips its kind.
  function mediaSourceChoice(win, mime) {
    var candidates = [
      { kind: "mse", ctor: win.MediaSource || win.WebKitMediaSource },
      { kind: "managed", ctor: win.ManagedMediaSource }
    ];
    for (var i = 0; i < candidates.length; i += 1) {
      var ctor = candidates[i].ctor;
      if (typeof ctor !== "function") continue;
      var check = typeof ctor.isTypeSupported === "function" ? ctor :
        win.MediaSource && typeof win.MediaSource.isTypeSupported === "function" ? win.MediaSource : null;
      try {
        if (!mime || !check || check.isTypeSupported(mime)) return { kind: candidates[i].kind, ctor: ctor };
      } catch (error) { /* a throwing check skips this candidate */ }
    }
    return null;
  }

  function supportsHevc(win) {
    return HEVC_CODECS.some(function (codec) { return !!mediaSourceChoice(win, mimeFor(codec)); });
  }

  return {
    HEVC_CODECS: HEVC_CODECS,
    mimeFor: mimeFor,
    mediaSourceChoice: mediaSourceChoice,
    supportsHevc: supportsHevc
  };
})();
