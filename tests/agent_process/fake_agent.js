// A stand-in for the tunnel agent, run by the tests with the real node. It writes what it was
// given (arguments, folder, the environment rows the host sets or removes, its open file
// descriptors, its process group) to FAKE_AGENT_REPORT, then prints the lines of
// FAKE_AGENT_LINES (a JSON array of {"stream": "out" | "err", "text": ...}), and then either
// exits (FAKE_AGENT_EXIT=1) or stays. With FAKE_AGENT_CHILD=1 it first starts a child of its
// own that shares its output streams and lives until it is killed. With
// FAKE_AGENT_CHILD=detached that child daemonises instead: it starts a grandchild in a session
// (and process group) of its own, away from the agent's output streams, and exits at once, so
// the grandchild is an orphan that still holds the agent's environment (the password).
'use strict';
const fs = require('fs');
const { spawn, spawnSync } = require('child_process');

const names = ['CORVANE_GUI', 'NODE_OPTIONS', 'NODE_PATH', 'DEVICE_CODE', 'DEVICE_ID',
  'ACCESS_PASSWORD', 'LOCAL_PORT', 'LOCAL_HOST', 'RELAY_URL', 'KEPT_BY_HOST', 'VIA_BUNDLED'];
const environment = {};
for (const name of names) environment[name] = name in process.env ? process.env[name] : null;

const descriptors = [];
for (const entry of fs.readdirSync('/proc/self/fd')) {
  let target = '';
  try { target = fs.readlinkSync('/proc/self/fd/' + entry); } catch (_) { continue; }
  descriptors.push({ fd: Number(entry), target });
}

function groupOf(pid) {
  const stat = fs.readFileSync('/proc/' + pid + '/stat', 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
}

let childPid = null;
if (process.env.FAKE_AGENT_CHILD === '1') {
  const child = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'],
    { stdio: 'inherit' });
  childPid = child.pid;
}
// The shell's background job is no group leader, so setsid(1) calls setsid() without forking
// again and execs: "$!" is the grandchild's final pid.
let detachedPid = null;
if (process.env.FAKE_AGENT_CHILD === 'detached') {
  const daemon = spawnSync('/bin/sh', ['-c',
    'setsid sh -c "exec sleep 600" </dev/null >/dev/null 2>&1 & echo $!'], { encoding: 'utf8' });
  detachedPid = Number(daemon.stdout.trim());
  // "$!" is known as soon as the job is forked, before setsid() has run in it: the report waits
  // until the daemon leads its own session, as the tests check that it left the agent's.
  const sessionOf = (pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[3]);
    } catch {
      return null;
    }
  };
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (let waited = 0; sessionOf(detachedPid) !== detachedPid && waited < 5000; waited += 5) {
    Atomics.wait(pause, 0, 0, 5);
  }
}

const report = {
  argv: process.argv.slice(1),
  cwd: process.cwd(),
  environment,
  descriptors,
  pid: process.pid,
  group: groupOf(process.pid),
  childPid,
  detachedPid,
};
const reportPath = process.env.FAKE_AGENT_REPORT;
if (reportPath) {
  fs.writeFileSync(reportPath + '.part', JSON.stringify(report));
  fs.renameSync(reportPath + '.part', reportPath);
}

const lines = JSON.parse(process.env.FAKE_AGENT_LINES || '[]');
for (const line of lines) {
  if (line.stream === 'err') fs.writeSync(2, line.text);
  else fs.writeSync(1, line.text);
}

if (process.env.FAKE_AGENT_EXIT === '1') process.exit(0);
setInterval(() => {}, 1000);
