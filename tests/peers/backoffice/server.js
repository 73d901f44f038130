#!/usr/bin/env node
// The back office for tests: the AppSync simulator (GraphQL at /graphql, realtime websocket at
// /graphql/realtime) loaded with schema.graphql and resolvers.js and the pairs of schema and
// resolvers in extensions/ (see extensions/README.md), listening on 127.0.0.1 only.
//
//   node server.js --port-file FILE [--port N] [--issuer URL] [--tls-cert PEM --tls-key PEM]
//                  [--parent PID] [--access-value-file FILE]
//
// Writes the port it listens on to FILE once it accepts connections (port 0 or none: one from
// the kernel). With --parent it exits when that process is gone, so a test that dies does not
// leave it running.
//
// The real back office also accepts the application's built-in access value (50 letters and
// digits, no JWT) as the Authorization of a device-token request; the simulator knows only JWTs.
// With --access-value-file, a request whose Authorization is exactly the value in that file is
// let in as if it carried a token of the trusted issuer.
'use strict';

const fs = require('fs');
const path = require('path');
const { AmplifyAppSyncSimulator } = require('@aws-amplify/amplify-appsync-simulator');
const base = require('./resolvers');
const { options, announcePort, exitWithParent } = require('./peer-common');

// schema.graphql and resolvers.js, then each extensions/<area>.graphql with <area>.js.
function load() {
  const schemas = [fs.readFileSync(path.join(__dirname, 'schema.graphql'), 'utf8')];
  const resolvers = { ...base.resolvers };
  const dir = path.join(__dirname, 'extensions');
  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.graphql')).sort()) {
    schemas.push(fs.readFileSync(path.join(dir, file), 'utf8'));
    const code = path.join(dir, file.replace(/\.graphql$/, '.js'));
    if (fs.existsSync(code)) Object.assign(resolvers, require(code).resolvers);
  }
  return { schema: schemas.join('\n'), resolvers };
}

// AppSync delivers a subscription's events only where the subscription's arguments equal the
// same fields of the published record (onPrintOrder(branchId) gets its own branch's orders). The
// simulator hands its filter no arguments, so every subscriber gets everything; this puts the
// rule back on each subscription field of the schema.
function filterSubscriptionsByArguments(sim) {
  const type = sim.schema.getSubscriptionType();
  if (!type) return;
  for (const [name, field] of Object.entries(type.getFields())) {
    field.subscribe = (_source, args) => {
      const iterator = sim.pubsub.asyncIterator(name);
      const keep = (record) => record != null && Object.entries(args || {}).every(([k, v]) => record[k] === v);
      return {
        async next() {
          for (;;) {
            const r = await iterator.next();
            if (r.done || keep(r.value)) return r;
          }
        },
        return: () => iterator.return(),
        throw: (e) => iterator.throw(e),
        [Symbol.asyncIterator]() {
          return this;
        },
      };
    };
  }
}

async function main() {
  const o = { issuer: 'https://issuer.zarvo.test', ...options(process.argv) };
  o.port = Number(o.port || 0);
  if (!o.portFile) throw new Error('--port-file is required');
  const state = { issuer: o.issuer, deviceTokenRequests: 0, calls: [], catalog: {} };
  const { schema, resolvers } = load();

  const serverConfig = { port: o.port };
  if (o.tlsCert) serverConfig.httpsConfig = { sslCertPath: o.tlsCert, sslKeyPath: o.tlsKey };
  const sim = new AmplifyAppSyncSimulator(serverConfig);

  // The simulator listens on every interface; the tests talk to loopback only.
  const http = sim._server._httpServer;
  const listen = http.listen.bind(http);
  http.listen = () => listen(o.port, '127.0.0.1');

  if (o.accessValueFile) {
    const accessValue = fs.readFileSync(o.accessValueFile, 'utf8').trim();
    const stand_in = base.jwt(o.issuer, { sub: 'access' });
    http.prependListener('request', (req) => {
      if (accessValue && req.headers.authorization === accessValue) req.headers.authorization = stand_in;
    });
  }

  const dataSources = [];
  const resolverConfigs = [];
  for (const [key, fn] of Object.entries(resolvers)) {
    const [typeName, fieldName] = key.split('.');
    const name = `${typeName}_${fieldName}`;
    // The simulator turns a failing Lambda into a bare null; a GraphQL error needs $util.error in
    // the response template, so failures travel as { error } and successes as { value }.
    const invoke = async (args) => {
      try {
        state.calls.push({ field: key, args });
        return { value: await fn(args, state) };
      } catch (e) {
        return { error: String(e && e.message ? e.message : e) };
      }
    };
    dataSources.push({ type: 'AWS_LAMBDA', name, invoke });
    resolverConfigs.push({
      kind: 'UNIT',
      typeName,
      fieldName,
      dataSourceName: name,
      requestMappingTemplate: '{"version":"2018-05-29","operation":"Invoke","payload":$util.toJson($ctx.args)}',
      responseMappingTemplate: '#if($ctx.result.error)$util.error($ctx.result.error)#end$util.toJson($ctx.result.value)',
    });
  }

  await sim.start();
  sim.init({
    schema: { content: schema },
    resolvers: resolverConfigs,
    dataSources,
    appSync: {
      name: 'zarvo-test-backoffice',
      defaultAuthenticationType: {
        authenticationType: 'OPENID_CONNECT',
        openIDConnectConfig: { Issuer: o.issuer },
      },
      additionalAuthenticationProviders: [],
    },
  });

  filterSubscriptionsByArguments(sim);
  announcePort(o.portFile, http.address().port);
  exitWithParent(o.parent);
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
