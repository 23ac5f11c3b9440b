import test from "node:test";
import assert from "node:assert/strict";
import { loadClientScript } from "./load-client-script.mjs";

const R = loadClientScript("rtc-metrics.js");

function report(rows) {
  return new Map(rows.map((row) => [row.id, row]));
}

test("selectedPath follows the transport's selected pair", () => {
  const rows = [
    { id: "T", type: "transport", selectedCandidatePairId: "P2", dtlsState: "connected" },
    { id: "P1", type: "candidate-pair", state: "succeeded", nominated: true, localCandidateId: "L1", remoteCandidateId: "R1" },
    { id: "P2", type: "candidate-pair", state: "succeeded", localCandidateId: "L2", remoteCandidateId: "R1", currentRoundTripTime: 0.042 },
    { id: "L1", type: "local-candidate", candidateType: "host" },
    { id: "L2", type: "local-candidate", candidateType: "relay" },
    { id: "R1", type: "remote-candidate", candidateType: "host" },
  ];
  const path = R.selectedPath(report(rows));
  assert.equal(path.path, "relay", "a relay local candidate makes the path relay");
  assert.equal(path.pair.id, "P2");
  assert.equal(path.rttMs, 42);
  assert.equal(path.remote.id, "R1");
});

test("selectedPath without a transport row", () => {
  const candidates = [
    { id: "L", type: "local-candidate", candidateType: "srflx" },
    { id: "R", type: "remote-candidate", candidateType: "host" },
  ];
  const one = R.selectedPath([
    ...candidates,
    { id: "P", type: "candidate-pair", state: "succeeded", selected: true, localCandidateId: "L", remoteCandidateId: "R" },
    { id: "Q", type: "candidate-pair", state: "in-progress", nominated: true, localCandidateId: "L", remoteCandidateId: "R" },
  ]);
  assert.equal(one.path, "p2p");
  assert.equal(one.rttMs, null);
  const two = R.selectedPath([
    ...candidates,
    { id: "P", type: "candidate-pair", state: "succeeded", nominated: true, localCandidateId: "L", remoteCandidateId: "R" },
    { id: "Q", type: "candidate-pair", state: "succeeded", nominated: true, localCandidateId: "L", remoteCandidateId: "R" },
  ]);
  assert.deepEqual(two, { path: "unknown", pair: null, local: null, remote: null, rttMs: null });
  const closedDtls = R.selectedPath([
    ...candidates,
    { id: "T", type: "transport", selectedCandidatePairId: "P", dtlsState: "closed" },
    { id: "P", type: "candidate-pair", state: "succeeded", localCandidateId: "L", remoteCandidateId: "R" },
  ]);
  assert.equal(closedDtls.path, "unknown");
  const unknownType = R.selectedPath([
    { id: "P", type: "candidate-pair", state: "succeeded", selected: true, localCandidateId: "L", remoteCandidateId: "R" },
    { id: "L", type: "local-candidate", candidateType: "host" },
  ]);
  assert.equal(unknownType.path, "unknown");
});

test("Traffic counts safe byte counts and rates between snapshots", () => {
  const traffic = new R.Traffic();
  traffic.sent(100);
  traffic.sent(-1);
  traffic.sent(1.5);
  traffic.received(2048);
  assert.deepEqual(traffic.snapshot(1000), { upBytes: 100, downBytes: 2048, totalBytes: 2148, upRate: 0, downRate: 0 });
  traffic.sent(50);
  assert.deepEqual(traffic.snapshot(1500), { upBytes: 150, downBytes: 2048, totalBytes: 2198, upRate: 100, downRate: 0 });
});

test("StatsTraffic survives restarted counters", () => {
  const stats = new R.StatsTraffic();
  const peer = {};
  stats.update(peer, "dc", 100, 0);
  stats.update(peer, "dc", 150, 0);
  assert.deepEqual(stats.update(peer, "dc", 20, 0), { upBytes: 170, downBytes: 0, totalBytes: 170 });
  assert.equal(stats.update(peer, "dc", -1, 0), null);
  assert.equal(stats.update(peer, "dc", 1.5, 0), null);
  const other = {};
  assert.equal(stats.update(other, "dc", 30, 5).totalBytes, 205, "another peer is another source");
  for (let i = 0; i < 64; i += 1) stats.update(peer, `k${i}`, 0, 0);
  assert.equal(stats.sources.size, 64);
  assert.equal(stats.update(peer, "dc", 25, 0).upBytes, 225, "a forgotten source counts as new");
});

test("ControlFlow acknowledges and rejects control requests", () => {
  const flow = new R.ControlFlow();
  flow.open(1);
  flow.sent(1, { type: "pointer", x: 0.5, y: 0.5 }, 30, 0);
  flow.sent(1, { type: "control", enabled: true, requestId: 1, generation: 2 }, 50, 10);
  flow.sent(1, { type: "control", enabled: true, requestId: 2 }, 50, 20);
  flow.sent(1, { type: "video_ready", generation: 2 }, 40, 25);
  flow.sent(1, { type: "frame" }, 10, 25);
  flow.received(1, { type: "control", enabled: true, requestId: 1, generation: 3 }, 30);
  assert.equal(flow.snapshot(30).controlAcked, 0, "another generation does not match");
  flow.received(1, { type: "control", enabled: false, requestId: 1, generation: 2, errorCode: "video-not-ready", error: "x" }, 40);
  flow.received(1, { type: "control", enabled: true, requestId: 2 }, 60);
  flow.received(1, { type: "control", enabled: false, reason: "video-lease-expired", error: "y" }, 70);
  flow.received(1, { type: "status", status: { input: true } }, 70);
  flow.received(1, { type: "input_error", message: "请先启用控制" }, 80);
  const snapshot = flow.snapshot(100);
  assert.deepEqual(snapshot, {
    controlForwarded: 2, controlAcked: 2, controlRejected: 1, controlInputRejected: 1, controlPointerForwarded: 1,
    controlInputBytes: 170, controlPending: 0, controlOldestPendingMs: null, controlLastAckMs: 40,
    controlLastReadyAgeMs: 75, controlLastServerEnabled: false, controlServerInputGranted: true,
    controlLastReason: "input-error", controlTrackEvicted: 0, controlLegacyReplies: 1,
  });
});

test("ControlFlow bounds streams and pending requests", () => {
  const flow = new R.ControlFlow();
  for (let s = 0; s < 33; s += 1) flow.open(s);
  assert.equal(flow.streams.length, 32);
  assert.equal(flow.streams[0], 1);
  for (let id = 1; id <= 70; id += 1) flow.sent(5, { type: "control", enabled: true, requestId: id }, 1, id);
  const snapshot = flow.snapshot(100);
  assert.equal(snapshot.controlPending, 64);
  assert.equal(snapshot.controlTrackEvicted, 6);
  assert.equal(snapshot.controlOldestPendingMs, 93);
  flow.close(5);
  assert.equal(flow.snapshot(100).controlPending, 0);
});

test("bytes formats counts", () => {
  for (const [value, text] of [
    [0, "0 B"], [1023, "1023 B"], [1024, "1.0 KiB"], [1536, "1.5 KiB"], [1048576, "1.00 MiB"],
    [-1, "—"], [NaN, "—"], [Infinity, "—"], ["5", "—"],
  ]) {
    assert.equal(R.bytes(value), text, String(value));
  }
});
