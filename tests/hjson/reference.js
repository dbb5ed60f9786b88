// The Hjson reader against the format's reference reader (the npm package
// hjson, locked in tests/e2e/package-lock.json) on generated documents:
// quoteless, quoted and multi-line strings with every kind of white space
// around them, numbers in every form near the edges of the grammar and of
// the number ranges, literals, comments, commas, nesting, roots with and
// without braces, and documents cut short. Both readers must give the same
// value or both refuse; the reader may refuse where the reference accepts
// only for the refusals its header and the README name (half a surrogate
// pair, a value missing at the end, a comment never closed, deep nesting).
//
//   node reference.js HJSON_LINES [first-seed] [documents]
//
// Document i is made from the seed first-seed + i alone, so a failure names
// the seed that makes it again: `node reference.js HJSON_LINES SEED 1`.
'use strict';

const { spawnSync } = require('child_process');
const path = require('path');
const { createRequire } = require('module');

const Hjson = createRequire(path.join(__dirname, '..', 'e2e', 'package.json'))('hjson');

// Small, fast and seedable (mulberry32).
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function makeDocument(seed) {
  const random = rng(seed);
  const int = (n) => Math.floor(random() * n);
  const chance = (p) => random() < p;
  const pick = (list) => list[int(list.length)];

  // White space of every kind JavaScript's trim() knows, and some it does not.
  const spaces = [' ', '  ', '\t', '\u00a0', '\u2007', '\u3000', '\ufeff', '\u2028',
                  '\u2029', '\u000b', '\u000c', '\u0001', '\u001f', '\u0085', '\u200b'];
  const trailing = () => (chance(0.5) ? '' : Array.from({ length: 1 + int(2) }, () => pick(spaces)).join(''));
  const letters = ['a', 'b', 'Z', '_', 'x1', 'č', 'ř', 'Ž', 'é', '😀', 'ü', '-', '$', '.'];
  const word = () => Array.from({ length: 1 + int(4) }, () => pick(letters)).join('');

  const numbers = [
    '0', '-0', '7', '-12', '007', '-01', '00', '1.', '-1.', '0.', '1.5', '.5', '-.5',
    '1..', '1.2.3', '1e5', '1.e5', '1.E+2', '2e-3', '0.e-1', '1e', '1e+', '1.e', '1.5e',
    '-', '-e5', '1e400', '-1e400', '1e-400', '9007199254740993', '9223372036854775807',
    '9223372036854775808', '-9223372036854775808', '-9223372036854775809',
    '18446744073709551615', '18446744073709551616', '1' + '0'.repeat(25),
    '0x10', '1_000', '+1', '1 2', '3 # c', '4 // c', '5 /* c */',
  ];
  const literals = ['true', 'false', 'null', 'truex', 'true x', 'nul', 'True', 'null,x'];
  const escapes = ['\\n', '\\t', '\\"', "\\'", '\\\\', '\\/', '\\b', '\\f', '\\r',
                   '\\u00e9', '\\u0000', '\\ud83d\\ude00', '\\uD83D\\uDE00', '\\ud800',
                   '\\udc00', '\\q', '\\u12'];

  const quoted = (q) => {
    let s = q;
    for (let n = int(4); n > 0; n--) {
      s += chance(0.3) ? pick(escapes) : chance(0.1) ? pick(spaces) : word();
      if (chance(0.1)) s += q === '"' ? "'" : '"';
    }
    return s + q;
  };

  const quoteless = () => {
    let s = chance(0.2) ? pick(spaces.slice(3)) : '';
    s += word();
    for (let n = int(3); n > 0; n--) {
      s += pick([' ', ', ', ' # ', ' // ', ']', '}', ':', ' /* ', "'", '"']) + word();
    }
    return s + trailing();
  };

  const indentOf = (depth) => '  '.repeat(depth);
  const multiline = (depth) => {
    const lines = Array.from({ length: 1 + int(3) }, () =>
      (chance(0.5) ? indentOf(depth + int(3)) : ' '.repeat(int(2))) + word() + (chance(0.2) ? "'" : ''));
    const end = chance(0.5) ? '\n' + indentOf(depth) : '';
    return "'''" + (chance(0.3) ? ' ' : '') + '\n' + lines.join('\n') + end + "'''";
  };

  const scalar = (depth) => {
    switch (int(7)) {
      case 0: case 1: return pick(numbers) + trailing();
      case 2: return pick(literals) + trailing();
      case 3: return quoted('"');
      case 4: return quoted("'");
      case 5: return multiline(depth);
      default: return quoteless();
    }
  };

  const separator = () => pick(['\n', '\n', ', ', ',\n', ' # note\n', ' // note\n',
                                ' /* note */\n', '\r\n', '\n\n', ' ,', ',']);
  const key = () => {
    switch (int(8)) {
      case 0: return quoted('"');
      case 1: return quoted("'");
      case 2: return word() + ' ' + word();
      default: return word();
    }
  };

  const value = (depth) => {
    if (depth < 4 && chance(0.2)) return object(depth + 1, false);
    if (depth < 4 && chance(0.12)) return array(depth + 1);
    return scalar(depth);
  };

  const members = (depth) => {
    let s = '';
    const n = int(5);
    for (let i = 0; i < n; i++) {
      s += indentOf(depth) + key() + pick([':', ': ', ' : ', ':\t']) + value(depth);
      if (i + 1 < n || chance(0.5)) s += separator();
    }
    return s;
  };

  const object = (depth) => {
    const inline = chance(0.3);
    return '{' + (inline ? ' ' : '\n') + members(depth).replace(/\n/g, inline ? ' ' : '\n') +
           (inline ? '' : '\n' + indentOf(depth - 1)) + '}';
  };

  const array = (depth) => {
    let s = '[';
    for (let n = int(4); n > 0; n--) {
      s += (chance(0.5) ? '\n' + indentOf(depth) : ' ') + value(depth) + separator();
    }
    return s + (chance(0.5) ? '\n' : '') + ']';
  };

  let doc;
  switch (int(10)) {
    case 0: case 1: doc = object(1); break;
    case 2: doc = array(1); break;
    case 3: doc = scalar(0); break;
    default: doc = members(0);
  }
  if (chance(0.15)) doc = pick(['# plant\n', '// plant\n', '/* plant */ ', '\n']) + doc;
  // A value missing at the very end, and a comment never closed.
  if (chance(0.05)) doc += (doc.endsWith('\n') || doc === '' ? '' : '\n') + word() + ':' + pick(['', ' ', '  # c', '\n']);
  if (chance(0.03)) doc += ' /* open';
  // A file cut short.
  if (chance(0.1)) doc = doc.slice(0, int(doc.length + 1));
  // Never half a surrogate pair in the text itself: the text is UTF-8.
  return doc.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(^|[^\ud800-\udbff])[\udc00-\udfff]/g, '$1x');
}

// Where the reader refuses on purpose what the reference accepts.
const deliberate = [
  /surrogate pair/,
  /end of input where a value was expected/,
  /comment '\/\*' is never closed/,
  /nested deeper than/,
];

function main() {
  const [helper, firstArg, countArg] = process.argv.slice(2);
  if (!helper) {
    console.error('usage: node reference.js HJSON_LINES [first-seed] [documents]');
    process.exit(2);
  }
  const first = Number(firstArg || 1);
  const count = Number(countArg || 5000);
  const docs = [];
  for (let i = 0; i < count; i++) docs.push(makeDocument(first + i));

  const run = spawnSync(helper, [], {
    input: Buffer.from(docs.map((d) => d + '\0').join(''), 'utf8'),
    maxBuffer: 1 << 30,
  });
  if (run.status !== 0) {
    console.error(`${helper} ended with ${run.status ?? run.signal}: ${run.stderr}`);
    process.exit(1);
  }
  const ours = run.stdout.toString('utf8').split('\n');
  const counts = { same: 0, bothRefused: 0, deliberate: 0 };
  const failures = [];
  docs.forEach((doc, i) => {
    let reference;
    try {
      reference = { value: JSON.stringify(Hjson.parse(doc)) };
    } catch (e) {
      reference = { error: e.message };
    }
    const line = JSON.parse(ours[i]);
    const mine = 'value' in line ? { value: JSON.stringify(line.value) } : line;
    let fault = null;
    if ('value' in mine && 'value' in reference) {
      if (mine.value === reference.value) counts.same++;
      else fault = `value ${mine.value}, the reference ${reference.value}`;
    } else if ('error' in mine && 'error' in reference) {
      counts.bothRefused++;
    } else if ('error' in mine) {
      if (deliberate.some((re) => re.test(mine.error))) counts.deliberate++;
      else fault = `refused (${mine.error}), the reference reads ${reference.value}`;
    } else {
      fault = `read ${mine.value}, the reference refuses (${reference.error})`;
    }
    if (fault) failures.push(`seed ${first + i}: ${JSON.stringify(doc)}\n  ${fault}`);
  });
  console.log(`${count} documents from seed ${first}: ${counts.same} read alike, ` +
              `${counts.bothRefused} refused by both, ${counts.deliberate} refused on purpose`);
  for (const f of failures.slice(0, 40)) console.log(f);
  if (failures.length) {
    console.log(`${failures.length} documents differ from the reference reader`);
    process.exit(1);
  }
  // A generator that stopped making readable documents would prove nothing.
  if (counts.same < count / 2) {
    console.log('fewer than half of the documents were read by both readers');
    process.exit(1);
  }
}

main();
