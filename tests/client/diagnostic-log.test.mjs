import test from "node:test";
import assert from "node:assert/strict";
import { loadClientScript } from "./load-client-script.mjs";

const D = loadClientScript("diagnostic-log.js");

function clockFrom(start) {
  let now = start;
  return () => (now += 1);
}

test("rows are refused for bad events, categories and repeated ids", () => {
  const store = D.createStore({ clock: clockFrom(1000) });
  assert.equal(store.add("media", "Media-stall", "warn", "x", {}), null);
  assert.equal(store.add("video", "media-stall", "warn", "x", {}), null);
  assert.equal(store.add("media", "1stall", "warn", "x", {}), null);
  assert.equal(store.add("media", "a".repeat(52), "warn", "x", {}), null);
  const row = store.add("media", "media-stall", "loud", "", { renderIdleMs: 2600 });
  assert.equal(row.level, "info");
  assert.equal(row.title, "media-stall");
  assert.equal(row.source, "app");
  assert.equal(store.importRow({ ...row }), null, "a repeated id");
  const imported = store.importRow({ id: "gateway-1-abc-1", wall: 5, source: "gateway", category: "transport", event: "dc-open",
    level: "error", title: "t".repeat(200), detail: {} });
  assert.equal(imported.title.length, 160);
  assert.equal(store.importRow({ id: "x", wall: NaN, category: "ws", event: "ws-open" }), null);
  assert.equal(store.importRow({ id: "y".repeat(101), wall: 1, category: "ws", event: "ws-open" }), null);
});

test("details pass the whitelist of scalars", () => {
  assert.deepEqual(D.cleanDetail({
    reason: "a<b", path: "x".repeat(100), code: 1006, pcState: null, controlling: true, password: "secret",
    format: "hevc-fmp4", mediaTime: Infinity, hostBuild: "v0.1.3 build 1792527483.319670ad.dirty", session: { nested: 1 },
  }), { code: 1006, pcState: null, controlling: true, format: "hevc-fmp4", hostBuild: "v0.1.3 build 1792527483.319670ad.dirty" });
});

test("the 401st row drops the oldest, counters keep counting, clear keeps them", () => {
  const store = D.createStore({ clock: clockFrom(0), build: "corvane-build-7" });
  const seen = [];
  const unsubscribe = store.subscribe((row) => seen.push(row));
  for (let i = 0; i < 401; i += 1) store.add("media", "media-seek", "info", `seek ${i}`, {});
  let snapshot = store.snapshot();
  assert.equal(snapshot.rows.length, 400);
  assert.equal(snapshot.rows[0].title, "seek 1");
  assert.equal(snapshot.counters.seek, 401);
  assert.equal(snapshot.clientBuild, "corvane-build-7");
  assert.equal(snapshot.version, 1);
  assert.equal(snapshot.scope, "current page; bounded logs; no SDP/cookie/input payload");
  store.clear();
  snapshot = store.snapshot();
  assert.equal(snapshot.rows.length, 0);
  assert.equal(snapshot.counters.seek, 401);
  assert.equal(seen.length, 402);
  assert.equal(seen[401], undefined, "clear calls listeners with nothing");
  unsubscribe();
  store.add("media", "media-seek", "info", "after", {});
  assert.equal(seen.length, 402);
  assert.equal(D.createStore({ build: "corvane control" }).snapshot().clientBuild, "unknown");
  assert.equal(D.MAX_ROWS, 400);
});

test("the snapshot names the build when it is a short safe text", () => {
  const cases = [
    ["corvane-control-priority-v0.1.3", "corvane-control-priority-v0.1.3"],
    ["build_7.2-rc1", "build_7.2-rc1"],
    ["b".repeat(80), "b".repeat(80)],
    ["b".repeat(81), "unknown"],
    ["corvane control", "unknown"],
    ["v1/2", "unknown"],
    ["<b>", "unknown"],
    ["", "unknown"],
  ];
  for (const [build, named] of cases) assert.equal(D.createStore({ build }).snapshot().clientBuild, named, build);
});

test("synchronising counters never lowers a counter", () => {
  const store = D.createStore({ clock: clockFrom(0) });
  store.add("transport", "dc-close", "error", "closed", {});
  store.add("transport", "dc-close", "error", "closed", {});
  store.syncTransportCounters({ dcClose: 1, dcOpen: 5, pcDisconnected: 1.5, reconnectAttempts: -1, seek: 9 });
  const counters = store.snapshot().counters;
  assert.equal(counters.dcClose, 2);
  assert.equal(counters.dcOpen, 5);
  assert.equal(counters.pcDisconnected, 0);
  assert.equal(counters.reconnectAttempts, 0);
  assert.equal(counters.seek, 0, "only the transport counters are synchronised");
});

test("view: newest rows by predicate, last transport and media rows", () => {
  const store = D.createStore({ clock: clockFrom(0), capacity: 5 });
  assert.equal(store.snapshot().rows.length, 0);
  store.add("transport", "dc-open", "info", "open", {});
  store.add("media", "media-stall", "warn", "stall", {});
  store.add("system", "health-sample", "info", "sample", {});
  store.add("media", "media-seek", "warn", "seek", {});
  const view = store.view(2, (row) => row.event !== "health-sample");
  assert.deepEqual(view.rows.map((row) => row.event), ["media-stall", "media-seek"]);
  assert.equal(view.lastTransport.event, "dc-open");
  assert.equal(view.lastMedia.event, "media-seek");
  assert.equal(view.total, 4);
  for (let i = 0; i < 20; i += 1) store.add("ws", "ws-open", "info", "", {});
  assert.equal(store.snapshot().rows.length, 10, "capacity is clamped to at least 10");
});
