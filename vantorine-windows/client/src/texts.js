/* The client's texts: every text the page shows in Chinese and English, the English forms of the
   host's texts, and the page's own labels, which are kept so that a language switch can render
   them again. */
crv.texts = (function () {
  "use strict";

  // The release number is filled in by the build from the project's version (CMakeLists.txt).
  var CLIENT_BUILD = "corvane-control-priority-v@CORVANE_RELEASE_VERSION@";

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
    loginTimeout: ["服务端响应超时，请确认 App 仍在共享后重试", "The host did not answer in time. Make sure the app is still sharing, then try again."],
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

  // The page's options from its address, the language among them.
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

  // The page's labels. The last value given to each is kept, so that a change of language renders
  // it again; `lang` starts as the address asks and follows the host's setting. The modules listed
  // later render their own texts again through `onApply`.
  function create(env, lang) {
    var el = env.el;
    var doc = env.doc;
    var applyListeners = [];
    var stateKind = "";
    var stateValue = TEXT.connecting;
    var emptyTitleValue = ["正在等待第一帧画面", "Waiting for the first frame"];
    var emptyDetailValue = ["请确认服务端已授予“屏幕录制”权限", "Make sure the host has granted Screen Recording"];
    var loginErrorValue = "";
    var fallbackNotice = "";

    function $(id) { return doc.getElementById(id); }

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

    function setEmptyDetail(detail) {
      emptyDetailValue = detail;
      setText(el.emptyDetail, emptyDetailValue);
    }

    function setLoginError(value) {
      loginErrorValue = value || "";
      setText(el.loginError, loginErrorValue);
    }

    function setNotice(value) {
      fallbackNotice = value || "";
      setText(el.mediaNotice, fallbackNotice);
    }

    // Returns whether the language changed; the page is then rendered again.
    function setLanguage(value) {
      var previousLang = lang;
      if ((value === "en" || value === "zh") && value !== lang) {
        lang = value;
      }
      if (lang !== previousLang) applyI18n();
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
      setText(el.stateText, stateValue);
      setText(el.emptyTitle, emptyTitleValue);
      setText(el.emptyDetail, emptyDetailValue);
      setText(el.loginError, loginErrorValue);
      setText(el.mediaNotice, fallbackNotice);
      applyListeners.forEach(function (listener) { listener(); });
    }

    // `listener` runs after every rendering of the page's texts, in the order of registration.
    function onApply(listener) {
      applyListeners.push(listener);
    }

    return {
      get lang() { return lang; },
      setText: setText,
      setState: setState,
      setEmpty: setEmpty,
      setEmptyDetail: setEmptyDetail,
      setLoginError: setLoginError,
      setNotice: setNotice,
      setLanguage: setLanguage,
      applyI18n: applyI18n,
      onApply: onApply
    };
  }

  return {
    CLIENT_BUILD: CLIENT_BUILD,
    SERVER_EN: SERVER_EN,
    TEXT: TEXT,
    STATIC_TEXTS: STATIC_TEXTS,
    isPair: isPair,
    pick: pick,
    translate: translate,
    readQuery: readQuery,
    create: create
  };
})();
