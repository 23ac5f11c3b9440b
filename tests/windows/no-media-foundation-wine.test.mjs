// Both Windows programs on a system without Media Foundation (the N editions without the Media
// Feature Pack, Windows Server without its Media Foundation feature), shown under Wine with its
// mfplat.dll switched off: the console host prints its usage, and started it prints its banner,
// serves the page, logs a browser in and ends with exit code 0 on Ctrl+C; the desktop program's
// encoder probe fails with "MFStartup: " and the loader's error; its window opens, a strict
// graphics-card choice is refused with the probe's answer (the loader's error), and with the
// choice "auto" sharing starts and a browser logs in. Without the override the same probe still
// reaches Media Foundation. All in a Wine prefix and on an Xvfb of the test's own.
// VANTORINE_WINDOWS_BUILD names the Windows build folder (scripts/test sets it).
import test, { before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startXvfb } from "../support/xvfb.mjs";
import {
  endWinePrefix, freePort, logIn, request, skipWithoutWindowsBuild, waitFor, windowsBuild, WineWindows, winpath,
} from "./windows-lane.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const build = windowsBuild;
const host = build && path.join(build, "bin", "vantorine-windows.exe");
const gui = build && path.join(build, "bin", "corvane-gui.exe");
const wineRun = path.join(root, "scripts", "wine-run");
const PASSWORD = "no-media-2468";
// Wine's loader then refuses mfplat.dll as Windows' does where the library is absent (the same
// "mfplat=d" makes a program that imports it end with c0000135 before its main). The two others
// are scripts/wine-run's own.
const WITHOUT_MEDIA_FOUNDATION = "mscoree,mshtml=;mfplat=d";
// The loader's error for a missing library, ERROR_MOD_NOT_FOUND as a result code, in the system
// error text's form: the system's message, a blank and the code in parentheses.
const MODULE_NOT_FOUND = /\S \(0x8007007E\)$/;

let xvfb = null;
let work = null;
let prefix = null;
let setupError = null;
const running = [];

// Each window writes its own trace, so that a later window is never read from an earlier one's.
let traceFile = "trace.jsonl";
let windows = null;

function watchWindow(name) {
  traceFile = name;
  windows = new WineWindows(xvfb.display, path.join(work, traceFile));
}

function environment(withMediaFoundation = false) {
  const env = {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: path.join(work, "home"),
    XDG_RUNTIME_DIR: path.join(work, "runtime"),
    WINEDEBUG: "-all",
    CORVANE_UI_TRACE: winpath(path.join(work, traceFile)),
    WINEDLLOVERRIDES: WITHOUT_MEDIA_FOUNDATION,
  };
  if (withMediaFoundation) delete env.WINEDLLOVERRIDES;
  return env;
}

// Runs a program to its end: { code, out, errors }.
function run(program, args, { withMediaFoundation = false, timeout = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(wineRun, [prefix, program, ...args],
      { env: environment(withMediaFoundation), stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let errors = "";
    child.stdout.setEncoding("utf8").on("data", (chunk) => { out += chunk; });
    child.stderr.setEncoding("utf8").on("data", (chunk) => { errors += chunk; });
    const timer = setTimeout(() => { child.kill("SIGKILL"); reject(new Error(`${program} ${args} hung`)); }, timeout);
    child.on("exit", (code) => { clearTimeout(timer); resolve({ code, out, errors }); });
  });
}

// Starts a program that runs on: { child, text, errorText, exited }.
function start(program, args) {
  const child = spawn(wineRun, [prefix, program, ...args], { env: environment(), stdio: ["ignore", "pipe", "pipe"] });
  const instance = { child, text: "", errorText: "" };
  child.stdout.setEncoding("utf8").on("data", (chunk) => { instance.text += chunk; });
  child.stderr.setEncoding("utf8").on("data", (chunk) => { instance.errorText += chunk; });
  instance.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  running.push(instance);
  return instance;
}

// The page, a refused and an accepted login, and the session the cookie opens.
async function pageAndLogin(port) {
  const page = await request(port, "GET", "/");
  assert.equal(page.status, 200);
  assert.match(page.body, /<html/i);
  await logIn(port, PASSWORD);
}

// Ends a desktop program instance and waits until its window is gone.
async function endGui(instance) {
  if (instance.child.exitCode === null && instance.child.signalCode === null) instance.child.kill("SIGKILL");
  await instance.exited;
  await waitFor("the window to go", () => windows.titled("Corvane").length === 0, 20000);
}

before(async () => {
  if (!build) return;
  try {
    for (const program of [host, gui]) {
      if (!existsSync(program)) throw new Error(`not built: ${program}`);
    }
    work = mkdtempSync(path.join(tmpdir(), "vantorine-wine-no-mf-"));
    for (const folder of ["home", "runtime"]) mkdirSync(path.join(work, folder), { mode: 0o700 });
    prefix = path.join(work, "prefix");
    xvfb = await startXvfb("1280x900x24");
    // The prefix is made by its first program, with Wine's own Media Foundation in place.
    const version = await run(gui, ["--version-json"], { withMediaFoundation: true });
    assert.equal(version.code, 0, version.errors);
  } catch (error) {
    setupError = error;
  }
});

after(async () => {
  for (const instance of running) {
    if (instance.child.exitCode === null && instance.child.signalCode === null) instance.child.kill("SIGKILL");
  }
  if (prefix) endWinePrefix(prefix);
  xvfb?.child.kill("SIGTERM");
  if (work) rmSync(work, { recursive: true, force: true });
});

test("the console host prints its usage, serves the page, logs in and stops on Ctrl+C", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  const help = await run(host, ["--help"]);
  assert.equal(help.code, 0, help.errors);
  assert.match(help.out, /vantorine-windows\.exe \[--port 8787\]/);

  const consoleHost = start(host, ["--port", "0", "--password", PASSWORD]);
  const banner = await waitFor("the banner", () => consoleHost.text.match(/^Browser: http:\/\/127\.0\.0\.1:(\d+)\r?$/m), 60000);
  assert.match(consoleHost.text, /^Corvane Windows host started\.\r?$/m);
  assert.match(consoleHost.text, new RegExp(`^Access password: ${PASSWORD}\\r?$`, "m"));
  const port = Number(banner[1]);
  await pageAndLogin(port);

  // Wine turns the signal into the console's Ctrl+C event.
  consoleHost.child.kill("SIGINT");
  const timer = setTimeout(() => consoleHost.child.kill("SIGKILL"), 20000);
  const { code, signal } = await consoleHost.exited;
  clearTimeout(timer);
  assert.equal(signal, null);
  assert.equal(code, 0, consoleHost.errorText);
  assert.doesNotMatch(consoleHost.errorText, /MFPlat|c0000135/i);
});

test("the desktop program's encoder probe fails at MFStartup with the loader's error, and not without the override", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  const probe = await run(gui, ["--probe-encoder", "auto"]);
  assert.equal(probe.code, 1, probe.errors);
  const line = probe.errors.split(/\r?\n/).find((text) => text.startsWith("MFStartup: "));
  assert.ok(line, probe.errors);
  assert.match(line, MODULE_NOT_FOUND);
  // With Wine's Media Foundation the start-up succeeds and the search finds no encoder.
  const found = await run(gui, ["--probe-encoder", "auto"], { withMediaFoundation: true });
  assert.equal(found.code, 1, found.errors);
  assert.doesNotMatch(found.errors, /MFStartup|0x8007007E/, found.errors);
  assert.match(found.errors, /^所有硬件 HEVC MFT 初始化失败: /m);
});

test("the window opens, refuses a strict graphics card with the probe's answer and shares with the choice auto", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  const port = await freePort();
  const options = ["--port", String(port), "--password", PASSWORD, "--no-autostart"];

  // The strict choice needs the probe to pass; its answer is the loader's error.
  watchWindow("strict.jsonl");
  const strict = start(gui, [...options, "--encoder", "nvidia"]);
  await waitFor("the window", () => windows.titled("Corvane").length === 1, 60000);
  const [window] = windows.titled("Corvane");
  windows.click(window, await windows.waitForItem("share-button", (text) => text === "开始共享"));
  const notice = await windows.waitForItem("notice",
    (text) => text.startsWith("启动失败: 仅 NVIDIA 独立显卡不可用；未切换到另一显卡："));
  assert.match(notice.text, MODULE_NOT_FOUND);
  assert.equal(windows.itemNow("share-button").text, "开始共享");
  await assert.rejects(request(port, "GET", "/"), "nothing listens after the refusal");
  await endGui(strict);

  // The choice "auto" starts sharing (pictures then come as JPEG) and a browser logs in.
  watchWindow("automatic.jsonl");
  const automatic = start(gui, [...options, "--encoder", "auto"]);
  await waitFor("the window", () => windows.titled("Corvane").length === 1, 60000);
  const [second] = windows.titled("Corvane");
  windows.click(second, await windows.waitForItem("share-button", (text) => text === "开始共享"));
  const stop = await windows.waitForItem("share-button", (text) => text === "停止共享", 60000);
  await pageAndLogin(port);
  windows.click(second, stop);
  await windows.waitForItem("share-button", (text) => text === "开始共享", 60000);
  assert.doesNotMatch(automatic.errorText, /MFPlat|c0000135/i);
  await endGui(automatic);
});
