// node tests/tree-mirror.mjs [source root]
// Holds tests/ to the source tree's shape, so that a source file's tests are found by its path:
// - every folder under tests/ is the mirror of a source folder (tests/<path> of
//   vantorine-windows/src/<path>, tests/corvane_ui/<path> of corvane-ui/src/<path>); a windows/
//   folder that mirrors nothing holds its parent's Windows-only cases; support/ and fixtures/
//   hold helpers and data; the folders of kCrossCutting below test no one source folder;
// - a test file <name>_test.cpp named after source files (<name>.cpp or .h, or a file ending in
//   _<name>.cpp or .h: posix_child_process.cpp for child_process_test.cpp) sits in the mirror of
//   the folder of one of them, and no test file sits in the mirror of a folder that holds only
//   folders (platform/windows).
// Prints each folder or file out of place and exits with 1 if there is one.
import { existsSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = process.argv[2] ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const tests = path.join(root, "tests");
const hostSource = path.join(root, "vantorine-windows/src");
const windowSource = path.join(root, "corvane-ui/src");

// Top-level test folders with no source folder of their own, each with why.
const kCrossCutting = new Map([
  ["support", "helpers shared by the tests of many folders (support/windows: their Windows side)"],
  ["programs", "small programs that tests run as processes, the scripted test host among them"],
  ["client", "the browser client's modules (vantorine-windows/client) under node"],
  ["browser", "the browser client in Chromium against the console host and a fake host"],
  ["windows", "the Windows programs under Wine driven from Linux, and the shipped-program checks"],
  ["corvane_gui", "the desktop program as a black box: its process, window, tray and updates"],
  ["bench_latency", "the latency benchmark's frame stamp (bench/latency)"],
]);
const kHelperFolders = new Set(["support", "fixtures"]);

// The source folder that a test folder (a path under tests/, "" for tests/ itself) mirrors, or
// null when there is none.
function sourceFolderOf(relative) {
  const parts = relative.split("/");
  const [base, rest] =
    parts[0] === "corvane_ui"
      ? [windowSource, parts.slice(1).join("/")]
      : [hostSource, relative];
  const folder = path.join(base, rest);
  if (existsSync(folder) && statSync(folder).isDirectory()) return folder;
  if (parts.at(-1) === "windows" && parts.length > 1) {
    return sourceFolderOf(parts.slice(0, -1).join("/"));
  }
  return null;
}

function listFiles(folder, found = []) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "node_modules") listFiles(full, found);
    } else {
      found.push(full);
    }
  }
  return found;
}

const sourceFiles = [...listFiles(hostSource), ...listFiles(windowSource)].filter((file) =>
  /\.(cpp|h)$/.test(file),
);
// The folders of the source files that a test named <name>_test.cpp is named after.
function foldersNamed(name) {
  const folders = new Set();
  for (const file of sourceFiles) {
    const stem = path.basename(file).replace(/\.(cpp|h)$/, "");
    if (stem === name || stem.endsWith(`_${name}`)) folders.add(path.dirname(file));
  }
  return folders;
}

// Whether a source folder holds source files of its own (not only folders, as platform/linux).
function holdsSource(folder) {
  return readdirSync(folder).some((name) => /\.(cpp|h)$/.test(name));
}

const problems = [];
function walk(relative) {
  const folder = path.join(tests, relative);
  const source = sourceFolderOf(relative);
  if (source === null) {
    problems.push(`tests/${relative}/: no source folder of that path`);
    return;
  }
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const inner = relative ? `${relative}/${entry.name}` : entry.name;
    if (entry.isDirectory()) {
      if (kHelperFolders.has(entry.name)) continue;
      if (!relative && kCrossCutting.has(entry.name)) continue;
      walk(inner);
    } else if (entry.name.endsWith("_test.cpp")) {
      if (!holdsSource(source)) {
        problems.push(`tests/${inner}: ${path.relative(root, source)} holds only folders`);
      }
      const named = foldersNamed(entry.name.slice(0, -"_test.cpp".length));
      if (named.size && !named.has(source)) {
        const where = [...named].map((f) => path.relative(root, f)).join(", ");
        problems.push(`tests/${inner}: its source is in ${where}`);
      }
    }
  }
}
walk("");

if (problems.length) {
  console.error("tests/ does not mirror the source tree:");
  for (const problem of problems) console.error(`  ${problem}`);
  process.exit(1);
}
console.log("tests/ mirrors the source tree");
