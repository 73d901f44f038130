// Device commands: the test publishes a command record for a device id, and the till's control
// channel (subscribed with its own device id) receives it. Reports arrive through
// Mutation.reportDeviceCommand (control.js) and are read back with the query `calls`.
'use strict';

const resolvers = {
  'Mutation.publishDeviceCommand': async ({ deviceId, command }, _state) => {
    const record = typeof command === 'string' ? JSON.parse(command) : command;
    return { ...record, deviceId };
  },
};

module.exports = { resolvers };
