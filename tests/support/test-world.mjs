// The world every node test process runs in, the same one the C++ tests' main makes
// (test_world.h): imported first by the harness modules, so that the test, the browser and every
// program it starts behave the same on a bare machine and on a developer's desktop and never
// read or change the developer's files, display, bus or network settings.
// - HOME is a folder of the process's own (Chromium's profile folders, dconf and the font cache
//   land there); XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME and LOCALAPPDATA
//   are unset so that they follow it, and XDG_RUNTIME_DIR is a private folder beside it;
// - no proxy settings;
// - no DISPLAY and no WAYLAND_DISPLAY (a test that needs an X server starts its own; Chromium runs
//   headless);
// - a session bus address that leads nowhere.
// The folder is removed when the process ends.
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export const worldFolder = mkdtempSync(path.join(tmpdir(), "vantorine-test-world-"));
mkdirSync(path.join(worldFolder, "home"));
mkdirSync(path.join(worldFolder, "runtime"), { mode: 0o700 });

for (const name of Object.keys(process.env)) {
  if (/_proxy$/i.test(name)) delete process.env[name];
}
for (const name of ["XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "LOCALAPPDATA",
  "DISPLAY", "WAYLAND_DISPLAY"]) {
  delete process.env[name];
}
process.env.HOME = path.join(worldFolder, "home");
process.env.XDG_RUNTIME_DIR = path.join(worldFolder, "runtime");
process.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(worldFolder, "no-session-bus")}`;
process.on("exit", () => rmSync(worldFolder, { recursive: true, force: true }));
