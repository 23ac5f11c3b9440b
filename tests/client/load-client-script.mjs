// Runs the browser client's scripts the way node would load a CommonJS file, so their exports can
// be tested without a browser. The client folder sits under a package of type "module", so plain
// require() cannot be used.
//
// The served app.js is built from the modules in vantorine-windows/client/src/, in the order
// vantorine-windows/CMakeLists.txt lists them (VANTORINE_CLIENT_MODULES). loadClientModules()
// evaluates those modules one by one into one namespace object, as the served script does;
// loadClientScript("app.js") runs the whole served script, built here the way
// cmake/client_script_script.cmake builds it.
// First: the test process's own world (HOME, no proxy, no display, no session bus).
import "../support/test-world.mjs";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const clientDir = path.join(root, "vantorine-windows/client");
export const clientSourceDir = path.join(clientDir, "src");

// The release number, the project's version in the top CMakeLists.txt, which the build writes in
// place of @CORVANE_RELEASE_VERSION@ in the modules.
export function releaseVersion() {
  const cmake = readFileSync(path.join(root, "CMakeLists.txt"), "utf8");
  const match = cmake.match(/project\(vantorine\s+VERSION\s+([0-9.]+)/);
  if (!match) throw new Error("the project's VERSION is not set in CMakeLists.txt");
  return match[1];
}

function readModule(name) {
  return readFileSync(path.join(clientSourceDir, name), "utf8").replaceAll("@CORVANE_RELEASE_VERSION@", releaseVersion());
}

// The module file names in build order, read from the one list in CMake.
export function clientModules() {
  const cmake = readFileSync(path.join(root, "vantorine-windows/CMakeLists.txt"), "utf8");
  const match = cmake.match(/set\(VANTORINE_CLIENT_MODULES\s+([^)]*)\)/);
  if (!match) throw new Error("VANTORINE_CLIENT_MODULES is not set in vantorine-windows/CMakeLists.txt");
  return match[1].split(/\s+/).filter((name) => name !== "");
}

// The served app.js, byte for byte as the build makes it.
export function clientScriptText() {
  const head = "/* The browser client: login, the WebSocket session with the host, picture playback, control and\r\n" +
    "   the bridge to the gateway page that may frame this page. Built from the modules in\r\n" +
    "   vantorine-windows/client/src/; edit those, not this file. */\r\n" +
    "(function () {\r\n  \"use strict\";\r\n  var crv = {};\r\n";
  const modules = clientModules().map((name) => "\r\n" + readModule(name));
  return head + modules.join("") + "})();\r\n";
}

function run(source, name, extraGlobals) {
  const module = { exports: {} };
  const names = Object.keys(extraGlobals);
  // Compiled in this realm so that arrays and objects compare equal with node's assertions.
  const runner = new Function("module", "exports", ...names, `${source}\n//# sourceURL=${name}`);
  runner(module, module.exports, ...names.map((key) => extraGlobals[key]));
  return module.exports;
}

export function loadClientScript(name, extraGlobals = {}) {
  const source = name === "app.js" ? clientScriptText() : readFileSync(path.join(clientDir, name), "utf8");
  return run(source, name, extraGlobals);
}

// Evaluates the listed modules (all of them by default, in build order) into one namespace,
// which is returned: `crv.protocol`, `crv.control`, ... A module may only use those before it.
export function loadClientModules(names = clientModules()) {
  const crv = {};
  for (const name of names) {
    const source = readModule(name);
    const module = { exports: {} };
    // Compiled in this realm so that arrays and objects compare equal with node's assertions.
    const runner = new Function("crv", "module", `${source}\n//# sourceURL=${name}`);
    runner(crv, module);
  }
  return crv;
}
