// A small HTTPS server for the updater's tests, on 127.0.0.1:443 inside the test's own network
// namespace. It answers from a route table and logs every request it sees.
//
//   node update_server.mjs <cert.pem> <key.pem> <routes.json> <requests.log>
//
// routes.json maps a path (with query) to {status, headers, body, bodyFile, chunked}: "body" is
// text, "bodyFile" a file sent as it is; "chunked" leaves Content-Length out; "stall" sends the
// first half of the body in two parts 400 ms apart (so that a client's throttled progress sees
// the first) and then nothing more, keeping the answer open; "silent" answers nothing at all
// (no status line), keeping the connection open. Unknown paths get
// 404. Each request appends one JSON line {method, url, headers} (raw header pairs) to the log.
import { appendFileSync, readFileSync } from 'node:fs';
import { createServer } from 'node:https';

const [certPath, keyPath, routesPath, logPath] = process.argv.slice(2);
const routes = JSON.parse(readFileSync(routesPath, 'utf8'));

const server = createServer({ cert: readFileSync(certPath), key: readFileSync(keyPath) }, (req, res) => {
  const pairs = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) pairs.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  appendFileSync(logPath, JSON.stringify({ method: req.method, url: req.url, headers: pairs }) + '\n');
  const route = routes[req.url];
  if (route && route.silent) return;
  if (!route) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
    return;
  }
  const body = route.bodyFile ? readFileSync(route.bodyFile) : Buffer.from(route.body ?? '', 'utf8');
  const headers = { ...(route.headers ?? {}) };
  if (!route.chunked) headers['Content-Length'] = String(body.length);
  res.writeHead(route.status ?? 200, headers);
  if (route.stall) {
    const quarter = Math.floor(body.length / 4);
    res.write(body.subarray(0, quarter));
    setTimeout(() => res.write(body.subarray(quarter, 2 * quarter)), 400);
  } else if (route.chunked) {
    // Two writes, so that the body really travels in chunks.
    const half = Math.floor(body.length / 2);
    res.write(body.subarray(0, half));
    res.end(body.subarray(half));
  } else {
    res.end(body);
  }
});
server.listen(443, '127.0.0.1', () => {
  process.stdout.write('listening\n');
});
