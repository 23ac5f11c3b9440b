/* The browser client: login, the WebSocket session with the host, picture playback, control and
   the bridge to the gateway page that may frame this page. The decisions are plain functions
   (the "core" below) so that they can be checked without a browser; the page wiring that follows
   only reads the DOM, runs timers and calls them. */
(function () {
  "use strict";

  var CLIENT_BUILD = "corvane-control-priority-v0.1.3";
  var MAX_MESSAGE_BYTES = 8192;
  var SEND_BUFFER_LIMIT = 32768;
  var MAX_REQUEST_ID = 4294967295;
  var MAX_PENDING_CONTROL = 32;
  var CONTROL_DEADLINE_MS = 2500;
  var PING_INTERVAL_MS = 2000;
  var RECONNECT_DELAY_MS = 3000;
  var FRAME_WATCHDOG_MS = 8000;
  var MAX_VIDEO_PACKET = 8388608;
  var HEVC_CODECS = ["hvc1.1.6.L60.B0", "hvc1.1.6.L93.B0", "hvc1.1.6.L120.B0", "hvc1"];
  var HEVC_CODEC_RULE = /^hvc1(\.[A-Za-z0-9]+)+$/;
  var NO_RECOVERY_CLOSE_CODES = [1002, 1003, 1008, 1009];

  // Host texts with their English forms; any other host text is shown as it came.
  var SERVER_EN = {
    "访问密码不正确": "Incorrect access password.",
    "尝试过于频繁，请 60 秒后重试": "Too many attempts. Try again in 60 seconds.",
    "请求过多": "Too many requests.",
    "认证暂不可用": "Authentication is temporarily unavailable.",
    "仅允许使用 App 中显示的本机或内网地址": "Only the local or LAN address shown in the host app may be used.",
    "服务已经启动": "The service is already running.",
    "会话已退出或过期，请重新登录": "The session ended or expired. Please sign in again.",
    "会话已失效": "The session is no longer valid.",
    "已有浏览器连接，请先断开原会话": "Another browser is already connected. Disconnect that session first.",
    "来源不匹配，请从当前地址登录": "Origin mismatch. Sign in from the current address.",
    "来源不匹配": "Origin mismatch.",
    "拒绝跨站请求": "Cross-site request rejected.",
    "无法创建会话": "Could not create a session.",
    "服务状态不可用": "Service status is unavailable.",
    "不支持此画面格式": "This frame format is not supported.",
    "画面速度需要在 1–60 FPS 之间": "Frame rate must be between 1 and 60 FPS.",
    "画面格式切换过快，请重新连接": "Frame format changed too quickly. Reconnect.",
    "控制消息无效": "Invalid control message.",
    "客户端只能发送 JSON 控制消息": "The client may only send JSON control messages.",
    "坐标必须在 0 到 1 之间": "Coordinates must be between 0 and 1.",
    "不支持此按键": "Unsupported key.",
    "不支持此鼠标按钮": "Unsupported mouse button.",
    "滚动超出范围": "Scroll amount out of range.",
    "文本最多 2000 字 / 6000 UTF-8 字节，且不能含空字符": "Text is limited to 2000 characters / 6000 UTF-8 bytes and cannot contain null characters.",
    "桌面后台异常": "The desktop backend failed.",
    "桌面后台响应无效": "The desktop backend returned an invalid response.",
    "桌面后台没有声明可用画面格式": "The desktop backend declared no usable frame format.",
    "原生桌面后台不可用": "The native desktop backend is unavailable.",
    "画面数据过大": "Frame data is too large.",
    "HEVC 格式参数无效": "Invalid HEVC format parameters.",
    "HEVC 分片大小无效": "Invalid HEVC packet size.",
    "HEVC 分片头无效": "Invalid HEVC packet header.",
    "HEVC 分片元数据无效": "Invalid HEVC packet metadata.",
    "HEVC MP4 分片结构无效": "Invalid HEVC MP4 fragment structure.",
    "HEVC MP4 box 大小无效": "Invalid HEVC MP4 box size.",
    "HEVC 分片存在多余数据": "HEVC packet has trailing data.",
    "HEVC 视频缺少初始化分片": "HEVC video is missing its initialization fragment.",
    "视频未继续显示，已停止控制": "Video stopped updating; control was stopped.",
    "连接超时，已释放鼠标键盘": "Connection timed out; mouse and keyboard were released.",
    "输入请求过快，已断开连接": "Too many input requests; the connection was closed.",
    "请先登录": "Please sign in first."
  };

  // Every text the client makes itself, as [Chinese, English].
  var TEXT = {
    connecting: ["正在连接…", "Connecting…"],
    viewOnly: ["仅查看", "View only"],
    inControl: ["正在控制", "In control"],
    waitingReconnect: ["等待重连", "Waiting to reconnect"],
    sessionExpired: ["会话已过期或共享已重启，请重新登录", "The session expired or sharing was restarted. Please sign in again."],
    busy: ["已有浏览器连接。请先退出原会话；本页会自动重试。",
           "Another browser is connected. Sign out of that session first; this page retries automatically."],
    connectFailed: ["无法连接服务端，请检查网络，并确认 App 已开始共享。正在自动重试…",
                    "Cannot reach the host. Check the network and make sure the app is sharing. Retrying automatically…"],
    connectionLost: ["连接已断开，已停用控制。正在尝试重新连接…", "Connection lost; control was disabled. Reconnecting…"],
    cannotReach: ["无法连接服务端", "Cannot reach the host"],
    loginFailed: ["无法登录", "Could not sign in"],
    signedOut: ["已退出", "Signed out"],
    signOutUnconfirmed: ["已断开控制，但未能确认服务器退出。请恢复网络后重新退出，或在 App 停止共享。",
                         "Control was disconnected, but the host did not confirm the sign-out. Restore the network and sign out again, or stop sharing in the app."],
    pageRestored: ["页面已恢复，请重新连接", "The page was restored. Please reconnect."],
    connectionError: ["连接异常", "Connection error"],
    inputNotApplied: ["输入未生效，请重新启用控制", "Input was not applied. Enable control again."],
    disconnectedBlank: ["连接已断开，画面与控制均已停用", "Disconnected; screen and control are disabled"],
    notConnectedPermission: ["尚未连接 · 无法检查服务端权限", "Not connected · cannot check host permissions"],
    show: ["显示", "Show"],
    hide: ["隐藏", "Hide"],
    noHevc: ["浏览器无可用 HEVC 支持，使用 JPEG", "No HEVC support in this browser; using JPEG"],
    startingHevc: ["正在启动 HEVC 硬件编码…", "Starting HEVC hardware encoding…"],
    startingJpeg: ["正在启动 JPEG 兼容画面…", "Starting JPEG-compatible frames…"],
    waitingPicture: ["正在等待画面，请检查被控电脑的屏幕录制权限",
                     "Waiting for the picture; check screen recording permission on the remote computer"],
    grantCapture: ["请在服务端授权屏幕录制，然后重新打开 App", "Grant screen recording on the host, then reopen the app"],
    frameTimeout: ["画面接收超时，已停用控制", "Timed out waiting for a frame; control was disabled"],
    jpegDecodeFailed: ["JPEG 画面解码失败，正在重试", "JPEG frame failed to decode; retrying"],
    waitingAvailable: ["正在等待可用画面", "Waiting for an available frame"],
    screenDisabled: ["画面与控制已停用", "Screen and control are disabled"],
    initPlayer: ["正在初始化 HEVC / fMP4 播放器…", "Initializing the HEVC / fMP4 player…"],
    videoStalled: ["视频暂未继续显示，已停止控制", "Video stopped updating; control was disabled"],
    packetSize: ["HEVC 视频分片大小无效", "Invalid HEVC video packet size"],
    timeline: ["HEVC 视频时间线无效", "Invalid HEVC video timeline"],
    tooSlow: ["浏览器处理 HEVC 速度不足", "The browser cannot keep up with HEVC"],
    codecParams: ["浏览器不支持此 HEVC 编码参数", "The browser does not support these HEVC parameters"],
    decodeFailed: ["浏览器 HEVC 解码失败", "The browser failed to decode HEVC"],
    playbackTimeout: ["HEVC 播放超时", "HEVC playback timed out"],
    bufferFailed: ["HEVC 播放缓冲失败", "HEVC playback buffering failed"],
    sourceBufferDecode: ["HEVC SourceBuffer 解码失败", "HEVC SourceBuffer decoding failed"],
    sourceBufferCreate: ["无法创建 HEVC SourceBuffer", "Could not create the HEVC SourceBuffer"],
    mediaSourceStart: ["无法启动 HEVC MediaSource", "Could not start the HEVC MediaSource"],
    fallbackDone: ["，已回退 JPEG", ", fell back to JPEG"],
    fallbackDisabled: ["，JPEG 回退已禁用", ", JPEG fallback is disabled for this run"],
    client: ["客户端", "Client"],
    host: ["主机", "Host"],
    unknownVersion: ["未报告版本", "unknown version"],
    screenLabel: ["屏幕：", "Screen: "],
    controlLabel: [" · 控制：", " · Control: "],
    granted: ["已授权", "granted"],
    notGranted: ["未授权", "not granted"],
    showInfo: ["显示连接信息", "Show connection info"],
    hideInfo: ["隐藏连接信息", "Hide connection info"],
    rendered: ["实时渲染：", "Rendered: "],
    configured: [" / 配置 ", " / configured "],
    latencyWaiting: ["延迟：等待新画面", "Latency: waiting for frames"],
    latencySyncing: ["延迟：校时中…", "Latency: synchronizing…"],
    latencyPrefix: ["延迟≈", "Latency≈"],
    buffer: ["缓冲 ", "Buffer "],
    target: ["目标", "target"],
    relay: ["DataChannel · TURN 转发", "DataChannel · TURN relay"],
    p2p: ["DataChannel · P2P 直连", "DataChannel · direct P2P"],
    detecting: ["DataChannel · 路径探测中", "DataChannel · detecting route"],
    waitingStats: ["DataChannel · 未连接/等待统计", "DataChannel · waiting for stats"],
    directWs: ["直接 WebSocket（非 DataChannel）", "Direct WebSocket (not DataChannel)"],
    sessionDc: ["本次 DC ↑", "Session DC ↑"],
    total: [" · 合计 ", " · total "],
    pairTitle: ["按实际选中 ICE 传输统计累计，可能包含协议开销；路径切换/自动重连累计。",
                "Cumulative over the selected ICE transport; may include protocol overhead; accumulates across route changes and reconnects."],
    channelTitle: ["DataChannel 应用数据（含隧道帧头/HTTP/控制），不含 UDP/DTLS 开销；本页通话累计（含重新连通），刷新外层页面归零。",
                   "DataChannel application data (tunnel framing, HTTP and control included), without UDP/DTLS overhead; accumulates for this call including reconnects; reloading the outer page resets it."],
    latencyTitle: ["媒体时间轴到渲染的估算，不是网络 RTT", "Estimate from the media timeline to rendering, not the network RTT"],
    bestRtt: ["；最佳往返 ", "; best round trip "],
    hostStages: ["；主机阶段 ", "; host stages "],
    stageSource: ["采集 ", "source "],
    stageNv12: ["NV12 ", "NV12 "],
    stageEncode: ["编码 ", "encode "],
    startControl: ["开始控制", "Start control"],
    stopControl: ["停止控制", "Stop control"],
    cancelEnable: ["取消开启控制", "Cancel enabling control"],
    cancelRecovery: ["取消重连恢复", "Cancel reconnect recovery"],
    cancelResume: ["取消恢复控制", "Cancel control recovery"],
    controlTitle: ["鼠标移动按画面帧率发送，最高 30 次/秒", "Mouse moves follow video FPS, up to 30/s"],
    stopReasonTitle: ["控制停止原因", "Control stop reason"],
    resyncing: ["正在重同步画面，随后恢复控制…", "Resynchronizing video; control will resume…"],
    prefetchLegacy: ["旧主机不支持预取，实际使用单帧", "This host does not support prefetch; single frames are used"],
    prefetchPriority: ["控制优先：实际使用单帧拉取，停止控制后恢复预取",
                       "Control priority: single-frame pulls now; prefetch resumes when control stops"],
    prefetchNormal: ["最多3个在途请求，最多4个待处理分片；控制时自动切换单帧",
                     "Up to 3 requests in flight and 4 pending packets; single frames while in control"],
    textTooLong: ["最多 2000 字 / 6000 UTF-8 字节（表情符号可能占更多字节）",
                  "At most 2000 characters / 6000 UTF-8 bytes (emoji may use more bytes)"],
    diagnostics: ["诊断", "Diagnostics"],
    buildPending: ["客户端 Corvane 本地基线 · 主机待确认", "Client Corvane local baseline · host not confirmed yet"],
    diagnosticsTitle: ["连接信息与诊断日志", "Connection info and diagnostics log"]
  };

  // Static page texts re-rendered on a language switch.
  var STATIC_TEXTS = {
    loginTitle: ["连接这台电脑", "Connect to this computer"],
    loginLead: ["输入服务端 App 中显示的访问密码。", "Enter the access password shown in the host app."],
    passwordLabel: ["访问密码", "Access password"],
    loginHint: ["仅供可信内网或 VPN 使用。不要把此 HTTP 端口直接暴露到公网。",
                "For trusted LAN or VPN use only. Never expose this HTTP port to the internet."],
    loginButton: ["连接", "Connect"],
    pasteButton: ["发送文字", "Send text"],
    fullscreenButton: ["全屏", "Fullscreen"],
    logoutButton: ["退出", "Sign out"],
    controlBadge: ["控制已开启 · 双指轻点右键 · Ctrl + Alt + Shift + Esc 可停止",
                   "Control is on · two-finger tap for right-click · Ctrl + Alt + Shift + Esc to stop"],
    textDialogTitle: ["发送文字到远程电脑", "Send text to the remote computer"],
    textDialogLead: ["适合输入中文或一段文本，最多 2000 字 / 6000 字节。快捷键请先点击远程画面再按；部分系统快捷键会被本机截获。",
                     "Best for Chinese or a block of text, up to 2000 characters / 6000 bytes. Click the remote screen before pressing shortcuts; some system shortcuts are captured locally."],
    cancelText: ["取消", "Cancel"],
    sendText: ["发送", "Send"]
  };

  var STATIC_ATTRIBUTES = [
    ["screen", "alt", ["远程桌面画面，点击此处后可输入快捷键", "Remote desktop image; click here to send keystrokes"]],
    ["videoScreen", "aria-label", ["远程桌面 HEVC 视频，点击此处后可输入快捷键", "Remote desktop HEVC video; click here to send keystrokes"]],
    ["screenStage", "aria-label", ["远程桌面", "Remote desktop"]],
    ["mediaSelect", "aria-label", ["画面编码格式", "Frame encoding format"]],
    ["latencySelect", "aria-label", ["播放缓冲", "Playback buffer"]],
    ["prefetchSelect", "aria-label", ["视频取包窗口", "Video fetch window"]],
    ["textInput", "placeholder", ["在这里粘贴或输入文字…", "Paste or type text here…"]],
    ["diagnosticButton", "title", TEXT.diagnosticsTitle]
  ];

  var OPTION_TEXTS = {
    mediaSelect: { auto: ["自动 · HEVC 优先", "Auto · prefer HEVC"], jpeg: ["JPEG 兼容", "JPEG compatible"] },
    latencySelect: { low: ["低延迟", "Low latency"], stable: ["稳定缓冲", "Stable buffer"] },
    prefetchSelect: { "3": ["预取 3 帧", "Prefetch 3 frames"], "1": ["单帧拉取（对照）", "Single frame (baseline)"] }
  };

  // ---------------------------------------------------------------------------------------
  // Core: decisions without DOM, timers or sockets.

  function isPair(value) {
    return Array.isArray(value) && value.length === 2;
  }

  function pick(lang, pair) {
    return lang === "en" ? pair[1] : pair[0];
  }

  // A pair made by the client, or a plain string that came from the host.
  function translate(lang, value) {
    if (isPair(value)) return pick(lang, value);
    if (typeof value !== "string") return "";
    if (lang === "en" && Object.prototype.hasOwnProperty.call(SERVER_EN, value)) return SERVER_EN[value];
    return value;
  }

  function readQuery(search) {
    var params;
    try { params = new URLSearchParams(search || ""); } catch (error) { params = new URLSearchParams(""); }
    var format = params.get("format");
    return {
      lang: params.get("lang") === "en" ? "en" : "zh",
      format: format === "auto" || format === "jpeg" ? format : null,
      latency: params.get("latency") === "stable" ? "stable" : null,
      noJpegFallback: params.get("noJpegFallback") === "1",
      diagnostics: params.get("diagnostics") === "1"
    };
  }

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

  function buildInfoText(lang, identity) {
    var build = identity && typeof identity.build === "string" && identity.build !== "" ? identity.build : pick(lang, TEXT.unknownVersion);
    return pick(lang, TEXT.client) + " " + CLIENT_BUILD + " · " + pick(lang, TEXT.host) + " " + build;
  }

  function permissionText(lang, status) {
    if (!status) return pick(lang, TEXT.notConnectedPermission);
    return pick(lang, TEXT.screenLabel) + pick(lang, status.capture ? TEXT.granted : TEXT.notGranted) +
      pick(lang, TEXT.controlLabel) + pick(lang, status.input === true ? TEXT.granted : TEXT.notGranted);
  }

  function chooseStream(selected, formats, hevcSupported) {
    var wantsHevc = selected !== "jpeg" && Array.isArray(formats) && formats.indexOf("hevc-fmp4") >= 0;
    if (wantsHevc && hevcSupported) return { format: "hevc-fmp4", notice: "" };
    return { format: "jpeg", notice: wantsHevc ? TEXT.noHevc : "" };
  }

  function prefetchWindow(format, prefetchSelect, hostLimit, controlPriority) {
    return format === "hevc-fmp4" && prefetchSelect === "3" && !controlPriority ? hostLimit : 1;
  }

  // Why a frame request may not go out now (null: it may).
  function frameBlock(s) {
    if (!s.connected || s.selecting || (s.format === "hevc-fmp4" && !s.managedStreaming)) return "inactive";
    if (s.inflight >= s.window) return "inflight";
    if (s.window <= 1) {
      if (s.appendQueued > 0 || s.appendUpdating) return "append";
    } else if (s.appendQueued + (s.appendUpdating ? 1 : 0) + s.inflight >= 4 || s.appendBytes >= MAX_VIDEO_PACKET) {
      return "append";
    }
    return null;
  }

  // When the next frame request is due, and whether an armed timer can stay as it is.
  function frameDue(now, notBefore, window, cadenceDue) {
    return Math.max(notBefore, window > 1 ? cadenceDue : now);
  }

  function keepFrameTimer(armedFor, due, notBefore) {
    return armedFor !== null && armedFor <= due && armedFor >= notBefore;
  }

  // The capture time stamped into a JPEG picture by the host, or null.
  function jpegCaptureTime(bytes) {
    if (!bytes || bytes.length < 18) return null;
    if (bytes[2] !== 0xff || bytes[3] !== 0xfe || bytes[4] !== 0x00 || bytes[5] !== 0x0e) return null;
    if (bytes[6] !== 0x43 || bytes[7] !== 0x52 || bytes[8] !== 0x56 || bytes[9] !== 0x54) return null;
    var value = 0;
    for (var i = 10; i < 18; i += 1) value = value * 256 + bytes[i];
    return value;
  }

  function videoHeaderValid(message) {
    return Number.isInteger(message.generation) && message.generation >= 1 && typeof message.codec === "string";
  }

  // Admission of a payload into the append queue, by the host's prefetch limit.
  function admitsPayload(hostLimit, queued, queuedBytes, updating, size) {
    if (hostLimit <= 1) return !(queued > 0 || updating);
    return !(queued >= 4 || queuedBytes + size > MAX_VIDEO_PACKET);
  }

  function fpsText(lang, fps, configuredFps) {
    var value = typeof fps === "number" && Number.isFinite(fps) ? fps.toFixed(1) : "—";
    var text = pick(lang, TEXT.rendered) + value + " FPS";
    if (typeof configuredFps === "number" && configuredFps > 0) text += pick(lang, TEXT.configured) + configuredFps + " FPS";
    return text;
  }

  function latencyText(lang, hasFrame, renderStale, medianMs) {
    if (!hasFrame || renderStale) return pick(lang, TEXT.latencyWaiting);
    if (typeof medianMs !== "number" || !Number.isFinite(medianMs)) return pick(lang, TEXT.latencySyncing);
    return pick(lang, TEXT.latencyPrefix) + Math.round(medianMs) + " ms";
  }

  // The latency line's title: what the estimate is, the best clock round trip and the host's
  // stage times of the last status.
  function latencyTitle(lang, bestRttMs, timings) {
    var title = pick(lang, TEXT.latencyTitle);
    if (typeof bestRttMs === "number" && Number.isFinite(bestRttMs)) title += pick(lang, TEXT.bestRtt) + Math.round(bestRttMs) + " ms";
    var stages = [];
    [["sourceMs", TEXT.stageSource], ["nv12Ms", TEXT.stageNv12], ["encodeMs", TEXT.stageEncode]].forEach(function (entry) {
      var value = timings && typeof timings === "object" ? timings[entry[0]] : null;
      if (typeof value === "number" && Number.isFinite(value)) stages.push(pick(lang, entry[1]) + value.toFixed(1) + " ms");
    });
    if (stages.length > 0) title += pick(lang, TEXT.hostStages) + stages.join(" · ");
    return title;
  }

  function bufferText(lang, format, aheadSeconds) {
    if (format !== "hevc-fmp4") return "";
    return pick(lang, TEXT.buffer) + Math.round((aheadSeconds || 0) * 1000) + " ms";
  }

  function megabits(bytes, ms) {
    return ms > 0 ? (bytes * 8 / 1000 / ms).toFixed(2) : "0.00";
  }

  function jpegFrameInfo(width, height, bytes, ms) {
    return width + " × " + height + " · JPEG · " + megabits(bytes, ms) + " Mbps";
  }

  function videoFrameInfo(lang, width, height, bytes, ms, bitrate) {
    var text = width + " × " + height + " · HEVC / fMP4 · " + megabits(bytes, ms) + " Mbps";
    if (typeof bitrate === "number" && bitrate > 0) text += " · " + pick(lang, TEXT.target) + " " + (bitrate / 1e6).toFixed(1) + " Mbps";
    return text;
  }

  function formatBytes(value) {
    if (typeof value !== "number" || !Number.isFinite(value)) return "—";
    var size = Math.abs(value);
    var sign = value < 0 ? "-" : "";
    if (size < 1024) return sign + Math.round(size) + " B";
    if (size < 1048576) return sign + (size / 1024).toFixed(1) + " KiB";
    return sign + (size / 1048576).toFixed(2) + " MiB";
  }

  // The status bar's transport lines: {transport, path, traffic, trafficTitle}.
  function transportLines(lang, framed, stats) {
    if (!framed) return { transport: pick(lang, TEXT.directWs), path: null, traffic: "", trafficTitle: "" };
    var text;
    if (stats && stats.connected !== false) {
      text = pick(lang, stats.path === "relay" ? TEXT.relay : stats.path === "p2p" ? TEXT.p2p : TEXT.detecting);
    } else text = pick(lang, TEXT.waitingStats);
    if (stats && typeof stats.rttMs === "number" && Number.isFinite(stats.rttMs)) text += " · RTT " + Math.round(stats.rttMs) + " ms";
    // Before the first statistics the counters read "—".
    var counts = stats || {};
    var traffic = pick(lang, TEXT.sessionDc) + formatBytes(counts.upBytes) + " ↓" + formatBytes(counts.downBytes) +
      pick(lang, TEXT.total) + formatBytes(counts.totalBytes);
    var title = pick(lang, counts.accounting === "ice-pair-stats" ? TEXT.pairTitle : TEXT.channelTitle);
    return { transport: text, path: stats && stats.path ? stats.path : "unknown", traffic: traffic, trafficTitle: title };
  }

  function validGatewayStats(stats) {
    function count(value) { return typeof value === "number" && Number.isSafeInteger(value) && value >= 0; }
    return !!stats && typeof stats === "object" && ["unknown", "p2p", "relay"].indexOf(stats.path) >= 0 &&
      count(stats.upBytes) && count(stats.downBytes) && count(stats.totalBytes);
  }

  function controlButtonText(s) {
    if (s.enablePending && !s.controlling && !s.resuming && !s.recovering) return TEXT.cancelEnable;
    if (s.recovering) return TEXT.cancelRecovery;
    if (s.resuming) return TEXT.cancelResume;
    if (s.controlling) return TEXT.stopControl;
    return TEXT.startControl;
  }

  function encoderBackend(text) {
    if (typeof text !== "string") return "unreported";
    var lower = text.toLowerCase();
    if (lower === "" || lower.indexOf("未运行") >= 0 || lower.indexOf("not running") >= 0) return "unreported";
    var found = null;
    var at = Infinity;
    ["nvidia", "intel", "amd"].forEach(function (word) {
      var index = lower.indexOf(word);
      if (index >= 0 && index < at) { at = index; found = word; }
    });
    return found || "unreported";
  }

  // ----- control and input decisions -----

  var TOUCH_JOIN_MS = 200;
  var TOUCH_TAP_MS = 450;
  var TOUCH_HOLD_MS = 350;
  var TOUCH_SLOP = 12;
  var POINTER_GRID = 2047;
  var WHEEL_STEP = 120;
  var WHEEL_LIMIT = 960;
  var MAX_TEXT_CHARS = 2000;
  var MAX_TEXT_BYTES = 6000;
  var RECOVERABLE_CODES = ["video-not-ready", "video-generation-stale"];

  var ALLOWED_KEYS = (function () {
    var keys = {};
    var i;
    for (i = 0; i < 26; i += 1) keys["Key" + String.fromCharCode(65 + i)] = true;
    for (i = 0; i < 10; i += 1) keys["Digit" + i] = true;
    for (i = 1; i <= 12; i += 1) keys["F" + i] = true;
    ["Enter", "Escape", "Backspace", "Tab", "Space", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash",
     "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash", "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown",
     "Home", "End", "PageUp", "PageDown", "Delete", "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
     "AltRight", "MetaLeft", "MetaRight"].forEach(function (code) { keys[code] = true; });
    return keys;
  })();

  var STOP_REASONS = {
    "video-render-timeout": "播放器 2.5 秒没有新渲染帧",
    "video-lease-expired": "服务端 video_ready 续租超时",
    "video-buffer-discontinuity": "播放位置已脱离保留缓冲，执行重同步",
    "video-generation-reset": "fMP4 代次/初始化重置",
    "video-resync-timeout": "播放器重同步等待超时",
    "transport-recovery-timeout": "连接恢复等待超时",
    "connection-closed": "应用 WebSocket 关闭",
    "page-hidden": "页面切到后台",
    "user-stop": "用户主动停止",
    "server-input-rejected": "服务端拒绝输入，需重新确认开启控制"
  };

  function allowedCode(code) {
    return typeof code === "string" && Object.prototype.hasOwnProperty.call(ALLOWED_KEYS, code);
  }

  // What a key event does while the page may be in control: "ignore", "stop" (the local stop
  // chord), "swallow" (suppressed, nothing sent), "down" or "up".
  function keyAction(event, s) {
    if (!s.controlling || s.dialogOpen) return "ignore";
    if (event.type === "keydown") {
      if (event.ctrlKey && event.altKey && event.shiftKey && event.code === "Escape") return "stop";
      if (!s.focused || !allowedCode(event.code) || event.isComposing) return "ignore";
      if (event.repeat || s.held.indexOf(event.code) >= 0) return "swallow";
      return "down";
    }
    if (event.type === "keyup" && s.held.indexOf(event.code) >= 0) return "up";
    return "ignore";
  }

  function codePointCount(text) {
    var count = 0;
    for (var i = 0; i < text.length; i += 1) {
      var code = text.charCodeAt(i);
      if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
        var next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) i += 1;
      }
      count += 1;
    }
    return count;
  }

  // The host ends the whole session for a text it refuses, so the dialog refuses it first.
  function textAllowed(text) {
    return typeof text === "string" && text.indexOf("\u0000") < 0 && codePointCount(text) <= MAX_TEXT_CHARS &&
      utf8Length(text) <= MAX_TEXT_BYTES;
  }

  function clamp(value, low, high) {
    return Math.min(high, Math.max(low, value));
  }

  function gridPosition(value) {
    var finite = typeof value === "number" && Number.isFinite(value) ? value : 0;
    return Math.round(clamp(finite, 0, 1) * POINTER_GRID) / POINTER_GRID;
  }

  // Fractions of the element's box, clamped and on the pointer grid.
  function pointerPosition(clientX, clientY, rect) {
    var width = rect.width > 0 ? rect.width : 1;
    var height = rect.height > 0 ? rect.height : 1;
    return { x: gridPosition((clientX - rect.left) / width), y: gridPosition((clientY - rect.top) / height) };
  }

  function samePointerPosition(a, b) {
    return !!a && !!b && Math.abs(a.x - b.x) < 0.5 / POINTER_GRID && Math.abs(a.y - b.y) < 0.5 / POINTER_GRID;
  }

  function inputInterval(format, headerFps, renderFps) {
    var nominal = format === "hevc-fmp4" ? (typeof headerFps === "number" && headerFps > 0 ? headerFps : 30) : 20;
    var rendered = typeof renderFps === "number" && renderFps > 0 ? Math.ceil(renderFps) : nominal;
    return 1000 / Math.max(1, Math.min(20, nominal, rendered));
  }

  // Latest-position pacing of pointer moves: at most one move per interval, only the newest
  // position waits, and a position on the last sent grid point is dropped.
  function MovePacer() {
    this.lastSent = null;
    this.lastSentAt = -Infinity;
    this.pending = null;
  }

  MovePacer.prototype.offer = function (position) {
    if (samePointerPosition(position, this.lastSent)) {
      this.pending = null;
      return false;
    }
    this.pending = position;
    return true;
  };

  MovePacer.prototype.delay = function (now, interval) {
    return Math.max(0, this.lastSentAt + interval - now);
  };

  MovePacer.prototype.sent = function (position, now) {
    this.lastSent = position;
    this.lastSentAt = now;
    if (this.pending === position) this.pending = null;
  };

  MovePacer.prototype.reset = function () {
    this.pending = null;
  };

  function WheelAccumulator() {
    this.dx = 0;
    this.dy = 0;
    this.lastSentAt = -Infinity;
  }

  WheelAccumulator.prototype.add = function (deltaX, deltaY, deltaMode) {
    var scale = deltaMode === 1 ? 16 : deltaMode === 2 ? 120 : 1;
    var x = clamp((Number.isFinite(deltaX) ? deltaX : 0) * scale, -WHEEL_STEP, WHEEL_STEP);
    var y = clamp((Number.isFinite(deltaY) ? deltaY : 0) * scale, -WHEEL_STEP, WHEEL_STEP);
    this.dx = clamp(this.dx + x, -WHEEL_LIMIT, WHEEL_LIMIT);
    this.dy = clamp(this.dy + y, -WHEEL_LIMIT, WHEEL_LIMIT);
  };

  WheelAccumulator.prototype.step = function () {
    return { dx: clamp(this.dx, -WHEEL_STEP, WHEEL_STEP), dy: clamp(this.dy, -WHEEL_STEP, WHEEL_STEP) };
  };

  WheelAccumulator.prototype.sent = function (step, now) {
    this.dx -= step.dx;
    this.dy -= step.dy;
    this.lastSentAt = now;
  };

  WheelAccumulator.prototype.empty = function () {
    return this.dx === 0 && this.dy === 0;
  };

  WheelAccumulator.prototype.reset = function () {
    this.dx = 0;
    this.dy = 0;
  };

  // The touch gesture machine. Positions are CSS pixels; every call returns the actions to take:
  // {type: "release"}, {type: "arm-hold", at}, {type: "move", x, y} or
  // {type: "button", x, y, button, down}.
  function TouchGesture() {
    this.contacts = {};
    this.count = 0;
    this.gesture = null;
  }

  TouchGesture.prototype.tracked = function () {
    return this.count > 0;
  };

  TouchGesture.prototype.forget = function () {
    this.contacts = {};
    this.count = 0;
    this.gesture = null;
  };

  TouchGesture.prototype.cancelGesture = function () {
    if (this.gesture) this.gesture.cancelled = true;
    return [{ type: "release" }];
  };

  TouchGesture.prototype.down = function (id, x, y, now, primary) {
    var actions = [];
    if (primary && this.count > 0) {
      actions.push({ type: "release" });
      this.forget();
    } else if (!primary && this.count === 0) {
      return actions;
    }
    this.contacts[id] = { startX: x, startY: y, x: x, y: y };
    this.count += 1;
    if (this.count === 1) {
      this.gesture = { startX: x, startY: y, at: now, twoFinger: false, drag: false, cancelled: false };
      actions.push({ type: "arm-hold", at: now + TOUCH_HOLD_MS });
      return actions;
    }
    var gesture = this.gesture;
    if (this.count > 2 || gesture.cancelled || gesture.drag || now - gesture.at > TOUCH_JOIN_MS) {
      return actions.concat(this.cancelGesture());
    }
    gesture.twoFinger = true;
    gesture.centreX = (gesture.startX + x) / 2;
    gesture.centreY = (gesture.startY + y) / 2;
    return actions;
  };

  TouchGesture.prototype.startDrag = function () {
    var gesture = this.gesture;
    gesture.drag = true;
    return [{ type: "button", x: gesture.startX, y: gesture.startY, button: 0, down: true }];
  };

  TouchGesture.prototype.hold = function () {
    var gesture = this.gesture;
    if (!gesture || gesture.cancelled || gesture.twoFinger || gesture.drag || this.count !== 1) return [];
    return this.startDrag();
  };

  TouchGesture.prototype.move = function (id, x, y) {
    var contact = this.contacts[id];
    var gesture = this.gesture;
    if (!contact || !gesture) return [];
    contact.x = x;
    contact.y = y;
    if (gesture.cancelled) return [];
    var actions = [];
    if (Math.hypot(x - contact.startX, y - contact.startY) > TOUCH_SLOP) {
      if (gesture.twoFinger) return this.cancelGesture();
      if (!gesture.drag) actions = actions.concat(this.startDrag());
    }
    if (gesture.drag) actions.push({ type: "move", x: x, y: y });
    return actions;
  };

  TouchGesture.prototype.up = function (id, x, y, now) {
    if (!this.contacts[id]) return [];
    var actions = this.move(id, x, y);
    delete this.contacts[id];
    this.count -= 1;
    if (this.count > 0) return actions;
    var gesture = this.gesture;
    this.gesture = null;
    if (!gesture || gesture.cancelled) return actions;
    if (gesture.twoFinger) {
      if (now - gesture.at <= TOUCH_TAP_MS) {
        actions.push({ type: "button", x: gesture.centreX, y: gesture.centreY, button: 2, down: true });
        actions.push({ type: "button", x: gesture.centreX, y: gesture.centreY, button: 2, down: false });
      }
    } else if (gesture.drag) {
      actions.push({ type: "button", x: x, y: y, button: 0, down: false });
    } else {
      actions.push({ type: "button", x: x, y: y, button: 0, down: true });
      actions.push({ type: "button", x: x, y: y, button: 0, down: false });
    }
    return actions;
  };

  TouchGesture.prototype.cancel = function (id) {
    if (!this.contacts[id]) return [];
    this.forget();
    return [{ type: "release" }];
  };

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

  function stopReasonText(reason) {
    return Object.prototype.hasOwnProperty.call(STOP_REASONS, reason) ? STOP_REASONS[reason] : String(reason);
  }

  var core = {
    CLIENT_BUILD: CLIENT_BUILD,
    SERVER_EN: SERVER_EN,
    TEXT: TEXT,
    STATIC_TEXTS: STATIC_TEXTS,
    translate: translate,
    readQuery: readQuery,
    utf8Length: utf8Length,
    encodeClientMessage: encodeClientMessage,
    canSend: canSend,
    ControlRequests: ControlRequests,
    closeOffersRecovery: closeOffersRecovery,
    identityMatches: identityMatches,
    readHello: readHello,
    buildInfoText: buildInfoText,
    permissionText: permissionText,
    chooseStream: chooseStream,
    prefetchWindow: prefetchWindow,
    frameBlock: frameBlock,
    frameDue: frameDue,
    keepFrameTimer: keepFrameTimer,
    jpegCaptureTime: jpegCaptureTime,
    videoHeaderValid: videoHeaderValid,
    admitsPayload: admitsPayload,
    fpsText: fpsText,
    latencyText: latencyText,
    latencyTitle: latencyTitle,
    bufferText: bufferText,
    jpegFrameInfo: jpegFrameInfo,
    videoFrameInfo: videoFrameInfo,
    formatBytes: formatBytes,
    transportLines: transportLines,
    validGatewayStats: validGatewayStats,
    controlButtonText: controlButtonText,
    encoderBackend: encoderBackend,
    HEVC_CODEC_RULE: HEVC_CODEC_RULE,
    MAX_VIDEO_PACKET: MAX_VIDEO_PACKET,
    allowedCode: allowedCode,
    keyAction: keyAction,
    textAllowed: textAllowed,
    gridPosition: gridPosition,
    pointerPosition: pointerPosition,
    inputInterval: inputInterval,
    MovePacer: MovePacer,
    WheelAccumulator: WheelAccumulator,
    TouchGesture: TouchGesture,
    controlReplyDecision: controlReplyDecision,
    stopReasonText: stopReasonText
  };

  if (typeof module === "object" && module && module.exports) {
    module.exports = core;
    return;
  }

  // ---------------------------------------------------------------------------------------
  // Page wiring.

  function startPage() {
    var doc = document;
    var win = window;
    var Metrics = win.CrvMediaMetrics;
    var Rtc = win.CrvRtcMetrics;
    var DiagnosticLog = win.CrvDiagnosticLog;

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

    var query = readQuery(win.location.search);
    var lang = query.lang;
    var noJpegFallback = query.noJpegFallback || win.__CORVANE_NO_JPEG_FALLBACK__ === true;
    var pageEvents = query.diagnostics || win.__CORVANE_DIAGNOSTICS__ === true;
    var underTunnel = !!win.__tunnelWsShim;
    var framed = win.parent !== win;
    if (underTunnel) el.deskView.dataset.tunnel = "true";
    if (query.format) el.mediaSelect.value = query.format;
    if (query.latency) el.latencySelect.value = query.latency;
    if (el.prefetchSelect.value !== "1" && el.prefetchSelect.value !== "3") el.prefetchSelect.value = "3";
    // A valid format in the address is the user's own choice, like a change of the select.
    var formatChosenByUser = !!query.format;

    // Connection state.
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
    var controlRequests = new ControlRequests();
    var pingTimer = null;
    var reconnectTimer = null;
    var closedByWatchdog = null;

    // Media state.
    var mediaFormat = "jpeg";
    var selectingStream = false;
    var requestedFormat = null;
    var availableFormats = null;
    var fallbackNotice = "";
    var hasFrame = false;
    var frameRequests = [];
    var pendingVideoHeader = null;
    var currentGeneration = 0;
    var videoMeta = null;
    var appendQueue = [];
    var appendQueuedBytes = 0;
    var videoTicket = 0;
    var managedStreaming = true;
    var lastVideoReady = 0;
    var videoTimelineEpoch = null;
    var frameTimer = null;
    var frameTimerAt = null;
    var frameNotBefore = 0;
    var watchdogTimer = null;
    var lastRequestToBinaryMs = null;
    var schedulerBlocked = "inactive";
    var frameTimerLateMs = null;
    var jpegUrl = null;
    var jpegToken = 0;
    var lastDisruption = null;

    // Metrics.
    var clock = new Metrics.ClockSync();
    var cadence = new Metrics.FrameCadence();
    var renderRate = new Metrics.RenderRate(monoNow());
    var latencySamples = [];
    var receivedBytes = 0;
    var frameInfoAt = 0;
    var frameInfoBytes = 0;
    var lastRenderAt = 0;
    var statusBarAt = 0;
    var transportStats = null;
    var transportStatsAt = -Infinity;
    var statsPollRunning = false;

    // Control state (the control rules build on these).
    var controlling = false;
    var controlResume = null;
    var reconnectControl = null;
    var dormantControl = null;
    var resumeCancelled = false;
    var controlHistory = [];

    // Remembered texts, re-rendered on a language switch.
    var stateKind = "";
    var stateValue = TEXT.connecting;
    var emptyTitleValue = ["正在等待第一帧画面", "Waiting for the first frame"];
    var emptyDetailValue = ["请确认服务端已授予“屏幕录制”权限", "Make sure the host has granted Screen Recording"];
    var loginErrorValue = "";
    var buildValue = null;

    // ----- journal -----
    var store = null;
    var drawer = null;
    if (DiagnosticLog && typeof DiagnosticLog.createStore === "function") {
      store = DiagnosticLog.createStore({ source: "app", build: CLIENT_BUILD });
    }
    win.__crvDiagnosticSnapshot = function () { return store ? store.snapshot() : undefined; };
    // Read as a plain property; each read gives a copy, so a reader cannot alter the history.
    Object.defineProperty(win, "__crvControlDiagnostics", {
      configurable: true,
      get: function () { return controlHistory.map(function (change) { return Object.assign({}, change); }); }
    });

    function parentSameOrigin() {
      if (!framed) return null;
      try {
        if (win.parent.location.origin === win.location.origin) return win.parent;
      } catch (error) { /* another origin */ }
      return null;
    }

    function postToParent(message) {
      if (!framed) return;
      try { win.parent.postMessage(message, win.location.origin); } catch (error) { /* parent gone */ }
    }

    function context() {
      var now = monoNow();
      var parent = parentSameOrigin();
      var dc = parent && parent.__dc ? parent.__dc : null;
      var merged = {
        format: mediaFormat,
        generation: currentGeneration,
        controlling: controlling,
        hidden: doc.hidden,
        wsState: ws ? ws.readyState : 3,
        wsBufferedAmount: ws ? ws.bufferedAmount : 0,
        path: transportStats ? transportStats.path : underTunnel ? "unknown" : "direct-ws",
        pcState: dc && dc.pc ? dc.pc.connectionState
          : transportStats && typeof transportStats.pcState === "string" ? transportStats.pcState : "absent",
        dcState: dc && dc.dc ? dc.dc.readyState
          : transportStats && typeof transportStats.dcState === "string" ? transportStats.dcState : "absent",
        framePending: frameRequests.length > 0,
        frameInflight: frameRequests.length,
        prefetchWindow: currentWindow(),
        frameSchedulerBlocked: schedulerBlocked,
        frameRequestIntervalMs: cadence.intervalMs,
        frameCadenceLateMs: cadence.lateMs,
        frameSkippedSlots: cadence.skippedSlots,
        requestToBinaryMs: lastRequestToBinaryMs,
        mediaLatencyMs: Metrics.median(latencySamples),
        renderedFps: renderRate.fps(now),
        controlProtocol: controlProtocolV2 ? 2 : 1,
        controlRequestPending: controlRequests.pending.length > 0,
        playbackStrategy: el.latencySelect.value,
        fallbackPolicy: noJpegFallback ? "hevc-only" : "jpeg-automatic",
        hostBuild: connectionIdentity && typeof connectionIdentity.build === "string" ? connectionIdentity.build : null,
        hostEncoderBackend: encoderBackend(lastStatus ? lastStatus.encoder : ""),
        lastDisruptionReason: lastDisruption ? lastDisruption.reason : null,
        lastDisruptionWall: lastDisruption ? lastDisruption.wall : null,
        appendQueuedBytes: appendQueuedBytes,
        logPanelOpen: drawer ? drawer.metrics().open : false,
        renderIdleMs: mediaFormat === "hevc-fmp4" ? now - Math.max(lastRenderAt, generationStartedAt) : null,
        bufferAheadMs: mediaFormat === "hevc-fmp4" ? bufferAhead() * 1000 : null,
        playbackRate: el.videoScreen.playbackRate,
        readyState: el.videoScreen.readyState,
        paused: el.videoScreen.paused,
        appendPending: appendQueue.length,
        latencyEpoch: videoTimelineEpoch,
        latencyEpochSource: latencyEpochSource,
        leaseAgeMs: lastVideoReady ? now - lastVideoReady : null,
        heldFrameVisible: !el.heldVideoFrame.classList.contains("hidden"),
        frameTimerLateMs: frameTimerLateMs,
        appendUpdating: player.updating(),
        underrunCushionMs: playbackDelay.underrunMs,
        adaptiveTargetMs: playbackDelay.target !== null ? playbackDelay.target * 1000 : null,
        targetMs: playbackDelay.target !== null ? playbackDelay.target * 1000 : null,
        arrivalJitterMs: playbackDelay.jitterMs,
        playbackRateTarget: playbackDelay.desiredRate,
        playbackRateMode: playbackDelay.mode,
        filteredBufferAheadMs: playbackDelay.filteredAhead !== null ? playbackDelay.filteredAhead * 1000 : null,
        waitingEvents: waitStats.events,
        waitingTotalMs: waitStats.totalMs,
        waitingMaxMs: waitStats.maxMs,
        waitingActiveMs: waitStartedAt !== null ? now - waitStartedAt : 0,
        decodeMs: decodeMs,
        packetIdleMs: lastPacketAt !== null ? now - lastPacketAt : null,
        receivedPackets: receivedPackets,
        renderedFrames: renderedFrames,
        mediaTime: el.videoScreen.currentTime,
        liveRangeStart: liveRange ? liveRange.start : null,
        liveRangeEnd: liveRange ? liveRange.end : null,
        logRenderMs: drawer ? drawer.metrics().renderMs : null,
        logRowsRendered: drawer ? drawer.metrics().rows : null,
        iceState: dc && dc.pc && typeof dc.pc.iceConnectionState === "string" ? dc.pc.iceConnectionState
          : transportStats && typeof transportStats.iceState === "string" ? transportStats.iceState : "absent",
        session: transportStats && typeof transportStats.session === "number" ? transportStats.session : null,
        rttMs: transportStats && typeof transportStats.rttMs === "number" ? transportStats.rttMs : null,
        bufferedAmount: dc && dc.dc && typeof dc.dc.bufferedAmount === "number" ? dc.dc.bufferedAmount : null
      };
      var ranges = el.videoScreen.buffered;
      var count = ranges ? ranges.length : 0;
      merged.bufferRangeCount = count;
      merged.bufferStart = merged.bufferFirstStart = count > 0 ? ranges.start(0) : null;
      merged.bufferFirstEnd = count > 0 ? ranges.end(0) : null;
      merged.bufferLatestStart = count > 0 ? ranges.start(count - 1) : null;
      merged.bufferEnd = merged.bufferLatestEnd = count > 0 ? ranges.end(count - 1) : null;
      var statusEpoch = lastStatus && Number.isSafeInteger(lastStatus.mediaEpoch) ? lastStatus.mediaEpoch : null;
      merged.statusMediaEpoch = statusEpoch;
      merged.mediaEpochMatchesHost = statusEpoch !== null && videoTimelineEpoch !== null ? statusEpoch === videoTimelineEpoch : null;
      merged.hostEpochDeltaMs = statusEpoch !== null && videoTimelineEpoch !== null ? videoTimelineEpoch - statusEpoch : null;
      [statusFields, agentFields, hostResetFields].forEach(function (fields) {
        Object.keys(fields).forEach(function (key) { merged[key] = fields[key]; });
      });
      return merged;
    }

    function journal(category, event, level, title, detail) {
      if (!store) return;
      var merged = context();
      if (detail) Object.keys(detail).forEach(function (key) { merged[key] = detail[key]; });
      var row = store.add(category, event, level, title, merged);
      if (row && framed) postToParent({ k: "corvane-app-diagnostic", row: row });
    }

    // ----- texts -----
    function setText(node, value) {
      if (node) node.textContent = translate(lang, value);
    }

    function setState(kind, value) {
      stateKind = kind;
      stateValue = value;
      el.stateDot.className = "dot" + (kind ? " " + kind : "");
      setText(el.stateText, value);
    }

    function setEmpty(title, detail) {
      emptyTitleValue = title;
      emptyDetailValue = detail;
      setText(el.emptyTitle, title);
      setText(el.emptyDetail, detail);
    }

    function setLoginError(value) {
      loginErrorValue = value || "";
      setText(el.loginError, loginErrorValue);
    }

    function setNotice(value) {
      fallbackNotice = value || "";
      setText(el.mediaNotice, fallbackNotice);
    }

    function renderPermission() {
      el.permissionInfo.textContent = connected || lastStatus ? permissionText(lang, lastStatus) : permissionText(lang, null);
    }

    function renderBuildInfo() {
      if (buildValue) el.buildInfo.textContent = buildInfoText(lang, buildValue.identity);
      else setText(el.buildInfo, TEXT.buildPending);
    }

    function renderInfoToggle() {
      var visible = !el.connectionInfo.hidden;
      setText(el.connectionInfoToggle, visible ? TEXT.hideInfo : TEXT.showInfo);
    }

    function applyI18n() {
      doc.documentElement.lang = lang === "en" ? "en" : "zh-CN";
      Object.keys(STATIC_TEXTS).forEach(function (id) { setText($(id), STATIC_TEXTS[id]); });
      STATIC_ATTRIBUTES.forEach(function (entry) {
        var node = $(entry[0]);
        if (node) node.setAttribute(entry[1], pick(lang, entry[2]));
      });
      Object.keys(OPTION_TEXTS).forEach(function (id) {
        var select = $(id);
        if (!select) return;
        Array.prototype.forEach.call(select.options, function (option) {
          var pair = OPTION_TEXTS[id][option.value];
          if (pair) option.textContent = pick(lang, pair);
        });
      });
      el.latencyInfo.title = pick(lang, TEXT.latencyTitle);
      setText(el.showPassword, el.password.type === "password" ? TEXT.show : TEXT.hide);
      if (!(drawer && el.diagnosticButton.classList.contains("crv-log-attention"))) setText(el.diagnosticButton, TEXT.diagnostics);
      setText(el.stateText, stateValue);
      setText(el.emptyTitle, emptyTitleValue);
      setText(el.emptyDetail, emptyDetailValue);
      setText(el.loginError, loginErrorValue);
      setText(el.mediaNotice, fallbackNotice);
      renderPermission();
      renderBuildInfo();
      renderInfoToggle();
      refreshStatusBar(true);
      updateControls();
    }

    // ----- HTTP calls -----
    function fetchWithTimeout(url, options, timeoutMs) {
      var controller = typeof AbortController === "function" ? new AbortController() : null;
      var timer = setTimeout(function () { if (controller) controller.abort(); }, timeoutMs);
      var request = Object.assign({ credentials: "same-origin" }, options || {});
      if (controller) request.signal = controller.signal;
      return fetch(url, request).finally(function () { clearTimeout(timer); });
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
      if (message.type === "control" && controlProtocolV2) {
        var deadline = controlResume ? controlResume.deadline : reconnectControl ? reconnectControl.deadline : monoNow() + CONTROL_DEADLINE_MS;
        controlRequests.stamp(message, { format: mediaFormat, generation: currentGeneration, epoch: epoch,
                                         identity: connectionIdentity, deadline: deadline });
      }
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
      clock.sent(clientTime, monoNow());
      send({ type: "ping", clientTime: clientTime });
    }

    // ----- views -----
    function showLogin(message) {
      wanted = false;
      disposeSocket(false, "show-login");
      el.deskView.classList.add("hidden");
      el.loginView.classList.remove("hidden");
      setLoginError(message || "");
      el.password.type = "password";
      setText(el.showPassword, TEXT.show);
      try { el.password.focus(); } catch (error) { /* not focusable */ }
    }

    function showDesk() {
      wanted = true;
      el.loginView.classList.add("hidden");
      el.deskView.classList.remove("hidden");
      connect();
    }

    function retry(detail) {
      journal("ws", "ws-retry", "warn", translate("zh", serverErrorText || detail), { reason: serverErrorText ? "server-error" : "retry" });
      if (!wanted) return;
      // A host error stays readable as the reason for the reconnect.
      if (serverErrorText) {
        setState("offline", serverErrorText);
        emptyDetailValue = serverErrorText;
      } else {
        setState("offline", TEXT.waitingReconnect);
        emptyDetailValue = detail;
      }
      setText(el.emptyDetail, emptyDetailValue);
      clearTimeout(reconnectTimer);
      reconnectTimer = setTimeout(function () {
        reconnectTimer = null;
        connect();
      }, RECONNECT_DELAY_MS);
    }

    function connect() {
      if (!wanted) return;
      disposeSocket(!!reconnectControl, "connect-replace");
      var myEpoch = epoch;
      setState("", TEXT.connecting);
      sessionCheck().then(function (answer) {
        if (myEpoch !== epoch || !wanted) return;
        if (answer.status === 401) {
          showLogin(TEXT.sessionExpired);
          return;
        }
        if (!answer.ok || !answer.body) throw new Error("session check failed");
        if (reconnectControl && !identityMatches(reconnectControl.identity, answer.body)) {
          cancelReconnectControl();
          resumeCancelled = true;
        }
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
        setState("online", TEXT.viewOnly);
        resetStatusCounters();
        journal("ws", "ws-open", "info", "WebSocket 已连接", {});
        sendPing();
        clearInterval(pingTimer);
        pingTimer = setInterval(sendPing, PING_INTERVAL_MS);
        updateControls();
      };
      socket.onmessage = function (event) {
        if (ws !== socket || myEpoch !== epoch) return;
        if (typeof event.data === "string") handleText(socket, event.data);
        else handleBinary(socket, event.data);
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

    function handleClose(socket, code) {
      if (ws !== socket) return;
      var value = typeof code === "number" ? code : 1006;
      journal("ws", "ws-close", "warn", "WebSocket 已关闭", { code: value });
      var byWatchdog = closedByWatchdog === socket;
      if (closeOffersRecovery(value, byWatchdog)) offerReconnectControl();
      else {
        cancelReconnectControl();
        resumeCancelled = true;
      }
      disposeSocket(!!reconnectControl, "socket-closed");
      retry(TEXT.connectionLost);
    }

    function disposeSocket(keepRecovery, reason) {
      if (ws || hasFrame) {
        var quiet = ["show-login", "connect-replace", "user-logout", "pagehide", "unspecified-cleanup"].indexOf(reason) >= 0;
        journal("ws", "ws-dispose", quiet ? "info" : "warn", "释放连接", { disposeReason: reason });
      }
      clearFrameRequests();
      hostPrefetchLimit = 1;
      controlRequests.forget();
      controlProtocolV2 = false;
      if (!keepRecovery) cancelReconnectControl();
      if (!wanted || doc.hidden) dormantControl = null;
      epoch += 1;
      clearTimeout(frameTimer);
      frameTimer = null;
      frameTimerAt = null;
      clearTimeout(watchdogTimer);
      watchdogTimer = null;
      clearTimeout(reconnectTimer);
      reconnectTimer = null;
      clearInterval(pingTimer);
      pingTimer = null;
      releaseInput();
      var socket = ws;
      ws = null;
      if (socket) {
        socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
        try { socket.close(); } catch (error) { /* already closed */ }
      }
      clock = new Metrics.ClockSync();
      latencySamples = [];
      cadence.reset();
      connected = false;
      inputGranted = false;
      selectingStream = false;
      mediaFormat = "jpeg";
      lastStatus = null;
      setText(el.permissionInfo, TEXT.notConnectedPermission);
      blankScreen(TEXT.disconnectedBlank, true, "info", "disposed");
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
        case "stream": onStream(socket, message); break;
        case "waiting": onWaiting(message); break;
        case "video_wait": onVideoWait(message); break;
        case "video": onVideoHeader(socket, message); break;
        case "status":
          clock.received(message.clientTime, message.serverTime, wallNow(), monoNow());
          if (message.status && typeof message.status === "object") updateStatus(message.status);
          refreshStatusBar(true);
          break;
        case "control":
          journal("control", "control-server-ack", "info", "收到服务端控制回复",
                  { enabled: message.enabled, requestId: message.requestId, serverGeneration: message.generation,
                    errorCode: typeof message.errorCode === "string" ? message.errorCode : null,
                    replyRecoverable: message.recoverable === true });
          onControlReply(message);
          break;
        case "error": onServerError(message); break;
        case "input_error":
          journal("control", "input-rejected", "warn", "服务端拒绝输入", {});
          stopControl("server-input-rejected");
          setState("online", typeof message.message === "string" && message.message ? message.message : TEXT.inputNotApplied);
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
      buildValue = { identity: hello.identity };
      renderBuildInfo();
      verifyReconnectControl();
      if (message.status && typeof message.status === "object") updateStatus(message.status);
      selectStream(hello.formats);
    }

    function onServerError(message) {
      var text = typeof message.message === "string" && message.message ? message.message : null;
      selectingStream = false;
      requestedFormat = null;
      serverFault = true;
      dormantControl = null;
      cancelReconnectControl();
      setControl(false, text || "server-error");
      serverErrorText = text || TEXT.connectionError;
      setState("offline", serverErrorText);
    }

    // Host figures from the status object, kept for the journal's rows.
    var statusFields = {};
    var agentFields = {};
    var TIMING_KEYS = [["queuedPackets", "hostQueuedNow"], ["queuedBytes", "hostQueuedBytesNow"], ["oldestQueueMs", "hostOldestNowMs"],
      ["queueMs", "hostQueuePopMs"], ["dequeueGapMs", "hostPopGapMs"], ["encoderInstance", "hostEncoderInstanceNow"],
      ["lastResetId", "hostLastResetIdNow"], ["resetsEmitted", "hostResetsEmitted"], ["overflowCount", "hostOverflowsTotal"],
      ["capturePauseCount", "hostCapturePauseCount"], ["capturePausedMs", "hostCapturePausedMs"],
      ["captureSkippedSlots", "hostCaptureSkippedSlots"], ["encoderInFlight", "hostEncoderInFlight"],
      ["flowPacketBudget", "hostFlowPacketBudget"], ["lastOutputAgeMs", "hostLastOutputAgeMs"],
      ["captureReadbackMs", "hostCaptureReadbackMs"], ["gpuConvertMs", "hostGpuConvertMs"], ["nv12ReadbackMs", "hostNv12ReadbackMs"],
      ["mftInputMs", "hostMftInputMs"], ["mftOutputMs", "hostMftOutputMs"], ["fmp4WrapMs", "hostFmp4WrapMs"]];
    var DELIVERY_KEYS = [["requestGapMs", "hostRequestGapMs"], ["backendMs", "hostBackendMs"], ["lastSendMs", "hostLastSendMs"],
      ["packetBytes", "hostPacketBytes"], ["packetsDelivered", "hostPacketsDelivered"], ["emptyPolls", "hostEmptyPolls"]];
    var AGENT_STATUS_KEYS = [["nativeBuffered", "agentBufferedNow"], ["queueBytes", "agentQueueBytesNow"],
      ["queueLength", "agentQueueLengthNow"], ["queueOldestMs", "agentQueueOldestNowMs"]];

    function copyNumbers(target, source, keys) {
      if (!source || typeof source !== "object") return;
      keys.forEach(function (pair) {
        var value = source[pair[0]];
        if (typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= Number.MAX_SAFE_INTEGER) target[pair[1]] = value;
      });
    }

    function noteStatusFields(status) {
      copyNumbers(statusFields, status.mediaDelivery, DELIVERY_KEYS);
      copyNumbers(agentFields, status.agentDiagnostics, AGENT_STATUS_KEYS);
      var timings = status.mediaTimings && typeof status.mediaTimings === "object" ? status.mediaTimings : null;
      if (timings) {
        copyNumbers(statusFields, timings, TIMING_KEYS);
        statusFields.hostCaptureBackpressured = timings.captureBackpressured === true;
        statusFields.hostWaitingKeyframe = typeof timings.waitingKeyframe === "boolean" ? timings.waitingKeyframe : null;
        if (Object.prototype.hasOwnProperty.call(RESET_LABELS, timings.lastResetReason)) statusFields.hostLastResetReasonNow = timings.lastResetReason;
        if (START_REASONS.indexOf(timings.encoderStartReason) >= 0) statusFields.hostStartReasonNow = timings.encoderStartReason;
      }
      statusFields.hostEncoderBackend = encoderBackend(status.encoder);
      if (status.mediaPipeline && typeof status.mediaPipeline.pipeline === "string") statusFields.hostPipeline = status.mediaPipeline.pipeline;
    }

    function updateStatus(status) {
      noteStatusFields(status);
      var previousLang = lang;
      if ((status.language === "en" || status.language === "zh") && status.language !== lang) {
        lang = status.language;
      }
      if (lang !== previousLang) applyI18n();
      if (!formatChosenByUser && (status.format === "auto" || status.format === "jpeg") && status.format !== el.mediaSelect.value) {
        el.mediaSelect.value = status.format;
        if (availableFormats && connected && !selectingStream) selectStream(availableFormats);
      }
      lastStatus = status;
      if (mediaFormat === "hevc-fmp4" && currentGeneration > 0 && status.videoGeneration === currentGeneration &&
          Number.isSafeInteger(status.mediaEpoch) && status.mediaEpoch > 0 && videoTimelineEpoch === null) {
        videoTimelineEpoch = status.mediaEpoch;
        latencyEpochSource = "generation-status";
        latencySamples = [];
      }
      noteEncoderInstance(status.mediaTimings);
      inputGranted = status.input === true;
      renderPermission();
      if (!selectingStream && mediaFormat === "hevc-fmp4" && status.mediaError) {
        fallbackToJpeg(status.mediaError);
        return;
      }
      if (!selectingStream && (!status.capture || status.ready === false)) {
        blankScreen(typeof status.message === "string" && status.message ? status.message : TEXT.waitingPicture, true, "warn", "status-not-ready");
      }
      if ((status.input !== true || status.capture === false) && (controlResume || reconnectControl)) stopControl("input-unavailable");
      if ((status.input !== true || status.control === false) && controlling) {
        setControl(false, status.input === true ? "host-control-disabled" : "input-unavailable");
        setState("online", TEXT.viewOnly);
      }
      updateControls();
    }

    var lastEncoderInstance = null;
    function noteEncoderInstance(timings) {
      if (!timings || !Number.isSafeInteger(timings.encoderInstance) || timings.encoderInstance < 0) return;
      if (timings.encoderInstance === lastEncoderInstance) return;
      var first = lastEncoderInstance === null;
      lastEncoderInstance = timings.encoderInstance;
      journal("media", "host-encoder-instance", first ? "info" : "warn",
              first ? "主机报告初始编码器实例" : "主机报告编码器实例变化（检查启动/重启原因）",
              { reason: first ? "stream-start" : "encoder-instance-change", hostEncoderInstanceNow: timings.encoderInstance });
    }

    // ----- stream selection and frame requests -----
    function mediaSourceChoice(mime) {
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

    function supportsHevc() {
      return HEVC_CODECS.some(function (codec) { return !!mediaSourceChoice('video/mp4; codecs="' + codec + '"'); });
    }

    function selectStream(formats) {
      if (selectingStream) return;
      availableFormats = formats;
      var choice = chooseStream(el.mediaSelect.value, formats, supportsHevc());
      selectingStream = true;
      requestedFormat = choice.format;
      clearTimeout(frameTimer);
      frameTimer = null;
      frameTimerAt = null;
      clearTimeout(watchdogTimer);
      watchdogTimer = null;
      resetPlayer();
      mediaFormat = choice.format;
      clearPicture();
      setNotice(choice.notice);
      blankScreen(choice.format === "hevc-fmp4" ? TEXT.startingHevc : TEXT.startingJpeg, false, "info", "stream-select");
      if (!send({ type: "stream", format: choice.format })) closeSocket(ws);
      updateControls();
    }

    function onStream(socket, message) {
      if (!selectingStream || message.format !== requestedFormat) {
        closeSocket(socket);
        return;
      }
      selectingStream = false;
      requestedFormat = null;
      clearFrameRequests();
      cadence.reset();
      frameNotBefore = 0;
      clearTimeout(frameTimer);
      frameTimer = null;
      frameTimerAt = null;
      clearTimeout(watchdogTimer);
      watchdogTimer = null;
      pendingVideoHeader = null;
      mediaFormat = message.format === "hevc-fmp4" ? "hevc-fmp4" : "jpeg";
      if (mediaFormat === "jpeg") resetPlayer();
      updateControls();
      scheduleFrame();
    }

    function controlPriority() {
      return controlling || controlRequests.latestEnable !== null ||
        (controlRequests.latestDisable !== null && !!controlRequests.find(controlRequests.latestDisable)) ||
        !!controlResume || !!reconnectControl;
    }

    function currentWindow() {
      return prefetchWindow(mediaFormat, el.prefetchSelect.value, hostPrefetchLimit, controlPriority());
    }

    function configuredFps() {
      return videoMeta && typeof videoMeta.fps === "number" && videoMeta.fps > 0 ? videoMeta.fps : 30;
    }

    function scheduleFrame(delay) {
      var now = monoNow();
      if (delay > 0) frameNotBefore = Math.max(frameNotBefore, now + delay);
      var window = currentWindow();
      var due = frameDue(now, frameNotBefore, window, cadence.due(now));
      if (frameTimer !== null && keepFrameTimer(frameTimerAt, due, frameNotBefore)) return;
      clearTimeout(frameTimer);
      frameTimerAt = due;
      var socket = ws;
      var myEpoch = epoch;
      frameTimer = setTimeout(function () {
        frameTimer = null;
        frameTimerAt = null;
        if (ws !== socket || epoch !== myEpoch) return;
        frameTimerLateMs = Math.max(0, monoNow() - due);
        requestFrame();
      }, Math.max(0, due - now));
    }

    function requestFrame() {
      var window = currentWindow();
      schedulerBlocked = frameBlock({
        connected: connected, selecting: selectingStream, format: mediaFormat, managedStreaming: managedStreaming,
        inflight: frameRequests.length, window: window, appendQueued: appendQueue.length, appendBytes: appendQueuedBytes,
        appendUpdating: player.updating()
      }) || "none";
      if (schedulerBlocked !== "none") return;
      if (!send({ type: "frame" })) {
        schedulerBlocked = "send";
        scheduleFrame(100);
        return;
      }
      var now = monoNow();
      cadence.sent(now, configuredFps());
      frameRequests.push(now);
      armWatchdog();
      if (window > 1 && frameRequests.length < window) scheduleFrame();
    }

    function clearFrameRequests() {
      frameRequests = [];
    }

    function completeFrameRequest() {
      var sentAt = frameRequests.shift();
      if (sentAt !== undefined) lastRequestToBinaryMs = monoNow() - sentAt;
      armWatchdog();
    }

    function armWatchdog() {
      clearTimeout(watchdogTimer);
      watchdogTimer = null;
      if (frameRequests.length === 0) return;
      var socket = ws;
      watchdogTimer = setTimeout(function () {
        watchdogTimer = null;
        if (ws !== socket || frameRequests.length === 0) return;
        journal("media", "media-receive-timeout", "error", "8 秒未收到画面回复，关闭连接", { thresholdMs: FRAME_WATCHDOG_MS });
        closedByWatchdog = socket;
        blankScreen(TEXT.frameTimeout, true, "error", "frame-timeout");
        closeSocket(socket);
      }, Math.max(0, frameRequests[0] + FRAME_WATCHDOG_MS - monoNow()));
    }

    function onWaiting(message) {
      if (selectingStream || mediaFormat !== "jpeg") return;
      completeFrameRequest();
      var status = message.status && typeof message.status === "object" ? message.status : {};
      updateStatus(status);
      blankScreen(typeof status.message === "string" && status.message ? status.message : TEXT.grantCapture, true, "warn", "waiting");
      scheduleFrame(700);
    }

    function onVideoWait(message) {
      if (mediaFormat !== "hevc-fmp4") return;
      completeFrameRequest();
      var status = message.status && typeof message.status === "object" ? message.status : {};
      updateStatus(status);
      scheduleFrame(status.ready === true ? 16 : 100);
    }

    function onVideoHeader(socket, message) {
      if (selectingStream) return;
      if (mediaFormat !== "hevc-fmp4" || pendingVideoHeader || !videoHeaderValid(message)) {
        closeSocket(socket);
        return;
      }
      pendingVideoHeader = message;
    }

    function handleBinary(socket, data) {
      completeFrameRequest();
      var bytes = new Uint8Array(data);
      receivedBytes += bytes.length;
      frameInfoBytes += bytes.length;
      if (selectingStream) {
        pendingVideoHeader = null;
        return;
      }
      if (pendingVideoHeader) {
        var header = pendingVideoHeader;
        pendingVideoHeader = null;
        if (mediaFormat === "hevc-fmp4") {
          player.receive(header, bytes);
          if (currentWindow() > 1) scheduleFrame();
        }
        return;
      }
      if (mediaFormat !== "jpeg") {
        closeSocket(socket);
        return;
      }
      showJpeg(bytes);
    }

    // ----- JPEG view -----
    function showJpeg(bytes) {
      var captureTime = jpegCaptureTime(bytes);
      var url = URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" }));
      var image = new Image();
      var token = ++jpegToken;
      var myEpoch = epoch;
      image.onload = function () {
        if (token !== jpegToken || myEpoch !== epoch || mediaFormat !== "jpeg" || selectingStream) {
          URL.revokeObjectURL(url);
          return;
        }
        var previous = jpegUrl;
        jpegUrl = url;
        el.screen.src = url;
        if (previous) URL.revokeObjectURL(previous);
        el.screen.classList.remove("hidden");
        el.videoScreen.classList.add("hidden");
        el.emptyState.classList.add("hidden");
        var wasShowing = hasFrame;
        hasFrame = true;
        if (!wasShowing) updateControls();
        var now = monoNow();
        lastRenderAt = now;
        renderRate.note(now);
        if (captureTime !== null) {
          var latency = clock.latency(wallNow(), captureTime, 0);
          if (latency !== null) {
            latencySamples.push(latency);
            while (latencySamples.length > 15) latencySamples.shift();
          }
        }
        emitRender({ format: "jpeg", at: now, wall: wallNow(), mediaEpoch: captureTime, mediaTime: 0,
                     width: image.naturalWidth, height: image.naturalHeight });
        // A refusal while the first picture was on its way resumes from here in JPEG mode too.
        resyncStep();
        resumeAfterTransportRender();
        if (now - frameInfoAt >= 1000) {
          el.frameInfo.textContent = jpegFrameInfo(image.naturalWidth, image.naturalHeight, frameInfoBytes, frameInfoAt ? now - frameInfoAt : 1000);
          frameInfoAt = now;
          frameInfoBytes = 0;
        }
        refreshStatusBar(false);
        scheduleFrame();
      };
      image.onerror = function () {
        URL.revokeObjectURL(url);
        if (token !== jpegToken || myEpoch !== epoch) return;
        stopControl("frame-unavailable");
        blankScreen(TEXT.jpegDecodeFailed, true, "warn", "jpeg-decode");
        scheduleFrame(500);
      };
      image.src = url;
    }

    function clearPicture() {
      jpegToken += 1;
      if (jpegUrl) {
        URL.revokeObjectURL(jpegUrl);
        jpegUrl = null;
      }
      el.screen.removeAttribute("src");
      el.screen.classList.add("hidden");
    }

    function emitRender(detail) {
      if (!pageEvents) return;
      try { win.dispatchEvent(new CustomEvent("corvane:render", { detail: detail })); } catch (error) { /* old browser */ }
    }

    function blankScreen(detail, resetThePlayer, level, reason) {
      removeHeldFrame();
      lastDisruption = { reason: reason || "blank", wall: wallNow() };
      journal("media", "media-blank-screen", level || "info", "画面已清空", { reason: reason || "blank" });
      hasFrame = false;
      setControl(false, connected ? "frame-unavailable" : "connection-closed");
      clearPicture();
      el.videoScreen.classList.add("hidden");
      if (resetThePlayer !== false) resetPlayer();
      el.emptyState.classList.remove("hidden");
      setEmpty(connected ? TEXT.waitingAvailable : TEXT.screenDisabled, detail);
      el.frameInfo.textContent = "—";
      updateControls();
    }

    function fallbackToJpeg(reason) {
      if (mediaFormat === "jpeg") return;
      var suffixed = isPair(reason)
        ? [reason[0] + (noJpegFallback ? TEXT.fallbackDisabled : TEXT.fallbackDone)[0],
           reason[1] + (noJpegFallback ? TEXT.fallbackDisabled : TEXT.fallbackDone)[1]]
        : reason;
      clearFrameRequests();
      clearTimeout(frameTimer);
      frameTimer = null;
      frameTimerAt = null;
      clearTimeout(watchdogTimer);
      watchdogTimer = null;
      if (noJpegFallback) {
        journal("media", "media-fallback-suppressed", "error", "HEVC 失败，JPEG 回退已禁用", {});
        selectingStream = false;
        stopControl("frame-unavailable");
        resetPlayer();
        blankScreen(suffixed, true, "error", "fallback-suppressed");
        setNotice(suffixed);
        return;
      }
      journal("media", "media-fallback", "warn", "HEVC 失败，回退 JPEG", {});
      mediaFormat = "jpeg";
      selectingStream = true;
      requestedFormat = "jpeg";
      setNotice(suffixed);
      stopControl("frame-unavailable");
      resetPlayer();
      blankScreen(suffixed, true, "warn", "fallback");
      if (!send({ type: "stream", format: "jpeg" })) closeSocket(ws);
    }

    // ----- HEVC player -----
    var RESET_LABELS = {
      "encoder-start": "编码器新实例首个初始化包",
      "queue-packet-limit": "主机编码输出队列包数超限",
      "queue-byte-limit": "主机编码输出队列字节超限",
      "queue-both-limits": "主机队列包数/字节门槛均曾触发",
      "unreported": "主机未上报重置原因（旧版本）"
    };
    var START_REASONS = ["unspecified", "stream-begin", "restart-no-output", "restart-capture-size", "restart-encoder-error", "probe"];
    var playbackDelay = new Metrics.PlaybackDelay();
    var hostResetFields = {};
    var media = null;
    var waitStartedAt = null;
    var lastWaitRowAt = -Infinity;
    var lastRateRowAt = -Infinity;
    var lastRateRowValue = 1;
    var lastReadyBlockedAt = -Infinity;
    var lastMediaTime = null;
    var lastPruneAt = 0;
    var generationStartedAt = 0;
    var stalled = false;
    var renderWatchdog = null;
    var decodeMs = null;
    var latencyEpochSource = "unavailable";
    var waitStats = { events: 0, totalMs: 0, maxMs: 0 };
    var lastPacketAt = null;
    var receivedPackets = 0;
    var renderedFrames = 0;
    var liveRange = null;

    function noteWaitEnded(waited) {
      waitStats.totalMs += waited;
      waitStats.maxMs = Math.max(waitStats.maxMs, waited);
    }

    function isSafeCount(value) {
      return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
    }

    function noteResetFields(header) {
      var diagnostics = header.diagnostics && typeof header.diagnostics === "object" ? header.diagnostics : null;
      var version1 = !!diagnostics && diagnostics.version === 1;
      var reason = version1 && Object.prototype.hasOwnProperty.call(RESET_LABELS, diagnostics.resetReason) ? diagnostics.resetReason : "unreported";
      hostResetFields = { hostResetReason: reason, hostResetGeneration: header.generation, hostWidth: header.width,
                          hostHeight: header.height, hostFps: header.fps, hostBitrate: header.bitrate };
      if (diagnostics && START_REASONS.indexOf(diagnostics.startReason) >= 0) hostResetFields.hostStartReason = diagnostics.startReason;
      if (version1) {
        [["version", "hostResetVersion"], ["encoderInstance", "hostEncoderInstance"], ["resetId", "hostResetId"],
         ["queuePacketsBefore", "hostQueuePackets"], ["queueBytesBefore", "hostQueueBytes"], ["queueOldestMs", "hostQueueOldestMs"],
         ["queuePacketLimit", "hostQueuePacketLimit"], ["queueByteLimit", "hostQueueByteLimit"],
         ["encodedSampleBytes", "hostEncodedSampleBytes"], ["droppedPackets", "hostDroppedPackets"],
         ["totalDroppedPackets", "hostTotalDroppedPackets"], ["overflowCount", "hostOverflowCount"],
         ["coalescedOverflows", "hostCoalescedOverflows"], ["skippedUntilKeyframe", "hostSkippedSamples"],
         ["resyncWaitMs", "hostResyncWaitMs"], ["triggerOutputSeq", "hostTriggerSeq"], ["outputSeq", "hostOutputSeq"],
         ["packetSequence", "hostPacketSequence"], ["mediaEpoch", "hostMediaEpoch"], ["inFlight", "hostInFlight"],
         ["dequeueGapMs", "hostDequeueGapMs"], ["sourceMs", "hostSourceMs"], ["nv12Ms", "hostNv12Ms"], ["encodeMs", "hostEncodeMs"]
        ].forEach(function (pair) {
          var value = diagnostics[pair[0]];
          if (typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= Number.MAX_SAFE_INTEGER) hostResetFields[pair[1]] = value;
        });
      }
      return reason;
    }

    function mimeFor(codec) {
      return 'video/mp4; codecs="' + codec + '"';
    }

    function pipelineFailure(reason) {
      if (mediaFormat !== "hevc-fmp4") return;
      journal("media", "media-pipeline-failed", "error", "HEVC 播放管线失败", {});
      fallbackToJpeg(reason);
    }

    function bufferedEdges() {
      var ranges = el.videoScreen.buffered;
      if (!ranges || ranges.length === 0) return null;
      return { first: ranges.start(0), end: ranges.end(ranges.length - 1), count: ranges.length };
    }

    function bufferAhead() {
      if (!media) return 0;
      return Metrics.playableAhead(el.videoScreen.buffered, el.videoScreen.currentTime, configuredFps());
    }

    function adjustRate(now, ahead) {
      var result = playbackDelay.update(now, ahead, configuredFps(), el.latencySelect.value);
      try { el.videoScreen.playbackRate = result.rate; } catch (error) { /* rate refused */ }
      if (result.rate !== lastRateRowValue && now - lastRateRowAt >= 2000) {
        lastRateRowAt = now;
        lastRateRowValue = result.rate;
        journal("media", "media-rate-adjust", "info", "播放速率调整", { playbackRate: result.rate, playbackRateMode: result.mode,
                                                                     adaptiveTargetMs: result.target * 1000 });
      }
    }

    function receiveVideo(header, bytes) {
      if (bytes.length === 0 || bytes.length > MAX_VIDEO_PACKET) {
        fallbackToJpeg(TEXT.packetSize);
        return;
      }
      if (!HEVC_CODEC_RULE.test(header.codec) || !mediaSourceChoice(mimeFor(header.codec))) {
        fallbackToJpeg(["浏览器不支持服务端 HEVC 格式 " + header.codec, "The browser does not support the host's HEVC format " + header.codec]);
        return;
      }
      if (header.reset === true) {
        startGeneration(header, bytes);
        return;
      }
      if (!media || header.generation !== currentGeneration) {
        fallbackToJpeg(TEXT.timeline);
        return;
      }
      if (!admitsPayload(hostPrefetchLimit, appendQueue.length, appendQueuedBytes, !!(media.buffer && media.buffer.updating), bytes.length)) {
        fallbackToJpeg(TEXT.tooSlow);
        return;
      }
      playbackDelay.arrived(monoNow(), configuredFps());
      receivedPackets += 1;
      lastPacketAt = monoNow();
      appendQueue.push(bytes);
      appendQueuedBytes += bytes.length;
      pumpVideo();
    }

    function startGeneration(header, bytes) {
      var reason = noteResetFields(header);
      copyNumbers(statusFields, header.deliveryDiagnostics, DELIVERY_KEYS);
      if (header.agentDiagnostics && typeof header.agentDiagnostics === "object") {
        agentFields = { agentRequestTracked: header.agentDiagnostics.requestTracked === true };
        copyNumbers(agentFields, header.agentDiagnostics, [["requestToHeaderMs", "agentRequestToHeaderMs"],
          ["nativeBufferedAtRequest", "agentBufferedAtRequest"], ["queueBytesAtRequest", "agentQueueAtRequest"],
          ["queueOldestAtRequestMs", "agentOldestAtRequestMs"], ["nativeBufferedAtHeader", "agentBufferedAtHeader"],
          ["queueBytesAtHeader", "agentQueueAtHeader"], ["queueOldestAtHeaderMs", "agentOldestAtHeaderMs"]]);
      }
      journal("media", "media-generation-reset", reason === "encoder-start" && header.generation === 1 ? "info" : "warn",
              "视频代次重置：" + RESET_LABELS[reason], { generation: header.generation, reason: reason });
      var plan = resumePlanForGeneration();
      resetPlayer();
      playbackDelay.reset();
      renderRate = new Metrics.RenderRate(monoNow());
      latencySamples = [];
      mediaFormat = "hevc-fmp4";
      currentGeneration = header.generation;
      videoMeta = header;
      var epochFromHeader = Number.isSafeInteger(header.mediaEpoch) && header.mediaEpoch > 0 ? header.mediaEpoch : null;
      var diagnosticsEpoch = header.diagnostics && Number.isSafeInteger(header.diagnostics.mediaEpoch) && header.diagnostics.mediaEpoch > 0
        ? header.diagnostics.mediaEpoch : null;
      videoTimelineEpoch = epochFromHeader || diagnosticsEpoch;
      latencyEpochSource = epochFromHeader ? "video-header" : diagnosticsEpoch ? "reset-diagnostics" : "unavailable";
      receivedPackets = 1;
      renderedFrames = 0;
      lastPacketAt = monoNow();
      sendPing();
      lastVideoReady = 0;
      lastPruneAt = 0;
      lastMediaTime = null;
      var now = monoNow();
      generationStartedAt = now;
      stalled = false;
      hasFrame = false;
      setControl(false, "video-generation-reset");
      if (plan && plan.deadline > now) suspendForResync(currentGeneration, plan.deadline, plan.barrier);
      clearPicture();
      el.emptyState.classList.remove("hidden");
      setEmpty(TEXT.waitingAvailable, TEXT.initPlayer);
      var mime = mimeFor(header.codec);
      var choice = mediaSourceChoice(mime);
      if (!choice) {
        fallbackToJpeg(TEXT.codecParams);
        return;
      }
      var source;
      try {
        source = new choice.ctor();
      } catch (error) {
        pipelineFailure(TEXT.mediaSourceStart);
        return;
      }
      var ticket = videoTicket;
      media = { source: source, buffer: null, url: null, kind: choice.kind, mime: mime, ticket: ticket, opened: false, frameHandle: null };
      appendQueue.push(bytes);
      appendQueuedBytes += bytes.length;
      var video = el.videoScreen;
      if (choice.kind === "managed") {
        managedStreaming = false;
        source.addEventListener("startstreaming", function () {
          if (ticket !== videoTicket) return;
          managedStreaming = true;
          if (frameRequests.length === 0) scheduleFrame();
        });
        source.addEventListener("endstreaming", function () {
          if (ticket !== videoTicket) return;
          managedStreaming = false;
          stopControl("managed-streaming-ended");
        });
        try { video.disableRemotePlayback = true; } catch (error) { /* not supported */ }
      }
      source.addEventListener("sourceopen", function () {
        if (ticket !== videoTicket || media.opened) return;
        media.opened = true;
        try {
          var buffer = source.addSourceBuffer(mime);
          buffer.mode = "segments";
          media.buffer = buffer;
          try { source.duration = Infinity; } catch (error) { /* duration is optional */ }
          buffer.addEventListener("updateend", function () { if (ticket === videoTicket) pumpVideo(); });
          buffer.addEventListener("error", function () { if (ticket === videoTicket) pipelineFailure(TEXT.sourceBufferDecode); });
        } catch (error) {
          pipelineFailure(TEXT.sourceBufferCreate);
          return;
        }
        pumpVideo();
      });
      video.muted = true;
      video.playsInline = true;
      try {
        media.url = URL.createObjectURL(source);
        video.src = media.url;
      } catch (error) {
        pipelineFailure(TEXT.mediaSourceStart);
        return;
      }
      video.classList.remove("hidden");
      watchFrames(ticket);
      clearInterval(renderWatchdog);
      renderWatchdog = setInterval(function () { checkRender(ticket); }, 1000);
    }

    function watchFrames(ticket) {
      var video = el.videoScreen;
      if (typeof video.requestVideoFrameCallback === "function") {
        var onFrame = function (now, metadata) {
          if (ticket !== videoTicket || !media) return;
          media.frameHandle = video.requestVideoFrameCallback(onFrame);
          noteVideoFrame(monoNow(), metadata ? metadata.mediaTime : video.currentTime, metadata);
        };
        media.frameHandle = video.requestVideoFrameCallback(onFrame);
      } else {
        media.onTimeUpdate = function () { if (ticket === videoTicket) noteVideoFrame(monoNow(), video.currentTime, null); };
        video.addEventListener("timeupdate", media.onTimeUpdate);
      }
    }

    function checkRender(ticket) {
      if (ticket !== videoTicket || doc.hidden || !managedStreaming) return;
      var now = monoNow();
      var idle = now - Math.max(lastRenderAt, generationStartedAt);
      if (hasFrame && idle > 2500 && !stalled) {
        stalled = true;
        journal("media", "media-stall", "warn", "播放器 2.5 秒没有新渲染帧", { renderIdleMs: idle });
        stopControl("video-render-timeout");
        hasFrame = false;
        el.emptyState.classList.remove("hidden");
        setEmpty(TEXT.waitingAvailable, TEXT.videoStalled);
        updateControls();
      }
      if (idle > 8000) {
        journal("media", "media-playback-timeout", "error", "HEVC 8 秒没有渲染", { renderIdleMs: idle });
        pipelineFailure(TEXT.playbackTimeout);
      }
    }

    function pumpVideo() {
      if (!media || !media.buffer || media.buffer.updating || mediaFormat !== "hevc-fmp4") return;
      var video = el.videoScreen;
      try {
        if (appendQueue.length > 0) {
          var next = appendQueue.shift();
          appendQueuedBytes -= next.length;
          media.buffer.appendBuffer(next);
          if (currentWindow() > 1) scheduleFrame();
          return;
        }
        var edges = bufferedEdges();
        if (!edges) {
          scheduleFrame();
          return;
        }
        var now = monoNow();
        var ahead = bufferAhead();
        adjustRate(now, ahead);
        var frame = 1 / configuredFps();
        if (video.readyState >= 1 && video.currentTime < edges.first - frame) {
          if (hasFrame && controlling) {
            var sent = send({ type: "control", enabled: false });
            setControl(false, "video-buffer-discontinuity");
            suspendForResync(currentGeneration, now + CONTROL_DEADLINE_MS,
                             { sent: sent, requestId: sent ? controlRequests.latestDisable : null, passed: false });
          }
          hasFrame = false;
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
        scheduleFrame();
      } catch (error) {
        pipelineFailure(TEXT.bufferFailed);
      }
    }

    function noteVideoFrame(now, mediaTime, metadata) {
      var video = el.videoScreen;
      if (mediaFormat !== "hevc-fmp4" || selectingStream || currentGeneration < 1 || doc.hidden || video.seeking ||
          video.readyState < 2 || !video.videoWidth || !managedStreaming) return;
      if (typeof mediaTime !== "number" || !Number.isFinite(mediaTime) || mediaTime === lastMediaTime) return;
      lastMediaTime = mediaTime;
      removeHeldFrame();
      if (stalled) {
        stalled = false;
        journal("media", "media-render-resumed", "info", "播放器恢复渲染", {});
      }
      if (waitStartedAt !== null) {
        var waited = now - waitStartedAt;
        waitStartedAt = null;
        noteWaitEnded(waited);
        playbackDelay.recoveredUnderrun(now, waited);
        if (waited >= 100 || now - lastWaitRowAt >= 1000) {
          lastWaitRowAt = now;
          journal("media", "media-waiting-ended", "info", "播放等待结束", { waitingDurationMs: waited });
        }
      }
      lastRenderAt = now;
      renderedFrames += 1;
      renderRate.note(now, metadata && typeof metadata.presentedFrames === "number" ? metadata.presentedFrames : undefined);
      adjustRate(now, bufferAhead());
      if (metadata && typeof metadata.processingDuration === "number") decodeMs = metadata.processingDuration * 1000;
      var displayDelay = metadata && typeof metadata.expectedDisplayTime === "number" ? Math.max(0, metadata.expectedDisplayTime - performance.now()) : 0;
      var latency = clock.latency(wallNow() + displayDelay, videoTimelineEpoch, mediaTime);
      if (latency !== null) {
        latencySamples.push(latency);
        while (latencySamples.length > 15) latencySamples.shift();
      }
      refreshStatusBar(false);
      emitRender({ format: "hevc-fmp4", at: now, wall: wallNow(), mediaEpoch: videoTimelineEpoch, mediaTime: mediaTime,
                   width: video.videoWidth, height: video.videoHeight, generation: currentGeneration, ahead: bufferAhead(),
                   droppedFrames: metadata ? metadata.droppedFrames : undefined, totalFrames: metadata ? metadata.presentedFrames : undefined,
                   fps: renderRate.fps(now), codec: videoMeta ? videoMeta.codec : null });
      var first = !hasFrame;
      if (first) {
        journal("media", "media-first-render", "info", "本代次首帧已渲染", { generation: currentGeneration });
        hasFrame = true;
        video.classList.remove("hidden");
        el.emptyState.classList.add("hidden");
        clearPicture();
        updateControls();
      }
      if (first || lastVideoReady === 0 || now - lastVideoReady >= 800) {
        if (send({ type: "video_ready", generation: currentGeneration })) lastVideoReady = now;
        else if (now - lastReadyBlockedAt >= 2000) {
          lastReadyBlockedAt = now;
          journal("control", "video-ready-blocked", "warn", "video_ready 未能发送", {});
        }
      }
      resyncStep();
      resumeAfterTransportRender();
      if (now - frameInfoAt >= 1000) {
        el.frameInfo.textContent = videoFrameInfo(lang, video.videoWidth, video.videoHeight, frameInfoBytes, frameInfoAt ? now - frameInfoAt : 1000,
                                                  videoMeta ? videoMeta.bitrate : null);
        frameInfoAt = now;
        frameInfoBytes = 0;
      }
    }

    function holdLastFrame(eventName) {
      var video = el.videoScreen;
      if (mediaFormat !== "hevc-fmp4" || !media) return;
      journal("media", "media-" + eventName, eventName === "error" ? "error" : "warn", "视频元素事件 " + eventName, {});
      if (eventName !== "waiting" && eventName !== "stalled") return;
      if (waitStartedAt !== null) return;
      waitStartedAt = monoNow();
      waitStats.events += 1;
      if (!hasFrame || doc.hidden || video.seeking || !video.videoWidth || !video.videoHeight) return;
      var scale = Math.min(1, 1920 / Math.max(video.videoWidth, video.videoHeight));
      var canvas = el.heldVideoFrame;
      canvas.width = Math.round(video.videoWidth * scale);
      canvas.height = Math.round(video.videoHeight * scale);
      try {
        canvas.getContext("2d").drawImage(video, 0, 0, canvas.width, canvas.height);
      } catch (error) {
        return;
      }
      canvas.style.width = video.clientWidth + "px";
      canvas.style.height = video.clientHeight + "px";
      canvas.classList.remove("hidden");
    }

    ["waiting", "stalled", "seeking", "seeked", "error"].forEach(function (name) {
      el.videoScreen.addEventListener(name, function () {
        if (!media || media.ticket !== videoTicket) return;
        holdLastFrame(name);
        if (name === "error" && media.url && el.videoScreen.src === media.url) pipelineFailure(TEXT.decodeFailed);
      });
    });
    if (typeof ResizeObserver === "function") new ResizeObserver(function () { removeHeldFrame(); }).observe(el.videoScreen);
    win.addEventListener("resize", removeHeldFrame);

    var player = {
      updating: function () { return !!(media && media.buffer && media.buffer.updating); },
      receive: receiveVideo
    };

    function resetPlayer() {
      removeHeldFrame();
      if (waitStartedAt !== null) {
        noteWaitEnded(monoNow() - waitStartedAt);
        waitStartedAt = null;
        journal("media", "media-waiting-aborted", "info", "播放器重置，等待结束", {});
      }
      cancelResume();
      videoTicket += 1;
      appendQueue = [];
      appendQueuedBytes = 0;
      pendingVideoHeader = null;
      managedStreaming = true;
      clearInterval(renderWatchdog);
      renderWatchdog = null;
      var video = el.videoScreen;
      var old = media;
      media = null;
      currentGeneration = 0;
      videoMeta = null;
      videoTimelineEpoch = null;
      latencyEpochSource = "unavailable";
      liveRange = null;
      controlRequests.latestEnable = null;
      playbackDelay.reset();
      if (old) {
        if (old.frameHandle !== null && typeof video.cancelVideoFrameCallback === "function") video.cancelVideoFrameCallback(old.frameHandle);
        if (old.onTimeUpdate) video.removeEventListener("timeupdate", old.onTimeUpdate);
        try {
          if (old.buffer && old.buffer.updating) old.buffer.abort();
        } catch (error) { /* the source is already closed */ }
      }
      try { video.playbackRate = 1; } catch (error) { /* rate refused */ }
      video.pause();
      video.classList.add("hidden");
      if (video.hasAttribute("src")) {
        video.removeAttribute("src");
        video.load();
      }
      if (old && old.url) URL.revokeObjectURL(old.url);
    }

    function removeHeldFrame() {
      el.heldVideoFrame.classList.add("hidden");
    }

    // ----- status bar -----
    function resetStatusCounters() {
      renderRate = new Metrics.RenderRate(monoNow());
      latencySamples = [];
      receivedBytes = 0;
      frameInfoAt = 0;
      frameInfoBytes = 0;
    }

    function refreshStatusBar(force) {
      var now = monoNow();
      if (!force && now - statusBarAt < 300) return;
      statusBarAt = now;
      var hevc = mediaFormat === "hevc-fmp4";
      var fps = doc.hidden ? null : renderRate.fps(now);
      el.fpsInfo.textContent = fpsText(lang, fps, hevc && videoMeta ? videoMeta.fps : null);
      var stale = hevc && now - lastRenderAt > 1500;
      el.latencyInfo.textContent = latencyText(lang, hasFrame, stale, Metrics.median(latencySamples));
      var best = clock.best();
      el.latencyInfo.title = latencyTitle(lang, best ? best.rtt : null, lastStatus ? lastStatus.mediaTimings : null);
      var ahead = hevc ? bufferAhead() : 0;
      el.bufferInfo.textContent = bufferText(lang, mediaFormat, ahead);
      el.bufferInfo.title = hevc && playbackDelay.target !== null
        ? pick(lang, TEXT.target) + " " + Math.round(playbackDelay.target * 1000) + " ms · " + playbackDelay.rate.toFixed(3) + "x" +
          (decodeMs !== null ? " · decode " + decodeMs.toFixed(1) + " ms" : "")
        : "";
      var lines = transportLines(lang, underTunnel || framed, transportStats);
      el.transportInfo.textContent = lines.transport;
      if (lines.path) el.transportInfo.dataset.path = lines.path;
      else delete el.transportInfo.dataset.path;
      el.trafficInfo.textContent = lines.traffic;
      el.trafficInfo.title = lines.trafficTitle;
    }

    // ----- control -----
    var RESUME_RETRY_MS = 200;
    var RECOVERY_MS = 15000;

    function updateControls() {
      var hevc = mediaFormat === "hevc-fmp4";
      el.prefetchSelect.disabled = hostPrefetchLimit === 1 || !hevc;
      el.prefetchSelect.title = pick(lang, hostPrefetchLimit === 1 ? TEXT.prefetchLegacy : controlPriority() ? TEXT.prefetchPriority : TEXT.prefetchNormal);
      el.mediaSelect.disabled = !connected || selectingStream;
      el.controlButton.disabled = !(reconnectControl || (connected && (hasFrame || controlResume) && inputGranted));
      var enablePending = controlRequests.latestEnable !== null;
      setText(el.controlButton, controlButtonText({ enablePending: enablePending, controlling: controlling,
                                                    resuming: !!controlResume, recovering: !!reconnectControl }));
      el.pasteButton.disabled = !controlling;
      el.screen.classList.toggle("controlling", controlling);
      el.videoScreen.classList.toggle("controlling", controlling);
      el.controlBadge.classList.toggle("hidden", !controlling);
    }

    function pictureElement() {
      return mediaFormat === "hevc-fmp4" ? el.videoScreen : el.screen;
    }

    function cancelResume() {
      if (!controlResume) return false;
      clearTimeout(controlResume.timer);
      controlResume = null;
      return true;
    }

    function setControl(on, reason) {
      reason = reason || "local-reset";
      var resumeCancelledNow = false;
      if (!(!on && reason === "video-generation-reset")) resumeCancelledNow = cancelResume();
      if (on) {
        cancelReconnectControl();
        dormantControl = null;
      } else {
        releaseInput();
      }
      var before = controlling;
      controlling = !!on && connected && hasFrame;
      if (controlling !== before || (resumeCancelledNow && !on)) {
        journal("control", controlling ? "control-enabled" : "control-stopped", controlling || reason === "user-stop" ? "info" : "error",
                controlling ? "控制已开启（服务端确认）" : "控制已停止：" + stopReasonText(reason), { reason: String(reason).slice(0, 80), enabled: controlling });
        var change = { enabled: controlling, reason: reason, at: wallNow(), generation: currentGeneration,
                       mediaTime: el.videoScreen.currentTime || 0, bufferStart: null, bufferEnd: null };
        var ranges = el.videoScreen.buffered;
        if (ranges && ranges.length > 0) {
          change.bufferStart = ranges.start(0);
          change.bufferEnd = ranges.end(ranges.length - 1);
        }
        controlHistory.push(change);
        while (controlHistory.length > 64) controlHistory.shift();
        el.controlButton.title = controlling ? pick(lang, TEXT.controlTitle) : pick(lang, TEXT.stopReasonTitle) + ": " + reason;
        if (pageEvents) {
          try { win.dispatchEvent(new CustomEvent("corvane:control", { detail: change })); } catch (error) { /* old browser */ }
        }
      }
      updateControls();
      if (controlling) {
        try { pictureElement().focus({ preventScroll: true }); } catch (error) { /* not focusable */ }
      } else if (el.textDialog.open) {
        el.textDialog.close();
      }
    }

    function stopControl(reason) {
      reason = reason || "user-stop";
      if (reason === "video-render-timeout") rememberDormant();
      else {
        dormantControl = null;
        clearParentRecord();
      }
      resumeCancelled = true;
      controlRequests.latestEnable = null;
      cancelReconnectControl();
      send({ type: "control", enabled: false });
      setControl(false, reason);
    }

    function suspendForResync(generation, deadline, barrier) {
      cancelResume();
      controlResume = { generation: generation, deadline: deadline, requested: false, retryAt: 0, barrier: barrier || null, timer: null };
      var resume = controlResume;
      resume.timer = setTimeout(function () {
        if (controlResume === resume) stopControl("video-resync-timeout");
      }, Math.max(0, deadline - monoNow()));
      setState("online", TEXT.resyncing);
      updateControls();
    }

    // Whether a new generation should take control back, and until when.
    function resumePlanForGeneration() {
      var pendingEnable = controlRequests.latestEnable !== null ? controlRequests.find(controlRequests.latestEnable) : null;
      var wantsBack = controlling || !!controlResume ||
        (!!pendingEnable && identityMatches(pendingEnable.identity, connectionIdentity) && !resumeCancelled);
      if (!wantsBack || !connected || !inputGranted || doc.hidden) return null;
      var deadline = controlResume ? controlResume.deadline : pendingEnable ? pendingEnable.deadline : monoNow() + CONTROL_DEADLINE_MS;
      return { deadline: deadline, barrier: controlResume ? controlResume.barrier : null };
    }

    // Runs on every rendered picture or video frame while a resync resume waits.
    function resyncStep() {
      var resume = controlResume;
      if (!resume) return;
      var barrier = resume.barrier;
      if (barrier && !barrier.sent) {
        if (send({ type: "control", enabled: false })) {
          barrier.sent = true;
          barrier.requestId = controlRequests.latestDisable;
        }
        return;
      }
      if (barrier && !barrier.passed) return;
      var now = monoNow();
      if (resume.requested || resume.generation !== currentGeneration || now >= resume.deadline || now < resume.retryAt ||
          !connected || !inputGranted || doc.hidden) return;
      if (mediaFormat === "hevc-fmp4" && currentGeneration > 0) {
        if (!send({ type: "video_ready", generation: currentGeneration })) return;
        lastVideoReady = now;
      }
      if (send({ type: "control", enabled: true })) resume.requested = true;
    }

    function onControlReply(message) {
      var now = monoNow();
      var decision = controlReplyDecision(message, {
        protocolV2: controlProtocolV2, requests: controlRequests, epoch: epoch, generation: currentGeneration,
        resume: controlResume, recovery: reconnectControl, resumeCancelled: resumeCancelled, visible: !doc.hidden,
        connected: connected, inputGranted: inputGranted, wanted: wanted, hasFrame: hasFrame, now: now,
        identity: connectionIdentity
      });
      switch (decision.action) {
        case "stale":
          journal("control", "control-stale-reply", "warn", decision.title,
                  { requestId: Number.isInteger(message.requestId) ? message.requestId : null, serverGeneration: message.generation });
          return;
        case "retry-wait":
          if (!controlResume) suspendForResync(currentGeneration, decision.deadline, null);
          controlResume.requested = false;
          controlResume.retryAt = now + RESUME_RETRY_MS;
          if (reconnectControl) {
            reconnectControl.requested = false;
            reconnectControl.retryAt = now + RESUME_RETRY_MS;
          }
          controlRequests.latestEnable = null;
          journal("control", "control-retry-wait", "info", "画面尚未就绪，稍后重试开启控制",
                  { errorCode: typeof message.errorCode === "string" ? message.errorCode : null, replyRecoverable: true });
          updateControls();
          return;
        case "barrier-passed":
          controlResume.barrier.passed = true;
          return;
        case "answer-disable":
          send({ type: "control", enabled: false });
          return;
        default:
          break;
      }
      if (decision.enabled) {
        controlRequests.latestEnable = null;
        serverFault = false;
      }
      if (decision.dormant) rememberDormant();
      else if (decision.fault) {
        serverFault = true;
        dormantControl = null;
        cancelReconnectControl();
        controlRequests.latestEnable = null;
      }
      setControl(decision.enabled, decision.reason);
      setState("online", decision.state);
    }

    // ----- transport recovery of control -----
    function rememberDormant() {
      if (dormantControl || !(controlling || controlResume) || !connectionIdentity || doc.hidden) return;
      dormantControl = { identity: connectionIdentity, deadline: monoNow() + RECOVERY_MS };
    }

    function startRecoveryTimer(recovery) {
      recovery.timer = setTimeout(function () {
        if (reconnectControl === recovery) stopControl("transport-recovery-timeout");
      }, Math.max(0, recovery.deadline - monoNow()));
    }

    function offerReconnectControl() {
      if (reconnectControl) return;
      var now = monoNow();
      var dormant = dormantControl && dormantControl.deadline > now ? dormantControl : null;
      if (!controlling && !controlResume && !dormant) return;
      var identity = dormant ? dormant.identity : connectionIdentity;
      if (!wanted || doc.hidden || serverFault || !identity) return;
      reconnectControl = { identity: identity, deadline: dormant ? dormant.deadline : now + RECOVERY_MS,
                           verified: false, requested: false, retryAt: 0, timer: null };
      startRecoveryTimer(reconnectControl);
      publishParentRecord();
    }

    function cancelReconnectControl() {
      if (!reconnectControl) return;
      clearTimeout(reconnectControl.timer);
      reconnectControl = null;
      clearParentRecord();
    }

    function verifyReconnectControl() {
      if (!reconnectControl) return;
      if (!identityMatches(reconnectControl.identity, connectionIdentity) || reconnectControl.deadline <= monoNow()) {
        dormantControl = null;
        cancelReconnectControl();
        resumeCancelled = true;
        return;
      }
      reconnectControl.verified = true;
      resumeCancelled = false;
    }

    function resumeAfterTransportRender() {
      var recovery = reconnectControl;
      var now = monoNow();
      if (!recovery || !recovery.verified || recovery.requested || now < recovery.retryAt || now >= recovery.deadline ||
          !connected || !hasFrame || !inputGranted || doc.hidden || !identityMatches(recovery.identity, connectionIdentity)) return;
      if (mediaFormat === "hevc-fmp4") {
        if (!send({ type: "video_ready", generation: currentGeneration })) return;
        lastVideoReady = now;
      }
      if (send({ type: "control", enabled: true })) recovery.requested = true;
      updateControls();
    }

    function frameElementOfPage() {
      try { return win.frameElement || null; } catch (error) { return null; }
    }

    function publishParentRecord() {
      var parent = parentSameOrigin();
      var frame = frameElementOfPage();
      if (!parent || !frame || !reconnectControl) return;
      var left = reconnectControl.deadline - monoNow();
      if (left <= 0) return;
      var record = { frame: frame, src: frame.getAttribute("src"), path: parent.location.pathname,
                     identity: reconnectControl.identity, expires: parent.performance.now() + left };
      parent.__corvaneControlReconnect = record;
      parent.setTimeout(function () {
        if (parent.__corvaneControlReconnect === record) delete parent.__corvaneControlReconnect;
      }, left);
    }

    function clearParentRecord() {
      var parent = parentSameOrigin();
      var frame = frameElementOfPage();
      if (parent && frame && parent.__corvaneControlReconnect && parent.__corvaneControlReconnect.frame === frame) {
        delete parent.__corvaneControlReconnect;
      }
    }

    // A recovery that a previous copy of this frame left on the parent before it was rebuilt.
    function adoptParentRecord() {
      var parent = parentSameOrigin();
      var frame = frameElementOfPage();
      if (!parent || !frame) return false;
      var record = parent.__corvaneControlReconnect;
      if (!record || record.frame !== frame) return false;
      delete parent.__corvaneControlReconnect;
      var left = record.expires - parent.performance.now();
      if (record.src !== frame.getAttribute("src") || record.path !== parent.location.pathname || !(left > 0) ||
          left > RECOVERY_MS || doc.hidden) return false;
      reconnectControl = { identity: record.identity, deadline: monoNow() + left, verified: false, requested: false,
                           retryAt: 0, timer: null };
      startRecoveryTimer(reconnectControl);
      return true;
    }

    // ----- input -----
    var pacer = new MovePacer();
    var moveTimer = null;
    var wheel = new WheelAccumulator();
    var wheelTimer = null;
    var heldKeys = [];
    var touch = new TouchGesture();
    var touchContext = null;
    var holdTimer = null;
    var lastTouchAt = -Infinity;
    var capturedPointer = null;

    // A release asked for by the gesture machine keeps the gesture it is starting.
    function releaseInput(keepGesture) {
      if (keepGesture !== true) {
        touch.forget();
        touchContext = null;
        clearTimeout(holdTimer);
        holdTimer = null;
      }
      pacer.reset();
      clearTimeout(moveTimer);
      moveTimer = null;
      clearTimeout(wheelTimer);
      wheelTimer = null;
      wheel.reset();
      heldKeys = [];
      if (connected && ws) send({ type: "release" });
    }

    function currentInputInterval() {
      return inputInterval(mediaFormat, videoMeta ? videoMeta.fps : null, renderRate.fps(monoNow()));
    }

    function queueMove(position) {
      if (!controlling || !hasFrame) return;
      if (!pacer.offer(position)) return;
      if (moveTimer === null) armMoveTimer(pacer.delay(monoNow(), currentInputInterval()));
    }

    function armMoveTimer(delay) {
      moveTimer = setTimeout(function () {
        moveTimer = null;
        var interval = currentInputInterval();
        var now = monoNow();
        var wait = pacer.delay(now, interval);
        if (!pacer.pending || !controlling) return;
        if (wait > 0) {
          armMoveTimer(wait);
          return;
        }
        var position = pacer.pending;
        if (send({ type: "pointer", x: position.x, y: position.y })) pacer.sent(position, now);
        else armMoveTimer(interval);
      }, delay);
    }

    function dropQueuedMove() {
      pacer.reset();
      clearTimeout(moveTimer);
      moveTimer = null;
    }

    function positionOf(event, target) {
      return pointerPosition(event.clientX, event.clientY, target.getBoundingClientRect());
    }

    // Pointer events carry no click count of their own (their detail is 0), so presses of the same
    // button close in time and place are counted here.
    var lastPress = null;
    function clicksOf(event) {
      if (Number.isInteger(event.detail) && event.detail > 0) return Math.min(3, event.detail);
      var now = monoNow();
      if (event.type === "pointerdown") {
        var again = lastPress && lastPress.button === event.button && now - lastPress.at <= 500 &&
          Math.abs(event.clientX - lastPress.x) <= 4 && Math.abs(event.clientY - lastPress.y) <= 4;
        lastPress = { button: event.button, at: now, x: event.clientX, y: event.clientY, count: again ? Math.min(3, lastPress.count + 1) : 1 };
        return lastPress.count;
      }
      return lastPress && lastPress.button === event.button ? lastPress.count : 1;
    }

    function mouseFromTouch(event) {
      return (event.sourceCapabilities && event.sourceCapabilities.firesTouchEvents) || monoNow() - lastTouchAt < 700;
    }

    function armWheelTimer(delay) {
      wheelTimer = setTimeout(function () {
        wheelTimer = null;
        if (!controlling || !hasFrame) {
          wheel.reset();
          return;
        }
        var interval = currentInputInterval();
        var now = monoNow();
        var wait = Math.max(0, wheel.lastSentAt + interval - now);
        if (wait > 0) {
          armWheelTimer(wait);
          return;
        }
        var step = wheel.step();
        if (send({ type: "scroll", dx: step.dx, dy: step.dy })) wheel.sent(step, now);
        if (!wheel.empty()) armWheelTimer(interval);
      }, delay);
    }

    function touchMayAct() {
      var context = touchContext;
      return !!context && controlling && connected && inputGranted && hasFrame && !doc.hidden && context.epoch === epoch &&
        context.generation === currentGeneration && context.target === pictureElement();
    }

    function runTouchActions(actions, target) {
      actions.forEach(function (action) {
        if (action.type === "release") {
          releaseInput(true);
          return;
        }
        if (action.type === "arm-hold") {
          clearTimeout(holdTimer);
          holdTimer = setTimeout(function () {
            holdTimer = null;
            runTouchActions(touch.hold(), target);
          }, Math.max(0, action.at - monoNow()));
          return;
        }
        if (!touchMayAct()) return;
        var rect = target.getBoundingClientRect();
        var position = pointerPosition(rect.left + action.x, rect.top + action.y, rect);
        if (action.type === "move") {
          queueMove(position);
          return;
        }
        dropQueuedMove();
        if (!send({ type: "button", x: position.x, y: position.y, button: action.button, down: action.down, clicks: 1 })) {
          stopControl("touch-input-send-failed");
        }
      });
    }

    function touchPoint(event, target) {
      var rect = target.getBoundingClientRect();
      return { x: event.clientX - rect.left, y: event.clientY - rect.top };
    }

    function onPointerDown(event) {
      var target = event.currentTarget;
      if (event.pointerType === "touch") {
        if (!controlling || !hasFrame || doc.hidden) return;
        event.preventDefault();
        lastTouchAt = monoNow();
        dropQueuedMove();
        try { target.focus({ preventScroll: true }); } catch (error) { /* not focusable */ }
        try { target.setPointerCapture(event.pointerId); } catch (error) {
          releaseInput();
          return;
        }
        if (event.isPrimary || !touch.tracked()) touchContext = { epoch: epoch, generation: currentGeneration, target: target };
        var point = touchPoint(event, target);
        runTouchActions(touch.down(event.pointerId, point.x, point.y, monoNow(), event.isPrimary), target);
        return;
      }
      if (mouseFromTouch(event) || !controlling || !hasFrame || event.button < 0 || event.button > 2) return;
      dropQueuedMove();
      try { target.focus({ preventScroll: true }); } catch (error) { /* not focusable */ }
      try {
        target.setPointerCapture(event.pointerId);
        capturedPointer = event.pointerId;
      } catch (error) { /* capture is optional for mice */ }
      var position = positionOf(event, target);
      send({ type: "button", x: position.x, y: position.y, button: event.button, down: true, clicks: clicksOf(event) });
    }

    function onPointerMove(event) {
      var target = event.currentTarget;
      if (event.pointerType === "touch") {
        if (!touch.tracked()) return;
        lastTouchAt = monoNow();
        var point = touchPoint(event, target);
        runTouchActions(touch.move(event.pointerId, point.x, point.y), target);
        return;
      }
      if (mouseFromTouch(event)) return;
      queueMove(positionOf(event, target));
    }

    function onPointerUp(event) {
      var target = event.currentTarget === win ? (touchContext ? touchContext.target : null) : event.currentTarget;
      if (event.pointerType === "touch") {
        if (!target || !touch.tracked()) return;
        lastTouchAt = monoNow();
        var point = touchPoint(event, target);
        runTouchActions(touch.up(event.pointerId, point.x, point.y, monoNow()), target);
        return;
      }
      if (event.currentTarget === win) return;
      capturedPointer = null;
      if (mouseFromTouch(event) || !controlling || event.button < 0 || event.button > 2) return;
      dropQueuedMove();
      var position = positionOf(event, target);
      send({ type: "button", x: position.x, y: position.y, button: event.button, down: false, clicks: clicksOf(event) });
    }

    function onPointerCancel(event) {
      if (event.pointerType === "touch") {
        lastTouchAt = monoNow();
        runTouchActions(touch.cancel(event.pointerId), null);
        return;
      }
      releaseInput();
    }

    [el.screen, el.videoScreen].forEach(function (target) {
      target.addEventListener("pointerdown", onPointerDown);
      target.addEventListener("pointermove", onPointerMove);
      target.addEventListener("pointerup", onPointerUp);
      target.addEventListener("pointercancel", onPointerCancel);
      target.addEventListener("lostpointercapture", function (event) {
        if (event.pointerType !== "touch" && capturedPointer === event.pointerId) {
          capturedPointer = null;
          releaseInput();
        }
      });
      target.addEventListener("blur", function () { if (controlling) releaseInput(); });
      target.addEventListener("contextmenu", function (event) { if (controlling) event.preventDefault(); });
      target.addEventListener("dragstart", function (event) { event.preventDefault(); });
      target.addEventListener("wheel", function (event) {
        if (!controlling) return;
        event.preventDefault();
        wheel.add(event.deltaX, event.deltaY, event.deltaMode);
        if (wheelTimer === null) armWheelTimer(Math.max(0, wheel.lastSentAt + currentInputInterval() - monoNow()));
      }, { passive: false });
      ["mousedown", "mouseup", "click", "dblclick"].forEach(function (type) {
        target.addEventListener(type, function (event) { if (controlling && mouseFromTouch(event)) event.preventDefault(); });
      });
    });
    win.addEventListener("pointerup", function (event) { if (event.pointerType === "touch") onPointerUp(event); });
    win.addEventListener("pointercancel", function (event) { if (event.pointerType === "touch") onPointerCancel(event); });
    win.addEventListener("blur", function () { if (controlling) releaseInput(); });

    function onKey(event) {
      var action = keyAction(event, { controlling: controlling, dialogOpen: el.textDialog.open,
                                      focused: doc.activeElement === pictureElement(), held: heldKeys });
      if (action === "ignore") return;
      event.preventDefault();
      event.stopPropagation();
      if (action === "stop") {
        stopControl("user-stop");
        return;
      }
      if (action === "down") {
        heldKeys.push(event.code);
        send({ type: "key", code: event.code, down: true, repeat: false });
      } else if (action === "up") {
        heldKeys.splice(heldKeys.indexOf(event.code), 1);
        send({ type: "key", code: event.code, down: false, repeat: false });
      }
    }
    win.addEventListener("keydown", onKey, true);
    win.addEventListener("keyup", onKey, true);

    // ----- text dialog -----
    el.pasteButton.addEventListener("click", function () {
      if (!controlling) return;
      releaseInput();
      setText(el.textError, "");
      try { el.textDialog.showModal(); } catch (error) { el.textDialog.setAttribute("open", ""); }
      el.textInput.focus();
    });
    el.textForm.addEventListener("submit", function (event) {
      event.preventDefault();
      if (event.submitter && event.submitter !== el.sendText) return;
      var value = el.textInput.value;
      if (!textAllowed(value)) {
        setText(el.textError, TEXT.textTooLong);
        return;
      }
      if (controlling && value !== "") send({ type: "text", text: value });
      el.textInput.value = "";
      setText(el.textError, "");
      el.textDialog.close();
      try { pictureElement().focus({ preventScroll: true }); } catch (error) { /* not focusable */ }
    });
    el.cancelText.addEventListener("click", function () { el.textDialog.close(); });

    // ----- gateway bridge -----
    function onWindowMessage(event) {
      if (!framed || event.source !== win.parent || event.origin !== win.location.origin) return;
      var data = event.data;
      if (!data || typeof data !== "object") return;
      switch (data.k) {
        case "tunnel-down": {
          var code = typeof data.code === "number" ? data.code : 1006;
          journal("transport", "tunnel-notification", "warn", "网关报告隧道中断",
                  { code: code, reason: typeof data.reason === "string" ? data.reason : null });
          if (code >= 4000) stopControl("viewer-replaced");
          else offerReconnectControl();
          break;
        }
        case "corvane-transport-stats":
          if (data.stats && validGatewayStats(data.stats)) {
            transportStats = Object.assign({}, data.stats);
            transportStatsAt = monoNow();
            refreshStatusBar(true);
          }
          break;
        case "corvane-diagnostic-event":
          if (store && data.row) store.importRow(data.row);
          break;
        case "corvane-diagnostic-history":
          if (store && data.snapshot && Array.isArray(data.snapshot.rows)) {
            data.snapshot.rows.slice(-400).forEach(function (row) { store.importRow(row); });
            store.syncTransportCounters(data.snapshot.counters);
          }
          break;
        default: break;
      }
    }

    var parentWatchTimer = null;
    var watchedPc = null;
    var watchedDc = null;
    var lastPcState = null;
    var lastDcState = null;
    function watchParentTransport() {
      var parent = parentSameOrigin();
      if (!parent) return;
      var dcHolder = parent.__dc;
      var pc = dcHolder && dcHolder.pc ? dcHolder.pc : null;
      var dc = dcHolder && dcHolder.dc ? dcHolder.dc : null;
      var parentJournals = !!parent.__crvDiagnosticLog;
      if (pc && pc.connectionState !== lastPcState) {
        lastPcState = pc.connectionState;
        if (!parentJournals) {
          var bad = ["disconnected", "failed", "closed"].indexOf(lastPcState) >= 0;
          journal("transport", lastPcState === "disconnected" ? "pc-disconnected" : "legacy-pc-state", bad ? "error" : "info",
                  "PeerConnection " + lastPcState, { pcState: lastPcState });
        }
      }
      if (dc && dc.readyState !== lastDcState) {
        lastDcState = dc.readyState;
        if (!parentJournals) {
          journal("transport", lastDcState === "open" ? "dc-open" : "legacy-dc-state", lastDcState === "closed" ? "error" : "info",
                  "DataChannel " + lastDcState, { dcState: lastDcState });
        }
      }
      if (pc && pc !== watchedPc) {
        watchedPc = pc;
        pc.addEventListener("connectionstatechange", function () {
          if (["disconnected", "failed", "closed"].indexOf(pc.connectionState) < 0) return;
          var current = parentSameOrigin();
          if (!current || !current.__dc || current.__dc.pc !== pc) return;
          offerReconnectControl();
          updateControls();
        });
      }
      if (dc && dc !== watchedDc) {
        watchedDc = dc;
        dc.addEventListener("close", function () {
          var current = parentSameOrigin();
          if (!current || !current.__dc || current.__dc.dc !== dc) return;
          if (!current.__crvDiagnosticLog) journal("transport", "dc-close", "error", "DataChannel 已关闭", { dcState: "closed" });
          offerReconnectControl();
          updateControls();
        });
      }
    }

    function pollLegacyStats() {
      if (!underTunnel || !framed || statsPollRunning || monoNow() - transportStatsAt < 2500) return;
      var parent = parentSameOrigin();
      var pc = parent && parent.__dc ? parent.__dc.pc : null;
      if (!pc || typeof pc.getStats !== "function" || !Rtc) return;
      statsPollRunning = true;
      pc.getStats().then(function (report) {
        if (!parent.__dc || parent.__dc.pc !== pc) return;
        var path = Rtc.selectedPath(report);
        var channelRow = null;
        var dc = parent.__dc.dc;
        report.forEach(function (row) {
          if (row.type === "data-channel" && (row.label === "tunnel" || (dc && row.dataChannelIdentifier === dc.id)) &&
              typeof row.bytesSent === "number" && typeof row.bytesReceived === "number") channelRow = row;
        });
        if (!parent.__crvTrafficSources) parent.__crvTrafficSources = new WeakMap();
        var accounting = parent.__crvTrafficSources.get(pc);
        if (!accounting) {
          accounting = channelRow ? "data-channel-stats" : "ice-pair-stats";
          parent.__crvTrafficSources.set(pc, accounting);
        }
        if (!parent.__crvTrafficAccounting) parent.__crvTrafficAccounting = new Rtc.StatsTraffic();
        var row = accounting === "data-channel-stats" ? channelRow : path.pair;
        if (!row) return;
        var totals = parent.__crvTrafficAccounting.update(pc, accounting + ":" + row.id, row.bytesSent, row.bytesReceived);
        if (!totals) return;
        transportStats = { path: path.path, connected: !!dc && dc.readyState === "open", rttMs: path.rttMs,
                           upBytes: totals.upBytes, downBytes: totals.downBytes, totalBytes: totals.totalBytes,
                           accounting: accounting };
        refreshStatusBar(true);
      }).catch(function () { /* statistics are optional */ }).finally(function () { statsPollRunning = false; });
    }

    // ----- the gateway's own diagnostics elements give way while this page lives -----
    var parentElementsDisplay = null;
    function hideParentDiagnostics(hide) {
      var parent = parentSameOrigin();
      if (!parent || !frameElementOfPage()) return;
      ["btnDiag", "diag", "btnJournal"].forEach(function (id) {
        var node = parent.document.getElementById(id);
        if (!node) return;
        if (hide) {
          if (!parentElementsDisplay) parentElementsDisplay = {};
          if (!Object.prototype.hasOwnProperty.call(parentElementsDisplay, id)) parentElementsDisplay[id] = node.style.display;
          node.style.display = "none";
        } else if (parentElementsDisplay && Object.prototype.hasOwnProperty.call(parentElementsDisplay, id)) {
          node.style.display = parentElementsDisplay[id];
        }
      });
      if (!hide) parentElementsDisplay = null;
    }

    // ----- drawer and status bar toggle -----
    function setInfoVisible(visible, remember) {
      el.connectionInfo.hidden = !visible;
      el.deskView.dataset.infoHidden = visible ? "false" : "true";
      el.connectionInfoToggle.setAttribute("aria-expanded", visible ? "true" : "false");
      el.connectionInfoToggle.setAttribute("aria-pressed", visible ? "true" : "false");
      renderInfoToggle();
      if (remember) {
        try { win.sessionStorage.setItem("corvane.connectionInfo", visible ? "visible" : "hidden"); } catch (error) { /* storage off */ }
      }
    }

    if (store && DiagnosticLog && typeof DiagnosticLog.mount === "function") {
      drawer = DiagnosticLog.mount(store, { button: el.diagnosticButton, document: doc, context: context,
                                            container: el.deskView, label: pick(lang, TEXT.diagnostics) }) || null;
    }
    if (drawer && drawer.head) {
      drawer.head.appendChild(el.connectionInfoToggle);
      el.connectionInfoToggle.hidden = false;
    }
    var storedInfo = null;
    try { storedInfo = win.sessionStorage.getItem("corvane.connectionInfo"); } catch (error) { /* storage off */ }
    setInfoVisible(storedInfo === "visible", false);
    el.connectionInfoToggle.addEventListener("click", function () { setInfoVisible(el.connectionInfo.hidden, true); });

    // ----- page controls -----
    el.loginForm.addEventListener("submit", function (event) {
      event.preventDefault();
      if (startupCheckPending) {
        loginAskedDuringCheck = true;
        return;
      }
      if (wanted && el.loginView.classList.contains("hidden")) return;
      epoch += 1;
      var myEpoch = epoch;
      el.loginButton.disabled = true;
      setLoginError("");
      fetchWithTimeout("/api/login", { method: "POST", headers: { "content-type": "application/json" },
                                       body: JSON.stringify({ password: el.password.value }) }, 12000)
        .then(function (response) {
          return readJson(response).then(function (body) {
            if (myEpoch !== epoch) return;
            if (!response.ok) {
              setLoginError(body && typeof body.error === "string" ? body.error : TEXT.loginFailed);
              return;
            }
            el.password.value = "";
            showDesk();
          });
        })
        .catch(function (error) {
          if (myEpoch === epoch) setLoginError(error && error.message ? error.message : TEXT.loginFailed);
        })
        .finally(function () { el.loginButton.disabled = false; });
    });

    el.showPassword.addEventListener("click", function () {
      el.password.type = el.password.type === "password" ? "text" : "password";
      setText(el.showPassword, el.password.type === "password" ? TEXT.show : TEXT.hide);
    });

    el.logoutButton.addEventListener("click", function () {
      wanted = false;
      disposeSocket(false, "user-logout");
      fetchWithTimeout("/api/logout", { method: "POST" }, 8000)
        .then(function (response) { showLogin(response.ok ? TEXT.signedOut : TEXT.signOutUnconfirmed); })
        .catch(function () { showLogin(TEXT.signOutUnconfirmed); });
    });

    el.fullscreenButton.addEventListener("click", function () {
      try {
        if (doc.fullscreenElement) doc.exitFullscreen().catch(function () {});
        else el.deskView.requestFullscreen().catch(function () {});
      } catch (error) { /* fullscreen unsupported */ }
    });

    el.mediaSelect.addEventListener("change", function () {
      formatChosenByUser = true;
      if (connected) selectStream(availableFormats || ["jpeg"]);
    });
    el.prefetchSelect.addEventListener("change", function () {
      journal("media", "media-prefetch-window", "info", "视频取包窗口已切换", { prefetchWindow: currentWindow() });
      scheduleFrame();
    });
    el.latencySelect.addEventListener("change", function () {
      journal("media", "media-buffer-profile", "info", "播放缓冲策略已切换", { reason: el.latencySelect.value });
      pumpVideo();
      refreshStatusBar(true);
    });

    el.controlButton.addEventListener("click", function () {
      if (controlling || controlResume || reconnectControl || controlRequests.latestEnable !== null) {
        stopControl();
        return;
      }
      resumeCancelled = false;
      send({ type: "control", enabled: true });
      updateControls();
    });

    doc.addEventListener("visibilitychange", function () {
      journal("system", "page-visibility", "info", doc.hidden ? "页面进入后台" : "页面回到前台", { hidden: doc.hidden });
      renderRate = new Metrics.RenderRate(monoNow());
      removeHeldFrame();
      // A page that is being unloaded turns hidden after its pagehide; its socket is gone by then,
      // and stopping here would delete the recovery record that pagehide just left for the
      // gateway's rebuilt frame.
      if (doc.hidden) {
        if (!unloading) stopControl("page-hidden");
      } else {
        renderRate = new Metrics.RenderRate(monoNow());
        pumpVideo();
      }
    });
    var unloading = false;
    win.addEventListener("pagehide", function () {
      unloading = true;
      if (reconnectControl) {
        publishParentRecord();
        clearTimeout(reconnectControl.timer);
      }
      clearInterval(parentWatchTimer);
      hideParentDiagnostics(false);
      wanted = false;
      disposeSocket(!!reconnectControl, "pagehide");
    });
    win.addEventListener("pageshow", function (event) {
      unloading = false;
      hideParentDiagnostics(true);
      if (event.persisted) showLogin(TEXT.pageRestored);
    });
    win.addEventListener("message", onWindowMessage);

    setInterval(function () { refreshStatusBar(true); }, 500);
    setInterval(pollLegacyStats, 1000);
    setInterval(function () {
      if (!wanted && !underTunnel) return;
      journal("system", "health-sample", "info", "5秒状态快照（不等于断线）", {});
      if (drawer) drawer.refresh();
    }, 5000);

    // ----- start -----
    applyI18n();
    win.__CORVANE_CLIENT_BUILD__ = CLIENT_BUILD;
    journal("system", "diagnostic-start", "info", "诊断日志已启动", {});
    if (framed) postToParent({ k: "corvane-diagnostic-request" });
    hideParentDiagnostics(true);
    if (framed) {
      watchParentTransport();
      parentWatchTimer = setInterval(watchParentTransport, 500);
    }
    var adopted = adoptParentRecord();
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

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startPage, { once: true });
  else startPage();
})();
