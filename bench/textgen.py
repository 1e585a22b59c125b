#!/usr/bin/env python3
"""Deterministic generator of English-like text of any size.

A word-bigram model is trained on the English prose and verse of the public
compression corpus (alice29.txt, asyoulik.txt, book1, lcet10.txt,
plrabn12.txt) and sampled with a seeded random generator. Punctuation marks
are tokens of the chain, words keep their usual mid-sentence spelling
("Alice", "I", "the") and are capitalised after a sentence end or a
paragraph break, lines are wrapped at 72 columns and paragraphs are separated
by a blank line. A bigram chain branches after almost every word, so the
text has the word statistics and local texture of prose without the long
verbatim repeats that tiling a file would create; that is what makes it
suitable for measuring how a compressor scales with input size.

When the corpus is not available the model is trained on a few paragraphs
of built-in text instead, so the generator always works (the output is then
less varied).

    generate(size_bytes, seed) -> str            # as a module
    python bench/textgen.py SIZE_MB OUT [--seed N] [--corpus DIR]

The output is ASCII, exactly `size_bytes` long, and depends only on the
seed and the training text. For one seed a shorter output is a prefix of a
longer one.
"""

from __future__ import annotations

import argparse
import functools
import random
import re
import sys
from collections import Counter
from pathlib import Path

DEFAULT_CORPUS_DIR = Path(__file__).resolve().parent.parent.parent / "shared" / "corpus"
ENGLISH_FILES = ("alice29.txt", "asyoulik.txt", "book1", "lcet10.txt", "plrabn12.txt")
LINE_WIDTH = 72

# Written for this generator; used only when the corpus is missing.
SEED_TEXT = """\
The harbour town woke slowly on the morning of the fair. Before the sun had
cleared the hills, the baker was already at his ovens, and the smell of warm
bread drifted down the narrow street towards the water. A few fishermen sat
on the wall by the quay, mending their nets and arguing, as they did every
morning, about the weather, the price of fish and the foolishness of the
young men who had gone to work in the city.

Margaret Hale had lived above the old chandler's shop for nearly forty
years. She knew every house on the hill, every boat in the harbour and most
of the secrets that the town believed it had kept from her. When her nephew
arrived on the evening coach, tired and thin and carrying a single leather
case, she looked at him for a long moment and said only that supper was
waiting. He was grateful for that; he had not expected to be welcomed at
all.

"You will want to see the lighthouse," she told him the next day, while
they walked along the cliff path. "Everyone who comes here wants to see the
lighthouse. It has not been lit for twenty years, but they still want to see
it." He asked her why it had been abandoned, and she laughed. "Because the
new light on the point is brighter, and because the keeper was a stubborn
old man who would not leave until they carried him out."

The path climbed steeply between banks of gorse and heather. Below them the
sea was grey and calm, and the gulls wheeled over the rocks where the tide
was going out. From the top of the hill they could see the whole of the
bay: the harbour with its crowded boats, the church tower, the market square
where the stalls were being raised, and far away on the other side the dark
line of the forest that ran inland for many miles.

In the afternoon the square filled with people from the farms and villages.
There were horses and cattle for sale, cheeses and apples, baskets of eggs,
bolts of cloth and ribbons of every colour. A man with a fiddle played old
tunes by the fountain, and the children danced until they were breathless.
The nephew walked among the stalls and listened. He had been a clerk in a
counting house, where nobody spoke unless it was about money; here everyone
seemed to talk at once, and nobody seemed to mind.

Towards evening the wind rose and the sky turned the colour of slate. The
traders packed their goods in haste, the farmers drove their animals home
along the muddy lanes, and within an hour the square was empty again. That
night a storm came in from the west. It shook the windows and rattled the
slates on the roofs, and the boats in the harbour pulled at their ropes like
restless dogs. Margaret sat by the fire with her knitting and did not seem
troubled at all.

"It will blow itself out by morning," she said. "They always do." But a
little after midnight somebody knocked at the door, loudly and more than
once, and when the nephew opened it he found the harbour master on the step,
wet through and out of breath. A ship was on the rocks below the old
lighthouse, he said, and the new light on the point had failed. Could they
help? Every pair of hands was needed.

They went out together into the rain. The nephew never forgot that night:
the roar of the sea, the lanterns swinging on the cliff, the voices of the
men calling to one another and the long rope that they carried down to the
rocks. By dawn every sailor had been brought ashore, cold and frightened but
alive. When the town asked him afterwards why he had stayed, he could not
give an answer; he only knew that, for the first time in many years, he had
felt that he belonged somewhere.
"""

# Token kinds: how a token is joined to its neighbours and whether it ends a
# sentence.
WORD, CLOSING, OPENING, QUOTE, DASH, PARAGRAPH = range(6)
PARAGRAPH_TOKEN = "\n\n"

_TOKEN_RE = re.compile(
    r"[A-Za-z0-9]+(?:['\-][A-Za-z0-9]+)*"  # words, with inner apostrophes and hyphens
    r"|--+"                                # dashes
    r"|[.,;:!?()]"                         # punctuation
    r"|[\"`']"                             # quote marks (an apostrophe outside a word)
    r"|\n[ \t]*\n"                         # blank line: paragraph break
)
_SENTENCE_ENDS = frozenset(".!?")
_MARKUP_LINE_RE = re.compile(r"^<[^>\n]*>$", re.MULTILINE)


def _kind_of(token: str) -> int:
    if token == PARAGRAPH_TOKEN:
        return PARAGRAPH
    if token == '"':
        return QUOTE
    if token == "--":
        return DASH
    if token == "(":
        return OPENING
    if token in ".,;:!?)":
        return CLOSING
    return WORD


def _lex(text: str) -> list[str]:
    """The token sequence of one training text: words as written, quote
    marks unified, runs of paragraph breaks collapsed."""
    out: list[str] = []
    for match in _TOKEN_RE.finditer(text):
        tok = match.group()
        if tok[0] == "\n":
            tok = PARAGRAPH_TOKEN
            if not out or out[-1] == PARAGRAPH_TOKEN:
                continue
        elif tok in ("`", "'"):
            tok = '"'
        elif tok[0] == "-":
            tok = "--"
        out.append(tok)
    return out


class _Model:
    """Bigram successor lists over token ids plus the spelling of each id."""

    def __init__(self, texts: list[str], source: str):
        self.source = source
        sequences = [_lex(t) for t in texts]

        # Mid-sentence spelling of a word: its most frequent form where it
        # does not open a sentence, so names and "I" keep their capitals and
        # ordinary words are lower case.
        spellings: dict[str, Counter] = {}
        for seq in sequences:
            sentence_start = True
            for tok in seq:
                kind = _kind_of(tok)
                if kind == WORD:
                    key = tok.lower()
                    forms = spellings.setdefault(key, Counter())
                    if not sentence_start:
                        forms[tok] += 1
                    elif not forms:
                        forms[key] += 0  # seen only at sentence starts: lower case
                    sentence_start = False
                elif kind == PARAGRAPH or tok in _SENTENCE_ENDS:
                    sentence_start = True

        ids: dict[str, int] = {}
        self.text: list[str] = []
        self.kind: list[int] = []
        self.ends_sentence: list[bool] = []

        def token_id(tok: str) -> int:
            key = tok.lower() if _kind_of(tok) == WORD else tok
            idx = ids.get(key)
            if idx is None:
                idx = len(self.text)
                ids[key] = idx
                kind = _kind_of(tok)
                if kind == WORD:
                    # Ties go to the first form seen, which keeps this
                    # independent of string hashing.
                    spelled = max(spellings[key].items(), key=lambda kv: kv[1])[0]
                else:
                    spelled = tok
                self.text.append(spelled)
                self.kind.append(kind)
                self.ends_sentence.append(tok in _SENTENCE_ENDS or kind == PARAGRAPH)
            return idx

        successors: list[list[int]] = []
        for seq in sequences:
            prev = token_id(PARAGRAPH_TOKEN)
            for tok in seq:
                cur = token_id(tok)
                while len(successors) < len(self.text):
                    successors.append([])
                successors[prev].append(cur)
                prev = cur
        while len(successors) < len(self.text):
            successors.append([])
        self.start = ids[PARAGRAPH_TOKEN]
        # A token seen only at the very end of a text continues like a
        # paragraph break.
        self.successors = [s if s else successors[self.start] for s in successors]
        self.capitalised = [t[:1].upper() + t[1:] for t in self.text]
        self.training_tokens = sum(len(s) for s in sequences)


@functools.lru_cache(maxsize=4)
def _load_model(corpus_dir: str | None) -> _Model:
    directory = Path(corpus_dir) if corpus_dir else DEFAULT_CORPUS_DIR
    texts = []
    for name in ENGLISH_FILES:
        path = directory / name
        if path.is_file():
            # latin-1 maps every byte, so a stray byte cannot stop the reading.
            text = path.read_bytes().decode("latin-1")
            # book1 carries typesetting markup lines such as "<P 51>".
            texts.append(_MARKUP_LINE_RE.sub("", text))
    if texts:
        return _Model(texts, f"{len(texts)} English corpus files in {directory}")
    return _Model([SEED_TEXT], "built-in seed text (corpus not found)")


def model_source(corpus_dir: str | Path | None = None) -> str:
    """Describes what the model behind generate() was trained on."""
    return _load_model(str(corpus_dir) if corpus_dir else None).source


def generate(size_bytes: int, seed: int = 0, corpus_dir: str | Path | None = None) -> str:
    """Returns `size_bytes` characters (ASCII, so as many bytes) of text."""
    if size_bytes <= 0:
        return ""
    model = _load_model(str(corpus_dir) if corpus_dir else None)
    rng = random.Random(seed)
    rand = rng.random
    succ = model.successors
    text = model.text
    capitalised = model.capitalised
    kinds = model.kind
    ends_sentence = model.ends_sentence

    pieces: list[str] = []
    append = pieces.append
    produced = 0
    line_len = 0
    current = model.start
    at_sentence_start = True
    quote_open = False
    # Whether the next token is separated from the previous one by a space
    # (or a line break when the line is full).
    separate = False
    # An opening quote waits here until something follows it, so that a
    # quote closed right after it can be dropped instead of written as "".
    held_quote = False

    while produced < size_bytes:
        options = succ[current]
        current = options[int(rand() * len(options))]
        kind = kinds[current]

        if kind == WORD:  # the common case first
            word = capitalised[current] if at_sentence_start else text[current]
            at_sentence_start = False
            space_before, space_after = separate, True
        elif kind == CLOSING:
            word = text[current]
            space_before, space_after = False, True
            if ends_sentence[current]:
                at_sentence_start = True
        elif kind == QUOTE:
            if held_quote:  # empty quotation: drop both marks
                held_quote = False
                quote_open = False
                continue
            if not quote_open:
                held_quote = True
                quote_open = True
                continue
            word = '"'
            quote_open = False
            space_before, space_after = False, True
        elif kind == OPENING:
            word = text[current]
            space_before, space_after = separate, False
        elif kind == DASH:
            word = "--"
            space_before, space_after = True, True
        else:  # PARAGRAPH
            if line_len == 0:
                continue  # no empty paragraphs
            append("\n\n")
            produced += 2
            line_len = 0
            separate = False
            at_sentence_start = True
            quote_open = held_quote = False
            continue

        if held_quote:
            word = '"' + word
            held_quote = False
        n = len(word)
        if space_before and line_len:
            if line_len + 1 + n > LINE_WIDTH:
                append("\n")
                line_len = n
            else:
                append(" ")
                line_len += 1 + n
            produced += 1 + n
        else:
            line_len += n
            produced += n
        append(word)
        separate = space_after

    out = "".join(pieces)
    return out[:size_bytes]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Write SIZE_MB megabytes (10^6 bytes) of generated English text to OUT.")
    parser.add_argument("size_mb", type=float, help="size in megabytes (10^6 bytes); fractions allowed")
    parser.add_argument("out", help="output file ('-' for standard output)")
    parser.add_argument("--seed", type=int, default=0, help="random seed (default 0)")
    parser.add_argument("--corpus", default=None, help=f"corpus directory (default {DEFAULT_CORPUS_DIR})")
    args = parser.parse_args(argv)

    size = int(args.size_mb * 1_000_000)
    text = generate(size, args.seed, args.corpus)
    if args.out == "-":
        sys.stdout.write(text)
    else:
        Path(args.out).write_bytes(text.encode("ascii"))
    print(f"wrote {len(text):,} bytes (seed {args.seed}; model: {model_source(args.corpus)})", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
