// The HEVC player of the browser client, driven with an H.264 fixture that the page takes for HEVC.
import test from "node:test";
import assert from "node:assert/strict";
import { browserSuite, assertAllValid, hostStatus, openClient, pretendHevc, serveVideo, videoFixture, videoHeader } from "./fake-host.mjs";

const suite = browserSuite();

async function hevcPage(options = {}) {
  let video;
  const { page, host } = await openClient(suite.browser, {
    ...options,
    beforeGoto: async (p, h) => {
      await pretendHevc(p, { decode: options.decode ?? true });
      video = serveVideo(h, { limit: options.limit, realTime: options.realTime });
    },
  });
  const session = await host.session(1);
  const stream = await session.next("stream");
  assert.equal(stream.format, "hevc-fmp4");
  return { page, host, session, video };
}


const journalHas = (page, event) => page.waitForFunction((name) => window.__crvDiagnosticSnapshot().rows.some((row) => row.event === name), event);

// The number of `type` messages the host has received once the page's messages in flight have
// arrived: the count must stay the same for 300 ms of real time. A page that keeps sending them
// fails here within 10 s, with the counts seen, instead of holding the run.
async function settledCount(session, type) {
  const count = () => session.received.filter((m) => m.type === type).length;
  let last = count();
  const seen = [last];
  for (let stable = 0; stable < 3; ) {
    if (seen.length > 100) {
      throw new Error(`"${type}" messages never stopped arriving: ${seen.join(", ")}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
    const now = count();
    stable = now === last ? stable + 1 : 0;
    last = now;
    seen.push(now);
  }
  return last;
}

async function firstRender(page) {
  await page.waitForFunction(() => !document.getElementById("videoScreen").classList.contains("hidden") &&
    document.getElementById("emptyState").classList.contains("hidden"), null, { timeout: 10000 });
}

test("HEVC plays: first render, video_ready cadence, status lines, control with its generation", async () => {
  const { page, session } = await hevcPage({ realTime: true });
  try {
    await firstRender(page);
    const ready = await session.next("video_ready");
    assert.deepEqual(ready, { type: "video_ready", generation: 1 });
    await page.waitForFunction(() => /HEVC \/ fMP4/.test(document.getElementById("frameInfo").textContent), null, { timeout: 5000 });
    assert.match(await page.locator("#frameInfo").textContent(), /^160 × 120 · HEVC \/ fMP4 · \d+\.\d\d Mbps · 目标 2\.0 Mbps$/);
    assert.match(await page.locator("#fpsInfo").textContent(), /^实时渲染：(—|\d+\.\d) FPS \/ 配置 30 FPS$/);
    assert.match(await page.locator("#bufferInfo").textContent(), /^缓冲 \d+ ms$/);
    await page.waitForFunction(() => /^延迟≈\d+ ms$/.test(document.getElementById("latencyInfo").textContent), null, { timeout: 5000 });
    assert.equal(await page.locator("#prefetchSelect").isEnabled(), true);

    await page.waitForFunction(() => !document.getElementById("controlButton").disabled);
    await page.locator("#controlButton").click();
    const enable = await session.next((m) => m.type === "control" && m.enabled);
    assert.deepEqual(enable, { type: "control", enabled: true, requestId: 1, generation: 1 });
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "停止控制");

    let readyCount = 0;
    await session.next((m) => m.type === "video_ready" && (readyCount += 1) >= 4);
    const readyTimes = session.received.map((m, i) => [m, session.times[i]]).filter(([m]) => m.type === "video_ready").map(([, t]) => t);
    assert.ok(readyTimes.length >= 3, `video_ready count ${readyTimes.length}`);
    for (let i = 1; i < readyTimes.length; i += 1) assert.ok(readyTimes[i] - readyTimes[i - 1] >= 700, "at most every 800 ms");
    // Played media more than a second behind the playhead is pruned from the buffer.
    await page.waitForFunction(() => {
      const video = document.getElementById("videoScreen");
      return video.buffered.length > 0 && video.buffered.start(0) > 0.4 && video.currentTime >= video.buffered.start(0);
    }, null, { timeout: 8000 });
    const frames = session.received.filter((m) => m.type === "frame").length;
    assert.ok(frames > 10, `frames ${frames}`);
    // Every journal row carries the player's and the scheduler's state.
    await page.evaluate(() => document.getElementById("latencySelect").dispatchEvent(new Event("change")));
    const row = await page.evaluate(() => window.__crvDiagnosticSnapshot().rows.findLast((r) => r.event === "media-buffer-profile").detail);
    assert.equal(row.latencyEpochSource, "video-header");
    assert.ok(row.receivedPackets > 5 && row.renderedFrames > 5, `packets ${row.receivedPackets}, frames ${row.renderedFrames}`);
    assert.ok(row.packetIdleMs >= 0 && row.bufferStart >= 0 && row.bufferEnd > row.bufferStart && row.mediaTime > 0);
    for (const key of ["adaptiveTargetMs", "targetMs", "arrivalJitterMs", "playbackRateTarget", "filteredBufferAheadMs",
      "underrunCushionMs", "waitingEvents", "waitingTotalMs", "waitingMaxMs", "waitingActiveMs", "frameTimerLateMs"]) {
      assert.equal(typeof row[key], "number", key);
    }
    assert.match(row.playbackRateMode, /^(catch-up|cushion|steady)$/);
    assert.equal(typeof row.appendUpdating, "boolean");
    assert.equal(row.iceState, "absent");
    assert.equal(row.statusMediaEpoch, null, "the fake host's status carries no epoch");
    assertAllValid(session);
  } finally {
    await page.close();
  }
});

test("a render stall stops control, and 8 s without render falls back to JPEG", async () => {
  const { page, session } = await hevcPage({ limit: 8 });
  try {
    await firstRender(page);
    await page.waitForFunction(() => !document.getElementById("controlButton").disabled);
    await page.locator("#controlButton").click();
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "停止控制");
    // Chromium holds the last frame of the buffer without advancing past its start.
    await page.waitForFunction(() => {
      const video = document.getElementById("videoScreen");
      return video.buffered.length > 0 && video.currentTime >= video.buffered.end(video.buffered.length - 1) - 0.07;
    }, null, { timeout: 5000 });
    await page.clock.fastForward(3000);
    await journalHas(page, "media-stall");
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "开始控制");
    assert.equal(await page.locator("#emptyDetail").textContent(), "视频暂未继续显示，已停止控制");
    const history = await page.evaluate(() => window.__crvControlDiagnostics.map((h) => h.reason));
    assert.equal(history.at(-1), "video-render-timeout");
    await page.clock.fastForward(6000);
    await journalHas(page, "media-playback-timeout");
    const jpeg = await session.next((m) => m.type === "stream" && m.format === "jpeg");
    assert.ok(jpeg);
    await page.waitForFunction(() => document.getElementById("mediaNotice").textContent === "HEVC 播放超时，已回退 JPEG");
    assertAllValid(session);
  } finally {
    await page.close();
  }
});

test("with noJpegFallback=1 a playback failure leaves the page blank in HEVC", async () => {
  const { page, session } = await hevcPage({ query: "?noJpegFallback=1", limit: 3 });
  try {
    await firstRender(page);
    await page.waitForFunction(() => {
      const video = document.getElementById("videoScreen");
      return video.buffered.length > 0 && video.currentTime >= video.buffered.end(video.buffered.length - 1) - 0.07;
    }, null, { timeout: 5000 });
    await page.clock.fastForward(3000);
    await journalHas(page, "media-stall");
    await page.clock.fastForward(6000);
    await journalHas(page, "media-fallback-suppressed");
    // The answer to a request that was in flight when HEVC failed arrives late.
    session.sendJson({ status: hostStatus({ media: "hevc-fmp4" }), type: "video_wait" });
    assert.equal(await page.locator("#mediaNotice").textContent(), "HEVC 播放超时，JPEG 回退已禁用");
    assert.equal(await page.locator("#emptyDetail").textContent(), "HEVC 播放超时，JPEG 回退已禁用");
    await page.clock.fastForward(3000);
    assert.equal(session.received.some((m) => m.type === "stream" && m.format === "jpeg"), false);
    const framesBefore = await settledCount(session, "frame");
    await page.clock.fastForward(3000);
    assert.equal(await settledCount(session, "frame"), framesBefore, "no further frame is requested");
    // Changing the prefetch window pulls again.
    const pulled = session.next("frame", session.received.length);
    await page.selectOption("#prefetchSelect", "1");
    const timeout = new Promise((resolve) => setTimeout(resolve, 5000, null));
    assert.ok(await Promise.race([pulled, timeout]), "a frame is requested again");
  } finally {
    await page.close();
  }
});

test("packet faults fall back with their texts", async (t) => {
  const fixture = videoFixture();
  const cases = [
    ["a 0-byte payload", (s) => { s.sendJson(videoHeader(1, false)); s.sendBinary(Buffer.alloc(0)); }, "HEVC 视频分片大小无效，已回退 JPEG"],
    ["an 8,388,609-byte payload", (s) => { s.sendJson(videoHeader(1, false)); s.sendBinary(Buffer.alloc(8388609)); }, "HEVC 视频分片大小无效，已回退 JPEG"],
    ["a packet of another generation", (s) => { s.sendJson(videoHeader(2, false)); s.sendBinary(fixture.fragments[5]); }, "HEVC 视频时间线无效，已回退 JPEG"],
    ["a fifth queued payload", (s) => {
      for (let i = 0; i < 5; i += 1) { s.sendJson(videoHeader(1, false)); s.sendBinary(fixture.fragments[10 + i]); }
    }, "浏览器处理 HEVC 速度不足，已回退 JPEG", true],
    ["queued payloads above 8 MiB", (s) => {
      s.sendJson(videoHeader(1, false));
      s.sendBinary(Buffer.alloc(5 * 1048576));
      s.sendJson(videoHeader(1, false));
      s.sendBinary(Buffer.alloc(3 * 1048576 + 1));
    }, "浏览器处理 HEVC 速度不足，已回退 JPEG", true],
  ];
  for (const [name, fault, expected, gate] of cases) {
    await t.test(name, async () => {
      const { page, session } = await hevcPage({ limit: 3 });
      try {
        await firstRender(page);
        if (gate) await page.evaluate(() => { window.__gateAppends = true; });
        fault(session);
        await page.waitForFunction((text) => document.getElementById("mediaNotice").textContent === text, expected, { timeout: 10000 });
        await session.next((m) => m.type === "stream" && m.format === "jpeg");
      } finally {
        await page.close();
      }
    });
  }
});

test("a second video header before its payload closes the socket", async () => {
  const { page, host, session } = await hevcPage({ limit: 3 });
  try {
    await firstRender(page);
    session.sendJson(videoHeader(1, false));
    session.sendJson(videoHeader(1, false));
    await page.waitForFunction(() => window.__crvDiagnosticSnapshot().rows.some((row) => row.event === "ws-close"));
    await page.clock.fastForward(3100);
    await host.session(2);
  } finally {
    await page.close();
  }
});

test("a browser that cannot create the buffer falls back to JPEG", async () => {
  const { page, session } = await hevcPage({ decode: false, limit: 3 });
  try {
    await page.waitForFunction(() => document.getElementById("mediaNotice").textContent === "无法创建 HEVC SourceBuffer，已回退 JPEG",
      null, { timeout: 10000 });
    await session.next((m) => m.type === "stream" && m.format === "jpeg");
  } finally {
    await page.close();
  }
});

test("a new generation resumes control: video_ready for it, then the enable", async () => {
  const { page, session, video } = await hevcPage();
  try {
    await firstRender(page);
    await page.waitForFunction(() => !document.getElementById("controlButton").disabled);
    await page.locator("#controlButton").click();
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "停止控制");
    const from = session.received.length;
    video.state.next = 0;
    const enable = await session.next((m) => m.type === "control" && m.enabled === true, from);
    assert.equal(enable.generation, 2);
    const readyIndex = session.received.findIndex((m, i) => i >= from && m.type === "video_ready" && m.generation === 2);
    const enableIndex = session.received.indexOf(enable);
    assert.ok(readyIndex >= 0 && readyIndex < enableIndex, "readiness reaches the host before the enable");
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "停止控制");
    const reasons = await page.evaluate(() => window.__crvControlDiagnostics.map((h) => `${h.enabled}:${h.reason}`));
    assert.deepEqual(reasons.slice(-2), ["false:video-generation-reset", "true:server-control"]);
    assertAllValid(session);
  } finally {
    await page.close();
  }
});

test("a switch to JPEG during HEVC control ends control as the user's own stop", async () => {
  const { page, session } = await hevcPage();
  try {
    await firstRender(page);
    await page.waitForFunction(() => !document.getElementById("controlButton").disabled);
    await page.locator("#controlButton").click();
    await page.waitForFunction(() => document.getElementById("controlButton").textContent === "停止控制");
    assert.equal(await page.locator("#stateText").textContent(), "正在控制");
    const from = session.received.length;
    await page.locator("#mediaSelect").selectOption("jpeg");
    const stream = await session.next((m) => m.type === "stream", from);
    assert.equal(stream.format, "jpeg");
    await page.waitForFunction(() => !document.getElementById("screen").classList.contains("hidden"));
    assert.equal(await page.locator("#controlButton").textContent(), "开始控制");
    assert.equal(await page.locator("#stateText").textContent(), "仅查看");
    const rows = await page.evaluate(() => window.__crvDiagnosticSnapshot().rows);
    assert.deepEqual(rows.filter((row) => row.level === "error").map((row) => row.event), []);
    const stop = rows.find((row) => row.event === "control-stopped");
    assert.deepEqual([stop.level, stop.detail.reason, stop.title], ["info", "user-format-change", "控制已停止：用户切换画面格式"]);
    assert.equal(await page.locator("#diagnosticButton").textContent(), "诊断");
    assertAllValid(session);
  } finally {
    await page.close();
  }
});
