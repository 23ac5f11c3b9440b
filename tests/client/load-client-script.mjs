// Runs one of the browser client's scripts the way node would load a CommonJS file, so its
// exports can be tested without a browser. The client folder sits under a package of type
// "module", so plain require() cannot be used.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

export const clientDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../vantorine-windows/client");

export function loadClientScript(name, extraGlobals = {}) {
  const source = readFileSync(path.join(clientDir, name), "utf8");
  const module = { exports: {} };
  const names = Object.keys(extraGlobals);
  // Compiled in this realm so that arrays and objects compare equal with node's assertions.
  const run = new Function("module", "exports", ...names, `${source}\n//# sourceURL=${name}`);
  run(module, module.exports, ...names.map((key) => extraGlobals[key]));
  return module.exports;
}
