import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { clientDir, clientSourceDir, clientModules, clientScriptText } from "./load-client-script.mjs";

// The six files served as they are; app.js is built from the modules in src/.
const FILES = ["index.html", "style.css", "media-metrics.js", "rtc-metrics.js", "diagnostic-log.js", "diagnostic-log.css"];

function assertCrLfUtf8(name, bytes) {
  const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  assert.ok(text.endsWith("\r\n"), `${name} ends with CR LF`);
  assert.equal(/(^|[^\r])\n/.test(text), false, `${name} has a bare LF`);
  assert.equal(/\r(?!\n)/.test(text), false, `${name} has a bare CR`);
}

test("the client files, the script's modules and the served app.js are UTF-8 with CR LF line ends", () => {
  for (const name of FILES) assertCrLfUtf8(name, readFileSync(path.join(clientDir, name)));
  for (const name of clientModules()) assertCrLfUtf8(`src/${name}`, readFileSync(path.join(clientSourceDir, name)));
  assertCrLfUtf8("app.js", Buffer.from(clientScriptText(), "utf8"));
});

test("the build's module list names every module in src/ once, and no module is over 600 lines", () => {
  const listed = clientModules();
  assert.equal(new Set(listed).size, listed.length, "no module is listed twice");
  const present = readdirSync(clientSourceDir).filter((name) => name.endsWith(".js")).sort();
  assert.deepEqual([...listed].sort(), present);
  assert.equal(listed.at(-1), "wiring.js", "the wiring runs last, once every module is defined");
  for (const name of listed) {
    const lines = readFileSync(path.join(clientSourceDir, name), "utf8").split("\r\n").length - 1;
    assert.ok(lines <= 600, `src/${name} has ${lines} lines`);
  }
});

test("the served script leaves no global name behind and starts the page once the document is parsed", () => {
  const started = [];
  const document = {
    readyState: "loading",
    addEventListener(type, listener, options) { started.push({ type, listener, options }); },
  };
  const context = vm.createContext({ document });
  const before = Object.getOwnPropertyNames(context).sort();
  vm.runInContext(clientScriptText(), context, { filename: "app.js" });
  assert.deepEqual(Object.getOwnPropertyNames(context).sort(), before);
  assert.equal(started.length, 1);
  assert.equal(started[0].type, "DOMContentLoaded");
  assert.equal(started[0].options.once, true);
});

test("the page holds one head, no inline script or style, and the four scripts in order", () => {
  const page = readFileSync(path.join(clientDir, "index.html"), "utf8");
  assert.equal(page.split("<head>").length, 2);
  assert.equal(/<script>/.test(page), false);
  assert.equal(/ style=/.test(page), false);
  assert.equal(/<style/.test(page), false);
  const scripts = [...page.matchAll(/<script src="([^"]+)" defer><\/script>/g)].map((match) => match[1]);
  assert.deepEqual(scripts, ["/media-metrics.js", "/rtc-metrics.js", "/diagnostic-log.js", "/app.js"]);
  const ids = [...page.matchAll(/ id="([^"]+)"/g)].map((match) => match[1]);
  assert.equal(new Set(ids).size, ids.length, "ids are unique");
  const wiring = readFileSync(path.join(clientSourceDir, "wiring.js"), "utf8");
  const list = wiring.slice(wiring.indexOf('["loginView"'), wiring.indexOf("].forEach(function (id) { el[id]"));
  const used = [...list.matchAll(/"([A-Za-z]+)"/g)].map((match) => match[1]);
  assert.ok(used.length > 40);
  for (const id of used) assert.ok(ids.includes(id), `the page has #${id}`);
});
