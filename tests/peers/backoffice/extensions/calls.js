'use strict';

const resolvers = {
  'Query.calls': async (_args, state) => JSON.stringify(state.calls),
};

module.exports = { resolvers };
