// Control and input of the browser client in Chromium against the scripted fake host.
import test from "node:test";
import assert from "node:assert/strict";
import { browserSuite, assertAllValid, openClient } from "./fake-host.mjs";

const suite = browserSuite();

async function controlledPage(options = {}) {
  const { page, host } = await openClient(suite.browser, { query: "?format=jpeg", ...options });
  const session = await host.session(1);
  await session.next("stream");
  await page.waitForFunction(() => !document.getElementById("controlButton").disabled);
  return { page, host, session };
}

async function enableControl(page, session) {
  const from = session.received.length;
  await page.locator("#controlButton").click();
  const request = await session.next((m) => m.type === "control" && m.enabled === true, from);
  await page.waitForFunction(() => document.getElementById("controlButton").textContent === "停止控制");
  return request;
}


test("control on and off through the button", async () => {
  const { page, session } = await controlledPage();
  try {
    const request = await enableControl(page, session);
    assert.deepEqual(request, { type: "control", enabled: true, requestId: 1 }, "no generation in JPEG mode");
    assert.equal(await page.locator("#controlBadge").isVisible(), true);
    assert.equal(await page.locator("#pasteButton").isEnabled(), true);
    assert.equal(await page.locator("#stateText").textContent(), "正在控制");
    assert.equal(await page.evaluate(() => document.activeElement.id), "screen");
    const from = session.received.length;
    await page.locator("#controlButton").click();
    const disable = await session.next((m) => m.type === "control" && m.enabled === false, from);
    assert.equal(disable.requestId, 2);
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "开始控制");
    assert.equal(await page.locator("#controlBadge").isHidden(), true);
    const history = await page.evaluate(() => window.__crvControlDiagnostics);
    assert.deepEqual(history.map((h) => [h.enabled, h.reason]), [[true, "server-control"], [false, "user-stop"]]);
    // The property gives a copy: changing what it gave changes nothing in the page.
    assert.equal(await page.evaluate(() => {
      const copy = window.__crvControlDiagnostics;
      copy[0].reason = "altered";
      copy.length = 0;
      return window.__crvControlDiagnostics.map((h) => h.reason).join(",");
    }), "server-control,user-stop");
    assertAllValid(session);
  } finally {
    await page.close();
  }
});

test("stale and unnumbered enable replies are ignored", async () => {
  const { page, host, session } = await controlledPage();
  try {
    host.controlReply = (s, message, reply) => s.sendJson({ ...reply, requestId: 77 });
    await page.locator("#controlButton").click();
    await session.next((m) => m.type === "control" && m.enabled === true);
    await page.waitForFunction(() => window.__crvDiagnosticSnapshot().rows.some((row) => row.event === "control-stale-reply"));
    session.sendJson({ currentGeneration: 0, enabled: true, type: "control" });
    await page.waitForFunction(() => window.__crvDiagnosticSnapshot().rows.filter((row) => row.event === "control-stale-reply").length === 2);
    assert.equal(await page.locator("#controlButton").textContent(), "取消开启控制");
    assert.equal(await page.locator("#controlBadge").isHidden(), true);
  } finally {
    await page.close();
  }
});

test("a recoverable refusal before the first picture resumes on the next JPEG picture", async () => {
  const { page, host, session } = await controlledPage();
  try {
    let refused = false;
    host.controlReply = (s, message, reply) => {
      if (!refused && message.enabled) {
        refused = true;
        s.sendJson({ ...reply, enabled: false, error: "请先等待第一帧画面", errorCode: "video-not-ready", recoverable: true });
      } else s.sendJson(reply);
    };
    await page.locator("#controlButton").click();
    await page.waitForFunction(() => window.__crvDiagnosticSnapshot().rows.some((row) => row.event === "control-retry-wait"));
    await page.clock.fastForward(300);
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "停止控制");
    assert.equal(session.received.filter((m) => m.type === "control" && m.enabled).length, 2);
  } finally {
    await page.close();
  }
});

test("keys: one down and one up for a held key, and the stop chord is not sent", async () => {
  const { page, session } = await controlledPage();
  try {
    await enableControl(page, session);
    const from = session.received.length;
    await page.keyboard.down("a");
    await page.keyboard.down("a");
    await page.keyboard.down("a");
    await page.keyboard.up("a");
    await page.keyboard.press("Shift+Digit1");
    await page.keyboard.press("NumpadEnter");
    await page.keyboard.press("Enter");
    await session.next((m) => m.type === "key" && m.code === "Enter" && !m.down, from);
    const keys = session.received.slice(from).filter((m) => m.type === "key").map((m) => `${m.code}:${m.down}:${m.repeat}`);
    assert.deepEqual(keys, ["KeyA:true:false", "KeyA:false:false", "ShiftLeft:true:false", "Digit1:true:false",
      "Digit1:false:false", "ShiftLeft:false:false", "Enter:true:false", "Enter:false:false"]);
    const before = session.received.length;
    await page.keyboard.down("Control");
    await page.keyboard.down("Alt");
    await page.keyboard.down("Shift");
    await page.keyboard.press("Escape");
    await session.next((m) => m.type === "control" && m.enabled === false, before);
    assert.equal(session.received.slice(before).some((m) => m.type === "key" && m.code === "Escape"), false);
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "开始控制");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Alt");
    await page.keyboard.up("Control");
    assertAllValid(session);
  } finally {
    await page.close();
  }
});

test("pointer moves, clicks and the wheel", async () => {
  const { page, session } = await controlledPage();
  try {
    await enableControl(page, session);
    const box = await page.locator("#screen").boundingBox();
    let from = session.received.length;
    await page.mouse.move(box.x + box.width / 4, box.y + box.height / 2);
    const move = await session.next("pointer", from);
    assert.ok(Math.abs(move.x - 0.25) < 0.02 && Math.abs(move.y - 0.5) < 0.02, JSON.stringify(move));
    assert.equal(Math.round(move.x * 2047), move.x * 2047, "on the pointer grid");
    from = session.received.length;
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: "right" });
    await session.next((m) => m.type === "button" && m.button === 2 && !m.down, from);
    const buttons = session.received.slice(from).filter((m) => m.type === "button").map((m) => `${m.button}:${m.down}:${m.clicks}`);
    assert.deepEqual(buttons, ["0:true:1", "0:false:1", "0:true:2", "0:false:2", "2:true:1", "2:false:1"]);
    from = session.received.length;
    // One burst, delivered within one task like a fast flick of the wheel.
    await page.evaluate(() => {
      const screen = document.getElementById("screen");
      for (let i = 0; i < 25; i += 1) screen.dispatchEvent(new WheelEvent("wheel", { deltaY: 120, cancelable: true, bubbles: true }));
    });
    await page.clock.runFor(2000);
    await session.next("scroll", from);
    const scrolls = session.received.slice(from).filter((m) => m.type === "scroll");
    assert.ok(scrolls.every((m) => Math.abs(m.dy) <= 120 && m.dx === 0), JSON.stringify(scrolls));
    const total = scrolls.reduce((sum, m) => sum + m.dy, 0);
    assert.equal(total, 960);
    assertAllValid(session);
  } finally {
    await page.close();
  }
});

test("the text dialog sends text and refuses what the host would refuse", async () => {
  const { page, session } = await controlledPage();
  try {
    await enableControl(page, session);
    await page.locator("#pasteButton").click();
    assert.equal(await page.locator("#textDialog").isVisible(), true);
    for (const value of ["a".repeat(2001), "😀".repeat(1501), "a\u0000b"]) {
      await page.evaluate((text) => { document.getElementById("textInput").value = text; }, value);
      await page.locator("#sendText").click();
      assert.equal(await page.locator("#textError").textContent(), "最多 2000 字 / 6000 UTF-8 字节（表情符号可能占更多字节）");
      assert.equal(await page.locator("#textDialog").isVisible(), true);
    }
    await page.evaluate(() => { document.getElementById("textInput").value = "😀".repeat(1500); });
    await page.locator("#sendText").click();
    await session.next((m) => m.type === "text" && m.text.length === 3000);
    await page.locator("#pasteButton").click();
    await page.locator("#textInput").fill("Hello 世界");
    await page.locator("#sendText").click();
    assert.deepEqual(await session.next((m) => m.type === "text" && m.text === "Hello 世界"), { type: "text", text: "Hello 世界" });
    assert.equal(await page.locator("#textDialog").isVisible(), false);
    assert.equal(await page.locator("#textError").textContent(), "");
    assert.equal(session.received.filter((m) => m.type === "text").length, 2);
  } finally {
    await page.close();
  }
});

test("an input_error stops control and shows the host's text", async () => {
  const { page, session } = await controlledPage();
  try {
    await enableControl(page, session);
    session.sendJson({ message: "请先启用控制", type: "input_error" });
    await page.waitForFunction(() => document.getElementById("stateText").textContent === "请先启用控制");
    assert.equal(await page.locator("#controlButton").textContent(), "开始控制");
  } finally {
    await page.close();
  }
});

test("touch: a tap clicks and two fingers right-click", async () => {
  const { page, session } = await controlledPage({ query: "?format=jpeg" });
  try {
    await enableControl(page, session);
    const box = await page.locator("#screen").boundingBox();
    const cdp = await page.context().newCDPSession(page);
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    let from = session.received.length;
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y, id: 1 }] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    await session.next((m) => m.type === "button" && !m.down, from);
    let buttons = session.received.slice(from).filter((m) => m.type === "button").map((m) => `${m.button}:${m.down}`);
    assert.deepEqual(buttons, ["0:true", "0:false"]);
    from = session.received.length;
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: x - 20, y, id: 1 }] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: x - 20, y, id: 1 }, { x: x + 20, y, id: 2 }] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [{ x: x + 20, y, id: 2 }] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    const up = await session.next((m) => m.type === "button" && m.button === 2 && !m.down, from);
    assert.ok(Math.abs(up.x - 0.5) < 0.02, JSON.stringify(up));
    buttons = session.received.slice(from).filter((m) => m.type === "button").map((m) => `${m.button}:${m.down}`);
    assert.deepEqual(buttons, ["2:true", "2:false"]);
    assertAllValid(session);
  } finally {
    await page.close();
  }
});

test("close codes: a lost connection recovers control without a click, a policy close does not", async () => {
  const { page, host, session } = await controlledPage();
  try {
    await enableControl(page, session);
    session.close(1006);
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "取消重连恢复");
    await page.clock.fastForward(3100);
    const second = await host.session(2);
    const resumed = await second.next((m) => m.type === "control" && m.enabled === true);
    assert.ok(resumed.requestId > 1, "request numbers keep counting across connections");
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "停止控制");

    second.close(1008);
    await page.clock.fastForward(3100);
    const third = await host.session(3);
    await third.next("stream");
    await page.waitForFunction(() => !document.getElementById("controlButton").disabled);
    await page.clock.fastForward(1000);
    assert.equal(third.received.some((m) => m.type === "control" && m.enabled === true), false);
    assert.equal(await page.locator("#controlButton").textContent(), "开始控制");
    assertAllValid(second);
  } finally {
    await page.close();
  }
});

test("a new connection with another session id cancels the recovery", async () => {
  const { page, host, session } = await controlledPage();
  try {
    await enableControl(page, session);
    host.identity = { ...host.identity, sessionId: "d".repeat(64) };
    session.close(1006);
    await page.clock.fastForward(3100);
    const second = await host.session(2);
    await second.next("stream");
    await page.waitForFunction(() => !document.getElementById("controlButton").disabled);
    await page.clock.fastForward(1000);
    assert.equal(second.received.some((m) => m.type === "control" && m.enabled === true), false);
    assert.equal(await page.locator("#controlButton").textContent(), "开始控制");
    const gaveUp = await page.evaluate(() => window.__crvDiagnosticSnapshot().rows
      .filter((row) => row.event === "control-stopped").map((row) => [row.detail.reason, row.title]).pop());
    assert.deepEqual(gaveUp, ["session-changed", "控制已停止：主机或会话已变化，不再恢复控制"], "the journal says why control did not come back");
  } finally {
    await page.close();
  }
});

test("a lease expiry followed by a socket loss recovers with the lost connection's identity", async () => {
  const { page, host, session } = await controlledPage();
  try {
    await enableControl(page, session);
    session.sendJson({ enabled: false, error: "视频未继续显示，已停止控制", reason: "video-lease-expired", type: "control" });
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "开始控制");
    session.close(1006);
    await page.clock.fastForward(3100);
    const second = await host.session(2);
    await second.next((m) => m.type === "control" && m.enabled === true);
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "停止控制");
  } finally {
    await page.close();
  }
});

test("a recovery record on the gateway survives a rebuilt frame", { timeout: 30000 }, async () => {
  const { page, host } = await openClient(suite.browser, {
    stripFrameHeaders: true,
    query: "gateway",
    beforeGoto: (p, h) => {
      h.extraRoutes = {
        "/gateway": (route) => route.fulfill({ status: 200, contentType: "text/html; charset=utf-8",
          body: "<!doctype html><html><body><iframe id=\"app\" src=\"/?format=jpeg\" width=\"900\" height=\"600\"></iframe></body></html>" }),
      };
    },
  });
  try {
    const first = await host.session(1);
    await first.next("stream");
    const frame = page.frameLocator("#app");
    await frame.locator("#controlButton:not([disabled])").waitFor();
    await frame.locator("#controlButton").click();
    await first.next((m) => m.type === "control" && m.enabled === true);
    await frame.locator("#controlButton", { hasText: "停止控制" }).waitFor();
    first.close(1006);
    await page.waitForFunction(() => !!window.__corvaneControlReconnect);
    const record = await page.evaluate(() => ({ src: window.__corvaneControlReconnect.src, path: window.__corvaneControlReconnect.path,
      framed: window.__corvaneControlReconnect.frame === document.getElementById("app") }));
    assert.deepEqual(record, { src: "/?format=jpeg", path: "/gateway", framed: true });
    // The gateway rebuilds its frame: the new page takes the record and resumes control.
    await page.evaluate(() => { const frameElement = document.getElementById("app"); frameElement.src = frameElement.getAttribute("src"); });
    const next = await host.session(2);
    await next.next((m) => m.type === "control" && m.enabled === true);
    await frame.locator("#controlButton", { hasText: "停止控制" }).waitFor();
    assert.equal(await page.evaluate(() => window.__corvaneControlReconnect), undefined, "the record was taken");
  } finally {
    await page.close();
  }
});
