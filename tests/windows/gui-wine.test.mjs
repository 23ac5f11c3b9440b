// The Windows desktop program, corvane-gui.exe of the Windows build, under Wine on a private
// Xvfb, in a Wine prefix of its own (so its %LOCALAPPDATA% and its Fonts folder are the test's):
// the window opens with its title and idle texts, the Chinese font is found under one of its
// listed names and the Chinese texts are drawn, the big button starts sharing and a Linux client
// logs in with the password and opens a session, the button stops it again, and a second
// instance shows its notice, brings the first window forward and exits.
// VANTORINE_WINDOWS_BUILD names the Windows build folder (scripts/test sets it).
import test, { before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startXvfb } from "../support/xvfb.mjs";
import {
  endWinePrefix, freePort, logIn, request, skipWithoutWindowsBuild, sleep, waitFor, windowsBuild, WineWindows,
  winpath,
} from "./windows-lane.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const build = windowsBuild;
const program = build && path.join(build, "bin", "corvane-gui.exe");
const wineRun = path.join(root, "scripts", "wine-run");
const PASSWORD = "wine-gui-2468";
// Debian's WenQuanYi Micro Hei, put into the prefix as the third name of the program's list: the
// first two are missing, so the line must name this one.
const CJK_SOURCE = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const CJK_LISTED = "C:\\Windows\\Fonts\\simhei.ttf";

let xvfb = null;
let work = null;
let prefix = null;
let first = null;
let port = 0;
let setupError = null;

let windows = null;

function environment() {
  return {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: path.join(work, "home"),
    XDG_RUNTIME_DIR: path.join(work, "runtime"),
    WINEDEBUG: "-all",
    CORVANE_UI_TRACE: winpath(path.join(work, "trace.jsonl")),
  };
}

function startGui(args) {
  const child = spawn(wineRun, [prefix, program, ...args], { env: environment(), stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  const instance = { child, out: "", errors: "" };
  child.stdout.on("data", (chunk) => { instance.out += chunk; });
  child.stderr.on("data", (chunk) => { instance.errors += chunk; });
  instance.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  return instance;
}

function waitForText(id, text, timeout) {
  return windows.waitForItem(id, (shown) => shown === text, timeout);
}

// False also for a window that is already gone again.
function viewable(id) {
  try {
    return /Map State: IsViewable/.test(windows.x("xwininfo", ["-id", id]));
  } catch {
    return false;
  }
}

// Opens the browser's WebSocket session ("/ws") and answers the first message the host sends:
// { opcode, data } (1 text, 2 binary).
function firstSessionMessage(cookie, timeout = 60000) {
  return new Promise((resolve, reject) => {
    const outgoing = http.request({
      host: "127.0.0.1", port, path: "/ws",
      headers: {
        host: `127.0.0.1:${port}`, origin: `http://127.0.0.1:${port}`, cookie,
        connection: "Upgrade", upgrade: "websocket", "sec-websocket-version": "13",
        "sec-websocket-key": Buffer.from("corvane-wine-gui").toString("base64"),
      },
    });
    const timer = setTimeout(() => { outgoing.destroy(); reject(new Error("no session message")); }, timeout);
    outgoing.on("response", (reply) => { clearTimeout(timer); reject(new Error(`no upgrade: ${reply.statusCode}`)); });
    outgoing.on("error", (error) => { clearTimeout(timer); reject(error); });
    outgoing.on("upgrade", (reply, socket, head) => {
      let buffered = head;
      const take = () => {
        if (buffered.length < 2) return;
        let length = buffered[1] & 0x7f;
        let at = 2;
        if (length === 126) {
          if (buffered.length < 4) return;
          length = buffered.readUInt16BE(2);
          at = 4;
        } else if (length === 127) {
          if (buffered.length < 10) return;
          length = Number(buffered.readBigUInt64BE(2));
          at = 10;
        }
        if (buffered.length < at + length) return;
        clearTimeout(timer);
        socket.destroy();
        resolve({ opcode: buffered[0] & 0x0f, data: buffered.subarray(at, at + length) });
      };
      socket.on("data", (chunk) => { buffered = Buffer.concat([buffered, chunk]); take(); });
      take();
    });
    outgoing.end();
  });
}

// The window's pixels as raw RGB, taken from the X server.
function screenshot(window) {
  const geometry = windows.x("xwininfo", ["-id", window]);
  const value = (name) => Number(geometry.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  const [left, top, width, height] = [value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
    value("Height")];
  const rgb = execFileSync("ffmpeg", ["-v", "error", "-f", "x11grab", "-video_size", `${width}x${height}`,
    "-i", `${xvfb.display}+${left},${top}`, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
  { maxBuffer: 64 << 20 });
  return { width, height, at: (px, py) => rgb.subarray((py * width + px) * 3, (py * width + px) * 3 + 3) };
}

before(async () => {
  if (!build) return;
  try {
    if (!existsSync(program)) throw new Error(`the Windows desktop program is not built at ${program}`);
    work = mkdtempSync(path.join(tmpdir(), "corvane-wine-gui-"));
    for (const folder of ["home", "runtime"]) mkdirSync(path.join(work, folder), { mode: 0o700 });
    prefix = path.join(work, "prefix");
    xvfb = await startXvfb("1280x900x24");
    windows = new WineWindows(xvfb.display, path.join(work, "trace.jsonl"));
    // The prefix is made by its first program; then the font goes into its Fonts folder.
    const version = execFileSync(wineRun, [prefix, program, "--version-json"], { env: environment() }).toString();
    assert.equal(JSON.parse(version).product, "Corvane");
    const fonts = path.join(prefix, "drive_c", "windows", "Fonts");
    mkdirSync(fonts, { recursive: true });
    copyFileSync(CJK_SOURCE, path.join(fonts, "simhei.ttf"));
    port = await freePort();
    first = startGui(["--port", String(port), "--password", PASSWORD, "--no-autostart"]);
    await waitFor("the window", () => windows.titled("Corvane").length === 1, 60000);
  } catch (error) {
    setupError = error;
  }
});

after(async () => {
  if (first && first.child.exitCode === null && first.child.signalCode === null) first.child.kill("SIGKILL");
  if (prefix) endWinePrefix(prefix);
  xvfb?.child.kill("SIGTERM");
  if (work) rmSync(work, { recursive: true, force: true });
});

test("the window opens with its title and size, idle, and draws its Chinese texts in the listed font", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  const [window] = windows.titled("Corvane");
  const geometry = windows.x("xwininfo", ["-id", window]);
  assert.match(geometry, /Width: 560\n/);
  assert.match(geometry, /Height: 760\n/);
  await waitForText("status-pill", "共享未启动");
  await waitForText("share-button", "开始共享");
  assert.equal(windows.itemNow("hero-heading")?.text, "随时开始安全共享");
  assert.match(first.errors, new RegExp(`^\\[corvane-ui\\] CJK 字体已加载: ${CJK_LISTED.replaceAll("\\", "\\\\")}\\r?$`, "m"));

  // The heading's eight ideographs, each an em (14 px) wide, drawn in the window's bright text
  // on the dark card: many of its pixels are bright, in every eighth of its width.
  const heading = windows.itemNow("hero-heading");
  const [left, top, width, height] = heading.rect;
  assert.ok(width >= 8 * 13, `the heading is ${width} px wide: its ideographs are not an em wide each`);
  const shot = screenshot(window);
  const brightPerEighth = new Array(8).fill(0);
  for (let py = top; py < top + height; ++py) {
    for (let px = left; px < left + width; ++px) {
      const [r, g, b] = shot.at(px, py);
      if (r > 150 && g > 150 && b > 150) brightPerEighth[Math.min(7, Math.floor(((px - left) * 8) / width))] += 1;
    }
  }
  for (const [n, count] of brightPerEighth.entries()) {
    assert.ok(count >= 12, `ideograph ${n + 1} of the heading has ${count} bright pixels: ${brightPerEighth}`);
  }
  // Outside the text the card is dark.
  const [r, g, b] = shot.at(left + width + 20, top + Math.floor(height / 2));
  assert.ok(r < 60 && g < 60 && b < 80, `the card beside the heading is ${[r, g, b]}`);
});

test("the big button starts sharing, a client logs in and opens a session, and the button stops it", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  const [window] = windows.titled("Corvane");
  windows.click(window, await waitForText("share-button", "开始共享"));
  const stop = await waitForText("share-button", "停止共享", 60000);

  const cookie = await logIn(port, PASSWORD);
  // A picture where the system can capture; under Wine, which has no Windows Graphics Capture,
  // the session is told why the capture cannot start.
  const message = await firstSessionMessage(cookie);
  if (message.opcode === 2) {
    assert.deepEqual([...message.data.subarray(0, 2)], [0xff, 0xd8], "a JPEG picture");
  } else {
    const told = JSON.parse(message.data.toString("utf8"));
    assert.equal(told.type, "error", message.data.toString("utf8"));
    assert.match(told.message, /^(\[capture\/wgc-start\] 无法启动屏幕采集线程：|屏幕采集正在重启，请稍候)/);
  }

  windows.click(window, stop);
  await waitForText("share-button", "开始共享", 60000);
  await waitForText("notice", "共享已停止");
  await assert.rejects(request(port, "GET", "/"), "the port is closed once sharing stopped");
});

test("a further instance shows the notice, brings the first window above the others and exits with 0", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  const [window] = windows.titled("Corvane");
  // The notice box is the new process's window with the caption "Corvane". "--help" shows that
  // the single-instance check comes first: an unguarded start would print the usage and exit.
  const noticeOf = async (instance, known) => {
    // Wine makes the box's X window a moment before it maps it.
    const box = await waitFor("a notice box on the screen",
      () => windows.titled("Corvane").find((id) => !known.includes(id) && viewable(id)), 60000);
    const width = Number(windows.x("xwininfo", ["-id", box]).match(/Width: (\d+)/)[1]);
    assert.ok(width < 560, `a box, not a second main window (${width} px wide)`);
    assert.equal(instance.out, "", "no usage text while another instance runs");
    return box;
  };
  // A first notice covers the window; the next instance must bring the window above it before
  // opening its own notice on top.
  const second = startGui(["--help"]);
  const secondBox = await noticeOf(second, [window]);
  const third = startGui(["--help"]);
  const thirdBox = await noticeOf(third, [window, secondBox]);
  // xwininfo lists the root's children from the top of the stack down.
  const stacking = () => windows.x("xwininfo", ["-root", "-children"]).match(/^\s+0x[0-9a-f]+/gm).map((id) => id.trim());
  await waitFor("the first window between the two notices", () => {
    const order = stacking();
    return order.indexOf(thirdBox) < order.indexOf(window) && order.indexOf(window) < order.indexOf(secondBox);
  }, 10000).catch((error) => { throw new Error(`${error.message}: ${stacking().join(" ")}`); });
  assert.ok(viewable(window));

  // Enter, typed into each box in turn, dismisses it; each instance then ends with exit code 0
  // and the first runs on. (Wine ignores keys sent to a window: a click on the box makes it the
  // active window, and the key is typed through XTEST. The click goes to the box's right-hand
  // corner, which the raised window does not cover.)
  for (const [instance, box] of [[third, thirdBox], [second, secondBox]]) {
    const width = Number(windows.x("xwininfo", ["-id", box]).match(/Width: (\d+)/)[1]);
    windows.x("xdotool", ["mousemove", "--window", box, String(width - 8), "8", "click", "1"]);
    windows.x("xdotool", ["key", "Return"]);
    const { code } = await Promise.race([instance.exited, sleep(20000).then(() => ({ code: "still running" }))]);
    assert.equal(code, 0, instance.errors);
  }
  assert.ok(viewable(window), "the first instance runs on");
  assert.equal(first.child.exitCode, null);
});

test("dragging the title moves the window with the pointer", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  const [window] = windows.titled("Corvane");
  const position = () => {
    const geometry = windows.x("xwininfo", ["-id", window]);
    return ["X", "Y"].map((axis) => Number(geometry.match(new RegExp(`Absolute upper-left ${axis}:\\s+(-?\\d+)`))[1]));
  };
  const [left, top] = position();
  const title = windows.itemNow("title");
  const [tx, ty, tw, th] = title.rect;
  windows.x("xdotool", ["mousemove", "--window", window, String(tx + Math.round(tw / 2)), String(ty + Math.round(th / 2)),
    "mousedown", "1"]);
  await sleep(300);
  for (let step = 0; step < 10; ++step) {
    windows.x("xdotool", ["mousemove_relative", "--", "12", "9"]);
    await sleep(50);
  }
  windows.x("xdotool", ["mouseup", "1"]);
  const [movedLeft, movedTop] = await waitFor("the window to move", () => {
    const now = position();
    return now[0] - left >= 90 && now[1] - top >= 65 ? now : null;
  }, 5000).catch(() => position());
  // The first step starts the drag; every later one moves the window with the pointer.
  assert.ok(movedLeft - left >= 90 && movedLeft - left <= 120, `moved across by ${movedLeft - left}`);
  assert.ok(movedTop - top >= 65 && movedTop - top <= 90, `moved down by ${movedTop - top}`);
  // The window draws on once the move loop has ended.
  await waitForText("share-button", "开始共享");
});
