// What the Windows lane's end-to-end tests share: the Windows build folder (scripts/test names it
// in VANTORINE_WINDOWS_BUILD), the opening of each test, and how they reach the programs under
// Wine (HTTP, waiting, the Wine prefix, the desktop program's window).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";

export const windowsBuild = process.env.VANTORINE_WINDOWS_BUILD;

// Skips the test (and answers true) without a Windows build; throws the set-up's error, so that
// every test of a file whose set-up failed reports it.
export function skipWithoutWindowsBuild(t, setupError) {
  if (!windowsBuild) {
    t.skip("VANTORINE_WINDOWS_BUILD is not set (scripts/test sets it for the Windows lane)");
    return true;
  }
  if (setupError) throw setupError;
  return false;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A Linux path as Wine's programs name it (its Z: drive is the Linux root).
export const winpath = (file) => `Z:${file.replaceAll("/", "\\")}`;

// Polls `probe` every 200 ms until it answers something truthy, which it returns.
export async function waitFor(what, probe, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A request to a host listening on 127.0.0.1:`port`, sent as its own page sends it (same host
// and origin): { status, headers, body }.
export function request(port, method, route, { body, cookie } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { host: `127.0.0.1:${port}`, origin: `http://127.0.0.1:${port}` };
    if (body !== undefined) headers["content-type"] = "application/json";
    if (cookie) headers.cookie = cookie;
    const outgoing = http.request({ host: "127.0.0.1", port, method, path: route, headers }, (reply) => {
      let text = "";
      reply.setEncoding("utf8");
      reply.on("data", (chunk) => { text += chunk; });
      reply.on("end", () => resolve({ status: reply.statusCode, headers: reply.headers, body: text }));
    });
    outgoing.on("error", reject);
    if (body !== undefined) outgoing.write(JSON.stringify(body));
    outgoing.end();
  });
}

// Logs in as a browser does: a wrong password is refused, `password` is taken, and the session
// cookie it sets opens the session. Answers the cookie ("vantorine_session=...").
export async function logIn(port, password) {
  const refused = await request(port, "POST", "/api/login", { body: { password: "not-the-password" } });
  assert.equal(refused.status, 401, refused.body);
  const login = await request(port, "POST", "/api/login", { body: { password } });
  assert.equal(login.status, 200, login.body);
  const cookie = login.headers["set-cookie"][0].split(";")[0];
  assert.match(cookie, /^vantorine_session=/);
  assert.equal((await request(port, "GET", "/api/session", { cookie })).status, 200);
  return cookie;
}

// Ends the Wine server of `prefix` and every program still running in it.
export function endWinePrefix(prefix) {
  try {
    execFileSync("/usr/lib/wine/wineserver", ["-k"], { env: { ...process.env, WINEPREFIX: prefix }, timeout: 20000 });
  } catch {
    // no server left to end
  }
}

// The desktop program's windows on the X display `display`, seen from outside: X tools run
// there, and the test build's UI trace (`traceFile`, one JSON line a drawn frame).
export class WineWindows {
  constructor(display, traceFile) {
    this.display = display;
    this.traceFile = traceFile;
  }

  x(programName, args) {
    return execFileSync(programName, args, { env: { ...process.env, DISPLAY: this.display } }).toString();
  }

  // The X windows of Wine's top-level windows with this exact title, in stacking order (lowest
  // first).
  titled(title) {
    const tree = this.x("xwininfo", ["-root", "-children"]);
    return [...tree.matchAll(/^\s+(0x[0-9a-f]+) "(.*)": \(/gm)].filter((m) => m[2] === title).map((m) => m[1]);
  }

  // The last frame the window drew: { items }, or null before the first.
  lastFrame() {
    if (!existsSync(this.traceFile)) return null;
    const lines = readFileSync(this.traceFile, "utf8").split("\n").filter(Boolean);
    for (let n = lines.length - 1; n >= 0; --n) {
      try {
        return JSON.parse(lines[n]);
      } catch {
        // a line still being written
      }
    }
    return null;
  }

  itemNow(id) {
    return this.lastFrame()?.items.find((item) => item.id === id) ?? null;
  }

  // Waits until the item `id` is drawn with a text that `accept` takes; the failure names what
  // the window shows.
  async waitForItem(id, accept, timeout = 30000) {
    try {
      return await waitFor(`"${id}"`, () => {
        const item = this.itemNow(id);
        return item && accept(item.text) ? item : null;
      }, timeout);
    } catch (error) {
      const shown = (this.lastFrame()?.items ?? []).filter((item) => item.text).map((item) => `${item.id}: ${item.text}`);
      throw new Error(`${error.message}; the window shows ${JSON.stringify(shown)}`);
    }
  }

  click(window, item) {
    const [left, top, width, height] = item.rect;
    this.x("xdotool", ["mousemove", "--window", window, String(Math.round(left + width / 2)),
      String(Math.round(top + height / 2)), "click", "1"]);
  }
}
