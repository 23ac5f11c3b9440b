/* The protocol with the host: the rules of every message the client sends, the numbering of
   control requests, and what the host's greeting and a closed socket mean. No DOM, timers or
   sockets here. */
crv.protocol = (function () {
  "use strict";

  var MAX_MESSAGE_BYTES = 8192;
  var SEND_BUFFER_LIMIT = 32768;
  var MAX_REQUEST_ID = 4294967295;
  var MAX_PENDING_CONTROL = 32;
  var MAX_VIDEO_PACKET = 8388608;
  var NO_RECOVERY_CLOSE_CODES = [1002, 1003, 1008, 1009];

  function utf8Length(text) {
    var length = 0;
    for (var i = 0; i < text.length; i += 1) {
      var code = text.charCodeAt(i);
      if (code < 0x80) length += 1;
      else if (code < 0x800) length += 2;
      else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length &&
               text.charCodeAt(i + 1) >= 0xdc00 && text.charCodeAt(i + 1) <= 0xdfff) {
        length += 4;
        i += 1;
      } else length += 3;
    }
    return length;
  }

  // The host's reader of client messages is strict and ends the whole session on any breach, so
  // every outgoing message is checked against the same rules first.
  var FIELD_RULES = {
    frame: {},
    stream: { format: "format" },
    video_ready: { generation: "u32" },
    ping: { clientTime: "?u64" },
    control: { enabled: "bool", requestId: "?u32", generation: "?u32" },
    release: {},
    pointer: { x: "f64", y: "f64" },
    button: { x: "f64", y: "f64", button: "u8", down: "bool", clicks: "u8" },
    scroll: { dx: "f64", dy: "f64" },
    key: { code: "text", down: "bool", repeat: "bool" },
    text: { text: "text" }
  };

  function fieldValid(rule, value) {
    var optional = rule.charAt(0) === "?";
    if (optional) {
      if (value === null || value === undefined) return true;
      rule = rule.slice(1);
    } else if (value === undefined) return false;
    switch (rule) {
      case "bool": return typeof value === "boolean";
      case "text": return typeof value === "string";
      case "format": return value === "jpeg" || value === "hevc-fmp4";
      case "f64": return typeof value === "number" && Number.isFinite(value);
      case "u8": return Number.isInteger(value) && value >= 0 && value <= 255;
      case "u32": return Number.isInteger(value) && value >= 0 && value <= MAX_REQUEST_ID;
      case "u64": return Number.isSafeInteger(value) && value >= 0;
      default: return false;
    }
  }

  // Returns the JSON text of a valid client message, or null.
  function encodeClientMessage(message) {
    if (!message || typeof message !== "object" || Array.isArray(message)) return null;
    var rules = FIELD_RULES[message.type];
    if (!rules || typeof message.type !== "string" || !Object.prototype.hasOwnProperty.call(FIELD_RULES, message.type)) return null;
    var keys = Object.keys(message);
    for (var i = 0; i < keys.length; i += 1) {
      if (keys[i] !== "type" && !Object.prototype.hasOwnProperty.call(rules, keys[i])) return null;
      if (message[keys[i]] === undefined) return null;
    }
    var names = Object.keys(rules);
    for (var j = 0; j < names.length; j += 1) {
      if (!fieldValid(rules[names[j]], message[names[j]])) return null;
    }
    var text = JSON.stringify(message);
    return utf8Length(text) <= MAX_MESSAGE_BYTES ? text : null;
  }

  function canSend(socket) {
    return !!socket && socket.readyState === 1 && !(socket.bufferedAmount > SEND_BUFFER_LIMIT);
  }

  // Control request numbers and the table of requests awaiting their reply.
  function ControlRequests() {
    this.nextId = 1;
    this.pending = [];
    this.latestEnable = null;
    this.latestDisable = null;
  }

  ControlRequests.prototype.forget = function () {
    this.pending = [];
    this.latestEnable = null;
    this.latestDisable = null;
  };

  // Adds the request number (and generation) to a control message and remembers the request.
  ControlRequests.prototype.stamp = function (message, context) {
    var id = this.nextId;
    this.nextId = id >= MAX_REQUEST_ID ? 1 : id + 1;
    message.requestId = id;
    var generation = null;
    if (context.format === "hevc-fmp4" && context.generation > 0) {
      generation = context.generation;
      message.generation = generation;
    }
    this.pending.push({ requestId: id, enabled: message.enabled, generation: generation, epoch: context.epoch,
                        identity: context.identity, deadline: context.deadline });
    while (this.pending.length > MAX_PENDING_CONTROL) this.pending.shift();
    if (message.enabled) this.latestEnable = id;
    else {
      this.latestDisable = id;
      this.latestEnable = null;
    }
    return message;
  };

  ControlRequests.prototype.take = function (requestId) {
    for (var i = 0; i < this.pending.length; i += 1) {
      if (this.pending[i].requestId === requestId) return this.pending.splice(i, 1)[0];
    }
    return null;
  };

  ControlRequests.prototype.find = function (requestId) {
    for (var i = 0; i < this.pending.length; i += 1) {
      if (this.pending[i].requestId === requestId) return this.pending[i];
    }
    return null;
  };

  // Whether a lost socket may lead to a reconnect recovery of control.
  function closeOffersRecovery(code, closedByWatchdog) {
    if (closedByWatchdog) return false;
    var value = typeof code === "number" ? code : 1006;
    return NO_RECOVERY_CLOSE_CODES.indexOf(value) < 0 && value < 4000;
  }

  function identityMatches(a, b) {
    return !!a && !!b && typeof a.hostInstance === "string" && a.hostInstance !== "" &&
      typeof a.sessionId === "string" && a.sessionId !== "" &&
      a.hostInstance === b.hostInstance && a.sessionId === b.sessionId;
  }

  function readHello(message) {
    var capabilities = message && message.capabilities && typeof message.capabilities === "object" ? message.capabilities : {};
    var identity = message && message.identity && typeof message.identity === "object" ? message.identity : null;
    return {
      controlProtocolV2: capabilities.controlProtocol === 2,
      prefetchLimit: capabilities.videoPrefetch === 3 ? 3 : 1,
      identity: identity,
      formats: message && Array.isArray(message.formats) ? message.formats : ["jpeg"]
    };
  }

  // What the header before a video packet must hold.
  function videoHeaderValid(message) {
    return Number.isInteger(message.generation) && message.generation >= 1 && typeof message.codec === "string";
  }

  return {
    MAX_VIDEO_PACKET: MAX_VIDEO_PACKET,
    utf8Length: utf8Length,
    encodeClientMessage: encodeClientMessage,
    canSend: canSend,
    ControlRequests: ControlRequests,
    closeOffersRecovery: closeOffersRecovery,
    identityMatches: identityMatches,
    readHello: readHello,
    videoHeaderValid: videoHeaderValid
  };
})();
