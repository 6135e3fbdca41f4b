// Parses every PowerShell script the package ships with PowerShell's
// tree-sitter grammar, since no PowerShell runs here: a syntax error in one
// fails. Each script cut short before its last closing brace must fail
// too, which shows the grammar would see the fault in that very script.
//
//   node scripts/check-powershell.mjs [TOOLS]   TOOLS: the folder npm
//                                               installed the parser into,
//                                               build/tools by default
import { createRequire } from "node:module";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const tools = process.argv[2] ?? join(root, "build", "tools");
const require = createRequire(join(tools, "package.json"));
let Parser, Language, grammar;
try {
  ({ Parser, Language } = require("web-tree-sitter"));
  grammar = require.resolve("tree-sitter-powershell/tree-sitter-powershell.wasm");
} catch (error) {
  console.error(`no PowerShell parser in ${tools}: bash scripts/install-deps.sh installs it (${error.message})`);
  process.exit(1);
}
await Parser.init();
const parser = new Parser();
parser.setLanguage(await Language.load(grammar));

// The first node the grammar could not place, as "line:column", or null.
function firstFault(text) {
  const tree = parser.parse(text);
  if (!tree.rootNode.hasError) return null;
  const cursor = [tree.rootNode];
  while (cursor.length) {
    const node = cursor.shift();
    if (node.isError || node.isMissing) return `${node.startPosition.row + 1}:${node.startPosition.column + 1}`;
    cursor.push(...node.children);
  }
  return "somewhere";
}

function scripts(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return scripts(path);
    return entry.name.toLowerCase().endsWith(".ps1") ? [path] : [];
  });
}

const found = scripts(join(root, "installers"));
const faults = [];
for (const path of found) {
  const name = relative(root, path);
  const text = readFileSync(path, "utf8");
  const fault = firstFault(text);
  if (fault) faults.push(`${name}: a syntax error at ${fault}`);
  const last = text.lastIndexOf("}");
  if (last < 0 || firstFault(text.slice(0, last) + text.slice(last + 1)) === null) {
    faults.push(`${name}: without its last closing brace it still parses: the parser tells nothing`);
  }
}
if (!found.length) faults.push("no PowerShell script in installers/");
for (const fault of faults) console.log(fault);
if (faults.length) process.exit(1);
console.log(`${found.length} PowerShell scripts parse, and each fails without its last closing brace`);
