// The resolvers of schema.graphql, one entry per "Type.field": async (args, state) => result.
// A resolver that throws becomes a GraphQL error whose message is the error's message.
'use strict';

// Tokens are unsigned JWTs from the issuer the simulator trusts (its OPENID_CONNECT issuer).
function jwt(issuer, claims) {
  const seg = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${seg({ alg: 'none', typ: 'JWT' })}.${seg({ iss: issuer, ...claims })}.`;
}

// The API key picks the answer, so one simulator serves every case:
//   "reject…"   the back office rejects the key (an error that names Unauthorized)
//   "fail…"     an ordinary GraphQL error whose message echoes the key
//   "empty…"    an empty token
//   "nobranch…" a token without a branch claim
//   "…@B"       a token for branch B; any other key gets branch "b1"
const resolvers = {
  'Mutation.getDeviceToken': async ({ token }, state) => {
    state.deviceTokenRequests += 1;
    if (token.startsWith('reject')) throw new Error('UnauthorizedException: API key rejected');
    if (token.startsWith('fail')) throw new Error(`no account has the key ${token}`);
    if (token.startsWith('empty')) return { token: '' };
    const serial = state.deviceTokenRequests;
    if (token.startsWith('nobranch')) return { token: jwt(state.issuer, { sub: `device-${serial}` }) };
    const at = token.lastIndexOf('@');
    const branch = at >= 0 ? token.slice(at + 1) : 'b1';
    return {
      token: jwt(state.issuer, { sub: `device-${serial}`, branch, name: 'Till 1', branchName: 'Test branch', serial }),
    };
  },

  'Query.deviceTokenRequests': async (_args, state) => state.deviceTokenRequests,

  'Mutation.publishPrintOrder': async ({ branchId, order }, _state) => {
    const record = typeof order === 'string' ? JSON.parse(order) : order;
    return { ...record, branchId };
  },
};

module.exports = { resolvers, jwt };
