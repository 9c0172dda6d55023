#!/usr/bin/python3
"""Writes small deterministic ONNX models and matching tokenizer.json files for the tests of the
entity model and the sentence embedder, and on request (--bench) models with the exact shapes of
all-MiniLM-L6-v2 and distilbert-NER (random weights) for the benchmarks.

Run with Debian's /usr/bin/python3 (python3-onnx, python3-numpy). Output: one folder per model
under --out, each holding model.onnx and tokenizer.json. Same input, same bytes.

Test models (no learned weights, so their answers follow from the token ids):
  ner*    the logits of each token are a row of a lookup table indexed by its id, so a word's
          label is fixed by the vocabulary below (John B-PER, Smith I-PER, ...).
  embed*  each token's vector is a row of a table given by a formula the tests can recompute:
          value(id, k) = ((7 * id + 3 * k + 1) mod 11) - 5, plus 0.25 * k from token type 0.
"""

import argparse
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

TEST_OPSET = 13
BENCH_OPSET = 17
EMBED_DIM = 8
NUM_LABELS = 9

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
PUNCTUATION = list(".,!?;:'\"()-@/&")
WORDS = [
    "the", "a", "an", "to", "and", "of", "in", "is", "for", "on", "with", "at", "from", "by",
    "we", "I", "you", "it", "this", "that", "will", "be", "me", "my", "our", "your", "are",
    "hello", "world", "word", "meeting", "email", "please", "send", "report", "today",
    "tomorrow", "thanks", "regards", "call", "project", "budget", "team", "met", "said",
    "Dr", "Mr", "Ms", "Annual", "annual",
    # entity words: their labels are set in NER_LABELS
    "John", "Smith", "Anna", "Mary", "Acme", "Corp", "Globex", "Paris", "London", "Euro",
    "Tie", "Nanx",
]
# One-letter words are in the vocabulary as letters; "Q" is labelled a person.

# Label ids: 0 O, 1 B-PER, 2 I-PER, 3 B-ORG, 4 I-ORG, 5 B-LOC, 6 I-LOC, 7 B-MISC, 8 I-MISC.
NER_LABELS = {
    "John": 1, "Anna": 1, "Mary": 1, "Smith": 2, "Q": 1,
    "Acme": 3, "Globex": 3, "Corp": 4,
    "Paris": 5, "London": 5,
    "Euro": 7,
    # The special tokens carry I-PER: only their empty offsets may close a span.
    "[CLS]": 2, "[SEP]": 2,
}


def vocabulary(lowercase):
    vocab = list(SPECIALS)
    seen = set(vocab)

    def add(token):
        if token not in seen:
            seen.add(token)
            vocab.append(token)

    for p in PUNCTUATION:
        add(p)
    for d in "0123456789":
        add(d)
        add("##" + d)
    letters = "abcdefghijklmnopqrstuvwxyz" + ("" if lowercase else "ABCDEFGHIJKLMNOPQRSTUVWXYZ")
    for ch in letters:
        add(ch)
        add("##" + ch)
    for w in WORDS:
        add(w.lower() if lowercase else w)
    return vocab


def tokenizer_json(vocab, lowercase, truncation=None, padding=None):
    ids = {tok: i for i, tok in enumerate(vocab)}
    special = lambda tok: {"id": ids[tok], "content": tok, "single_word": False, "lstrip": False,
                           "rstrip": False, "normalized": False, "special": True}
    return {
        "version": "1.0",
        "truncation": truncation,
        "padding": padding,
        "added_tokens": [special(t) for t in SPECIALS],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": lowercase},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}},
                     {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {
                "[CLS]": {"id": "[CLS]", "ids": [ids["[CLS]"]], "tokens": ["[CLS]"]},
                "[SEP]": {"id": "[SEP]", "ids": [ids["[SEP]"]], "tokens": ["[SEP]"]},
            },
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": ids},
    }


def write_model(out_dir, name, graph, tokenizer, opset):
    folder = os.path.join(out_dir, name)
    os.makedirs(folder, exist_ok=True)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)],
                              producer_name="pellucor-gen-test-models")
    model.ir_version = 8
    # The checker insists on declared shapes, which the runtime does not: check a copy with the
    # undeclared input shapes filled in as unknown dimensions.
    checked = onnx.ModelProto()
    checked.CopyFrom(model)
    for value in checked.graph.input:
        if not value.type.tensor_type.HasField("shape"):
            value.type.tensor_type.shape.dim.add()
    onnx.checker.check_model(checked)
    with open(os.path.join(folder, "model.onnx"), "wb") as f:
        f.write(model.SerializeToString())
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False, indent=1, sort_keys=False)
        f.write("\n")


def int64_input(name, dims=("batch", "sequence")):
    return helper.make_tensor_value_info(name, TensorProto.INT64, list(dims))


def const_i64(name, values):
    return numpy_helper.from_array(np.array(values, dtype=np.int64), name)


# ---- entity models ----

def ner_table(vocab):
    table = np.zeros((len(vocab), NUM_LABELS), dtype=np.float32)
    for i, tok in enumerate(vocab):
        table[i, NER_LABELS.get(tok, 0)] = 4.0
    ids = {tok: i for i, tok in enumerate(vocab)}
    # Equal top scores for B-PER and B-ORG: the later label (B-ORG) wins.
    table[ids["Tie"]] = 0.0
    table[ids["Tie"], 1] = 4.0
    table[ids["Tie"], 3] = 4.0
    # A NaN score: every later label wins against it, so the last label (I-MISC) is chosen.
    table[ids["Nanx"]] = 0.0
    table[ids["Nanx"], 1] = 4.0
    table[ids["Nanx"], 2] = np.nan
    return table


def ner_graph(vocab, variant):
    """logits[b, s, :] = table[input_ids[b, s]] * attention_mask[b, s]"""
    table = ner_table(vocab)
    inits = [numpy_helper.from_array(table, "table"), const_i64("last_axis", [-1])]
    out_type, out_dims = TensorProto.FLOAT, ["batch", "sequence", NUM_LABELS]
    if variant == "no_attention_mask":
        inputs = [int64_input("input_ids")]
        nodes = [helper.make_node("Gather", ["table", "input_ids"], ["logits"], axis=0)]
    elif variant == "flat_input_ids":
        inputs = [int64_input("input_ids", ["sequence"]), int64_input("attention_mask")]
        nodes = [helper.make_node("Gather", ["table", "input_ids"], ["logits"], axis=0)]
        out_dims = ["sequence", NUM_LABELS]
    else:
        inputs = [int64_input("input_ids"), int64_input("attention_mask")]
        if variant == "unshaped_inputs":  # element type only, no shape at all
            inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, None) for n in ("input_ids", "attention_mask")]
        nodes = [
            helper.make_node("Gather", ["table", "input_ids"], ["scores"], axis=0),
            helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
            helper.make_node("Unsqueeze", ["mask_f", "last_axis"], ["mask_3d"]),
            helper.make_node("Mul", ["scores", "mask_3d"], ["logits"]),
        ]
    out_name = "logits"
    if variant in ("no_attention_mask", "flat_input_ids", "unshaped_inputs"):
        pass
    elif variant in ("with_token_types", "token_types_other_case"):
        name = "token_type_ids" if variant == "with_token_types" else "Token_Type_Ids"
        inputs.append(int64_input(name))
        # Fold the input in without changing the scores (token types are all zero).
        nodes += [
            helper.make_node("Cast", [name], ["types_f"], to=TensorProto.FLOAT),
            helper.make_node("Unsqueeze", ["types_f", "last_axis"], ["types_3d"]),
            helper.make_node("Mul", ["types_3d", "zero"], ["types_zero"]),
            helper.make_node("Add", ["logits", "types_zero"], ["logits_tt"]),
        ]
        inits.append(numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"))
        out_name = "logits_tt"
    elif variant == "two_dimensional":
        nodes.append(helper.make_node("ReduceSum", ["logits", "last_axis"], ["summed"], keepdims=0))
        out_name, out_dims = "summed", ["batch", "sequence"]
    elif variant == "one_label":
        nodes.append(helper.make_node("Slice", ["logits", "zero_i", "one_i", "last_axis"], ["first_label"]))
        inits += [const_i64("zero_i", [0]), const_i64("one_i", [1])]
        out_name, out_dims = "first_label", ["batch", "sequence", 1]
    elif variant == "extra_position":
        # One more position than tokens: pad the sequence axis at the end.
        nodes.append(helper.make_node("Pad", ["logits", "pads"], ["padded"]))
        inits.append(const_i64("pads", [0, 0, 0, 0, 1, 0]))
        out_name, out_dims = "padded", ["batch", "longer", NUM_LABELS]
    elif variant == "integer_output":
        nodes.append(helper.make_node("Cast", ["logits"], ["logits_i"], to=TensorProto.INT64))
        out_name, out_type = "logits_i", TensorProto.INT64
    elif variant != "plain":
        raise ValueError(variant)
    outputs = [helper.make_tensor_value_info(out_name, out_type, out_dims)]
    return helper.make_graph(nodes, "ner_" + variant, inputs, outputs, inits)


# ---- embedding models ----

def embed_table(vocab_size, dim):
    ids = np.arange(vocab_size).reshape(-1, 1)
    ks = np.arange(dim).reshape(1, -1)
    return (((7 * ids + 3 * ks + 1) % 11) - 5).astype(np.float32)


def embed_graph(vocab, variant):
    """token vectors[b, s, :] = table[input_ids[b, s]] (+ type_table[token_type_ids[b, s]])"""
    inputs = [int64_input("input_ids"), int64_input("attention_mask")]
    inits = [numpy_helper.from_array(embed_table(len(vocab), EMBED_DIM), "table"),
             const_i64("zero_i", [0]), const_i64("one_i", [1])]
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["tokens"], axis=0)]
    hidden = "tokens"
    if variant != "no_token_types":
        inputs.append(int64_input("token_type_ids"))
        type_table = np.stack([0.25 * np.arange(EMBED_DIM), np.full(EMBED_DIM, 3.0)]).astype(np.float32)
        inits.append(numpy_helper.from_array(type_table, "type_table"))
        nodes += [helper.make_node("Gather", ["type_table", "token_type_ids"], ["types"], axis=0),
                  helper.make_node("Add", ["tokens", "types"], ["hidden"])]
        hidden = "hidden"
    out_dims = ["batch", "sequence", EMBED_DIM]
    if variant in ("plain", "no_token_types"):
        out = hidden
    elif variant == "sentence_vectors":
        # [b, h]: the vector of the first token ([CLS]) of each row.
        nodes.append(helper.make_node("Gather", [hidden, "zero_scalar"], ["first"], axis=1))
        inits.append(numpy_helper.from_array(np.array(0, dtype=np.int64), "zero_scalar"))
        out, out_dims = "first", ["batch", EMBED_DIM]
    elif variant == "sentence_vectors_first_row":
        nodes += [helper.make_node("Gather", [hidden, "zero_scalar"], ["first"], axis=1),
                  helper.make_node("Slice", ["first", "zero_i", "one_i", "zero_i"], ["first_row"])]
        inits.append(numpy_helper.from_array(np.array(0, dtype=np.int64), "zero_scalar"))
        out, out_dims = "first_row", [1, EMBED_DIM]
    elif variant == "four_dimensional":
        nodes += [helper.make_node("Unsqueeze", [hidden, "last_axis"], ["expanded"]),
                  helper.make_node("Concat", ["expanded", "expanded"], ["doubled"], axis=-1)]
        inits.append(const_i64("last_axis", [-1]))
        out, out_dims = "doubled", ["batch", "sequence", EMBED_DIM, 2]
    elif variant == "extra_position":
        nodes.append(helper.make_node("Pad", [hidden, "pads"], ["padded"]))
        inits.append(const_i64("pads", [0, 0, 0, 0, 1, 0]))
        out, out_dims = "padded", ["batch", "longer", EMBED_DIM]
    elif variant == "first_row":
        nodes.append(helper.make_node("Slice", [hidden, "zero_i", "one_i", "zero_i"], ["first_row"]))
        out, out_dims = "first_row", [1, "sequence", EMBED_DIM]
    else:
        raise ValueError(variant)
    outputs = [helper.make_tensor_value_info(out, TensorProto.FLOAT, out_dims)]
    return helper.make_graph(nodes, "embed_" + variant, inputs, outputs, inits)


def write_test_models(out_dir):
    cased = vocabulary(lowercase=False)
    ner_tok = tokenizer_json(cased, lowercase=False)
    for variant in ("plain", "with_token_types", "token_types_other_case", "two_dimensional", "one_label",
                    "extra_position", "integer_output", "no_attention_mask", "flat_input_ids", "unshaped_inputs"):
        write_model(out_dir, "ner_" + variant, ner_graph(cased, variant), ner_tok, TEST_OPSET)

    uncased = vocabulary(lowercase=True)
    # The file's own settings, which loading replaces: truncation at 128, fixed padding to 128.
    embed_tok = tokenizer_json(
        uncased, lowercase=True,
        truncation={"direction": "Right", "max_length": 128, "strategy": "LongestFirst", "stride": 0},
        padding={"strategy": {"Fixed": 128}, "direction": "Right", "pad_to_multiple_of": None,
                 "pad_id": 0, "pad_type_id": 0, "pad_token": "[PAD]"})
    for variant in ("plain", "no_token_types", "sentence_vectors", "sentence_vectors_first_row",
                    "four_dimensional", "extra_position", "first_row"):
        write_model(out_dir, "embed_" + variant, embed_graph(uncased, variant), embed_tok, TEST_OPSET)


# ---- benchmark models: real shapes, random weights ----

def bench_vocabulary(size, lowercase):
    """A BERT-style WordPiece vocabulary of exactly `size` entries: the usual special ids
    (0 [PAD], 100 [UNK], 101 [CLS], 102 [SEP], 103 [MASK]), single characters and their ##
    forms, common English words, then generated word pieces filling the rest."""
    vocab = ["[PAD]"] + ["[unused%d]" % i for i in range(99)] + ["[UNK]", "[CLS]", "[SEP]", "[MASK]"]
    seen = set(vocab)

    def add(tok):
        if tok not in seen and len(vocab) < size:
            seen.add(tok)
            vocab.append(tok)

    chars = [chr(c) for c in range(33, 127)]
    if lowercase:
        chars = [c for c in chars if not c.isupper()]
    for ch in chars:
        add(ch)
    for ch in chars:
        if ch.isalnum():
            add("##" + ch)
    common = ("the of and to in is for that on with as was by at be this from have or are not you "
              "your we our will can all would there their what so if about which when one more "
              "please thanks thank regards meeting email send report project budget team call "
              "week today tomorrow monday friday review draft attached following update time "
              "work client office data plan next need know let me us it they he she his her "
              "been has had do does did just also only new some any other into out up over "
              "after before because through during should could may might must very well "
              "hello hi dear best sincerely kind question answer issue discuss agenda notes "
              "schedule deadline contract invoice payment account manager director company").split()
    for w in common:
        add(w if lowercase else w)
        add(w.capitalize() if not lowercase else w)
    onsets = ["", "b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w",
              "st", "tr", "pr", "ch", "sh", "th", "cl", "bl", "gr", "br"]
    nuclei = ["a", "e", "i", "o", "u", "ea", "ou", "ai"]
    codas = ["", "n", "r", "s", "t", "l", "nd", "st", "ng", "rt", "ck", "m"]
    syllables = [o + n + c for o in onsets for n in nuclei for c in codas]
    for s in syllables:
        add("##" + s)
    for a in syllables:
        for b in syllables:
            if len(vocab) >= size:
                break
            add(a + b)
        if len(vocab) >= size:
            break
    assert len(vocab) == size, len(vocab)
    return vocab


def bench_tokenizer(vocab, lowercase):
    tok = tokenizer_json(vocab, lowercase)
    ids = {t: i for i, t in enumerate(vocab)}
    tok["added_tokens"] = [{"id": ids[t], "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                            "normalized": False, "special": True}
                           for t in ("[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]")]
    return tok


class BertBuilder:
    """Builds a BERT encoder graph (post-LayerNorm, GELU, scaled dot-product attention with an
    additive padding mask) with random weights from a fixed seed."""

    def __init__(self, seed):
        self.rng = np.random.default_rng(seed)
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, base):
        self.count += 1
        return "%s_%d" % (base, self.count)

    def weight(self, shape, scale=0.02):
        n = self.name("w")
        self.inits.append(numpy_helper.from_array((self.rng.standard_normal(shape) * scale).astype(np.float32), n))
        return n

    def const(self, value, dtype=np.float32):
        n = self.name("c")
        self.inits.append(numpy_helper.from_array(np.array(value, dtype=dtype), n))
        return n

    def op(self, op_type, inputs, **attrs):
        out = self.name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out

    def layer_norm(self, x, hidden):
        gamma = self.const(np.ones(hidden))
        beta = self.const(np.zeros(hidden))
        return self.op("LayerNormalization", [x, gamma, beta], axis=-1, epsilon=1e-12)

    def dense(self, x, n_in, n_out):
        return self.op("Add", [self.op("MatMul", [x, self.weight((n_in, n_out))]), self.const(np.zeros(n_out))])

    def gelu(self, x):
        erf = self.op("Erf", [self.op("Div", [x, self.const(np.sqrt(2.0))])])
        return self.op("Mul", [self.op("Mul", [x, self.op("Add", [erf, self.const(1.0)])]), self.const(0.5)])

    def encoder(self, input_ids, attention_mask, token_type_ids, vocab, hidden, layers, heads, inter):
        head_dim = hidden // heads
        x = self.op("Gather", [self.weight((vocab, hidden)), input_ids], axis=0)
        # Positions 0..s-1 from the shape of input_ids.
        shape = self.op("Shape", [input_ids])
        seq = self.op("Gather", [shape, self.const(1, np.int64)], axis=0)
        positions = self.op("Range", [self.const(0, np.int64), seq, self.const(1, np.int64)])
        x = self.op("Add", [x, self.op("Gather", [self.weight((512, hidden)), positions], axis=0)])
        if token_type_ids is not None:
            x = self.op("Add", [x, self.op("Gather", [self.weight((2, hidden)), token_type_ids], axis=0)])
        x = self.layer_norm(x, hidden)
        # mask bias [b, 1, 1, s]: 0 for tokens, -10000 for padding
        mask_f = self.op("Cast", [attention_mask], to=TensorProto.FLOAT)
        bias = self.op("Mul", [self.op("Sub", [self.const(1.0), mask_f]), self.const(-10000.0)])
        bias = self.op("Unsqueeze", [bias, self.const([1, 2], np.int64)])
        split_shape = self.const([0, 0, heads, head_dim], np.int64)
        merge_shape = self.const([0, 0, hidden], np.int64)
        for _ in range(layers):
            def heads_of(t):
                return self.op("Transpose", [self.op("Reshape", [t, split_shape])], perm=[0, 2, 1, 3])
            q = heads_of(self.dense(x, hidden, hidden))
            k = self.op("Transpose", [self.op("Reshape", [self.dense(x, hidden, hidden), split_shape])], perm=[0, 2, 3, 1])
            v = heads_of(self.dense(x, hidden, hidden))
            scores = self.op("Div", [self.op("MatMul", [q, k]), self.const(np.sqrt(head_dim))])
            probs = self.op("Softmax", [self.op("Add", [scores, bias])], axis=-1)
            context = self.op("Transpose", [self.op("MatMul", [probs, v])], perm=[0, 2, 1, 3])
            context = self.op("Reshape", [context, merge_shape])
            x = self.layer_norm(self.op("Add", [x, self.dense(context, hidden, hidden)]), hidden)
            ffn = self.dense(self.gelu(self.dense(x, hidden, inter)), inter, hidden)
            x = self.layer_norm(self.op("Add", [x, ffn]), hidden)
        return x


def write_bench_models(out_dir):
    # all-MiniLM-L6-v2: uncased BERT vocabulary, token type ids, last_hidden_state [b, s, 384]
    vocab = bench_vocabulary(30522, lowercase=True)
    b = BertBuilder(seed=6)
    x = b.encoder("input_ids", "attention_mask", "token_type_ids", len(vocab), 384, 6, 12, 1536)
    b.nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))
    graph = helper.make_graph(b.nodes, "minilm_l6_shape",
                              [int64_input("input_ids"), int64_input("attention_mask"), int64_input("token_type_ids")],
                              [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                                             ["batch", "sequence", 384])], b.inits)
    tok = bench_tokenizer(vocab, lowercase=True)
    write_model(out_dir, "minilm_l6_shape", graph, tok, BENCH_OPSET)

    # distilbert-NER: cased vocabulary, no token types, logits [b, s, 9]
    vocab = bench_vocabulary(28996, lowercase=False)
    b = BertBuilder(seed=9)
    x = b.encoder("input_ids", "attention_mask", None, len(vocab), 768, 6, 12, 3072)
    logits = b.dense(x, 768, NUM_LABELS)
    b.nodes.append(helper.make_node("Identity", [logits], ["logits"]))
    graph = helper.make_graph(b.nodes, "distilbert_ner_shape",
                              [int64_input("input_ids"), int64_input("attention_mask")],
                              [helper.make_tensor_value_info("logits", TensorProto.FLOAT,
                                                             ["batch", "sequence", NUM_LABELS])], b.inits)
    write_model(out_dir, "distilbert_ner_shape", graph, bench_tokenizer(vocab, lowercase=False), BENCH_OPSET)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder to write the model folders into")
    parser.add_argument("--bench", action="store_true",
                        help="write the full-size benchmark models instead of the test models (about 350 MB)")
    args = parser.parse_args()
    if args.bench:
        write_bench_models(args.out)
    else:
        write_test_models(args.out)


if __name__ == "__main__":
    main()
