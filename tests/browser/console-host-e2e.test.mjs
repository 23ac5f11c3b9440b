// The browser client against the real console host on its own Xvfb display. The file skips
// itself only when there is no host program; a host that starts but misbehaves fails the tests.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { launchBrowser, ASSETS, SECURITY_HEADERS, clientDir, pretendHevc } from "./fake-host.mjs";
import {
  consoleHostSuite, startHost as startHostOn, stopHost, loggedInPage, waitForPicture, onDisplay, pictureCornerColor, PASSWORD,
} from "./console-host.mjs";

// The host allows 5 logins per minute: the suite logs in once, and the tests reuse the cookie.
const suite = consoleHostSuite({
  async ready({ browser, host }) {
    const page = await loggedInPage(browser.context, host.origin);
    await page.close();
  },
});

function setRootColor(color) {
  execFileSync("xsetroot", ["-solid", color], { env: onDisplay(suite.display) });
}

function startHost(port = 0) {
  return startHostOn(suite.display, port);
}

function near(actual, expected) {
  return actual.every((value, index) => Math.abs(value - expected[index]) <= 16);
}

async function waitForColor(page, rgb, timeout) {
  const deadline = Date.now() + timeout;
  let last = null;
  while (Date.now() < deadline) {
    last = await pictureCornerColor(page).catch(() => null);
    if (last && near(last, rgb)) return last;
    await page.waitForTimeout(50);
  }
  assert.fail(`picture colour ${JSON.stringify(last)} did not become ${JSON.stringify(rgb)} within ${timeout} ms`);
}

function guard(t) {
  return suite.guard(t);
}

test("assets with their headers", async (t) => {
  if (guard(t)) return;
  for (const [route, [file, type]] of Object.entries(ASSETS)) {
    const response = await fetch(`${suite.host.origin}${route}`);
    assert.equal(response.status, 200, route);
    assert.equal(response.headers.get("content-type"), type, route);
    for (const [name, value] of Object.entries(SECURITY_HEADERS)) assert.equal(response.headers.get(name), value, `${route} ${name}`);
    const body = Buffer.from(await response.arrayBuffer());
    const stored = readFileSync(path.join(clientDir, file));
    if (route === "/") {
      const inserted = "<head>\n  <script>window.__CORVANE_NO_JPEG_FALLBACK__=true;</script>";
      assert.equal(body.toString("utf8"), stored.toString("utf8").replace("<head>", inserted));
    } else {
      assert.ok(body.equals(stored), route);
    }
  }
  const withQuery = await fetch(`${suite.host.origin}/app.js?v=2`);
  assert.equal(withQuery.status, 200);
  const wrongCase = await fetch(`${suite.host.origin}/App.js`);
  assert.equal(wrongCase.status, 404);
  assert.deepEqual(await wrongCase.json(), { error: "未找到" });
});

test("login errors, then the JPEG view follows the Xvfb desktop with a latency below 1 s", async (t) => {
  if (guard(t)) return;
  const page = await loggedInPage(suite.browser.context, suite.host.origin);
  try {
    setRootColor("#204080");
    await waitForPicture(page);
    await waitForColor(page, [0x20, 0x40, 0x80], 5000);
    setRootColor("#c06020");
    await waitForColor(page, [0xc0, 0x60, 0x20], 2000);
    await page.waitForFunction(() => /^延迟≈\d+ ms$/.test(document.getElementById("latencyInfo").textContent), null, { timeout: 10000 });
    const latency = Number((await page.locator("#latencyInfo").textContent()).match(/≈(\d+)/)[1]);
    assert.ok(latency >= 0 && latency < 1000, `latency ${latency}`);
  } finally {
    await page.close();
  }
  const wrong = await fetch(`${suite.host.origin}/api/login`, {
    method: "POST",
    headers: { "content-type": "application/json", origin: suite.host.origin },
    body: JSON.stringify({ password: "not-the-password" }),
  });
  assert.equal(wrong.status, 401);
  assert.deepEqual(await wrong.json(), { error: "访问密码不正确" });
});

// The signing-out viewer is a browser of its own, so the shared context keeps its login.
test("a second viewer waits with the busy text and takes over after the first signs out", async (t) => {
  if (guard(t)) return;
  const other = await launchBrowser();
  let second = null;
  try {
    const first = await loggedInPage(other.context, suite.host.origin);
    await waitForPicture(first);
    second = await loggedInPage(suite.browser.context, suite.host.origin);
    await second.waitForFunction(() => document.getElementById("emptyDetail").textContent === "已有浏览器连接。请先退出原会话；本页会自动重试。",
      null, { timeout: 10000 });
    assert.equal(await second.locator("#stateText").textContent(), "等待重连");
    await first.locator("#logoutButton").click();
    await first.waitForFunction(() => document.getElementById("loginError").textContent === "已退出");
    await waitForPicture(second, 15000);
  } finally {
    await second?.close();
    await other.close();
  }
});

test("a logout from outside ends the page's session", async (t) => {
  if (guard(t)) return;
  const page = await loggedInPage(suite.browser.context, suite.host.origin, "");
  try {
    await waitForPicture(page);
    const cookies = await suite.browser.context.cookies(suite.host.origin);
    const cookie = cookies.find((entry) => entry.name === "vantorine_session");
    assert.ok(cookie, "logged in");
    const response = await fetch(`${suite.host.origin}/api/logout`, {
      method: "POST",
      headers: { origin: suite.host.origin, cookie: `vantorine_session=${cookie.value}` },
    });
    assert.equal(response.status, 200);
    await page.waitForFunction(() => document.getElementById("loginError").textContent === "会话已过期或共享已重启，请重新登录",
      null, { timeout: 15000 });
    await page.locator("#password").fill(PASSWORD);
    await page.locator("#loginButton").click();
    await waitForPicture(page);
  } finally {
    await page.close();
  }
});

test("a stopped host trips the frame watchdog and the picture returns after it continues", async (t) => {
  if (guard(t)) return;
  const page = await loggedInPage(suite.browser.context, suite.host.origin, "");
  try {
    await waitForPicture(page);
    suite.host.child.kill("SIGSTOP");
    try {
      await page.waitForFunction(() => window.__crvDiagnosticSnapshot().rows.some((row) => row.event === "media-receive-timeout"),
        null, { timeout: 12000 });
      await page.waitForTimeout(1500);
    } finally {
      suite.host.child.kill("SIGCONT");
    }
    await waitForPicture(page, 30000);
  } finally {
    await page.close();
  }
});

test("control through the button; the pointer lands within 2 px in a letterboxed view", async (t) => {
  if (guard(t)) return;
  const page = await loggedInPage(suite.browser.context, suite.host.origin, "?format=jpeg",
    (fresh) => fresh.setViewportSize({ width: 900, height: 900 }));
  try {
    await waitForPicture(page);
    await page.locator("#controlButton").click();
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "停止控制", null, { timeout: 10000 });
    const box = await page.locator("#screen").boundingBox();
    const [width, height] = execFileSync("xdpyinfo", { env: { ...process.env, DISPLAY: suite.display } }).toString()
      .match(/dimensions:\s+(\d+)x(\d+)/).slice(1).map(Number);
    for (const [x, y] of [[100, 100], [640, 360], [1200, 650]]) {
      await page.mouse.move(box.x + (x / (width - 1)) * box.width, box.y + (y / (height - 1)) * box.height);
      let location = null;
      const deadline = Date.now() + 2000;
      while (Date.now() < deadline) {
        const text = execFileSync("xdotool", ["getmouselocation"], { env: { ...process.env, DISPLAY: suite.display } }).toString();
        const match = text.match(/x:(\d+) y:(\d+)/);
        location = [Number(match[1]), Number(match[2])];
        if (Math.abs(location[0] - x) <= 2 && Math.abs(location[1] - y) <= 2) break;
        await page.waitForTimeout(50);
      }
      assert.ok(Math.abs(location[0] - x) <= 2 && Math.abs(location[1] - y) <= 2, `pointer at ${location} for ${x},${y}`);
    }
    await page.locator("#controlButton").click();
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "开始控制", null, { timeout: 10000 });
  } finally {
    await page.close();
  }
});

test("a forced HEVC stream without a decoder falls back to JPEG", async (t) => {
  if (guard(t)) return;
  const streams = [];
  const videos = [];
  const page = await loggedInPage(suite.browser.context, suite.host.origin, "?format=auto", async (fresh) => {
    await pretendHevc(fresh, { decode: false });
    fresh.on("websocket", (socket) => {
      socket.on("framesent", (frame) => {
        if (typeof frame.payload === "string" && frame.payload.includes("\"stream\"")) streams.push(JSON.parse(frame.payload).format);
      });
      socket.on("framereceived", (frame) => {
        if (typeof frame.payload === "string" && frame.payload.includes("\"video\"")) videos.push(JSON.parse(frame.payload));
      });
    });
  });
  try {
    await page.waitForFunction(() => document.getElementById("mediaNotice").textContent !== "" ||
      !document.getElementById("screen").classList.contains("hidden"), null, { timeout: 15000 });
    assert.equal(streams[0], "hevc-fmp4", "with the hvc1 probe answered true the page asks for HEVC");
    await page.waitForFunction(() => document.getElementById("mediaNotice").textContent === "无法创建 HEVC SourceBuffer，已回退 JPEG",
      null, { timeout: 15000 });
    await waitForPicture(page);
    assert.deepEqual(streams.slice(0, 2), ["hevc-fmp4", "jpeg"]);
    const reset = videos.find((header) => header.type === "video" && header.reset === true);
    assert.ok(reset, "the host's reset packet arrived before the fall-back");
    assert.match(reset.codec, /^hvc1\./);
  } finally {
    await page.close();
  }
});

test("a host restart leads to the login view", async (t) => {
  if (guard(t)) return;
  const page = await loggedInPage(suite.browser.context, suite.host.origin, "");
  try {
    await waitForPicture(page);
    const port = suite.host.port;
    await stopHost(suite.host);
    suite.host = await startHost(port);
    await page.waitForFunction(() => document.getElementById("loginError").textContent === "会话已过期或共享已重启，请重新登录",
      null, { timeout: 20000 });
    await page.locator("#password").fill("wrong-password");
    await page.locator("#loginButton").click();
    await page.waitForFunction(() => document.getElementById("loginError").textContent === "访问密码不正确");
    await page.locator("#password").fill(PASSWORD);
    await page.locator("#loginButton").click();
    await waitForPicture(page);
  } finally {
    await page.close();
  }
});
