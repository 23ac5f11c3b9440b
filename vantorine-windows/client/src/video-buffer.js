/* The video buffer: the payloads waiting for the media source's buffer, the playback rate that
   keeps the playable time ahead at its target, the move back into the kept buffer when the
   playhead falls out of it, and the pruning of played media. The video player, listed later,
   attaches each generation's media source and hears of a failure through `onFailure`. */
crv.videoBuffer = (function () {
  "use strict";

  // `uses`: picture, journal, control and stream.
  function create(env, uses) {
    var el = env.el;
    var Metrics = env.Metrics;
    var monoNow = env.monoNow;
    var picture = uses.picture;
    var journal = uses.journal.journal;
    var control = uses.control;
    var stream = uses.stream;
    var appendQueue = [];
    var appendQueuedBytes = 0;
    var playbackDelay = new Metrics.PlaybackDelay();
    var lastRateRowAt = -Infinity;
    var lastRateRowValue = 1;
    var lastPruneAt = 0;
    var liveRange = null;
    // The generation's media: {source, buffer (once the source opened)}, and its frame rate.
    var media = null;
    var fps = 30;
    var failed = function () {};

    function attach(generationMedia, frameRate) {
      media = generationMedia;
      fps = frameRate;
    }

    // A new generation: the rate controller and the pruning start afresh.
    function restart() {
      playbackDelay.reset();
      lastPruneAt = 0;
    }

    // The player is reset: nothing waits, no media is attached.
    function reset() {
      appendQueue = [];
      appendQueuedBytes = 0;
      liveRange = null;
      playbackDelay.reset();
      media = null;
    }

    function queue(bytes) {
      appendQueue.push(bytes);
      appendQueuedBytes += bytes.length;
    }

    function updating() {
      return !!(media && media.buffer && media.buffer.updating);
    }

    function bufferedEdges() {
      var ranges = el.videoScreen.buffered;
      if (!ranges || ranges.length === 0) return null;
      return { first: ranges.start(0), end: ranges.end(ranges.length - 1), count: ranges.length };
    }

    function bufferAhead() {
      if (!media) return 0;
      return Metrics.playableAhead(el.videoScreen.buffered, el.videoScreen.currentTime, fps);
    }

    function adjustRate(now, ahead) {
      var result = playbackDelay.update(now, ahead, fps, el.latencySelect.value);
      try { el.videoScreen.playbackRate = result.rate; } catch (error) { /* rate refused */ }
      if (result.rate !== lastRateRowValue && now - lastRateRowAt >= 2000) {
        lastRateRowAt = now;
        lastRateRowValue = result.rate;
        journal("media", "media-rate-adjust", "info", "播放速率调整", { playbackRate: result.rate, playbackRateMode: result.mode,
                                                                     adaptiveTargetMs: result.target * 1000 });
      }
    }

    function pumpVideo() {
      if (!media || !media.buffer || media.buffer.updating || picture.format !== "hevc-fmp4") return;
      var video = el.videoScreen;
      try {
        if (appendQueue.length > 0) {
          var next = appendQueue.shift();
          appendQueuedBytes -= next.length;
          media.buffer.appendBuffer(next);
          if (stream.currentWindow() > 1) stream.scheduleFrame();
          return;
        }
        var edges = bufferedEdges();
        if (!edges) {
          stream.scheduleFrame();
          return;
        }
        var now = monoNow();
        var ahead = bufferAhead();
        adjustRate(now, ahead);
        var frame = 1 / fps;
        if (video.readyState >= 1 && video.currentTime < edges.first - frame) {
          if (picture.hasFrame && control.controlling) control.suspendForDiscontinuity(picture.generation, now);
          picture.setHasFrame(false);
          journal("media", "media-seek", "warn", "播放位置脱离保留缓冲，跳到最早保留位置",
                  { seekFrom: video.currentTime, seekTo: edges.first });
          video.currentTime = edges.first;
          video.playbackRate = 1;
          playbackDelay.forgetFilter();
        }
        if (media.source.readyState === "open" && typeof media.source.setLiveSeekableRange === "function") {
          media.source.setLiveSeekableRange(edges.first, edges.end);
          liveRange = { start: edges.first, end: edges.end };
        }
        var playing = video.play();
        if (playing && typeof playing.catch === "function") playing.catch(function () {});
        var cutoff = Math.min(edges.end - 3.0, video.currentTime - 1);
        if (now - lastPruneAt > 1000 && cutoff > edges.first + 0.5) {
          lastPruneAt = now;
          media.buffer.remove(edges.first, cutoff);
          return;
        }
        stream.scheduleFrame();
      } catch (error) {
        failed();
      }
    }

    uses.journal.describe(function (fields) {
      fields.appendQueuedBytes = appendQueuedBytes;
      fields.bufferAheadMs = picture.format === "hevc-fmp4" ? bufferAhead() * 1000 : null;
      fields.appendPending = appendQueue.length;
      fields.appendUpdating = updating();
      fields.underrunCushionMs = playbackDelay.underrunMs;
      fields.adaptiveTargetMs = playbackDelay.target !== null ? playbackDelay.target * 1000 : null;
      fields.targetMs = playbackDelay.target !== null ? playbackDelay.target * 1000 : null;
      fields.arrivalJitterMs = playbackDelay.jitterMs;
      fields.playbackRateTarget = playbackDelay.desiredRate;
      fields.playbackRateMode = playbackDelay.mode;
      fields.filteredBufferAheadMs = playbackDelay.filteredAhead !== null ? playbackDelay.filteredAhead * 1000 : null;
      fields.liveRangeStart = liveRange ? liveRange.start : null;
      fields.liveRangeEnd = liveRange ? liveRange.end : null;
    });

    return {
      get queued() { return appendQueue.length; },
      get queuedBytes() { return appendQueuedBytes; },
      get playbackDelay() { return playbackDelay; },
      attach: attach,
      restart: restart,
      reset: reset,
      queue: queue,
      updating: updating,
      bufferAhead: bufferAhead,
      adjustRate: adjustRate,
      pumpVideo: pumpVideo,
      // `listener()`: the buffer failed; the player falls back.
      onFailure: function (listener) { failed = listener; }
    };
  }

  return { create: create };
})();
