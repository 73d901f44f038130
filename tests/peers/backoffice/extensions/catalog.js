// The catalog lists answer what the test set with setCatalog (empty lists until then).
'use strict';

function answer(setting) {
  if (setting === undefined) return [];
  if (setting.startsWith('error: ')) throw new Error(setting.slice('error: '.length));
  return JSON.parse(setting);
}

const resolvers = {
  'Query.getCategories': async (_args, state) => answer(state.catalog.categories),
  'Query.getChannels': async (_args, state) => answer(state.catalog.channels),
  'Mutation.setCatalog': async ({ categories, channels }, state) => {
    if (categories !== undefined && categories !== null) state.catalog.categories = categories;
    if (channels !== undefined && channels !== null) state.catalog.channels = channels;
    return true;
  },
};

module.exports = { resolvers };
