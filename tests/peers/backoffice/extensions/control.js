// The admin service. The device key picks the answer, as the device-token resolver does:
//   "reject…"   the key is refused (an error that names Unauthorized)
//   "fail…"     an ordinary GraphQL error
//   "old…"      a back office from before the version argument: a request that carries
//               appVersion is refused with an error naming it
//   "nodevice…" a token without a device id
//   any other   a control token (an unsigned JWT) for the device "device-<key>"
// A report whose command id begins "reject" is refused as unauthorized.
'use strict';

const { jwt } = require('../resolvers');

const resolvers = {
  'Mutation.getDeviceControlToken': async ({ key, appVersion }, state) => {
    if (key.startsWith('reject')) throw new Error('UnauthorizedException: device key rejected');
    if (key.startsWith('fail')) throw new Error('the admin service is down');
    if (key.startsWith('old') && appVersion !== undefined && appVersion !== null)
      throw new Error('Unknown argument "appVersion" on field "getDeviceControlToken"');
    const token = jwt(state.issuer, { sub: `device-${key}`, control: true });
    if (key.startsWith('nodevice')) return { token, deviceId: null };
    return { token, deviceId: `device-${key}` };
  },

  'Mutation.reportDeviceCommand': async ({ id, ok, output }, _state) => {
    if (id.startsWith('reject')) throw new Error('Unauthorized: this token may not report');
    return { id, deviceId: 'device', ok, output, completedAt: new Date(0).toISOString() };
  },
};

module.exports = { resolvers };
