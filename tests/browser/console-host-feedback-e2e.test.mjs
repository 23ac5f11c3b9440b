// What the page tells its user against the real console host on its own Xvfb display: the
// header after control ends, the login form's errors, the reason of a reconnect, the journal and
// its alert, and where the keys go after the text dialog. Skips only when there is no host
// program; a host that starts but misbehaves fails the tests.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { launchBrowser, pretendHevc } from "./fake-host.mjs";
import {
  consoleHostSuite, startHost, stopHost, loggedInPage, waitForPicture, waitForControl, startProxy, PASSWORD,
} from "./console-host.mjs";

const FRAME_TIMEOUT = "画面接收超时，已停用控制";

const suite = consoleHostSuite();

function guard(t) {
  return suite.guard(t);
}

async function takeControl(page) {
  await waitForPicture(page);
  await page.waitForFunction(() => !document.getElementById("controlButton").disabled, null, { timeout: 10000 });
  await page.locator("#controlButton").click();
  await waitForControl(page, true);
}

function header(page) {
  return page.evaluate(() => ({
    text: document.getElementById("stateText").textContent,
    dot: document.getElementById("stateDot").className,
  }));
}

function rows(page) {
  return page.evaluate(() => window.__crvDiagnosticSnapshot().rows);
}

function alertShown(page) {
  return page.evaluate(() => {
    const button = document.getElementById("diagnosticButton");
    return { text: button.textContent, marked: button.classList.contains("crv-log-attention") };
  });
}

test("a format change ends control and the header says so", async (t) => {
  if (guard(t)) return;
  const page = await loggedInPage(suite.browser.context, suite.host.origin, "");
  try {
    await takeControl(page);
    assert.deepEqual(await header(page), { text: "正在控制", dot: "dot online" });
    await page.locator("#mediaSelect").selectOption("jpeg");
    await waitForControl(page, false);
    await waitForPicture(page);
    assert.equal(await page.locator("#pasteButton").isDisabled(), true);
    assert.deepEqual(await header(page), { text: "仅查看", dot: "dot online" });
  } finally {
    await page.close();
  }
});

test("routine actions raise no alert, and clearing the visible log clears it", async (t) => {
  if (guard(t)) return;
  // A browser that claims HEVC but cannot decode it: the host's video fails in the page, a real
  // error, and the page falls back to JPEG.
  const page = await loggedInPage(suite.browser.context, suite.host.origin, "?format=auto", (fresh) => pretendHevc(fresh, { decode: false }));
  try {
    await page.waitForFunction(() => document.getElementById("mediaNotice").textContent.endsWith("，已回退 JPEG"), null, { timeout: 15000 });
    await waitForPicture(page);
    assert.deepEqual(await alertShown(page), { text: "诊断 · 有异常", marked: true });
    await page.locator("#diagnosticButton").click();
    await page.getByRole("button", { name: "清空可见日志" }).click();
    assert.deepEqual(await alertShown(page), { text: "诊断", marked: false });
    assert.deepEqual(await rows(page), []);
    await page.getByRole("button", { name: "收起" }).click();

    await takeControl(page);
    await page.locator("#mediaSelect").selectOption("jpeg");
    await waitForControl(page, false);
    await takeControl(page);
    await page.locator("#controlButton").click();
    await waitForControl(page, false);
    await page.waitForTimeout(500);
    const stops = (await rows(page)).filter((row) => row.event === "control-stopped");
    assert.deepEqual(stops.map((row) => [row.level, row.detail.reason]), [["info", "user-format-change"], ["info", "user-stop"]]);
    assert.deepEqual((await rows(page)).filter((row) => row.level === "error"), []);
    assert.deepEqual(await alertShown(page), { text: "诊断", marked: false });
  } finally {
    await page.close();
  }
});

test("the exported journal names the client's build", async (t) => {
  if (guard(t)) return;
  const page = await loggedInPage(suite.browser.context, suite.host.origin, "");
  try {
    await waitForPicture(page);
    const build = await page.evaluate(() => window.__CORVANE_CLIENT_BUILD__);
    assert.match(build, /\./, "the build name has dots");
    await page.locator("#diagnosticButton").click();
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "导出 JSON" }).click()]);
    assert.match(download.suggestedFilename(), /^corvane-diagnostics-\d+\.json$/);
    const exported = JSON.parse(readFileSync(await download.path(), "utf8"));
    assert.equal(exported.clientBuild, build);
    assert.ok(exported.rows.length > 0);
  } finally {
    await page.close();
  }
});

test("after Esc or 取消 in the text dialog the keys go to the picture again", async (t) => {
  if (guard(t)) return;
  const keys = [];
  const page = await loggedInPage(suite.browser.context, suite.host.origin, "?format=jpeg", async (fresh) => {
    fresh.on("websocket", (socket) => socket.on("framesent", (frame) => {
      if (typeof frame.payload === "string" && frame.payload.includes("\"key\"")) keys.push(JSON.parse(frame.payload));
    }));
  });
  try {
    await takeControl(page);
    for (const [close, code] of [[() => page.keyboard.press("Escape"), "KeyB"], [() => page.locator("#cancelText").click(), "KeyC"]]) {
      await page.locator("#pasteButton").click();
      await page.locator("#textDialog[open]").waitFor();
      await close();
      await page.locator("#textDialog:not([open])").waitFor({ state: "attached" });
      await page.waitForFunction(() => document.activeElement === document.getElementById("screen"), null, { timeout: 2000 });
      await page.keyboard.press(code);
      const deadline = Date.now() + 2000;
      while (Date.now() < deadline && !keys.some((key) => key.code === code && key.down === false)) await page.waitForTimeout(50);
      assert.deepEqual(keys.filter((key) => key.code === code).map((key) => key.down), [true, false], `${code} reached the host`);
    }
    assert.equal(keys.some((key) => key.code === "Escape"), false, "the Esc that closed the dialog is not sent");
  } finally {
    await page.close();
  }
});

test("a frame timeout stays readable while the page reconnects, and is journalled", { timeout: 90000 }, async (t) => {
  if (guard(t)) return;
  const page = await loggedInPage(suite.browser.context, suite.host.origin, "");
  try {
    await waitForPicture(page);
    suite.host.child.kill("SIGSTOP");
    try {
      await page.waitForFunction(() => window.__crvDiagnosticSnapshot().rows.some((row) => row.event === "media-receive-timeout"),
        null, { timeout: 12000 });
      await page.waitForTimeout(500);
      assert.equal(await page.locator("#emptyDetail").textContent(), FRAME_TIMEOUT);
      assert.equal((await header(page)).text, "等待重连");
      const retry = (await rows(page)).find((row) => row.event === "ws-retry");
      assert.equal(retry?.title, FRAME_TIMEOUT);
      assert.equal(retry?.detail.reason, "frame-timeout");
      // The next attempt waits on the stopped host; the reason stays while it does.
      await page.waitForFunction(() => document.getElementById("stateText").textContent === "正在连接…", null, { timeout: 5000 });
      await page.waitForTimeout(1000);
      assert.equal(await page.locator("#emptyDetail").textContent(), FRAME_TIMEOUT);
    } finally {
      suite.host.child.kill("SIGCONT");
    }
    await waitForPicture(page, 30000);
  } finally {
    await page.close();
  }
});

test("a recovery that runs out during a long outage is journalled, and control stays off", { timeout: 120000 }, async (t) => {
  if (guard(t)) return;
  const proxy = startProxy(suite.host.port);
  await proxy.listen();
  const page = await loggedInPage(suite.browser.context, `http://127.0.0.2:${suite.host.port}`, "?format=jpeg");
  try {
    await takeControl(page);
    await proxy.cut();
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "取消重连恢复", null, { timeout: 15000 });
    await page.waitForFunction(() => window.__crvDiagnosticSnapshot().rows.some((row) =>
      row.event === "control-stopped" && row.detail.reason === "transport-recovery-timeout"), null, { timeout: 20000 });
    const gaveUp = (await rows(page)).find((row) => row.detail.reason === "transport-recovery-timeout");
    assert.equal(gaveUp.title, "控制已停止：连接恢复等待超时");
    await proxy.listen();
    await waitForPicture(page, 30000);
    await page.waitForTimeout(1000);
    assert.equal(await page.locator("#controlButton").textContent(), "开始控制");
    assert.deepEqual(await header(page), { text: "仅查看", dot: "dot online" });
  } finally {
    await page.close();
    await proxy.stop();
  }
});

// Last: the host is stopped and started again, which ends every login.
test("the login form names a timeout and an unreachable host in the client's own words", { timeout: 90000 }, async (t) => {
  if (guard(t)) return;
  const fresh = await launchBrowser();
  try {
    const page = await fresh.context.newPage();
    await page.goto(`${suite.host.origin}/`);
    await page.locator("#loginView:not(.hidden)").waitFor();
    await page.locator("#password").fill(PASSWORD);
    suite.host.child.kill("SIGSTOP");
    try {
      await page.locator("#loginButton").click();
      await page.waitForFunction(() => document.getElementById("loginError").textContent !== "", null, { timeout: 16000 });
    } finally {
      suite.host.child.kill("SIGCONT");
    }
    assert.equal(await page.locator("#loginError").textContent(), "服务端响应超时，请确认 App 仍在共享后重试");
    assert.equal(await page.locator("#loginButton").isEnabled(), true);

    const port = suite.host.port;
    await stopHost(suite.host);
    await page.locator("#loginButton").click();
    await page.waitForFunction(() => document.getElementById("loginError").textContent !== "", null, { timeout: 16000 });
    assert.equal(await page.locator("#loginError").textContent(), "无法连接服务端");
    suite.host = await startHost(suite.display, port);
  } finally {
    await fresh.close();
  }
});
