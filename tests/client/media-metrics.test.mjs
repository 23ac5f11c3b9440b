import test from "node:test";
import assert from "node:assert/strict";
import { loadClientScript } from "./load-client-script.mjs";

const M = loadClientScript("media-metrics.js");

test("median takes the upper middle of a sorted copy", () => {
  const values = [5, 1, 9, 3];
  assert.equal(M.median(values), 5);
  assert.deepEqual(values, [5, 1, 9, 3]);
  assert.equal(M.median([]), null);
  assert.equal(M.median([7]), 7);
});

test("bufferTarget by frame rate and profile", () => {
  for (const [fps, profile, expected] of [
    [60, "low", 0.05], [10, "stable", 0.3], [0, "low", 2 / 30], [NaN, "stable", 0.2],
    [10, undefined, 0.2], [120, "stable", 0.2],
  ]) {
    assert.ok(Math.abs(M.bufferTarget(fps, profile) - expected) < 1e-12, `${fps} ${profile}`);
  }
});

test("playableAhead counts only the range holding the playhead", () => {
  const ranges = [[0, 2], [3, 5]];
  assert.equal(M.playableAhead(ranges, 1.5, 30), 0.5);
  assert.equal(M.playableAhead(ranges, 2.5, 30), 0, "a time in the gap plays nothing");
  assert.ok(Math.abs(M.playableAhead(ranges, 2.98, 30) - 2.02) < 1e-9, "one frame before a range counts");
  assert.equal(M.playableAhead([], 1, 30), 0);
  assert.equal(M.playableAhead(ranges, NaN, 30), 0);
  const timeRanges = { length: 1, start: () => 10, end: () => 12 };
  assert.equal(M.playableAhead(timeRanges, 11, 30), 1);
});

test("ClockSync estimates the offset and refuses bad samples", () => {
  const clock = new M.ClockSync();
  clock.sent(1000, 0);
  assert.equal(clock.received(999, 500, 1040, 40), false, "unknown ping");
  assert.equal(clock.received(1000, 500, 1040, 40), true);
  assert.equal(clock.best().offset, 1040 - 20 - 500);
  assert.equal(clock.received(1000, 500, 1040, 40), false, "a ping is answered once");

  clock.sent(2000, 1000);
  assert.equal(clock.received(2000, "x", 2010, 1010), false, "serverTime must be a number");
  clock.sent(3000, 2000);
  assert.equal(clock.received(3000, 100, 3000 + 15001, 2000 + 15001), false, "round trip over 15 s");
  clock.sent(4000, 3000);
  assert.equal(clock.received(4000, 100, 4000 + 1500, 3000 + 10), false, "wall clock jumped");

  for (let i = 0; i < 17; i += 1) clock.sent(10000 + i, 5000 + i);
  assert.equal(clock.received(10000, 9500, 10030, 5030), false, "the oldest of 17 pending pings is gone");
  assert.equal(clock.received(10001, 9500, 10031, 5031), true);
});

test("ClockSync drops all samples when the clocks jumped", () => {
  const clock = new M.ClockSync();
  clock.sent(0, 0);
  clock.received(0, 0, 50, 50); // offset 25, rtt 50
  clock.sent(100, 100);
  clock.received(100, -5000, 140, 140); // offset 5120, rtt 40 < 150
  assert.equal(clock.samples.length, 1);
  assert.equal(clock.best().offset, 5120);
});

test("ClockSync keeps 20 samples of the last minute", () => {
  const clock = new M.ClockSync();
  for (let i = 0; i < 25; i += 1) {
    clock.sent(i * 10, i * 10);
    clock.received(i * 10, 0, i * 10 + 4, i * 10 + 4);
  }
  assert.equal(clock.samples.length, 20);
  clock.sent(70000, 70000);
  clock.received(70000, 0, 70004, 70004);
  assert.equal(clock.samples.length, 1, "samples older than 60 s are dropped");
});

test("ClockSync latency", () => {
  const clock = new M.ClockSync();
  assert.equal(clock.latency(1000, 0, 0), null, "no sample yet");
  clock.sent(1000, 0);
  clock.received(1000, 1000, 1020, 20); // offset 10, rtt 20
  assert.equal(clock.latency(2000, 1500, 0.25), 2000 - 10 - 1750);
  assert.equal(clock.latency(2000, 1990, 0), 0, "small negatives become 0");
  assert.equal(clock.latency(2000, 2010, 0), null, "below -(rtt/2) - 5");
  assert.equal(clock.latency(70000, 0, 0), null, "a minute or more");
  assert.equal(clock.latency(2000, null, 0), null);
  assert.equal(clock.latency(2000, 0, undefined), null);
});

test("FrameCadence at 30 fps keeps at most two missed slots", () => {
  const cadence = new M.FrameCadence();
  const period = cadence.period(30);
  assert.ok(Math.abs(period - 1000 / 31.5) < 1e-9);
  assert.equal(cadence.period(1000), 8);
  assert.equal(cadence.due(100), 100);
  cadence.sent(100, 30);
  assert.equal(cadence.intervalMs, null);
  assert.equal(cadence.due(100), 100 + period);
  assert.equal(cadence.due(101), Math.max(101, 100 + period));
  const planned = 100 + period;
  const late = planned + 200;
  cadence.sent(late, 30);
  assert.equal(cadence.lateMs, 200);
  assert.equal(cadence.intervalMs, late - 100);
  const bounded = late - 2 * period;
  assert.equal(cadence.skippedSlots, Math.floor((bounded - planned) / period));
  assert.equal(cadence.due(late), Math.max(late + 8, bounded + period));
  cadence.reset();
  assert.equal(cadence.skippedSlots, 0);
});

test("FrameCadence never plans sends closer than 8 ms", () => {
  const cadence = new M.FrameCadence();
  cadence.sent(0, 1000);
  assert.equal(cadence.due(0), 8);
});

test("PlaybackDelay below target never speeds up", () => {
  const delay = new M.PlaybackDelay();
  delay.rate = 1.2;
  let now = 0;
  for (let i = 0; i < 50; i += 1) {
    const result = delay.update(now, 0.01, 30, "low");
    assert.ok(result.rate <= 1, `update ${i}: ${result.rate}`);
    assert.ok(result.desiredRate >= 0.9);
    now += 100;
  }
  assert.equal(delay.mode, "cushion");
});

test("PlaybackDelay far above target rises by at most 0.05 per update, up to 1.30", () => {
  const delay = new M.PlaybackDelay();
  let now = 0;
  let previous = 1;
  for (let i = 0; i < 40; i += 1) {
    const result = delay.update(now, 5, 30, "low");
    assert.ok(result.rate - previous <= 0.05 + 1e-9);
    assert.ok(result.rate <= 1.3);
    previous = result.rate;
    now += 1000;
  }
  assert.equal(previous, 1.3);
  assert.equal(delay.mode, "catch-up");
  const slow = new M.PlaybackDelay();
  slow.update(0, 5, 30, "low");
  assert.equal(slow.update(10, 5, 30, "low").rate, 1.002, "slew 0.0002 per ms");
});

test("PlaybackDelay jitter and underrun cushion raise the target", () => {
  const delay = new M.PlaybackDelay();
  delay.arrived(0, 30);
  delay.arrived(100, 30);
  assert.ok(Math.abs(delay.jitterMs - (100 - 1000 / 30)) < 1e-9);
  delay.arrived(400, 30);
  assert.equal(delay.jitterMs, 100, "jitter is capped at 100 ms");
  delay.recoveredUnderrun(300, 50);
  assert.equal(delay.underrunMs, 0, "short waits are ignored");
  delay.recoveredUnderrun(300, 400);
  assert.equal(delay.underrunMs, 200);
  const low = delay.update(400, 1, 30, "low");
  assert.ok(Math.abs(low.target - (M.bufferTarget(30, "low") + 0.18)) < 1e-9);
  const stable = delay.update(500, 1, 30, "stable");
  assert.ok(Math.abs(stable.target - (M.bufferTarget(30, "stable") + 0.2)) < 1e-9);
  delay.update(30000, 1, 30, "low");
  assert.ok(delay.underrunMs < 200, "the cushion decays after 20 s without underrun");
});

test("RenderRate counts frames over the last two seconds", () => {
  const rate = new M.RenderRate(0);
  rate.note(100);
  assert.equal(rate.fps(200), null, "not measurable in the first 250 ms");
  for (let t = 200; t <= 1000; t += 100) rate.note(t);
  assert.equal(rate.fps(1000), 10 * 1000 / 1000);
  assert.equal(rate.fps(4000), 0);
  rate.reset(5000);
  rate.note(5100, 100);
  rate.note(5200, 130);
  rate.note(5300, 120);
  assert.equal(rate.fps(6000), 31 * 1000 / 1000, "presented counts: 1, +30, never negative");
});
