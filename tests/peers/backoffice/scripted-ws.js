#!/usr/bin/env node
// A websocket peer that plays scripts, for what the simulator does not do on demand: error
// frames, silence, pings with payload, binary and unparseable messages, refused or redirected
// upgrades, close codes. Listens on 127.0.0.1 only.
//
//   node scripted-ws.js --script FILE --port-file FILE --log FILE [--parent PID]
//                       [--tls-cert PEM --tls-key PEM]
//
// The script file holds a JSON array with one list of steps per connection (upgrade request);
// connections past the end play the last list. Steps, in order:
//   {"reject": 401}              answer the upgrade with that HTTP status and close
//   {"redirect": "LOCATION"}     answer the upgrade with 302 and that Location
//   {"expect": "TYPE"}           wait for a client message of that type ("connection_init", …)
//   {"send": VALUE}              send VALUE as JSON text; {"text": "…"} sends the text as it is
//   {"binary": "…"}              send a binary message
//   {"ping": "…"}                send a ping with that payload
//   {"wait": MS}                 pause
//   {"every": MS, "send": VALUE} keep sending VALUE every MS from now on
//   {"close": [CODE, "reason"]}  close with that code and reason; {"close": null}: no payload
//   {"drop": true}               drop the TCP connection without a close
// After the last step the connection stays open and answers nothing (silence).
// Every event is written to the log as one JSON line: upgrade (url, headers), message (the
// client's JSON), pong (payload), close (code, reason).
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');
const { options, announcePort, exitWithParent } = require('./peer-common');

const o = options(process.argv);
const scripts = JSON.parse(fs.readFileSync(o.script, 'utf8'));
const log = (event) => fs.appendFileSync(o.log, `${JSON.stringify(event)}\n`);

const server = o.tlsCert
  ? https.createServer({ cert: fs.readFileSync(o.tlsCert), key: fs.readFileSync(o.tlsKey) })
  : http.createServer();
server.on('request', (_req, res) => {
  res.writeHead(404);
  res.end();
});
const wss = new WebSocketServer({ noServer: true, handleProtocols: (protocols) => (protocols.has('graphql-ws') ? 'graphql-ws' : false) });

let connections = 0;
server.on('upgrade', (req, socket, head) => {
  const n = connections++;
  const steps = scripts[Math.min(n, scripts.length - 1)].slice();
  log({ conn: n, event: 'upgrade', url: req.url, headers: req.headers });
  const first = steps[0] || {};
  if (first.reject) {
    socket.end(`HTTP/1.1 ${first.reject} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    return;
  }
  if (first.redirect) {
    socket.end(`HTTP/1.1 302 Found\r\nLocation: ${first.redirect}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => play(n, ws, steps));
});

function play(n, ws, steps) {
  const inbox = [];
  let waiting = null;
  const timers = [];
  ws.on('message', (data, isBinary) => {
    let message;
    try {
      message = isBinary ? { binary: data.toString('base64') } : JSON.parse(data.toString());
    } catch (_) {
      message = { text: data.toString() };
    }
    log({ conn: n, event: 'message', message });
    inbox.push(message);
    if (waiting) waiting();
  });
  ws.on('pong', (data) => log({ conn: n, event: 'pong', payload: data.toString() }));
  ws.on('close', (code, reason) => {
    timers.forEach(clearInterval);
    log({ conn: n, event: 'close', code, reason: reason.toString() });
  });
  ws.on('error', () => {});

  const next = (type) =>
    new Promise((resolve) => {
      const look = () => {
        const i = inbox.findIndex((m) => m.type === type);
        if (i >= 0) {
          waiting = null;
          resolve(inbox.splice(0, i + 1)[i]);
        }
      };
      waiting = look;
      look();
    });
  const text = (step) => (step.text !== undefined ? step.text : JSON.stringify(step.send));

  (async () => {
    for (const step of steps) {
      if (ws.readyState !== ws.OPEN) return;
      if (step.expect) await next(step.expect);
      else if (step.every) timers.push(setInterval(() => ws.readyState === ws.OPEN && ws.send(text(step)), step.every));
      else if (step.send !== undefined || step.text !== undefined) ws.send(text(step));
      else if (step.binary !== undefined) ws.send(Buffer.from(step.binary), { binary: true });
      else if (step.ping !== undefined) ws.ping(step.ping);
      else if (step.wait) await new Promise((r) => setTimeout(r, step.wait));
      else if (step.close !== undefined) step.close ? ws.close(step.close[0], step.close[1]) : ws.close();
      else if (step.drop) ws.terminate();
    }
  })();
}

server.listen(0, '127.0.0.1', () => announcePort(o.portFile, server.address().port));
exitWithParent(o.parent);
