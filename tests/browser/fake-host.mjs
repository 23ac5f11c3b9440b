// A scripted stand-in for the host: it serves the real client files with the host's headers and
// plays the host's side of the WebSocket, so the client can be driven in a real Chromium.
// First: the test process's own world (HOME, no proxy, no display, no session bus).
import "../support/test-world.mjs";
import { readFileSync, readdirSync, copyFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { clientDir as sourceClientDir, clientScriptText, loadClientScript } from "../client/load-client-script.mjs";

// The client as the host serves it, in a folder of its own for this test process: the files of
// vantorine-windows/client/ and the app.js that the build makes from client/src/.
export const clientDir = (() => {
  const dir = mkdtempSync(path.join(tmpdir(), "corvane-client-"));
  for (const entry of readdirSync(sourceClientDir, { withFileTypes: true })) {
    if (entry.isFile()) copyFileSync(path.join(sourceClientDir, entry.name), path.join(dir, entry.name));
  }
  writeFileSync(path.join(dir, "app.js"), clientScriptText());
  process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
  return dir;
})();
export const ORIGIN = "http://127.0.0.1:8787";

export const SECURITY_HEADERS = {
  "cache-control": "no-store",
  "x-content-type-options": "nosniff",
  "x-frame-options": "DENY",
  "referrer-policy": "no-referrer",
  "permissions-policy": "camera=(), microphone=(), geolocation=()",
  "content-security-policy": "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; " +
    "media-src 'self' blob:; connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'",
};

export const ASSETS = {
  "/": ["index.html", "text/html; charset=utf-8"],
  "/app.js": ["app.js", "text/javascript; charset=utf-8"],
  "/style.css": ["style.css", "text/css; charset=utf-8"],
  "/media-metrics.js": ["media-metrics.js", "text/javascript; charset=utf-8"],
  "/rtc-metrics.js": ["rtc-metrics.js", "text/javascript; charset=utf-8"],
  "/diagnostic-log.js": ["diagnostic-log.js", "text/javascript; charset=utf-8"],
  "/diagnostic-log.css": ["diagnostic-log.css", "text/css; charset=utf-8"],
};

export function pageBody() {
  const page = readFileSync(path.join(clientDir, "index.html"), "utf8");
  return page.split("<head>").join("<head>\n  <script>window.__CORVANE_NO_JPEG_FALLBACK__=true;</script>");
}

export const IDENTITY = {
  build: "v0.1.3 build 1792527483.319670ad.dirty",
  hostInstance: "a".repeat(64),
  sessionId: "b".repeat(64),
};

export function hostStatus(extra = {}) {
  return {
    capture: true, control: false, displayHeight: 720, displayWidth: 1280, encoder: "HEVC 未运行", format: "auto",
    input: true, media: "jpeg", mediaEpoch: null, mediaError: null, mediaPipeline: null, mediaTimings: null, message: "",
    ready: true, ...extra,
  };
}

export function helloMessage(extra = {}) {
  return {
    capabilities: { controlProtocol: 2, generationEpoch: true, videoPrefetch: 3 },
    formats: ["jpeg", "hevc-fmp4"],
    identity: IDENTITY,
    status: hostStatus(),
    type: "hello",
    ...extra,
  };
}

export async function launchBrowser() {
  const userDataDir = mkdtempSync(path.join(tmpdir(), "corvane-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// One browser for a suite of tests against the fake host: launched before the suite's first test
// and closed after its last. The suite's `browser` is there from its first test on.
export function browserSuite() {
  const suite = { browser: null };
  before(async () => { suite.browser = await launchBrowser(); });
  after(async () => { await suite.browser?.close(); });
  return suite;
}

const clientCore = loadClientScript("app.js");

// Every message the page sent passes the host's strict reader of client messages, and none is
// binary (the client sends only JSON).
export function assertAllValid(session) {
  for (const message of session.received) {
    if (message.type === "<binary>") assert.fail("the client never sends binary messages");
    assert.notEqual(clientCore.encodeClientMessage(message), null, `host reader accepts ${JSON.stringify(message)}`);
  }
}

// Makes a real JPEG in the browser and stamps it with the host's CRVT capture-time segment.
export async function makeJpeg(page, color, captureTime) {
  const bytes = await page.evaluate(async (fill) => {
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 48;
    const context = canvas.getContext("2d");
    context.fillStyle = fill;
    context.fillRect(0, 0, 64, 48);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.9));
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }, color);
  if (captureTime === undefined) return Buffer.from(bytes);
  const segment = Buffer.alloc(16);
  segment.set([0xff, 0xfe, 0x00, 0x0e], 0);
  segment.write("CRVT", 4, "ascii");
  segment.writeBigUInt64BE(BigInt(captureTime), 8);
  return Buffer.concat([Buffer.from(bytes.slice(0, 2)), segment, Buffer.from(bytes.slice(2))]);
}

// One WebSocket session of the fake host.
class FakeSession {
  constructor(ws, host) {
    this.ws = ws;
    this.host = host;
    this.received = [];
    this.times = [];
    this.waiters = [];
    this.closed = false;
  }

  push(message) {
    this.received.push(message);
    this.waiters = this.waiters.filter((waiter) => {
      if (!waiter.match(message)) return true;
      waiter.resolve(message);
      return false;
    });
  }

  // Waits for the next message (already received or later) that satisfies the predicate.
  next(predicate, from = 0) {
    const match = typeof predicate === "string" ? (m) => m.type === predicate : predicate;
    const found = this.received.slice(from).find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve) => this.waiters.push({ match, resolve }));
  }

  sendJson(message) {
    this.ws.send(JSON.stringify(message));
  }

  sendText(text) {
    this.ws.send(text);
  }

  sendBinary(bytes) {
    this.ws.send(Buffer.from(bytes));
  }

  close(code = 1000, reason = "") {
    this.closed = true;
    this.ws.close({ code, reason });
  }
}

export class FakeHost {
  constructor(page, options = {}) {
    this.page = page;
    this.password = options.password ?? "secret-pass";
    this.loggedIn = options.loggedIn ?? true;
    this.busy = false;
    this.identity = { ...IDENTITY };
    this.sessionFailure = null;
    this.jpeg = null;
    this.autoReply = options.autoReply ?? true;
    this.hello = options.hello ?? (() => helloMessage({ identity: this.identity }));
    this.sessions = [];
    this.sessionWaiters = [];
    this.requests = [];
    this.stripFrameHeaders = options.stripFrameHeaders ?? false;
  }

  async install() {
    await this.page.route(`${ORIGIN}/**`, (route) => this.serve(route));
    await this.page.routeWebSocket(`ws://127.0.0.1:8787/ws`, (ws) => this.accept(ws));
  }

  headers(extra) {
    const headers = { ...SECURITY_HEADERS, ...extra };
    if (this.stripFrameHeaders) {
      delete headers["x-frame-options"];
      headers["content-security-policy"] = headers["content-security-policy"].replace("; frame-ancestors 'none'", "");
    }
    return headers;
  }

  json(route, status, body, extra = {}) {
    return route.fulfill({ status, headers: this.headers({ "content-type": "application/json", ...extra }), body: JSON.stringify(body) });
  }

  async serve(route) {
    const request = route.request();
    const url = new URL(request.url());
    this.requests.push({ method: request.method(), path: url.pathname });
    if (url.pathname === "/api/session") {
      if (this.sessionGate) await this.sessionGate;
      if (this.sessionFailure === "network") return route.abort("connectionrefused");
      if (!this.loggedIn) return this.json(route, 401, { error: "请先登录" });
      return this.json(route, 200, { ...this.identity, busy: this.busy, ok: true });
    }
    if (url.pathname === "/api/login" && request.method() === "POST") {
      let body = null;
      try { body = JSON.parse(request.postData() ?? ""); } catch { body = null; }
      if (!body || body.password !== this.password) return this.json(route, 401, { error: "访问密码不正确" });
      this.loggedIn = true;
      return this.json(route, 200, { ok: true }, { "set-cookie": `vantorine_session=${"c".repeat(64)}; HttpOnly; SameSite=Strict; Path=/; Max-Age=28800` });
    }
    if (url.pathname === "/api/logout" && request.method() === "POST") {
      this.loggedIn = false;
      return this.json(route, 200, { ok: true });
    }
    if (this.extraRoutes && this.extraRoutes[url.pathname]) return this.extraRoutes[url.pathname](route);
    const asset = ASSETS[url.pathname];
    if (!asset) return this.json(route, 404, { error: "未找到" });
    const body = url.pathname === "/" ? pageBody() : readFileSync(path.join(clientDir, asset[0]));
    return route.fulfill({ status: 200, headers: this.headers({ "content-type": asset[1] }), body });
  }

  accept(ws) {
    const session = new FakeSession(ws, this);
    this.sessions.push(session);
    ws.onMessage((data) => {
      if (typeof data !== "string") {
        session.push({ type: "<binary>" });
        session.times.push(Date.now());
        return;
      }
      const message = JSON.parse(data);
      session.push(message);
      session.times.push(Date.now());
      if (message.type === "video_ready") session.videoReady = true;
      if (this.autoReply) this.reply(session, message);
    });
    ws.onClose(() => { session.closed = true; });
    if (this.hello) session.sendJson(this.hello());
    this.sessionWaiters = this.sessionWaiters.filter((waiter) => {
      if (this.sessions.length < waiter.count) return true;
      waiter.resolve(this.sessions[waiter.count - 1]);
      return false;
    });
  }

  // The n-th WebSocket session (1 = the first).
  session(count) {
    if (this.sessions.length >= count) return Promise.resolve(this.sessions[count - 1]);
    return new Promise((resolve) => this.sessionWaiters.push({ count, resolve }));
  }

  reply(session, message) {
    if (message.type === "stream") {
      session.format = message.format;
      session.sendJson({ format: message.format, type: "stream" });
    }
    else if (message.type === "ping") {
      session.sendJson({ clientTime: message.clientTime ?? null, serverTime: Date.now(),
        status: { ...hostStatus({ control: !!session.control, media: session.format ?? "jpeg" }), mediaDelivery: { backendMs: 0, emptyPolls: 0, lastSendMs: 0, packetsDelivered: 0, requestGapMs: 0 }, videoGeneration: 0 },
        type: "status" });
    } else if (message.type === "frame" && this.onFrame && session.format === "hevc-fmp4") {
      this.onFrame(session, message);
    } else if (message.type === "frame") {
      if (this.jpeg) {
        session.sendBinary(this.jpeg);
        session.pictureSent = true;
      } else session.sendJson({ status: hostStatus({ ready: false }), type: "waiting" });
    } else if (message.type === "control") {
      const reply = { currentGeneration: 0, enabled: message.enabled, type: "control" };
      if (message.requestId !== undefined) reply.requestId = message.requestId;
      if (message.generation !== undefined) reply.generation = message.generation;
      if (message.enabled && !session.pictureSent && !session.videoReady) {
        Object.assign(reply, { enabled: false, error: "请先等待第一帧画面", errorCode: "video-not-ready", recoverable: true });
      }
      session.control = reply.enabled;
      if (this.controlReply) this.controlReply(session, message, reply);
      else session.sendJson(reply);
    }
  }
}

export async function openClient(browser, options = {}) {
  const page = await browser.context.newPage();
  const host = new FakeHost(page, options);
  await host.install();
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
    });
  });
  if (options.clock !== false) await page.clock.install();
  if (options.beforeGoto) await options.beforeGoto(page, host);
  if (options.jpeg !== false) {
    await page.goto("about:blank");
    host.jpeg = await makeJpeg(page, "#3366cc", Date.now());
  }
  await page.goto(`${ORIGIN}/${options.query ?? ""}`);
  return { page, host };
}

// The H.264 fragmented-MP4 fixture (made once with ffmpeg and libx264: baseline, no B-frames,
// one fragment per frame) split into its initialisation segment and its fragments. The page is
// told it is HEVC; an init script maps the codec back to H.264 for Chromium's decoder.
export function videoFixture() {
  const bytes = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), "fixtures", "h264-fragments.mp4"));
  const boxes = [];
  for (let offset = 0; offset + 8 <= bytes.length;) {
    const size = bytes.readUInt32BE(offset);
    boxes.push({ type: bytes.toString("ascii", offset + 4, offset + 8), bytes: bytes.subarray(offset, offset + size) });
    offset += size;
  }
  const initEnd = boxes.findIndex((box) => box.type === "moof");
  const init = Buffer.concat(boxes.slice(0, initEnd).map((box) => box.bytes));
  const fragments = [];
  for (let i = initEnd; i < boxes.length; i += 1) {
    if (boxes[i].type === "moof") fragments.push([boxes[i].bytes]);
    else if (fragments.length > 0) fragments[fragments.length - 1].push(boxes[i].bytes);
  }
  return { init, fragments: fragments.map((parts) => Buffer.concat(parts)) };
}

export async function pretendHevc(page, { decode = true } = {}) {
  await page.addInitScript((mapCodec) => {
    const supported = MediaSource.isTypeSupported.bind(MediaSource);
    MediaSource.isTypeSupported = (type) => (/codecs="hvc1/.test(type) ? true : supported(type));
    if (!mapCodec) return;
    const addSourceBuffer = MediaSource.prototype.addSourceBuffer;
    MediaSource.prototype.addSourceBuffer = function (type) {
      const buffer = addSourceBuffer.call(this, type.replace(/hvc1[^"]*/, "avc1.42C00C"));
      // window.__gateAppends holds the buffer busy, so payloads pile up in the page's queue.
      const updating = Object.getOwnPropertyDescriptor(SourceBuffer.prototype, "updating").get;
      Object.defineProperty(buffer, "updating", { get() { return window.__gateAppends === true || updating.call(this); } });
      return buffer;
    };
  }, decode);
}

export function videoHeader(generation, reset, extra = {}) {
  const header = { bitrate: 2000000, codec: "hvc1.1.6.L93.B0", fps: 30, generation, hardware: true, height: 120,
    mediaEpoch: Date.now(), reset, type: "video", width: 160, ...extra };
  if (reset) header.deliveryDiagnostics = { backendMs: 1.0, emptyPolls: 0, lastSendMs: 0.5, packetBytes: 0, packetsDelivered: 0, requestGapMs: 0.0 };
  return header;
}

// Plays the host's video side: the first frame request of a generation gets the reset packet
// (initialisation segment and first fragment), the next ones the following fragments, then
// "video_wait" once `limit` fragments were sent.
export function serveVideo(host, { limit = Infinity, realTime = false } = {}) {
  const fixture = videoFixture();
  const state = { generation: 0, next: 0, limit, epoch: Date.now(), sent: 0, startedAt: null, answered: 0 };
  host.onFrame = (session) => {
    if (!realTime) return answer(session);
    // Like an encoder, a packet is ready only once its frame time has come.
    state.startedAt ??= Date.now();
    const due = state.startedAt + (state.answered++) * (1000 / 30);
    setTimeout(() => answer(session), Math.max(0, due - Date.now()));
  };
  const answer = (session) => {
    if (state.next >= Math.min(limit, fixture.fragments.length)) {
      session.sendJson({ status: hostStatus({ media: "hevc-fmp4", control: !!session.control }), type: "video_wait" });
      return;
    }
    const reset = state.next === 0;
    if (reset) state.generation += 1;
    const payload = reset ? Buffer.concat([fixture.init, fixture.fragments[0]]) : fixture.fragments[state.next];
    const header = videoHeader(state.generation, reset, { mediaEpoch: state.epoch });
    if (reset) header.deliveryDiagnostics.packetBytes = payload.length;
    session.sendJson(header);
    session.sendBinary(payload);
    state.next += 1;
    state.sent += 1;
  };
  return { state, fixture };
}
