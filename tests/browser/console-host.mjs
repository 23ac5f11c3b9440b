// The real console host on its own Xvfb display, for the end-to-end tests: start and stop both,
// log a browser in once per host instance, and look at the X server the host drives.
// First: the test process's own world (HOME, no proxy, no display, no session bus).
import "../support/test-world.mjs";
import { before, after } from "node:test";
import { spawn, execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startXvfb } from "../support/xvfb.mjs";
import { launchBrowser } from "./fake-host.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const binDir = process.env.VANTORINE_BIN_DIR ?? path.join(root, "build", "bin");
export const hostBinary = path.join(binDir, "vantorine-windows");
export const PASSWORD = "e2e-secret-pass";

// The only reason to skip: there is no host program to test.
export function missingHostReason() {
  return existsSync(hostBinary) ? null : `console host not built at ${hostBinary}`;
}

// The start of a test of a suite whose setup may have failed: true (the test is skipped) when
// there is no host program to run, the setup's failure thrown when it failed, else false.
export function skipOrFail(t, skipReason, setupError) {
  if (skipReason) {
    t.skip(skipReason);
    return true;
  }
  if (setupError) throw setupError;
  return false;
}

// One suite of tests against one console host on its own Xvfb display (root colour #204080) with
// one browser. Registers the suite's set-up and tear-down and returns the suite: `display`, `host`
// (a test may replace it), `browser`, and `guard(t)`, which starts each test as `skipOrFail` does.
// `screen` is Xvfb's screen; `prepare(suite)` runs on the display before the host starts,
// `ready(suite)` once the browser is there; `cleanup(suite)` runs after the host has stopped.
export function consoleHostSuite({ screen, prepare, ready, cleanup } = {}) {
  const skipReason = missingHostReason();
  let xvfb = null;
  let setupError = null;
  const suite = {
    display: null,
    host: null,
    browser: null,
    guard: (t) => skipOrFail(t, skipReason, setupError),
  };
  before(async () => {
    if (skipReason) return;
    try {
      ({ child: xvfb, display: suite.display } = await startXvfb(screen));
      xrun(suite.display, "xsetroot", ["-solid", "#204080"]);
      if (prepare) await prepare(suite);
      suite.host = await startHost(suite.display);
      suite.browser = await launchBrowser();
      if (ready) await ready(suite);
    } catch (error) {
      setupError = error;
    }
  });
  after(async () => {
    await suite.browser?.close();
    await stopHost(suite.host);
    if (cleanup) await cleanup(suite);
    xvfb?.kill("SIGTERM");
  });
  return suite;
}

export function onDisplay(display) {
  return { ...process.env, DISPLAY: display };
}

export function xrun(display, program, args) {
  return execFileSync(program, args, { env: onDisplay(display) }).toString();
}

export function startHost(display, port = 0) {
  return new Promise((resolve, reject) => {
    const child = spawn(hostBinary, ["--port", String(port), "--password", PASSWORD, "--fps", "30", "--jpeg-width", "640"], {
      env: onDisplay(display),
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let errors = "";
    const timer = setTimeout(() => reject(new Error(`no banner: ${out}`)), 15000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/Browser: http:\/\/127\.0\.0\.1:(\d+)/);
      if (match) {
        clearTimeout(timer);
        resolve({ child, port: Number(match[1]), origin: `http://127.0.0.1:${match[1]}`, errors: () => errors });
      }
    });
    child.stderr.on("data", (chunk) => { errors += chunk; });
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error(`host ended with ${code}: ${out}${errors}`)); });
  });
}

export async function stopHost(instance) {
  if (!instance || instance.child.exitCode !== null || instance.child.signalCode !== null) return;
  const ended = new Promise((resolve) => instance.child.once("exit", resolve));
  instance.child.kill("SIGCONT");
  instance.child.kill("SIGINT");
  const timer = setTimeout(() => instance.child.kill("SIGKILL"), 5000);
  await ended;
  clearTimeout(timer);
}

// The host allows 5 logins per minute per IP: log in once per origin and reuse the cookie.
// `prepare` runs on the new page before it loads (init scripts, listeners).
export async function loggedInPage(context, origin, query = "", prepare = async () => {}) {
  const page = await context.newPage();
  await prepare(page);
  const checked = page.waitForResponse((response) => new URL(response.url()).pathname === "/api/session");
  await page.goto(`${origin}/${query}`);
  if ((await checked).status() !== 200) {
    await page.locator("#loginView:not(.hidden)").waitFor();
    await page.locator("#password").fill(PASSWORD);
    await page.locator("#loginButton").click();
  }
  await page.locator("#deskView:not(.hidden)").waitFor();
  return page;
}

export async function waitForPicture(page, timeout = 15000) {
  await page.waitForFunction(() => {
    const image = document.getElementById("screen");
    return !image.classList.contains("hidden") && image.naturalWidth > 0;
  }, null, { timeout });
}

// The colour of the shown picture's pixel (4, 4), as [red, green, blue].
export async function pictureCornerColor(page) {
  return page.evaluate(() => {
    const image = document.getElementById("screen");
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    return Array.from(context.getImageData(4, 4, 1, 1).data.slice(0, 3));
  });
}

export async function waitForControl(page, on, timeout = 10000) {
  const text = on ? "停止控制" : "开始控制";
  await page.waitForFunction((want) => document.getElementById("controlButton").textContent === want, text, { timeout });
}

// Forwards 127.0.0.2:port to the host on 127.0.0.1:port; `cut` drops every connection and stops
// listening, `listen` (again) accepts connections.
export function startProxy(port) {
  const sockets = new Set();
  let server = null;
  const listen = () => new Promise((resolve, reject) => {
    server = net.createServer((inbound) => {
      const outbound = net.connect(port, "127.0.0.1");
      for (const socket of [inbound, outbound]) {
        sockets.add(socket);
        socket.on("close", () => sockets.delete(socket));
        socket.on("error", () => {});
      }
      inbound.pipe(outbound);
      outbound.pipe(inbound);
      inbound.on("close", () => outbound.destroy());
      outbound.on("close", () => inbound.destroy());
    });
    server.once("error", reject);
    server.listen(port, "127.0.0.2", resolve);
  });
  return {
    listen,
    async cut() {
      const closed = new Promise((resolve) => server.close(resolve));
      for (const socket of sockets) socket.destroy();
      await closed;
    },
    async stop() {
      if (server?.listening) await this.cut();
    },
  };
}
