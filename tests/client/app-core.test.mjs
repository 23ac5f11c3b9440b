import test from "node:test";
import assert from "node:assert/strict";
import { loadClientModules } from "./load-client-script.mjs";

// Every module of the client, evaluated one by one in build order.
const crv = loadClientModules();

test("every client message kind passes the host's strict reader rules", () => {
  const valid = [
    { type: "frame" },
    { type: "stream", format: "jpeg" },
    { type: "stream", format: "hevc-fmp4" },
    { type: "video_ready", generation: 1 },
    { type: "ping", clientTime: 1700000000000 },
    { type: "ping" },
    { type: "control", enabled: true, requestId: 4294967295, generation: 2 },
    { type: "control", enabled: false },
    { type: "release" },
    { type: "pointer", x: 0, y: 1 },
    { type: "button", x: 0.5, y: 0.25, button: 2, down: true, clicks: 3 },
    { type: "scroll", dx: -120, dy: 120 },
    { type: "key", code: "KeyA", down: true, repeat: false },
    { type: "text", text: "你好" },
  ];
  for (const message of valid) {
    const text = crv.protocol.encodeClientMessage(message);
    assert.equal(typeof text, "string", JSON.stringify(message));
    assert.deepEqual(JSON.parse(text), message);
  }
  const invalid = [
    { type: "frame", requestId: 1 },
    { type: "release", x: 0 },
    { type: "Ping" },
    { type: "video-ready", generation: 1 },
    { type: "ping", clientTime: 1.5 },
    { type: "ping", clientTime: 2 ** 53 },
    { type: "ping", clientTime: -1 },
    { type: "control", enabled: true, requestId: 4294967296 },
    { type: "control", enabled: "yes" },
    { type: "control" },
    { type: "pointer", x: NaN, y: 0.5 },
    { type: "pointer", x: Infinity, y: 0.5 },
    { type: "pointer", x: 0.5 },
    { type: "pointer", x: "0.5", y: 0.5 },
    { type: "button", x: 0, y: 0, button: 0, down: true, clicks: 256 },
    { type: "button", x: 0, y: 0, button: -1, down: true, clicks: 1 },
    { type: "key", code: "KeyA", down: true },
    { type: "stream", format: "HEVC-FMP4" },
    { type: "text", text: "x".repeat(8192) },
    { type: "scroll", dx: 1, dy: undefined },
    ["frame"],
    null,
  ];
  for (const message of invalid) assert.equal(crv.protocol.encodeClientMessage(message), null, JSON.stringify(message));
  const largest = { type: "text", text: "" };
  largest.text = "a".repeat(8192 - JSON.stringify(largest).length);
  assert.equal(crv.protocol.encodeClientMessage(largest).length, 8192, "8,192 bytes is allowed");
  assert.equal(crv.protocol.encodeClientMessage({ type: "text", text: "中".repeat(2728) }), null, "the limit counts UTF-8 bytes");
});

test("the send rule refuses closed sockets and full send buffers", () => {
  assert.equal(crv.protocol.canSend(null), false);
  assert.equal(crv.protocol.canSend({ readyState: 0, bufferedAmount: 0 }), false);
  assert.equal(crv.protocol.canSend({ readyState: 1, bufferedAmount: 32768 }), true);
  assert.equal(crv.protocol.canSend({ readyState: 1, bufferedAmount: 40000 }), false);
  assert.equal(crv.protocol.canSend({ readyState: 2, bufferedAmount: 0 }), false);
});

test("control requests are numbered, wrap after 4,294,967,295 and keep 32 pending", () => {
  const requests = new crv.protocol.ControlRequests();
  const context = { format: "hevc-fmp4", generation: 3, epoch: 7, identity: null, deadline: 100 };
  const first = requests.stamp({ type: "control", enabled: true }, context);
  assert.deepEqual(first, { type: "control", enabled: true, requestId: 1, generation: 3 });
  assert.equal(requests.latestEnable, 1);
  const jpeg = requests.stamp({ type: "control", enabled: false }, { ...context, format: "jpeg" });
  assert.deepEqual(jpeg, { type: "control", enabled: false, requestId: 2 });
  assert.equal(requests.latestDisable, 2);
  assert.equal(requests.latestEnable, null, "a disable clears the latest enable");
  requests.nextId = 4294967295;
  assert.equal(requests.stamp({ type: "control", enabled: true }, context).requestId, 4294967295);
  assert.equal(requests.stamp({ type: "control", enabled: true }, context).requestId, 1);
  for (let i = 0; i < 40; i += 1) requests.stamp({ type: "control", enabled: true }, context);
  assert.equal(requests.pending.length, 32);
  assert.equal(requests.find(2), null, "the oldest request went");
  const last = requests.pending[31];
  assert.equal(requests.take(last.requestId), last);
  assert.equal(requests.take(last.requestId), null);
});

test("close codes and reconnect recovery", () => {
  for (const [code, offered] of [[1006, true], [1000, true], [1005, true], [undefined, true], [1002, false],
    [1003, false], [1008, false], [1009, false], [4000, false], [4001, false]]) {
    assert.equal(crv.protocol.closeOffersRecovery(code, false), offered, String(code));
  }
  assert.equal(crv.protocol.closeOffersRecovery(1006, true), false, "the page's own watchdog never recovers");
});

test("identities match on host instance and session id", () => {
  const a = { hostInstance: "h", sessionId: "s", build: "x" };
  assert.equal(crv.protocol.identityMatches(a, { hostInstance: "h", sessionId: "s" }), true);
  assert.equal(crv.protocol.identityMatches(a, { hostInstance: "h", sessionId: "t" }), false);
  assert.equal(crv.protocol.identityMatches({ hostInstance: "", sessionId: "" }, { hostInstance: "", sessionId: "" }), false);
  assert.equal(crv.protocol.identityMatches(null, a), false);
});

test("hello: capabilities, identity and formats", () => {
  const hello = crv.protocol.readHello({ type: "hello", capabilities: { controlProtocol: 2, generationEpoch: true, videoPrefetch: 3 },
    formats: ["jpeg", "hevc-fmp4"], identity: { build: "v1", hostInstance: "h", sessionId: "s" }, status: {} });
  assert.deepEqual(hello, { controlProtocolV2: true, prefetchLimit: 3, identity: { build: "v1", hostInstance: "h", sessionId: "s" },
    formats: ["jpeg", "hevc-fmp4"] });
  const old = crv.protocol.readHello({ type: "hello", formats: "jpeg" });
  assert.deepEqual(old, { controlProtocolV2: false, prefetchLimit: 1, identity: null, formats: ["jpeg"] });
  assert.equal(crv.statusBar.buildInfoText("zh", { build: "v1" }), "客户端 corvane-control-priority-v0.1.3 · 主机 v1");
  assert.equal(crv.statusBar.buildInfoText("en", null), "Client corvane-control-priority-v0.1.3 · Host unknown version");
});

test("stream choice", () => {
  const both = ["jpeg", "hevc-fmp4"];
  assert.deepEqual(crv.stream.chooseStream("auto", both, true), { format: "hevc-fmp4", notice: "" });
  assert.deepEqual(crv.stream.chooseStream("auto", both, false), { format: "jpeg", notice: crv.texts.TEXT.noHevc });
  assert.deepEqual(crv.stream.chooseStream("jpeg", both, true), { format: "jpeg", notice: "" });
  assert.deepEqual(crv.stream.chooseStream("auto", ["jpeg"], false), { format: "jpeg", notice: "" });
});

test("prefetch window and frame scheduler decisions", () => {
  assert.equal(crv.stream.prefetchWindow("hevc-fmp4", "3", 3, false), 3);
  assert.equal(crv.stream.prefetchWindow("hevc-fmp4", "3", 3, true), 1, "control has priority");
  assert.equal(crv.stream.prefetchWindow("hevc-fmp4", "1", 3, false), 1);
  assert.equal(crv.stream.prefetchWindow("jpeg", "3", 3, false), 1);
  assert.equal(crv.stream.prefetchWindow("hevc-fmp4", "3", 1, false), 1);
  const base = { connected: true, selecting: false, format: "jpeg", managedStreaming: true, inflight: 0, window: 1,
    appendQueued: 0, appendBytes: 0, appendUpdating: false };
  for (const [change, expected] of [
    [{}, null],
    [{ suppressed: true }, "inactive"],
    [{ connected: false }, "inactive"],
    [{ selecting: true }, "inactive"],
    [{ format: "hevc-fmp4", managedStreaming: false }, "inactive"],
    [{ inflight: 1 }, "inflight"],
    [{ appendQueued: 1 }, "append"],
    [{ appendUpdating: true }, "append"],
    [{ window: 3, inflight: 2, appendQueued: 1, appendUpdating: true }, "append"],
    [{ window: 3, inflight: 1, appendQueued: 1, appendUpdating: true }, null],
    [{ window: 3, inflight: 0, appendBytes: 8388608 }, "append"],
  ]) {
    assert.equal(crv.stream.frameBlock({ ...base, ...change }), expected, JSON.stringify(change));
  }
  assert.equal(crv.stream.frameDue(100, 0, 1, 500), 100, "a single window ignores the cadence");
  assert.equal(crv.stream.frameDue(100, 0, 3, 130), 130);
  assert.equal(crv.stream.frameDue(100, 800, 3, 130), 800, "the not-before time wins");
  assert.equal(crv.stream.keepFrameTimer(120, 130, 100), true, "an earlier deadline is never pushed back");
  assert.equal(crv.stream.keepFrameTimer(140, 130, 100), false);
  assert.equal(crv.stream.keepFrameTimer(90, 130, 100), false, "armed before the not-before time");
  assert.equal(crv.stream.keepFrameTimer(null, 130, 0), false);
});

test("video packet admission by the host's prefetch limit", () => {
  const M = crv.protocol.MAX_VIDEO_PACKET;
  assert.equal(crv.videoPlayer.admitsPayload(1, 0, 0, false, 100), true);
  assert.equal(crv.videoPlayer.admitsPayload(1, 1, 100, false, 100), false);
  assert.equal(crv.videoPlayer.admitsPayload(1, 0, 0, true, 100), false);
  assert.equal(crv.videoPlayer.admitsPayload(3, 3, 300, true, 100), true);
  assert.equal(crv.videoPlayer.admitsPayload(3, 4, 400, false, 100), false, "a fifth queued payload");
  assert.equal(crv.videoPlayer.admitsPayload(3, 1, M - 99, false, 100), false, "above 8 MiB in all");
  assert.equal(crv.videoPlayer.admitsPayload(3, 1, M - 100, false, 100), true);
  assert.equal(crv.protocol.videoHeaderValid({ generation: 1, codec: "hvc1" }), true);
  assert.equal(crv.protocol.videoHeaderValid({ generation: 0, codec: "hvc1" }), false);
  assert.equal(crv.protocol.videoHeaderValid({ generation: 1.5, codec: "hvc1" }), false);
  assert.equal(crv.protocol.videoHeaderValid({ generation: 1 }), false);
  assert.ok(crv.videoPlayer.HEVC_CODEC_RULE.test("hvc1.1.6.L93.B0"));
  assert.ok(!crv.videoPlayer.HEVC_CODEC_RULE.test("hvc1"));
  assert.ok(!crv.videoPlayer.HEVC_CODEC_RULE.test("hev1.1.6.L93.B0"));
});

test("JPEG capture time from the CRVT segment", () => {
  const stamped = new Uint8Array([0xff, 0xd8, 0xff, 0xfe, 0x00, 0x0e, 0x43, 0x52, 0x56, 0x54,
    0x00, 0x00, 0x01, 0x8b, 0xcf, 0xe5, 0x68, 0x00, 0xff, 0xd9]);
  assert.equal(crv.jpegView.jpegCaptureTime(stamped), 0x018bcfe56800);
  const plain = stamped.slice();
  plain[6] = 0x58;
  assert.equal(crv.jpegView.jpegCaptureTime(plain), null);
  assert.equal(crv.jpegView.jpegCaptureTime(stamped.slice(0, 17)), null);
  const big = stamped.slice();
  big.set([0x00, 0x1f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff], 10);
  assert.equal(crv.jpegView.jpegCaptureTime(big), Number.MAX_SAFE_INTEGER);
});

test("translations: pairs, host texts and unknown host texts", () => {
  assert.equal(crv.texts.translate("en", "访问密码不正确"), "Incorrect access password.");
  assert.equal(crv.texts.translate("zh", "访问密码不正确"), "访问密码不正确");
  assert.equal(crv.texts.translate("en", "某个未知的主机文本"), "某个未知的主机文本");
  assert.equal(crv.texts.translate("en", ["中文", "English"]), "English");
  assert.equal(crv.texts.translate("zh", ["中文", "English"]), "中文");
  assert.equal(Object.keys(crv.texts.SERVER_EN).length, 41);
  const englishTexts = [...Object.values(crv.texts.TEXT), ...Object.values(crv.texts.STATIC_TEXTS)];
  for (const pair of englishTexts) {
    assert.equal(pair.length, 2);
    assert.ok(pair[1] !== "" && !/[\u4e00-\u9fff]/.test(pair[1]), `English form of ${pair[0]}`);
  }
});

test("address query keys", () => {
  assert.deepEqual(crv.texts.readQuery("?lang=en&format=jpeg&latency=stable&noJpegFallback=1&diagnostics=1"),
    { lang: "en", format: "jpeg", latency: "stable", noJpegFallback: true, diagnostics: true });
  assert.deepEqual(crv.texts.readQuery("?lang=fr&format=hevc&latency=low&noJpegFallback=true"),
    { lang: "zh", format: null, latency: null, noJpegFallback: false, diagnostics: false });
});

test("status-bar texts", () => {
  assert.equal(crv.statusBar.fpsText("zh", 12.345, null), "实时渲染：12.3 FPS");
  assert.equal(crv.statusBar.fpsText("en", null, 30), "Rendered: — FPS / configured 30 FPS");
  assert.equal(crv.statusBar.latencyText("zh", false, false, 10), "延迟：等待新画面");
  assert.equal(crv.statusBar.latencyText("zh", true, true, 10), "延迟：等待新画面");
  assert.equal(crv.statusBar.latencyText("zh", true, false, null), "延迟：校时中…");
  assert.equal(crv.statusBar.latencyText("zh", true, false, 41.6), "延迟≈42 ms");
  assert.equal(crv.statusBar.latencyTitle("zh", null, null), "媒体时间轴到渲染的估算，不是网络 RTT");
  assert.equal(crv.statusBar.latencyTitle("zh", 12.4, { sourceMs: 1.25, nv12Ms: 0.5, encodeMs: 3, queueMs: 9 }),
    "媒体时间轴到渲染的估算，不是网络 RTT；最佳往返 12 ms；主机阶段 采集 1.3 ms · NV12 0.5 ms · 编码 3.0 ms");
  assert.equal(crv.statusBar.latencyTitle("en", null, { encodeMs: 2.04, sourceMs: null }),
    "Estimate from the media timeline to rendering, not the network RTT; host stages encode 2.0 ms");
  assert.equal(crv.statusBar.bufferText("zh", "jpeg", 1), "");
  assert.equal(crv.statusBar.bufferText("en", "hevc-fmp4", 0.1234), "Buffer 123 ms");
  assert.equal(crv.statusBar.jpegFrameInfo(1280, 720, 250000, 1000), "1280 × 720 · JPEG · 2.00 Mbps");
  assert.equal(crv.statusBar.videoFrameInfo("zh", 1920, 1080, 1000000, 2000, 8000000), "1920 × 1080 · HEVC / fMP4 · 4.00 Mbps · 目标 8.0 Mbps");
  assert.equal(crv.statusBar.permissionText("zh", { capture: true, input: true }), "屏幕：已授权 · 控制：已授权");
  assert.equal(crv.statusBar.permissionText("en", { capture: false, input: "yes" }), "Screen: not granted · Control: not granted");
  assert.equal(crv.statusBar.formatBytes(-2048), "-2.0 KiB");
});

test("transport lines", () => {
  assert.deepEqual(crv.statusBar.transportLines("zh", false, null), { transport: "直接 WebSocket（非 DataChannel）", path: null, traffic: "", trafficTitle: "" });
  const stats = { path: "relay", upBytes: 1024, downBytes: 2048, totalBytes: 3072, rttMs: 41.7 };
  const relay = crv.statusBar.transportLines("zh", true, stats);
  assert.equal(relay.transport, "DataChannel · TURN 转发 · RTT 42 ms");
  assert.equal(relay.path, "relay");
  assert.equal(relay.traffic, "本次 DC ↑1.0 KiB ↓2.0 KiB · 合计 3.0 KiB");
  assert.equal(crv.statusBar.transportLines("en", true, { ...stats, path: "p2p", rttMs: null }).transport, "DataChannel · direct P2P");
  assert.equal(crv.statusBar.transportLines("en", true, { ...stats, connected: false }).transport.startsWith("DataChannel · waiting for stats"), true);
  const waiting = crv.statusBar.transportLines("en", true, null);
  assert.equal(waiting.transport, "DataChannel · waiting for stats");
  assert.equal(waiting.traffic, "Session DC ↑— ↓— · total —");
  assert.equal(waiting.path, "unknown");
  assert.equal(crv.statusBar.transportLines("zh", true, { ...stats, accounting: "ice-pair-stats" }).trafficTitle,
    "按实际选中 ICE 传输统计累计，可能包含协议开销；路径切换/自动重连累计。");
  assert.equal(crv.bridge.validGatewayStats(stats), true);
  assert.equal(crv.bridge.validGatewayStats({ ...stats, path: "tcp" }), false);
  assert.equal(crv.bridge.validGatewayStats({ ...stats, upBytes: -1 }), false);
});

test("control button text and encoder backend", () => {
  const off = { enablePending: false, controlling: false, resuming: false, recovering: false };
  assert.equal(crv.control.controlButtonText(off)[0], "开始控制");
  assert.equal(crv.control.controlButtonText({ ...off, enablePending: true })[0], "取消开启控制");
  assert.equal(crv.control.controlButtonText({ ...off, enablePending: true, recovering: true })[0], "取消重连恢复");
  assert.equal(crv.control.controlButtonText({ ...off, resuming: true, controlling: true })[0], "取消恢复控制");
  assert.equal(crv.control.controlButtonText({ ...off, controlling: true })[0], "停止控制");
  for (const [text, backend] of [["", "unreported"], ["HEVC 未运行", "unreported"], ["NVIDIA NVENC HEVC", "nvidia"],
    ["Intel QSV via AMD?", "intel"], ["libx265", "unreported"], [null, "unreported"]]) {
    assert.equal(crv.journal.encoderBackend(text), backend, String(text));
  }
});
