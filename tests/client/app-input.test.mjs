import test from "node:test";
import assert from "node:assert/strict";
import { loadClientModules } from "./load-client-script.mjs";

// Every module of the client, evaluated one by one in build order.
const crv = loadClientModules();

function replyState(overrides = {}) {
  const requests = new crv.protocol.ControlRequests();
  return {
    protocolV2: true, requests, epoch: 1, generation: 2, resume: null, recovery: null, resumeCancelled: false,
    visible: true, connected: true, inputGranted: true, wanted: true, hasFrame: true, now: 1000,
    identity: { hostInstance: "h", sessionId: "s" }, ...overrides,
  };
}

function stampEnable(s, generation = 2, deadline = 3500) {
  return s.requests.stamp({ type: "control", enabled: true },
    { format: "hevc-fmp4", generation, epoch: s.epoch, identity: s.identity, deadline });
}

test("control replies: stale filtering", () => {
  const s = replyState();
  assert.equal(crv.controlReplies.controlReplyDecision({ type: "control", enabled: true }, s).action, "stale", "an enable without a number");
  const old = stampEnable(s);
  const latest = stampEnable(s);
  assert.equal(crv.controlReplies.controlReplyDecision({ enabled: true, requestId: old.requestId, generation: 2 }, s).action, "stale",
    "an older enable");
  assert.equal(crv.controlReplies.controlReplyDecision({ enabled: true, requestId: latest.requestId, generation: 1 }, s).action, "stale",
    "another generation in the reply");
  const again = stampEnable(s, 1);
  assert.equal(crv.controlReplies.controlReplyDecision({ enabled: true, requestId: again.requestId, generation: 1 }, s).action, "stale",
    "sent for another generation than the current one");
  const fresh = stampEnable(s);
  const applied = crv.controlReplies.controlReplyDecision({ enabled: true, requestId: fresh.requestId, generation: 2, currentGeneration: 2 }, s);
  assert.equal(applied.action, "apply");
  assert.equal(applied.enabled, true);
  assert.equal(applied.reason, "server-control");
  assert.deepEqual(applied.state, crv.texts.TEXT.inControl);
  assert.equal(crv.controlReplies.controlReplyDecision({ enabled: true, requestId: 999, generation: 2 }, s).action, "stale", "unknown number");
  const other = stampEnable(s);
  s.epoch = 2;
  assert.equal(crv.controlReplies.controlReplyDecision({ enabled: true, requestId: other.requestId, generation: 2 }, s).action, "stale",
    "an older connection");
});

test("control replies: a non-recoverable failure is applied even with a stale number", () => {
  const s = replyState();
  const decision = crv.controlReplies.controlReplyDecision({ enabled: false, error: "屏幕采集或输入权限尚未就绪", errorCode: "native-control-denied",
    recoverable: false, requestId: 12345, currentGeneration: 2 }, s);
  assert.equal(decision.action, "apply");
  assert.equal(decision.enabled, false);
  assert.equal(decision.fault, true);
  assert.equal(decision.reason, "native-control-denied");
  assert.equal(decision.state, "屏幕采集或输入权限尚未就绪");
});

test("control replies: recoverable refusals wait and retry while the intent holds", () => {
  const s = replyState();
  const request = stampEnable(s);
  const refusal = { enabled: false, error: "请先等待第一帧画面", errorCode: "video-not-ready", recoverable: true,
    requestId: request.requestId, generation: 2 };
  const decision = crv.controlReplies.controlReplyDecision(refusal, s);
  assert.equal(decision.action, "retry-wait");
  assert.equal(decision.deadline, 3500);
  const late = replyState({ now: 5000 });
  const lateRequest = stampEnable(late);
  assert.equal(crv.controlReplies.controlReplyDecision({ ...refusal, requestId: lateRequest.requestId }, late).action, "apply",
    "past the deadline the refusal is applied");
  const cancelled = replyState({ resumeCancelled: true });
  const cancelledRequest = stampEnable(cancelled);
  assert.equal(crv.controlReplies.controlReplyDecision({ ...refusal, requestId: cancelledRequest.requestId }, cancelled).action, "apply");
  const otherSession = replyState();
  const otherRequest = otherSession.requests.stamp({ type: "control", enabled: true },
    { format: "hevc-fmp4", generation: 2, epoch: 1, identity: { hostInstance: "h", sessionId: "old" }, deadline: 3500 });
  assert.equal(crv.controlReplies.controlReplyDecision({ ...refusal, requestId: otherRequest.requestId }, otherSession).action, "apply");
  const legacy = replyState({ protocolV2: false, resume: { deadline: 2000, barrier: null } });
  assert.equal(crv.controlReplies.controlReplyDecision({ enabled: false, error: "请先等待第一帧画面" }, legacy).action, "retry-wait");
});

test("control replies: barrier disables, late enables and lease expiry", () => {
  const s = replyState({ resume: { deadline: 3000, barrier: { sent: true, requestId: 7, passed: false } } });
  assert.equal(crv.controlReplies.controlReplyDecision({ enabled: false }, { ...s, protocolV2: false }).action, "barrier-passed");
  s.requests.nextId = 7;
  s.requests.stamp({ type: "control", enabled: false }, { format: "jpeg", generation: 0, epoch: 1, identity: s.identity, deadline: 0 });
  assert.equal(crv.controlReplies.controlReplyDecision({ enabled: false, requestId: 7, currentGeneration: 2 }, s).action, "barrier-passed");
  const hidden = replyState({ visible: false });
  const request = stampEnable(hidden);
  assert.equal(crv.controlReplies.controlReplyDecision({ enabled: true, requestId: request.requestId, generation: 2 }, hidden).action,
    "answer-disable", "an enable that arrives after the page was hidden");
  const lease = crv.controlReplies.controlReplyDecision({ enabled: false, error: "视频未继续显示，已停止控制", reason: "video-lease-expired" },
    replyState());
  assert.equal(lease.action, "apply");
  assert.equal(lease.dormant, true);
  assert.equal(lease.fault, false);
  assert.equal(lease.reason, "video-lease-expired");
});

test("key filter: whitelist, repeats and the stop chord", () => {
  const s = { controlling: true, dialogOpen: false, focused: true, held: [] };
  const down = (code, extra = {}) => ({ type: "keydown", code, ...extra });
  assert.equal(crv.inputRules.keyAction(down("KeyA"), s), "down");
  assert.equal(crv.inputRules.keyAction(down("F12"), s), "down");
  assert.equal(crv.inputRules.keyAction(down("F13"), s), "ignore");
  assert.equal(crv.inputRules.keyAction(down("NumpadEnter"), s), "ignore");
  assert.equal(crv.inputRules.keyAction(down("KeyA", { isComposing: true }), s), "ignore");
  assert.equal(crv.inputRules.keyAction(down("KeyA"), { ...s, focused: false }), "ignore");
  assert.equal(crv.inputRules.keyAction(down("KeyA"), { ...s, controlling: false }), "ignore");
  assert.equal(crv.inputRules.keyAction(down("KeyA"), { ...s, dialogOpen: true }), "ignore");
  assert.equal(crv.inputRules.keyAction(down("KeyA", { repeat: true }), { ...s, held: ["KeyA"] }), "swallow");
  assert.equal(crv.inputRules.keyAction(down("Escape", { ctrlKey: true, altKey: true, shiftKey: true }), s), "stop");
  assert.equal(crv.inputRules.keyAction(down("Escape", { ctrlKey: true, altKey: true, shiftKey: true }), { ...s, focused: false }), "stop");
  assert.equal(crv.inputRules.keyAction({ type: "keyup", code: "KeyA" }, { ...s, held: ["KeyA"] }), "up");
  assert.equal(crv.inputRules.keyAction({ type: "keyup", code: "KeyB" }, { ...s, held: ["KeyA"] }), "ignore");
  assert.equal(crv.inputRules.allowedCode("Digit0") && crv.inputRules.allowedCode("MetaRight") && !crv.inputRules.allowedCode("keyA"), true);
});

test("text validation counts code points and UTF-8 bytes and refuses NUL", () => {
  assert.equal(crv.inputRules.textAllowed("Hello 世界"), true);
  assert.equal(crv.inputRules.textAllowed("a".repeat(2000)), true);
  assert.equal(crv.inputRules.textAllowed("a".repeat(2001)), false);
  assert.equal(crv.inputRules.textAllowed("😀".repeat(1500)), true, "1,500 four-byte characters are 6,000 bytes");
  assert.equal(crv.inputRules.textAllowed("😀".repeat(1501)), false);
  assert.equal(crv.inputRules.textAllowed("中".repeat(2000)), true);
  assert.equal(crv.inputRules.textAllowed("中".repeat(2001)), false);
  assert.equal(crv.inputRules.textAllowed("a\u0000b"), false);
});

test("pointer positions and pacing", () => {
  assert.deepEqual(crv.inputRules.pointerPosition(150, 75, { left: 100, top: 50, width: 200, height: 100 }),
    { x: Math.round(0.25 * 2047) / 2047, y: Math.round(0.25 * 2047) / 2047 });
  assert.deepEqual(crv.inputRules.pointerPosition(-10, 500, { left: 0, top: 0, width: 100, height: 100 }), { x: 0, y: 1 });
  assert.equal(crv.inputRules.gridPosition(NaN), 0);
  assert.equal(crv.inputRules.inputInterval("jpeg", null, 0), 50);
  assert.equal(crv.inputRules.inputInterval("hevc-fmp4", 60, 0), 50, "never more than 20 per second");
  assert.equal(crv.inputRules.inputInterval("hevc-fmp4", 30, 9.2), 100, "fewer when the picture renders slower");
  assert.equal(crv.inputRules.inputInterval("hevc-fmp4", 5, 0), 200);
  const pacer = new crv.inputRules.MovePacer();
  const a = { x: 0.5, y: 0.5 };
  assert.equal(pacer.offer(a), true);
  assert.equal(pacer.delay(0, 50), 0);
  pacer.sent(a, 0);
  assert.equal(pacer.offer({ x: 0.5, y: 0.5 }), false, "the same grid point is dropped");
  assert.equal(pacer.offer({ x: 0.5 + 1 / 2047, y: 0.5 }), true);
  assert.equal(pacer.offer({ x: 0.6, y: 0.5 }), true);
  assert.deepEqual(pacer.pending, { x: 0.6, y: 0.5 }, "only the latest position waits");
  assert.equal(pacer.delay(20, 50), 30);
});

test("a wheel burst is sent in steps of at most 120 and at most 960 in all", () => {
  const wheel = new crv.inputRules.WheelAccumulator();
  for (let i = 0; i < 25; i += 1) wheel.add(0, 120, 0);
  const steps = [];
  while (!wheel.empty()) {
    const step = wheel.step();
    steps.push(step.dy);
    wheel.sent(step, steps.length * 50);
  }
  assert.ok(steps.every((dy) => dy <= 120));
  assert.equal(steps.reduce((a, b) => a + b, 0), 960);
  wheel.add(0, -3, 1);
  assert.deepEqual(wheel.step(), { dx: 0, dy: -48 }, "line mode scales by 16");
  wheel.reset();
  wheel.add(2, 0, 2);
  assert.deepEqual(wheel.step(), { dx: 120, dy: 0 }, "page mode scales by 120 and clamps");
});

test("touch: tap, long press then drag, slop drag", () => {
  const tap = new crv.inputRules.TouchGesture();
  assert.deepEqual(tap.down(1, 10, 10, 0, true), [{ type: "arm-hold", at: 350 }]);
  assert.deepEqual(tap.up(1, 12, 11, 100), [
    { type: "button", x: 12, y: 11, button: 0, down: true }, { type: "button", x: 12, y: 11, button: 0, down: false }]);
  assert.deepEqual(tap.hold(), [], "the hold timer of a finished gesture does nothing");

  const hold = new crv.inputRules.TouchGesture();
  hold.down(1, 10, 10, 0, true);
  assert.deepEqual(hold.hold(), [{ type: "button", x: 10, y: 10, button: 0, down: true }]);
  assert.deepEqual(hold.move(1, 40, 10), [{ type: "move", x: 40, y: 10 }]);
  assert.deepEqual(hold.up(1, 50, 12, 900), [{ type: "move", x: 50, y: 12 }, { type: "button", x: 50, y: 12, button: 0, down: false }]);

  const slop = new crv.inputRules.TouchGesture();
  slop.down(1, 10, 10, 0, true);
  assert.deepEqual(slop.move(1, 10, 21), [], "within 12 px");
  assert.deepEqual(slop.move(1, 10, 23), [{ type: "button", x: 10, y: 10, button: 0, down: true }, { type: "move", x: 10, y: 23 }]);
  assert.deepEqual(slop.hold(), []);
});

test("touch: two fingers right-click at their midpoint only when they land together", () => {
  const right = new crv.inputRules.TouchGesture();
  right.down(1, 100, 100, 0, true);
  assert.deepEqual(right.down(2, 200, 140, 150, false), []);
  assert.deepEqual(right.hold(), [], "no drag with two fingers");
  assert.deepEqual(right.up(1, 100, 100, 380), []);
  assert.deepEqual(right.up(2, 200, 140, 400), [
    { type: "button", x: 150, y: 120, button: 2, down: true }, { type: "button", x: 150, y: 120, button: 2, down: false }]);

  const apart = new crv.inputRules.TouchGesture();
  apart.down(1, 100, 100, 0, true);
  assert.deepEqual(apart.down(2, 200, 140, 250, false), [{ type: "release" }]);
  apart.up(1, 100, 100, 300);
  assert.deepEqual(apart.up(2, 200, 140, 320), [], "a cancelled gesture clicks nothing");

  const slow = new crv.inputRules.TouchGesture();
  slow.down(1, 100, 100, 0, true);
  slow.down(2, 200, 140, 100, false);
  slow.up(1, 100, 100, 400);
  assert.deepEqual(slow.up(2, 200, 140, 500), [], "lifted after 450 ms");

  const moved = new crv.inputRules.TouchGesture();
  moved.down(1, 100, 100, 0, true);
  moved.down(2, 200, 140, 100, false);
  assert.deepEqual(moved.move(2, 230, 140), [{ type: "release" }]);

  const stray = new crv.inputRules.TouchGesture();
  assert.deepEqual(stray.down(5, 1, 1, 0, false), [], "a secondary contact with none tracked");
  assert.equal(stray.tracked(), false);
  const cancel = new crv.inputRules.TouchGesture();
  cancel.down(1, 1, 1, 0, true);
  assert.deepEqual(cancel.cancel(1), [{ type: "release" }]);
  assert.equal(cancel.tracked(), false);
});
