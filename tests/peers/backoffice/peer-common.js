// What both test peers share: their command line, the port file the C++ fixtures wait for, and
// leaving when the test program that started them is gone.
'use strict';

const fs = require('fs');

// "--port-file X --tls-cert Y" → { portFile: "X", tlsCert: "Y" }
function options(argv) {
  const o = {};
  for (let i = 2; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '').replace(/-(.)/g, (_, c) => c.toUpperCase());
    o[name] = argv[i + 1];
  }
  return o;
}

// Written whole (temporary file, then rename), so a reader never sees half a number.
function announcePort(portFile, port) {
  const tmp = `${portFile}.tmp`;
  fs.writeFileSync(tmp, `${port}\n`);
  fs.renameSync(tmp, portFile);
}

function exitWithParent(parent) {
  if (parent) {
    const pid = Number(parent);
    setInterval(() => {
      try {
        process.kill(pid, 0);
      } catch (_) {
        process.exit(0);
      }
    }, 500).unref();
  }
  const quit = () => process.exit(0);
  process.on('SIGTERM', quit);
  process.on('SIGINT', quit);
}

module.exports = { options, announcePort, exitWithParent };
