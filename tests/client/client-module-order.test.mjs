// The browser client's modules run in the order vantorine-windows/CMakeLists.txt lists them, and
// each may use only the modules listed before it. A module reaches another one in three ways: by
// its namespace name (`crv.stream`), through the modules the wiring hands it (`uses.stream`), or by
// a variable named like the module. All three are looked for in the code with its comments,
// strings and regular expressions taken out; a name of a module listed later is a fault.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { clientModules, clientSourceDir } from "./load-client-script.mjs";

// Words after which a slash starts a regular expression, not a division.
const BEFORE_PATTERN = new Set(["return", "typeof", "case", "in", "of", "new", "delete", "void", "throw", "else", "do"]);

function slashDivides(previous) {
  if (previous === ")" || previous === "]" || previous === "<text>" || previous === "<regex>") return true;
  return /^[\w$]+$/.test(previous) && !BEFORE_PATTERN.has(previous);
}

// The code's tokens without comments, strings, template texts and regular expressions.
export function codeTokens(source) {
  const tokens = [];
  let i = 0;
  while (i < source.length) {
    const c = source[i];
    const next = source[i + 1];
    if (/\s/.test(c)) { i += 1; continue; }
    if (c === "/" && next === "/") { i = source.indexOf("\n", i); if (i < 0) break; continue; }
    if (c === "/" && next === "*") { i = source.indexOf("*/", i + 2) + 2; if (i < 2) break; continue; }
    if (c === '"' || c === "'" || c === "`") {
      let j = i + 1;
      while (j < source.length && source[j] !== c) j += source[j] === "\\" ? 2 : 1;
      tokens.push("<text>");
      i = j + 1;
      continue;
    }
    if (c === "/" && !slashDivides(tokens.at(-1) ?? "")) {
      let j = i + 1;
      let inClass = false;
      while (j < source.length && (inClass || source[j] !== "/")) {
        if (source[j] === "\\") j += 1;
        else if (source[j] === "[") inClass = true;
        else if (source[j] === "]") inClass = false;
        j += 1;
      }
      j += 1;
      while (/[a-z]/.test(source[j] ?? "")) j += 1;
      tokens.push("<regex>");
      i = j;
      continue;
    }
    const word = /^[A-Za-z_$][\w$]*/.exec(source.slice(i, i + 200));
    if (word) { tokens.push(word[0]); i += word[0].length; continue; }
    const number = /^\d[\w.]*/.exec(source.slice(i, i + 50));
    if (number) { tokens.push(number[0]); i += number[0].length; continue; }
    tokens.push(c);
    i += 1;
  }
  return tokens;
}

// The names of modules listed after their user that each module mentions: [{module, names}].
export function laterModuleNames(sources) {
  const names = sources.map(({ text }) => /^crv\.([A-Za-z]\w*) = /m.exec(text)?.[1] ?? null);
  const faults = [];
  sources.forEach(({ file, text }, index) => {
    const later = new Set(names.slice(index + 1).filter((name) => name !== null));
    const tokens = codeTokens(text);
    const found = new Set();
    tokens.forEach((token, at) => {
      if (!later.has(token)) return;
      const before = tokens[at - 1];
      const owner = tokens[at - 2];
      if (before === ".") {
        if (owner === "crv" || owner === "uses") found.add(token);
        return;
      }
      // A key of an object literal names nothing.
      if (tokens[at + 1] === ":" && (before === "{" || before === ",")) return;
      found.add(token);
    });
    if (found.size > 0) faults.push({ module: file, names: [...found].sort() });
  });
  return faults;
}

function readModules(files) {
  return files.map((file) => ({ file, text: readFileSync(path.join(clientSourceDir, file), "utf8") }));
}

test("every module of the client names only modules listed before it", () => {
  const files = clientModules();
  const sources = readModules(files);
  const defined = sources.map(({ text }) => /^crv\.([A-Za-z]\w*) = /m.exec(text)?.[1]).filter(Boolean);
  assert.equal(defined.length, files.length - 1, "every module but the wiring defines one crv name");
  assert.equal(new Set(defined).size, defined.length, "no two modules define the same name");
  assert.deepEqual(laterModuleNames(sources), []);
  // No module builds the others around one shared record of them all.
  for (const { file, text } of sources) assert.doesNotMatch(text, /\bpage\.(control|stream|connection|journal)\b/, file);
});

test("the order check finds each way of naming a later module, and no false ones", () => {
  const module = (file, text) => ({ file, text: text.replace(/\n/g, "\r\n") });
  const faults = laterModuleNames([
    module("a.js", [
      "crv.a = (function (b) {",
      "  // uses.c and crv.d in a comment, \"crv.e\" in a text, /crv\\.f/ in a pattern",
      "  var rule = /^c$/;",
      "  function create(env, uses) {",
      "    var c = uses.c;",
      "    var plan = { d: 1, e: 2 };",
      "    return plan.d + env.f + rule.test(\"x\") / 2;",
      "  }",
      "  return { create: create, f: crv.f };",
      "})(crv.b);",
    ].join("\n")),
    module("b.js", "crv.b = (function () { return {}; })();\n"),
    module("c.js", "crv.c = (function () { return {}; })();\n"),
    module("d.js", "crv.d = (function () { return {}; })();\n"),
    module("e.js", "crv.e = (function () { return {}; })();\n"),
    module("f.js", "crv.f = (function (a) { return a; })(crv.a);\n"),
  ]);
  assert.deepEqual(faults, [{ module: "a.js", names: ["b", "c", "f"] }]);
});
