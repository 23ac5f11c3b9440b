// Stands in for the tunnel agent: writes what the host gave it (the port, host and password rows
// of its environment, its process id) to REPORT_AGENT_FILE, reports itself online with the device
// code 24681357, and stays until it is stopped.
import fs from 'node:fs';

const file = process.env.REPORT_AGENT_FILE;
const report = {
  port: process.env.LOCAL_PORT,
  host: process.env.LOCAL_HOST,
  password: process.env.ACCESS_PASSWORD,
  pid: process.pid,
};
fs.writeFileSync(file + '.part', JSON.stringify(report));
fs.renameSync(file + '.part', file);
process.stdout.write('CORVANE_STATUS {"online":true,"device":"24681357","message":"ok"}\n');
setInterval(() => {}, 1000);
