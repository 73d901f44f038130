// Pages in Debian's chromium use the local print interface the way a point-of-sale page does.
// Pages come from http://127.0.0.1:P and http://app.localhost:P (allowed origins) and from
// http://127.0.0.2:P (not allowed); each tries a plain GET, a GET with the bearer token and a
// preflighted POST that prints raw bytes. Only the allowed pages may read the answers.
//
//   node local_api.mjs <browser peer folder> <chromium> <interface port> <token>
import assert from 'node:assert/strict';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';

const [peerDir, chromiumPath, apiPort, token] = process.argv.slice(2);
const require = createRequire(path.join(peerDir, 'package.json'));
const { chromium } = require('playwright-core');

function listen(server, host, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

const page = (req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end('<!doctype html><title>till page</title><p>till page</p>');
};
const main = http.createServer(page);
const other = http.createServer(page);
const port = await listen(main, '127.0.0.1', 0);
await listen(other, '127.0.0.2', port);

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--no-proxy-server', '--disable-gpu'],
});
let failed = false;
try {
  const context = await browser.newContext();
  const tab = await context.newPage();
  const api = `http://127.0.0.1:${apiPort}`;
  for (const [origin, allowed] of [
    [`http://127.0.0.1:${port}`, true],
    [`http://app.localhost:${port}`, true],
    [`http://127.0.0.2:${port}`, false],
  ]) {
    await tab.goto(origin + '/');
    const got = await tab.evaluate(async ({ api, token }) => {
      const attempt = async (url, init) => {
        try {
          const r = await fetch(url, init);
          return { status: r.status, body: await r.text() };
        } catch (e) {
          return { error: e.name };
        }
      };
      const data = btoa('printed from ' + location.origin + '\n');
      return {
        plain: await attempt(api + '/health'),
        withToken: await attempt(api + '/health', { headers: { Authorization: 'Bearer ' + token } }),
        print: await attempt(api + '/print/raw', {
          method: 'POST',
          headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
          body: JSON.stringify({ data, station: 'k1' }),
        }),
      };
    }, { api, token });
    try {
      if (allowed) {
        assert.deepEqual(got.plain, { status: 401, body: '{"error":"unauthorized"}' });
        assert.equal(got.withToken.status, 200);
        assert.equal(JSON.parse(got.withToken.body).ok, true);
        assert.deepEqual(got.print, { status: 202, body: '{"queued":1}' });
      } else {
        // The refusal carries no CORS headers, so the page cannot read it; the preflight of the
        // POST fails too, so the POST is never sent.
        assert.deepEqual(got, { plain: { error: 'TypeError' }, withToken: { error: 'TypeError' }, print: { error: 'TypeError' } });
      }
      console.log(`ok ${origin}`);
    } catch (e) {
      failed = true;
      console.log(`FAILED ${origin}: ${JSON.stringify(got)}\n${e.message}`);
    }
  }
} finally {
  await browser.close();
  main.close();
  other.close();
}
process.exit(failed ? 1 : 0);
