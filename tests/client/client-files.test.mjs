import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { clientDir } from "./load-client-script.mjs";

const FILES = ["index.html", "app.js", "style.css", "media-metrics.js", "rtc-metrics.js", "diagnostic-log.js", "diagnostic-log.css"];

test("the seven client files are UTF-8 with CR LF line ends", () => {
  for (const name of FILES) {
    const bytes = readFileSync(path.join(clientDir, name));
    const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    assert.ok(text.endsWith("\r\n"), `${name} ends with CR LF`);
    assert.equal(/(^|[^\r])\n/.test(text), false, `${name} has a bare LF`);
    assert.equal(/\r(?!\n)/.test(text), false, `${name} has a bare CR`);
  }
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
  const app = readFileSync(path.join(clientDir, "app.js"), "utf8");
  const list = app.slice(app.indexOf('["loginView"'), app.indexOf("].forEach(function (id) { el[id]"));
  const used = [...list.matchAll(/"([A-Za-z]+)"/g)].map((match) => match[1]);
  assert.ok(used.length > 40);
  for (const id of used) assert.ok(ids.includes(id), `the page has #${id}`);
});
