// Input from the browser client reaching the X server through the real console host: an xev
// window on the host's own Xvfb display records what arrives. Skips only when there is no host
// program; a host that starts but misbehaves fails the tests.
import test from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  consoleHostSuite, loggedInPage, waitForPicture, waitForControl, xrun, onDisplay, pictureCornerColor, startProxy,
} from "./console-host.mjs";

const SCREEN = { width: 1280, height: 720 };
// The xev window leaves a margin of bare root window around it, where the picture shows the
// root colour.
const XEV = { x: 40, y: 40, width: 1200, height: 640 };

let xev = null;

// Starts xev and splits its output into events: { type, button, keysym, name, state }.
function startXev() {
  return new Promise((resolve, reject) => {
    const child = spawn("xev", ["-geometry", `${XEV.width}x${XEV.height}+${XEV.x}+${XEV.y}`, "-name", "e2e-xev"],
      { env: onDisplay(suite.display), stdio: ["ignore", "pipe", "ignore"] });
    const recorder = { child, text: "", events() { return parseXev(this.text); } };
    child.stdout.on("data", (chunk) => {
      recorder.text += chunk;
      if (/^MapNotify event/m.test(recorder.text) || /^Expose event/m.test(recorder.text)) resolve(recorder);
    });
    child.on("exit", (code) => reject(new Error(`xev ended with ${code}`)));
  });
}

function parseXev(text) {
  return text.split(/\n\s*\n/).map((block) => {
    const type = block.trim().match(/^(\w+) event/)?.[1];
    const button = block.match(/\bbutton (\d+),/);
    const key = block.match(/keysym (0x[0-9a-f]+), ([^)]+)\)/);
    const state = block.match(/\bstate (0x[0-9a-f]+),/);
    return {
      type,
      button: button ? Number(button[1]) : null,
      keysym: key ? Number.parseInt(key[1], 16) : null,
      name: key ? key[2] : null,
      state: state ? Number.parseInt(state[1], 16) : null,
    };
  }).filter((event) => event.type);
}

async function xevEvents(select, count, timeout = 5000) {
  const deadline = Date.now() + timeout;
  let found = [];
  while (Date.now() < deadline) {
    found = xev.events().filter(select);
    if (found.length >= count) return found;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return found;
}

function mouseLocation() {
  const match = xrun(suite.display, "xdotool", ["getmouselocation"]).match(/x:(\d+) y:(\d+)/);
  return [Number(match[1]), Number(match[2])];
}

// Where a desktop pixel shows on the page.
async function pagePoint(page, [x, y]) {
  const box = await page.locator("#screen").boundingBox();
  return [box.x + (x / (SCREEN.width - 1)) * box.width, box.y + (y / (SCREEN.height - 1)) * box.height];
}

async function pointTo(page, target) {
  const [px, py] = await pagePoint(page, target);
  await page.mouse.move(px, py);
  const deadline = Date.now() + 3000;
  let location = mouseLocation();
  while (Date.now() < deadline && (Math.abs(location[0] - target[0]) > 2 || Math.abs(location[1] - target[1]) > 2)) {
    await page.waitForTimeout(50);
    location = mouseLocation();
  }
  assert.ok(Math.abs(location[0] - target[0]) <= 2 && Math.abs(location[1] - target[1]) <= 2, `pointer at ${location} for ${target}`);
}

async function controlledPage(origin = suite.host.origin, prepare = undefined) {
  const page = await loggedInPage(suite.browser.context, origin, "?format=jpeg", prepare);
  await waitForPicture(page);
  await page.waitForFunction(() => !document.getElementById("controlButton").disabled, null, { timeout: 10000 });
  await page.locator("#controlButton").click();
  await waitForControl(page, true);
  return page;
}

function setupGuard(t) {
  return suite.guard(t);
}

// xev's window is on the display before the host starts capturing it.
const suite = consoleHostSuite({
  screen: `${SCREEN.width}x${SCREEN.height}x24`,
  async prepare() { xev = await startXev(); },
  cleanup() { xev?.child.kill("SIGTERM"); },
});

test("left, right and double clicks, keys with Shift, and Enter reach an X window", async (t) => {
  if (setupGuard(t)) return;
  const page = await controlledPage();
  try {
    const target = [640, 360];
    await pointTo(page, target);
    const [px, py] = await pagePoint(page, target);
    const from = xev.events().length;
    await page.mouse.click(px, py);
    await page.mouse.click(px, py, { button: "right" });
    await page.mouse.dblclick(px, py);
    const buttons = (await xevEvents((e, i) => i >= from && /^Button/.test(e.type), 8))
      .map((e) => `${e.type === "ButtonPress" ? "down" : "up"}:${e.button}`);
    assert.deepEqual(buttons, ["down:1", "up:1", "down:3", "up:3", "down:1", "up:1", "down:1", "up:1"]);

    const keysFrom = xev.events().length;
    await page.keyboard.press("Shift+KeyA");
    await page.keyboard.press("Enter");
    const presses = (await xevEvents((e, i) => i >= keysFrom && e.type === "KeyPress", 3)).map((e) => e.name);
    assert.deepEqual(presses, ["Shift_L", "A", "Return"]);
    const releases = (await xevEvents((e, i) => i >= keysFrom && e.type === "KeyRelease", 3)).map((e) => e.keysym);
    assert.equal(releases.length, 3, "every key is released");
  } finally {
    await page.close();
  }
});

test("a wheel burst of 25 x 120 px sends steps of at most 120 and at most 960 in all", async (t) => {
  if (setupGuard(t)) return;
  const scrolls = [];
  const page = await controlledPage(suite.host.origin, async (fresh) => {
    fresh.on("websocket", (socket) => socket.on("framesent", (frame) => {
      if (typeof frame.payload === "string" && frame.payload.includes("\"scroll\"")) scrolls.push(JSON.parse(frame.payload));
    }));
  });
  try {
    await pointTo(page, [640, 360]);
    const from = xev.events().length;
    await page.evaluate(() => {
      const screen = document.getElementById("screen");
      for (let i = 0; i < 25; i += 1) screen.dispatchEvent(new WheelEvent("wheel", { deltaY: 120, cancelable: true, bubbles: true }));
    });
    // The page paces the burst out; it is over once no step has gone out for a while.
    let seen = -1;
    for (let deadline = Date.now() + 10000; Date.now() < deadline && (scrolls.length === 0 || scrolls.length !== seen);) {
      seen = scrolls.length;
      await page.waitForTimeout(600);
    }
    assert.ok(scrolls.length > 0, "the burst scrolled");
    assert.ok(scrolls.every((m) => Math.abs(m.dy) <= 120 && m.dx === 0), JSON.stringify(scrolls));
    const total = scrolls.reduce((sum, m) => sum + Math.abs(m.dy), 0);
    assert.ok(total >= 120 && total <= 960, `scrolled ${total}`);
    const clicks = Math.floor(total / 120);
    const wheel = await xevEvents((e, i) => i >= from && e.type === "ButtonPress", clicks);
    assert.deepEqual(wheel.map((e) => e.button), Array(clicks).fill(5), "one downward wheel click per 120");
  } finally {
    await page.close();
  }
});

// Keysyms of printable characters: Latin-1 ones are the code point, the rest 0x01000000 + it.
function keysymText(events) {
  return events.map((e) => (e.keysym >= 0x1000000 ? e.keysym - 0x1000000 : e.keysym))
    .filter((point) => point < 0xfe00).map((point) => String.fromCodePoint(point)).join("");
}

test("the text dialog types \"Hello 世界\" into the X server", async (t) => {
  if (setupGuard(t)) return;
  const page = await controlledPage();
  try {
    await pointTo(page, [640, 360]);
    const from = xev.events().length;
    await page.locator("#pasteButton").click();
    await page.locator("#textInput").fill("Hello 世界");
    await page.locator("#sendText").click();
    const printable = (e) => e.keysym !== null && (e.keysym < 0xfe00 || e.keysym >= 0x1000000);
    const presses = await xevEvents((e, i) => i >= from && e.type === "KeyPress" && printable(e), 8);
    assert.equal(keysymText(presses), "Hello 世界");
    assert.equal(await page.locator("#textDialog").isVisible(), false);
  } finally {
    await page.close();
  }
});

test("touch: a tap arrives as button 1 and a two-finger tap as button 3", async (t) => {
  if (setupGuard(t)) return;
  const page = await controlledPage();
  try {
    const cdp = await page.context().newCDPSession(page);
    const [x, y] = await pagePoint(page, [640, 360]);
    let from = xev.events().length;
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y, id: 1 }] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    let buttons = (await xevEvents((e, i) => i >= from && /^Button/.test(e.type), 2)).map((e) => `${e.type}:${e.button}`);
    assert.deepEqual(buttons, ["ButtonPress:1", "ButtonRelease:1"]);
    from = xev.events().length;
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: x - 20, y, id: 1 }] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: x - 20, y, id: 1 }, { x: x + 20, y, id: 2 }] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [{ x: x + 20, y, id: 2 }] });
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    buttons = (await xevEvents((e, i) => i >= from && /^Button/.test(e.type), 2)).map((e) => `${e.type}:${e.button}`);
    assert.deepEqual(buttons, ["ButtonPress:3", "ButtonRelease:3"]);
    const [mx, my] = mouseLocation();
    assert.ok(Math.abs(mx - 640) <= 2 && Math.abs(my - 360) <= 2, `right click at the fingers' midpoint, not ${mx},${my}`);
  } finally {
    await page.close();
  }
});

test("a cut connection comes back with the picture and control on, without a click", { timeout: 90000 }, async (t) => {
  if (setupGuard(t)) return;
  const proxy = startProxy(suite.host.port);
  await proxy.listen();
  const origin = `http://127.0.0.2:${suite.host.port}`;
  const page = await controlledPage(origin);
  try {
    xrun(suite.display, "xsetroot", ["-solid", "#204080"]);
    await proxy.cut();
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "取消重连恢复", null, { timeout: 15000 });
    xrun(suite.display, "xsetroot", ["-solid", "#c06020"]);
    await page.waitForTimeout(1000);
    await proxy.listen();
    const deadline = Date.now() + 30000;
    let color = null;
    while (Date.now() < deadline) {
      color = await pictureCornerColor(page).catch(() => null);
      if (color && Math.abs(color[0] - 0xc0) <= 16 && Math.abs(color[1] - 0x60) <= 16 && Math.abs(color[2] - 0x20) <= 16) break;
      await page.waitForTimeout(100);
    }
    assert.deepEqual(color?.map((v, i) => Math.abs(v - [0xc0, 0x60, 0x20][i]) <= 16), [true, true, true], `picture colour ${color}`);
    await waitForControl(page, true, 20000);
    await pointTo(page, [300, 200]);
  } finally {
    await page.close();
    await proxy.stop();
    xrun(suite.display, "xsetroot", ["-solid", "#204080"]);
  }
});
