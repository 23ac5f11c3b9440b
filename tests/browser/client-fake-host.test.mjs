// The browser client in Debian's Chromium against a scripted fake host.
import test from "node:test";
import assert from "node:assert/strict";
import { browserSuite, assertAllValid, openClient, helloMessage, hostStatus, ORIGIN } from "./fake-host.mjs";

const suite = browserSuite();

const text = (page, id) => page.locator(`#${id}`).textContent();

async function waitText(page, id, expected) {
  await page.waitForFunction(([node, value]) => {
    const found = document.getElementById(node)?.textContent ?? "";
    return value instanceof RegExp ? new RegExp(value.source).test(found) : found === value;
  }, [id, expected], { timeout: 10000 });
}

async function hevcPlayable(page) {
  return page.evaluate(() => ["hvc1.1.6.L60.B0", "hvc1.1.6.L93.B0", "hvc1.1.6.L120.B0", "hvc1"]
    .some((codec) => window.MediaSource && MediaSource.isTypeSupported(`video/mp4; codecs="${codec}"`)));
}


test("page load: one policy violation, hidden status bar, hello, JPEG view and latency", async () => {
  const { page, host } = await openClient(suite.browser);
  try {
    const session = await host.session(1);
    const stream = await session.next("stream");
    const hevc = await hevcPlayable(page);
    assert.equal(stream.format, hevc ? "hevc-fmp4" : "jpeg");
    if (!hevc) await waitText(page, "mediaNotice", "浏览器无可用 HEVC 支持，使用 JPEG");
    await page.waitForFunction(() => !document.getElementById("screen").classList.contains("hidden"));
    assert.equal(await page.locator("#emptyState").isHidden(), true);
    assert.equal(await text(page, "buildInfo"), "客户端 corvane-control-priority-v0.1.3 · 主机 v0.1.3 build 1792527483.319670ad.dirty");
    assert.equal(await text(page, "stateText"), "仅查看");
    assert.equal(await text(page, "permissionInfo"), "屏幕：已授权 · 控制：已授权");

    const ping = await session.next("ping");
    assert.ok(Number.isSafeInteger(ping.clientTime));
    await page.clock.fastForward(2500);
    await session.next((m) => m.type === "ping" && m.clientTime !== ping.clientTime);
    await waitText(page, "latencyInfo", /^延迟≈\d+ ms$/);
    const latency = Number((await text(page, "latencyInfo")).match(/≈(\d+)/)[1]);
    assert.ok(latency >= 0 && latency < 1000, `latency ${latency}`);
    assert.match(await text(page, "frameInfo"), /^(—|64 × 48 · JPEG · \d+\.\d\d Mbps)$/);

    const state = await page.evaluate(() => ({
      violations: window.__violations,
      flag: window.__CORVANE_NO_JPEG_FALLBACK__,
      build: window.__CORVANE_CLIENT_BUILD__,
      infoHidden: document.getElementById("connectionInfo").hidden,
      deskInfoHidden: document.getElementById("deskView").dataset.infoHidden,
      toggle: document.getElementById("connectionInfoToggle"),
    }));
    assert.equal(state.violations.length, 1, JSON.stringify(state.violations));
    assert.match(state.violations[0].directive, /^script-src/);
    assert.equal(state.flag, undefined, "the inserted script is blocked by the page's own policy");
    assert.equal(state.build, "corvane-control-priority-v0.1.3");
    assert.equal(state.infoHidden, true);
    assert.equal(state.deskInfoHidden, "true");
    const toggle = page.locator("#connectionInfoToggle");
    assert.equal(await toggle.textContent(), "显示连接信息");
    assert.equal(await toggle.getAttribute("aria-expanded"), "false");
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
    await page.locator("#diagnosticButton").click();
    await toggle.click();
    assert.equal(await page.locator("#connectionInfo").isVisible(), true);
    assert.equal(await toggle.textContent(), "隐藏连接信息");
    assert.equal(await toggle.getAttribute("aria-expanded"), "true");
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    assert.equal(await page.evaluate(() => sessionStorage.getItem("corvane.connectionInfo")), "visible");
    assertAllValid(session);
  } finally {
    await page.close();
  }
});

test("?format=jpeg is the user's choice and survives the host's format", async () => {
  const { page, host } = await openClient(suite.browser, { query: "?format=jpeg" });
  try {
    const session = await host.session(1);
    assert.equal((await session.next("stream")).format, "jpeg");
    session.sendJson({ clientTime: null, serverTime: Date.now(), status: hostStatus({ format: "auto" }), type: "status" });
    await page.clock.fastForward(2500);
    await session.next("ping", 1);
    assert.equal(await page.locator("#mediaSelect").inputValue(), "jpeg");
    assert.equal(await text(page, "mediaNotice"), "");
    assert.equal(session.received.filter((m) => m.type === "stream").length, 1);
  } finally {
    await page.close();
  }
});

test("a hello without a format array selects from JPEG only", async () => {
  const { page, host } = await openClient(suite.browser, { hello: () => helloMessage({ formats: "jpeg,hevc-fmp4" }) });
  try {
    const session = await host.session(1);
    assert.equal((await session.next("stream")).format, "jpeg");
    assert.equal(await text(page, "mediaNotice"), "");
  } finally {
    await page.close();
  }
});

test("a text that is not JSON closes the socket and the page reconnects after 3 s", async () => {
  const { page, host } = await openClient(suite.browser);
  try {
    const first = await host.session(1);
    await first.next("stream");
    // JSON of no known message type is ignored.
    for (const other of ["null", "5", "[]", '{"type":"later"}']) first.sendText(other);
    first.sendJson({ clientTime: null, serverTime: Date.now(), status: hostStatus({ capture: false }), type: "status" });
    await waitText(page, "permissionInfo", "屏幕：未授权 · 控制：已授权");
    assert.equal(first.closed, false);
    first.sendText("not json");
    await waitText(page, "stateText", "等待重连");
    await waitText(page, "emptyDetail", "连接已断开，已停用控制。正在尝试重新连接…");
    await page.clock.fastForward(2900);
    assert.equal(host.sessions.length, 1, "no reconnect before 3 s");
    await page.clock.fastForward(200);
    const second = await host.session(2);
    await second.next("stream");
    await waitText(page, "stateText", "仅查看");
  } finally {
    await page.close();
  }
});

test("close codes: every loss reconnects, and the code is journalled", async () => {
  const { page, host } = await openClient(suite.browser);
  try {
    let count = 1;
    for (const code of [1011, 1008, 4001]) {
      const session = await host.session(count);
      await session.next("stream");
      session.close(code, "bye");
      await waitText(page, "emptyDetail", "连接已断开，已停用控制。正在尝试重新连接…");
      await page.clock.fastForward(3100);
      count += 1;
      await (await host.session(count)).next("stream");
    }
    const codes = await page.evaluate(() => window.__crvDiagnosticSnapshot().rows
      .filter((row) => row.event === "ws-close").map((row) => row.detail.code));
    assert.deepEqual(codes, [1011, 1008, 4001]);
  } finally {
    await page.close();
  }
});

test("a busy host makes the page wait with the busy text and retry", async () => {
  const { page, host } = await openClient(suite.browser, { beforeGoto: (p, h) => { h.busy = true; } });
  try {
    await waitText(page, "emptyDetail", "已有浏览器连接。请先退出原会话；本页会自动重试。");
    assert.equal(await text(page, "stateText"), "等待重连");
    assert.equal(host.sessions.length, 0, "no WebSocket while busy");
    host.busy = false;
    await page.clock.fastForward(3100);
    await (await host.session(1)).next("stream");
    await waitText(page, "stateText", "仅查看");
  } finally {
    await page.close();
  }
});

test("an error from the host stays visible as the reconnect detail", async () => {
  const { page, host } = await openClient(suite.browser);
  try {
    const session = await host.session(1);
    await session.next("stream");
    session.sendJson({ message: "媒体/会话请求过快，已断开连接", type: "error" });
    session.close(1000);
    await waitText(page, "emptyDetail", "媒体/会话请求过快，已断开连接");
    await page.clock.fastForward(1000);
    assert.equal(await text(page, "stateText"), "媒体/会话请求过快，已断开连接");
    assert.equal(await page.locator("#stateDot").getAttribute("class"), "dot offline");
    const journalled = await page.evaluate(() => window.__crvDiagnosticSnapshot().rows
      .some((row) => row.event === "ws-retry" && row.title === "媒体/会话请求过快，已断开连接"));
    assert.equal(journalled, true);
    await page.clock.fastForward(2500);
    await (await host.session(2)).next("stream");
  } finally {
    await page.close();
  }
});

test("the frame watchdog closes a silent socket after 8 s", async () => {
  const { page, host } = await openClient(suite.browser, { jpeg: false });
  try {
    host.autoReply = false;
    const session = await host.session(1);
    const stream = await session.next("stream");
    session.sendJson({ format: stream.format, type: "stream" });
    await session.next("frame");
    await page.clock.fastForward(7000);
    assert.equal(host.sessions.length, 1);
    await page.clock.fastForward(1500);
    await page.waitForFunction(() => window.__crvDiagnosticSnapshot().rows.some((row) => row.event === "media-receive-timeout"));
    host.autoReply = true;
    await page.clock.fastForward(3100);
    await (await host.session(2)).next("stream");
  } finally {
    await page.close();
  }
});

test("a lost session leads to the login view; login and sign-out", async () => {
  const { page, host } = await openClient(suite.browser);
  try {
    const session = await host.session(1);
    await session.next("stream");
    host.loggedIn = false;
    session.close(1006);
    await page.clock.fastForward(3100);
    await waitText(page, "loginError", "会话已过期或共享已重启，请重新登录");
    assert.equal(await page.locator("#loginView").isVisible(), true);
    await page.locator("#password").fill("wrong-pass");
    await page.locator("#loginButton").click();
    await waitText(page, "loginError", "访问密码不正确");
    await page.locator("#password").fill("secret-pass");
    await page.locator("#loginButton").click();
    await (await host.session(2)).next("stream");
    assert.equal(await page.locator("#password").inputValue(), "");
    await page.locator("#logoutButton").click();
    await waitText(page, "loginError", "已退出");
    assert.equal(host.requests.filter((r) => r.path === "/api/logout").length, 1);
  } finally {
    await page.close();
  }
});

test("English mode: static texts, host texts and unknown host texts", async () => {
  const { page, host } = await openClient(suite.browser, { query: "?lang=en", loggedIn: false });
  try {
    await page.locator("#loginView").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await text(page, "loginTitle"), "Connect to this computer");
    assert.equal(await text(page, "loginButton"), "Connect");
    assert.equal(await page.locator("#screen").getAttribute("alt"), "Remote desktop image; click here to send keystrokes");
    await page.locator("#password").fill("wrong-pass");
    await page.locator("#loginButton").click();
    await waitText(page, "loginError", "Incorrect access password.");
    host.password = "other";
    await page.route(`${ORIGIN}/api/login`, (route) => route.fulfill({ status: 500, contentType: "application/json",
      body: JSON.stringify({ error: "一个未收录的主机文本" }) }));
    await page.locator("#loginButton").click();
    await waitText(page, "loginError", "一个未收录的主机文本");
    await page.unroute(`${ORIGIN}/api/login`);
    host.password = "secret-pass";
    await page.locator("#password").fill("secret-pass");
    await page.locator("#loginButton").click();
    const session = await host.session(1);
    await session.next("stream");
    await waitText(page, "stateText", "View only");
    assert.equal(await text(page, "permissionInfo"), "Screen: granted · Control: granted");
    assert.equal(await text(page, "connectionInfoToggle"), "Show connection info");
    session.sendJson({ message: "会话已失效", type: "error" });
    await waitText(page, "stateText", "The session is no longer valid.");
  } finally {
    await page.close();
  }
});

test("gateway bridge inside a same-origin frame", async () => {
  const { page, host } = await openClient(suite.browser, {
    stripFrameHeaders: true,
    beforeGoto: async (p, h) => {
      h.extraRoutes = {
        "/gateway": (route) => route.fulfill({ status: 200, contentType: "text/html; charset=utf-8",
          body: "<!doctype html><html><body><div id=\"diag\">diag</div><iframe id=\"app\" src=\"/\" width=\"900\" height=\"600\"></iframe>" +
            "<script>window.__fromFrame=[];addEventListener('message',e=>{if(e.origin===location.origin)__fromFrame.push(e.data)});</script></body></html>" }),
      };
    },
    query: "gateway",
  });
  try {
    const session = await host.session(1);
    await session.next("stream");
    const frame = page.frameLocator("#app");
    await page.waitForFunction(() => window.__fromFrame.some((m) => m.k === "corvane-diagnostic-request"));
    await page.waitForFunction(() => window.__fromFrame.some((m) => m.k === "corvane-app-diagnostic" && m.row.event === "ws-open"));
    await page.evaluate(() => {
      const target = document.getElementById("app").contentWindow;
      target.postMessage({ k: "corvane-transport-stats", stats: { path: "p2p", upBytes: 2048, downBytes: 4096, totalBytes: 6144, rttMs: 12 } }, location.origin);
      target.postMessage({ k: "corvane-transport-stats", stats: { path: "carrier-pigeon", upBytes: 1, downBytes: 1, totalBytes: 2 } }, location.origin);
      target.postMessage({ k: "corvane-diagnostic-event", row: { id: "gateway-1-x-1", wall: Date.now(), source: "gateway", category: "transport",
        event: "dc-open", level: "info", title: "DC open", detail: { dcState: "open", secret: "x" } } }, location.origin);
      target.postMessage({ k: "tunnel-down", reason: "ice", code: 1006 }, location.origin);
    });
    await frame.locator("#transportInfo").filter({ hasText: "DataChannel · P2P 直连 · RTT 12 ms" }).waitFor({ state: "attached" });
    assert.equal(await frame.locator("#transportInfo").getAttribute("data-path"), "p2p");
    assert.equal(await frame.locator("#trafficInfo").textContent(), "本次 DC ↑2.0 KiB ↓4.0 KiB · 合计 6.0 KiB");
    const appFrame = page.frame({ url: `${ORIGIN}/` });
    await appFrame.waitForFunction(() => window.__crvDiagnosticSnapshot().rows.some((row) => row.event === "tunnel-notification"));
    const imported = await appFrame.evaluate(() => window.__crvDiagnosticSnapshot().rows.find((row) => row.id === "gateway-1-x-1"));
    assert.deepEqual(imported.detail, { dcState: "open" });
    assert.equal(imported.source, "gateway");
    const counters = await appFrame.evaluate(() => window.__crvDiagnosticSnapshot().counters.dcOpen);
    assert.equal(counters, 1);
    assert.equal(await page.locator("#diag").isHidden(), true, "the gateway's own diagnostics give way");
  } finally {
    await page.close();
  }
});

test("the diagnostics drawer shows, filters and clears the journal", async () => {
  const { page, host } = await openClient(suite.browser);
  try {
    const session = await host.session(1);
    await session.next("stream");
    session.sendJson({ clientTime: null, serverTime: Date.now(), status: hostStatus({ mediaTimings: { encoderInstance: 0 } }), type: "status" });
    await page.locator("#diagnosticButton").click();
    assert.equal(await page.locator("#diagnosticButton").getAttribute("aria-expanded"), "true");
    // The recent line names the newest rows by their local time in whole seconds.
    await waitText(page, "crvLogRecent", /^最近传输：— ｜ 最近播放\/停控：\d\d:\d\d:\d\d 主机报告初始编码器实例$/);
    assert.match(await page.locator('.crv-log-row[data-event="host-encoder-instance"] b').textContent(),
      /^\d\d:\d\d:\d\d\.\d\d\d \[MEDIA · host-encoder-instance\] 主机报告初始编码器实例$/);
    const summary = await page.locator("#crvLogSummary").textContent();
    assert.match(summary, /^DC 关闭 0 · PC disconnected 0 · 重建尝试 0 · DC 打开 0 · 视频初始化\/重同步 0 · 播放停顿 0 · seek 0 · 停控 0（界面最近60条；导出完整400条；清空行不清计数）$/);
    assert.match(await page.locator("#crvLogAlert").textContent(), /^当前 PC=absent \/ DC=absent \/ direct-ws；/);
    const rows = await page.locator(".crv-log-row").count();
    assert.ok(rows > 3, `rows ${rows}`);
    assert.equal(await page.locator('.crv-log-row[data-event="ws-open"]').count(), 1);
    await page.locator('.crv-log-panel select').selectOption("control");
    assert.equal(await page.locator('.crv-log-row[data-event="ws-open"]').count(), 0);
    await page.locator('.crv-log-panel select').selectOption("all");
    await page.locator(".crv-log-panel button", { hasText: "清空可见日志" }).click();
    assert.equal(await page.locator(".crv-log-row").count(), 0);
    const download = page.waitForEvent("download");
    await page.locator(".crv-log-panel button", { hasText: "导出 JSON" }).click();
    assert.match((await download).suggestedFilename(), /^corvane-diagnostics-\d+\.json$/);
    await page.locator(".crv-log-panel button", { hasText: "收起" }).click();
    assert.equal(await page.locator(".crv-log-panel").isHidden(), true);
  } finally {
    await page.close();
  }
});

test("a login submitted during the start-up session check is sent once the check ends", async () => {
  let release;
  const { page, host } = await openClient(suite.browser, {
    loggedIn: false,
    beforeGoto: (p, h) => { h.sessionGate = new Promise((resolve) => { release = resolve; }); },
  });
  try {
    await page.locator("#password").fill("secret-pass");
    await page.locator("#loginButton").click();
    assert.equal(host.requests.some((r) => r.path === "/api/login"), false, "nothing is sent while the check runs");
    host.sessionGate = null;
    release();
    await (await host.session(1)).next("stream");
    assert.equal(host.requests.filter((r) => r.path === "/api/login").length, 1);
  } finally {
    await page.close();
  }
});

test("an unreachable host at start shows the login view with its text", async () => {
  let release;
  const { page, host } = await openClient(suite.browser, {
    beforeGoto: (p, h) => {
      h.sessionFailure = "network";
      h.sessionGate = new Promise((resolve) => { release = resolve; });
    },
  });
  try {
    // A login asked for during a check that then fails is not sent: the page says it cannot reach the host.
    await page.locator("#password").fill("secret-pass");
    await page.locator("#loginButton").click();
    release();
    await waitText(page, "loginError", "无法连接服务端");
    assert.equal(await page.locator("#loginView").isVisible(), true);
    // A resubmission would have cleared the text at once, before any answer.
    assert.equal(host.requests.some((r) => r.path === "/api/login"), false);
  } finally {
    await page.close();
  }
});
