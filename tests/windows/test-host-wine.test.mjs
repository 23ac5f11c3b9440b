// The Windows build's test host (scripted backend) under Wine, driven from Linux by Node and
// Chromium like any browser: the page and its headers, a login and the login rate limit, a JPEG
// picture, control on, a click and a key that reach the backend, and Ctrl+C ending the host with
// exit code 0. VANTORINE_WINDOWS_BUILD names the Windows build folder (scripts/test sets it).
import test, { before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../browser/fake-host.mjs";
import { loggedInPage, waitForPicture, waitForControl, PASSWORD } from "../browser/console-host.mjs";
import { request, skipWithoutWindowsBuild, windowsBuild } from "./windows-lane.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const build = windowsBuild;
const hostProgram = build && path.join(build, "bin", "vantorine-test-host.exe");

let host = null;
let browser = null;
let work = null;
let logPath = null;
let setupError = null;

function startHost(script) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(root, "scripts", "wine-run"),
      [path.join(build, "wine-prefix"), hostProgram, "--port", "0", "--password", PASSWORD, "--fps", "10",
        "--script", script, "--log", logPath],
      { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let errors = "";
    const timer = setTimeout(() => reject(new Error(`no port line: ${out}${errors}`)), 60000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/^(\d+)\r?\n/);
      if (match) {
        clearTimeout(timer);
        const exited = new Promise((done) => child.once("exit", (code, signal) => done({ code, signal })));
        resolve({ child, exited, port: Number(match[1]), origin: `http://127.0.0.1:${match[1]}`, errors: () => errors });
      }
    });
    child.stderr.on("data", (chunk) => { errors += chunk; });
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error(`host ended with ${code}: ${out}${errors}`)); });
  });
}

// The backend's requests as the host logged them: { ms, type, request }.
function backendRequests() {
  if (!existsSync(logPath)) return [];
  return readFileSync(logPath, "utf8").split("\n").filter(Boolean).map((line) => {
    const [ms, ...text] = line.split("\t");
    const request = JSON.parse(text.join("\t"));
    return { ms: Number(ms), type: request.type, request };
  });
}

async function waitForRequests(select, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const found = backendRequests().filter(select);
    if (found.length > 0 || Date.now() > deadline) return found;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

before(async () => {
  if (!build) return;
  try {
    if (!existsSync(hostProgram)) throw new Error(`the Windows test host is not built at ${hostProgram}`);
    work = mkdtempSync(path.join(tmpdir(), "vantorine-wine-e2e-"));
    logPath = path.join(work, "requests.log");
    // A red 64 x 48 picture as every "frame" answer.
    const jpeg = execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1",
      "-f", "mjpeg", "-"]);
    const script = path.join(work, "script.json");
    writeFileSync(script, JSON.stringify({
      formats: ["jpeg"],
      replies: {
        frame: Array.from({ length: 400 }, () => ({ hex: jpeg.toString("hex") })),
        // The host's status lets the browser ask for control.
        status: Array.from({ length: 400 }, () => ({ json: { format: "jpeg", input: true } })),
      },
    }));
    host = await startHost(script);
    browser = await launchBrowser();
  } catch (error) {
    setupError = error;
  }
});

after(async () => {
  await browser?.close();
  if (host && host.child.exitCode === null && host.child.signalCode === null) host.child.kill("SIGKILL");
  if (work) rmSync(work, { recursive: true, force: true });
});

test("the page comes with its security headers", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  const page = await request(host.port, "GET", "/");
  assert.equal(page.status, 200);
  assert.match(page.headers["content-type"], /^text\/html/);
  assert.equal(page.headers["cache-control"], "no-store");
  assert.equal(page.headers["x-content-type-options"], "nosniff");
  assert.equal(page.headers["x-frame-options"], "DENY");
  assert.equal(page.headers["referrer-policy"], "no-referrer");
  assert.match(page.headers["content-security-policy"], /^default-src 'none'; script-src 'self';/);
  assert.match(page.body, /<html/i);
  const script = await request(host.port, "GET", "/app.js");
  assert.equal(script.status, 200);
  assert.equal(script.body, readFileSync(path.join(build, "vantorine-windows", "generated", "client", "app.js"), "utf8"));
});

test("a browser logs in, sees a JPEG picture, takes control, and its click and key reach the backend", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  const page = await loggedInPage(browser.context, host.origin);
  await waitForPicture(page, 30000);
  assert.ok((await waitForRequests((entry) => entry.type === "frame")).length > 0);
  await page.locator("#controlButton").click();
  await waitForControl(page, true, 20000);
  const screen = page.locator("#screen");
  const box = await screen.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.press("KeyA");
  const keyUp = await waitForRequests((entry) => entry.type === "key" && entry.request.down === false, 15000);
  assert.equal(keyUp.length, 1);
  const requests = backendRequests();
  assert.ok(requests.some((entry) => entry.type === "control" && entry.request.enabled === true));
  const input = requests.filter((entry) => entry.type === "button" || entry.type === "key").map((entry) => entry.request);
  assert.deepEqual(input.map(({ type, down, button, code }) => ({ type, down, button, code })), [
    { type: "button", down: true, button: 0, code: undefined },
    { type: "button", down: false, button: 0, code: undefined },
    { type: "key", down: true, button: undefined, code: "KeyA" },
    { type: "key", down: false, button: undefined, code: "KeyA" },
  ]);
  // The click was in the middle of the picture.
  for (const click of input.slice(0, 2)) {
    assert.ok(Math.abs(click.x - 0.5) < 0.02 && Math.abs(click.y - 0.5) < 0.02, JSON.stringify(click));
  }
  await page.close();
});

test("wrong passwords are refused and the sixth attempt within a minute is rate-limited", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  // The browser's login was the first attempt of this address.
  for (let i = 0; i < 4; ++i) {
    const refused = await request(host.port, "POST", "/api/login", { body: { password: "wrong-password" } });
    assert.equal(refused.status, 401, refused.body);
    assert.deepEqual(JSON.parse(refused.body), { error: "访问密码不正确" });
  }
  const limited = await request(host.port, "POST", "/api/login", { body: { password: PASSWORD } });
  assert.equal(limited.status, 429, limited.body);
  assert.deepEqual(JSON.parse(limited.body), { error: "尝试过于频繁，请 60 秒后重试" });
  assert.equal(limited.headers["retry-after"], "60");
});

test("Ctrl+C stops the host with exit code 0", async (t) => {
  if (skipWithoutWindowsBuild(t, setupError)) return;
  // Wine turns the signal into the console's Ctrl+C event.
  host.child.kill("SIGINT");
  const timer = setTimeout(() => host.child.kill("SIGKILL"), 20000);
  const { code, signal } = await host.exited;
  clearTimeout(timer);
  assert.equal(signal, null);
  assert.equal(code, 0, host.errors());
  await assert.rejects(request(host.port, "GET", "/"));
});
