#!/usr/bin/env node
// The tokenizer oracle: runs the Rust tokenizers library (its Node binding, npm `tokenizers`)
// on deterministic e-mail-like texts, for the parity tests and the benchmark.
//
//   node tools/tokenizer_oracle.js texts  OUT.json [--count N] [--seed S]
//       writes the generated texts (a JSON array of strings)
//   node tools/tokenizer_oracle.js golden TOKENIZER.json OUT.json [--count N] [--seed S]
//       [--truncation N|none|file] [--padding longest|fixed:N|none|file] [--batch N]
//       writes {texts, single: [...], plain: [...], batches: [...]}: every text encoded with and
//       without special tokens, and batches of N texts encoded together; offsets are bytes
//   node tools/tokenizer_oracle.js bench TOKENIZER.json TEXTS.json [--rounds R]
//       times encodeBatch over the texts and prints texts/s and MB/s
//   node tools/tokenizer_oracle.js fixture uncased|cased OUT.json
//       writes a BERT-style tokenizer.json whose vocabulary is built from the generator's words:
//       "uncased" is shaped like all-MiniLM-L6-v2's file (lower-casing, accents stripped,
//       truncation 128, fixed padding 128), "cased" like distilbert-NER's (no lower-casing)
//
// The binding is looked up in PELLUCOR_TOKENIZERS_NODE, else in
// third_party/tokenizers/node_modules/tokenizers. Exit status 3 means it is not installed.
'use strict';

const fs = require('fs');
const path = require('path');

function loadBinding() {
  const dir = process.env.PELLUCOR_TOKENIZERS_NODE ||
      path.join(__dirname, '..', 'third_party', 'tokenizers', 'node_modules', 'tokenizers');
  try {
    return require(dir);
  } catch (e) {
    process.stderr.write(`tokenizers binding not available at ${dir}: ${e.message}\n`);
    process.exit(3);
  }
}

// ---- deterministic text generator -------------------------------------------------------

function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    // mulberry32
    s = (s + 0x6D2B79F5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = (
  'the meeting project report budget schedule tomorrow please review attached document thanks ' +
  'regards team client invoice payment deadline update question answer call phone office week ' +
  'monday friday morning afternoon proposal contract agreement delivery shipment order customer ' +
  'support account password reset confirm available discuss lunch dinner family weekend holiday ' +
  'birthday party doctor appointment insurance mortgage transfer bank statement quarterly results ' +
  'revenue forecast marketing campaign launch product feature release version server database ' +
  'deployment incident outage resolved ticket priority urgent follow up reminder calendar invite ' +
  'unbelievable internationalization misunderstanding responsibilities reconfiguration ' +
  'and or but with for from about into over under between through during before after'
).split(' ');
const NAMES = 'Anna Smith John Müller José García Zoë Ångström François Øyvind Łukasz Siobhán Dvořák'.split(' ');
const UNICODE_WORDS = [
  'café', 'naïve', 'Zürich', 'résumé', 'façade', 'São Paulo', 'Köln', 'straße', 'İstanbul', 'ΣΟΦΙΑ',
  'Москва', 'привет', 'Ελλάδα', 'مرحبا', 'नमस्ते', 'สวัสดี', '中文测试', '東京都', '会议记录', '한국어',
  'ｆｕｌｌｗｉｄｔｈ', 'ﬁnance', '½', '²', '①', 'Ⅻ', 'e\u0301te\u0301', 'n\u0303o', 'a\u0308\u0304',
  'x\u0323\u0302', '\u0301lead', 'ǅemal', 'ﬀ', '㎏', 'ＡＢＣ１２３', 'Ω', 'Å', 'ḱ', 'ᾳ',
];
const EMOJI = ['😀', '👍🏽', '👨‍👩‍👧', '🇫🇷', '❤️', '🎉', '🥰', '🫠', '✅', '☕'];
const CONTROLS = ['\u0000', '\u0007', '\u001b', '\u007f', '\u200b', '\ufeff', '\u00ad', '\ue000', '\ufffd',
                  '\u2028', '\u00a0', '\u3000', '\u200d', '\u0085', '\t', '\r\n', '\u000b', '\u000c'];
const PUNCT = ['!!!', '...', '?!', '--', '—', '…', '«', '»', '“', '”', '(', ')', '[', ']', '{', '}', '@', '#',
               '$', '%', '^', '&', '*', '_', '~', '`', '|', '\\', '/', ':', ';', '<', '>', '¿', '¡', '§',
               '¶', '•', '·', '‐', '‑', '‒', '–', '、', '。', '，', '！'];
const SPECIALS = ['[CLS]', '[SEP]', '[MASK]', '[PAD]', '[UNK]', '[cls]', '[CLS', 'x[SEP]y'];

function makeText(r) {
  const pick = (a) => a[Math.floor(r() * a.length)];
  const parts = [];
  const kind = r();
  if (kind < 0.03) return '';
  if (kind < 0.06) return pick(CONTROLS) + pick(EMOJI);
  const length = kind < 0.85 ? 5 + Math.floor(r() * 60) : 100 + Math.floor(r() * 700);
  if (r() < 0.5) parts.push(pick(['Hi', 'Hello', 'Dear', 'Hey', 'Bonjour', 'Hallo']) + ' ' + pick(NAMES) + ',\n');
  for (let i = 0; i < length; i++) {
    const x = r();
    let w;
    if (x < 0.62) w = pick(WORDS);
    else if (x < 0.67) w = pick(NAMES);
    else if (x < 0.75) w = pick(UNICODE_WORDS);
    else if (x < 0.78) w = pick(EMOJI);
    else if (x < 0.81) w = pick(CONTROLS);
    else if (x < 0.86) w = pick(PUNCT);
    else if (x < 0.88) w = pick(SPECIALS);
    else if (x < 0.91) w = String(Math.floor(r() * 100000));
    else if (x < 0.92) w = pick(WORDS) + '@' + pick(WORDS) + '.com';
    else if (x < 0.93) w = 'https://www.' + pick(WORDS) + '.org/' + pick(WORDS) + '?id=' + Math.floor(r() * 999);
    else if (x < 0.935) w = pick(WORDS).repeat(8 + Math.floor(r() * 20));  // a word of more than 100 chars
    else if (x < 0.95) w = pick(WORDS).toUpperCase();
    else if (x < 0.96) w = pick(WORDS)[0].toUpperCase() + pick(WORDS).slice(1);
    else if (x < 0.97) w = pick(PUNCT) + pick(PUNCT) + pick(PUNCT);
    else if (x < 0.98) w = '\n\n';
    else w = pick(WORDS) + pick(['.', ',', '!', '?', ':', ';']);
    parts.push(w);
    const sep = r();
    parts.push(sep < 0.85 ? ' ' : sep < 0.9 ? '' : sep < 0.95 ? '\n' : sep < 0.98 ? '  ' : '\u00a0');
  }
  if (r() < 0.4) parts.push('\n-- \n' + pick(NAMES) + ' ' + pick(NAMES));
  return parts.join('');
}

function makeTexts(count, seed) {
  const r = rng(seed);
  const texts = [];
  for (let i = 0; i < count; i++) texts.push(makeText(r));
  return texts;
}

// ---- helpers ----------------------------------------------------------------------------

function args(argv) {
  const out = {_: []};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i].startsWith('--')) {
      const key = argv[i].slice(2);
      const next = argv[i + 1];
      if (next === undefined || next.startsWith('--')) out[key] = true;
      else out[key] = argv[++i];
    } else {
      out._.push(argv[i]);
    }
  }
  return out;
}

// Char (code point) offsets to byte offsets of `text`.
function byteOffsetsOf(text) {
  const table = [0];
  let bytes = 0;
  for (const ch of text) {
    bytes += Buffer.byteLength(ch, 'utf8');
    table.push(bytes);
  }
  return table;
}

function record(enc, table, withTokens) {
  const out = {
    ids: enc.getIds(),
    type_ids: enc.getTypeIds(),
    attention_mask: enc.getAttentionMask(),
    special_tokens_mask: enc.getSpecialTokensMask(),
    offsets: enc.getOffsets().map(([s, e]) => [table[s], table[e]]),
  };
  if (withTokens) out.tokens = enc.getTokens();
  return out;
}

function configure(tk, opts) {
  const t = opts.truncation === undefined ? 'file' : String(opts.truncation);
  if (t === 'none') tk.disableTruncation();
  else if (t !== 'file') tk.setTruncation(Number(t), {strategy: 'LongestFirst', direction: 'right', stride: 0});
  const p = opts.padding === undefined ? 'file' : String(opts.padding);
  if (p === 'none') tk.disablePadding();
  else if (p === 'longest') tk.setPadding({padId: 0, padTypeId: 0, padToken: '[PAD]', direction: 'right'});
  else if (p.startsWith('fixed:')) {
    tk.setPadding({maxLength: Number(p.slice(6)), padId: 0, padTypeId: 0, padToken: '[PAD]', direction: 'right'});
  }
}

async function golden(tokenizerPath, outPath, opts) {
  const {Tokenizer} = loadBinding();
  const tk = Tokenizer.fromString(fs.readFileSync(tokenizerPath, 'utf8'));
  configure(tk, opts);
  const texts = makeTexts(Number(opts.count || 3000), Number(opts.seed || 1));
  const single = [];
  const plain = [];
  for (const text of texts) {
    const table = byteOffsetsOf(text);
    single.push(record(await tk.encode(text, null, {addSpecialTokens: true}), table, true));
    plain.push(record(await tk.encode(text, null, {addSpecialTokens: false}), table, false));
  }
  const batchSize = Number(opts.batch || 7);
  const batches = [];
  for (let start = 0; start + batchSize <= Math.min(texts.length, 700); start += batchSize) {
    const slice = texts.slice(start, start + batchSize);
    const encs = await tk.encodeBatch(slice, {addSpecialTokens: true});
    batches.push({start, encodings: encs.map((e, i) => record(e, byteOffsetsOf(slice[i]), false))});
  }
  fs.writeFileSync(outPath, JSON.stringify({texts, single, plain, batches}));
}

async function bench(tokenizerPath, textsPath, opts) {
  const {Tokenizer} = loadBinding();
  const tk = Tokenizer.fromString(fs.readFileSync(tokenizerPath, 'utf8'));
  configure(tk, opts);
  const texts = JSON.parse(fs.readFileSync(textsPath, 'utf8'));
  const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t, 'utf8'), 0);
  const rounds = Number(opts.rounds || 5);
  const batchSize = Number(opts.batch || 32);
  const run = async (fn) => {
    await fn();  // warm-up
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < rounds; i++) await fn();
    return Number(process.hrtime.bigint() - t0) / 1e9 / rounds;
  };
  const oneByOne = await run(async () => {
    for (const t of texts) await tk.encode(t, null, {addSpecialTokens: true});
  });
  const batched = await run(async () => {
    for (let i = 0; i < texts.length; i += batchSize) {
      await tk.encodeBatch(texts.slice(i, i + batchSize), {addSpecialTokens: true});
    }
  });
  const line = (name, s) =>
    console.log(`${name}: ${(texts.length / s).toFixed(0)} texts/s, ${(bytes / s / 1e6).toFixed(2)} MB/s`);
  console.log(`rust tokenizers ${texts.length} texts, ${bytes} bytes, ${rounds} rounds`);
  line('encode one by one', oneByOne);
  line(`encodeBatch of ${batchSize}`, batched);
}

// The fixture vocabulary: special tokens, every character of the generator, the generator's
// words and pieces of them (so WordPiece finds real continuations), uncased or cased.
function vocabulary(cased) {
  const tokens = new Set(['[PAD]', '[UNK]', '[CLS]', '[SEP]', '[MASK]']);
  const fold = (s) => (cased ? s : s.normalize('NFD').replace(/\p{Mn}/gu, '').toLowerCase());
  const sources = [...WORDS, ...NAMES, ...UNICODE_WORDS, ...EMOJI, ...PUNCT, 'https', 'www', 'com', 'org', 'id'];
  const ascii = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~';
  for (const c of ascii) {
    tokens.add(fold(c));
    tokens.add('##' + fold(c));
  }
  const r = rng(7);
  for (const s of sources) {
    for (const word of fold(s).split(/\s+/u)) {
      const chars = Array.from(word);
      for (const c of chars) {
        tokens.add(c);
        tokens.add('##' + c);
      }
      if (r() < 0.7) tokens.add(word);
      // A few prefixes and suffixes, so long words split into several pieces.
      for (let k = 2; k < chars.length; k += 2 + Math.floor(r() * 3)) {
        if (r() < 0.5) tokens.add(chars.slice(0, k).join(''));
        if (r() < 0.5) tokens.add('##' + chars.slice(k).join(''));
        if (r() < 0.3) tokens.add('##' + chars.slice(k, k + 3).join(''));
      }
    }
  }
  for (let n = 0; n < 100; n += 7) tokens.add(String(n));
  const vocab = {};
  let id = 0;
  for (const t of tokens) vocab[t] = id++;
  return vocab;
}

function fixture(kind, outPath) {
  const cased = kind === 'cased';
  const vocab = vocabulary(cased);
  const special = (content) => ({
    id: vocab[content], content, single_word: false, lstrip: false, rstrip: false, normalized: false, special: true,
  });
  const json = {
    version: '1.0',
    truncation: cased ? null : {direction: 'Right', max_length: 128, strategy: 'LongestFirst', stride: 0},
    padding: cased ? null : {
      strategy: {Fixed: 128}, direction: 'Right', pad_to_multiple_of: null, pad_id: 0, pad_type_id: 0,
      pad_token: '[PAD]',
    },
    added_tokens: ['[PAD]', '[UNK]', '[CLS]', '[SEP]', '[MASK]'].map(special),
    normalizer: {
      type: 'BertNormalizer', clean_text: true, handle_chinese_chars: true, strip_accents: null, lowercase: !cased,
    },
    pre_tokenizer: {type: 'BertPreTokenizer'},
    post_processor: {
      type: 'TemplateProcessing',
      single: [{SpecialToken: {id: '[CLS]', type_id: 0}}, {Sequence: {id: 'A', type_id: 0}},
               {SpecialToken: {id: '[SEP]', type_id: 0}}],
      pair: [{SpecialToken: {id: '[CLS]', type_id: 0}}, {Sequence: {id: 'A', type_id: 0}},
             {SpecialToken: {id: '[SEP]', type_id: 0}}, {Sequence: {id: 'B', type_id: 1}},
             {SpecialToken: {id: '[SEP]', type_id: 1}}],
      special_tokens: {
        '[CLS]': {id: '[CLS]', ids: [vocab['[CLS]']], tokens: ['[CLS]']},
        '[SEP]': {id: '[SEP]', ids: [vocab['[SEP]']], tokens: ['[SEP]']},
      },
    },
    decoder: {type: 'WordPiece', prefix: '##', cleanup: true},
    model: {
      type: 'WordPiece', unk_token: '[UNK]', continuing_subword_prefix: '##', max_input_chars_per_word: 100, vocab,
    },
  };
  fs.writeFileSync(outPath, JSON.stringify(json, null, 1) + '\n');
}

async function main() {
  const a = args(process.argv.slice(2));
  const [command, ...rest] = a._;
  if (command === 'texts') {
    fs.writeFileSync(rest[0], JSON.stringify(makeTexts(Number(a.count || 3000), Number(a.seed || 1))));
  } else if (command === 'golden') {
    await golden(rest[0], rest[1], a);
  } else if (command === 'bench') {
    await bench(rest[0], rest[1], a);
  } else if (command === 'fixture') {
    fixture(rest[0], rest[1]);
  } else {
    process.stderr.write('usage: tokenizer_oracle.js texts|golden|bench|fixture ...\n');
    process.exit(2);
  }
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
