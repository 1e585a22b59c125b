"""Generate src/format/embedded_assets.h, brevix's built-in word list.

The word list is derived from the English "large" frequency list of the
wordfreq package. The generated header is committed, so building or using
brevix never needs wordfreq; only regenerating the header does. To regenerate,
from the repository root:

    python3.13 -m venv .venv-tools
    .venv-tools/bin/pip install -r tools/requirements-wordlist.txt
    .venv-tools/bin/python tools/build_wordlist.py

and to confirm that the committed header is exactly what this script produces:

    .venv-tools/bin/python tools/build_wordlist.py --check

The output depends only on this script and the pinned wordfreq data, so a
rerun reproduces the header byte for byte.

How the list is built
---------------------

Compressed streams index into the vocabulary, so the list has a fixed shape
(62,971 entries, 521,401 bytes) and a few fixed landmarks. Within that shape
the order follows wordfreq, most frequent first, because an entry's position
decides its expert and so how cheaply it is coded.

1. Source: ``wordfreq.iter_wordlist("en", "large")``, 321,180 words in
   wordfreq 3.1.1, most frequent first.
2. Filter. A source word is skipped when
   - it contains anything but the letters a-z (digits, apostrophes, accented
     and non-Latin letters): 32,157 words;
   - it is longer than 32 letters: 1 word ("supercalifragilisticexpialidocious");
   - it is one of the affixes "ible", "ity", "ers": 3 words. The loader adds
     these three itself after the list, so they must not be in it.
   The script prints these counts each time it runs.
3. Head: the 40 words of HEAD come first, in their fixed order; the remaining
   words follow in wordfreq order.
4. The 51 multi-word entries (PHRASES) are inserted as one block at index 5,037.
5. Required entries: every word of COMMON_WORDS and REQUIRED_AFFIXES must be in
   the list. Those that wordfreq ranks below the cut-off (only "ous" in 3.1.1)
   are added at the end, in source order, followed by FINAL_ENTRY
   ("apennine"), the fixed last entry.
6. Exact size. Filling the remaining slots with the next words in wordfreq
   order gives the right count but falls 5,705 bytes short. The bytes are
   made up in the tail only: the last TAIL_WINDOW selected words and the next
   TAIL_WINDOW unselected candidates are treated as ties. With wordfreq 3.1.1
   they span Zipf 2.37 to 2.25 around a cut-off at 2.31: all about two uses
   per ten million words, within 15% of each other. Short selected words are
   swapped for long candidates, biggest gain first, until the total is exact:
   the shortest selected word (the least frequent first among equals) leaves,
   the longest candidate (the most frequent first among equals) comes in, and
   the last swap takes the most frequent candidate of exactly the missing
   length. With 3.1.1 this takes 748 swaps: 748 words of two to five letters
   leave the last 4,000, and candidates of mostly ten to eighteen letters from
   the next 4,000 come in. A longer entry is the better choice among
   near-ties anyway: a word outside the vocabulary is spelled out byte by
   byte, so a longer one costs more to leave out. The kept tail stays in
   wordfreq order, and so does every single word of the list after the head.
   The script prints how many swaps it made.
7. Output: the list text, entries joined by line feeds with none after the
   last, cut into 16,000-byte chunks regardless of entry boundaries, written
   as C++ string literals.
"""

from __future__ import annotations

import argparse
import re
import sys
from collections import Counter
from importlib.metadata import version
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parent.parent
OUTPUT = REPO_ROOT / "src" / "format" / "embedded_assets.h"
REGENERATE_COMMAND = ".venv-tools/bin/python tools/build_wordlist.py"

SOURCE_LANGUAGE = "en"
SOURCE_WORDLIST = "large"

ENTRY_COUNT = 62_971
TOTAL_BYTES = 521_401
MAX_ENTRY_LENGTH = 32
CHUNK_SIZE = 16_000
CHUNK_COUNT = 33
TAIL_WINDOW = 4_000

# The most common words of running prose; they open the list in this order.
HEAD = [
    "the", "of", "and", "to", "a", "in", "that", "i", "was", "he",
    "his", "with", "is", "it", "for", "as", "had", "you", "not", "be",
    "on", "at", "by", "her", "which", "have", "or", "from", "this", "but",
    "all", "him", "she", "were", "they", "my", "are", "so", "me", "their",
]  # fmt: skip

# Multi-word entries: the tokenizer joins these phrases into single tokens.
PHRASES = [
    "hello world", "comprehensive overview detailing", "united states",
    "one of the actors", "sisters and brothers", "hello there", "i don't know",
    "let me know", "i want to", "do you want", "i have to", "a lot of",
    "i am going", "are you okay", "what are you", "i will be", "one of the",
    "out of the", "going to be", "i think i", "it is a", "how are you",
    "talk to you", "i love you", "what do you", "to do with", "as well as",
    "be able to", "i need to", "thank you for", "i mean i", "on the way",
    "be right back", "can you please", "at the same", "the end of",
    "is going to", "would like to", "to be a", "it was a", "i don't think",
    "you want to", "if you want", "i just wanted", "a bit of", "as soon as",
    "we need to", "you have to", "are we going", "i was just", "in front of",
]  # fmt: skip
PHRASES_AT = 5_037

FINAL_ENTRY = "apennine"

# The loader moves these to the front of every vocabulary; the embedded list
# carries all of them so that they take up no slot of their own.
COMMON_WORDS = [
    "the", "be", "to", "of", "and", "a", "in", "that", "have", "i",
    "it", "for", "not", "on", "with", "he", "as", "you", "do", "at",
    "this", "but", "his", "by", "from", "they", "we", "say", "her", "she",
    "or", "an", "will", "my", "one", "all", "would", "there", "their", "what",
]  # fmt: skip
REQUIRED_AFFIXES = [
    "ing", "ed", "ly", "tion", "ment", "ness", "able", "ous", "ist", "ism",
    "est", "pre", "pro", "dis", "mis", "un", "re",
]  # fmt: skip
# The loader appends these after the list, so the list itself leaves them out.
EXCLUDED_AFFIXES = {"ible", "ity", "ers"}

LETTERS = re.compile(r"[a-z]+")
SKIP_REASONS = (
    "skipped, not only letters a-z",
    f"skipped, longer than {MAX_ENTRY_LENGTH} letters",
    "skipped, excluded affix",
)


def source_words() -> list[str]:
    from wordfreq import iter_wordlist

    return list(iter_wordlist(SOURCE_LANGUAGE, SOURCE_WORDLIST))


def filter_source(words: list[str]) -> tuple[list[str], Counter]:
    """Keep the usable single words in source order; count the rest by reason."""
    kept: list[str] = []
    skipped: Counter = Counter({reason: 0 for reason in SKIP_REASONS})
    for word in words:
        if not LETTERS.fullmatch(word):
            skipped[SKIP_REASONS[0]] += 1
        elif len(word) > MAX_ENTRY_LENGTH:
            skipped[SKIP_REASONS[1]] += 1
        elif word in EXCLUDED_AFFIXES:
            skipped[SKIP_REASONS[2]] += 1
        else:
            kept.append(word)
    return kept, skipped


def entry_bytes(entries: list[str]) -> int:
    return sum(len(e) for e in entries) + max(len(entries) - 1, 0)


def fit_tail(
    selected: list[str], candidates: list[str], missing: int, protected: set[str]
) -> tuple[list[str], int]:
    """Swap short words at the end of `selected` for longer `candidates`.

    Both lists are in source order. Returns the new tail, in source order, and
    the number of swaps; the tail has the same length as `selected` and exactly
    `missing` more letters.
    """
    if missing < 0:
        raise SystemExit(f"list is {-missing} bytes too long; only growing is supported")
    rank = {w: i for i, w in enumerate(selected + candidates)}
    # Removal order: shortest first, least frequent first among equals.
    outgoing = sorted((w for w in selected if w not in protected), key=lambda w: (len(w), -rank[w]))
    # Insertion order: longest first, most frequent first among equals.
    incoming = sorted(candidates, key=lambda w: (-len(w), rank[w]))
    removed: set[str] = set()
    added: list[str] = []
    used: set[str] = set()
    for out_word in outgoing:
        if missing == 0:
            break
        in_word = next(w for w in incoming if w not in used)
        gain = len(in_word) - len(out_word)
        if gain <= 0:
            break
        if gain > missing:
            # Finish with the most frequent candidate of exactly the right length.
            want = len(out_word) + missing
            in_word = next((w for w in candidates if len(w) == want and w not in used), None)
            if in_word is None:
                break
            gain = missing
        removed.add(out_word)
        used.add(in_word)
        added.append(in_word)
        missing -= gain
    if missing:
        raise SystemExit(f"tail window too small: {missing} bytes still missing")
    tail = [w for w in selected if w not in removed] + added
    tail.sort(key=rank.__getitem__)
    return tail, len(added)


def build_entries(words: list[str]) -> tuple[list[str], dict[str, int]]:
    usable, skipped = filter_source(words)
    if FINAL_ENTRY not in usable:
        raise SystemExit(f"{FINAL_ENTRY!r} is missing from the source")
    fixed = set(HEAD) | {FINAL_ENTRY}
    body = [w for w in usable if w not in fixed]

    single_count = ENTRY_COUNT - len(HEAD) - len(PHRASES) - 1
    required = {w for w in COMMON_WORDS + REQUIRED_AFFIXES if w not in fixed}
    # Required words ranked past the cut-off move to the end, which pulls the
    # cut-off forward by one each; repeat until no required word is left behind.
    late: list[str] = []
    while True:
        natural_count = single_count - len(late)
        behind = [w for w in body[natural_count:] if w in required]
        if not behind:
            break
        late += behind
        body = [w for w in body if w not in set(behind)]
    late.sort(key={w: i for i, w in enumerate(usable)}.__getitem__)

    selected = body[:natural_count]
    fixed_bytes = entry_bytes(HEAD + PHRASES + selected + late + [FINAL_ENTRY])
    missing = TOTAL_BYTES - fixed_bytes

    start = natural_count - TAIL_WINDOW
    tail, swaps = fit_tail(
        selected[start:], body[natural_count : natural_count + TAIL_WINDOW], missing, required
    )
    singles = selected[:start] + tail + late

    after_head = PHRASES_AT - len(HEAD)
    entries = HEAD + singles[:after_head] + PHRASES + singles[after_head:] + [FINAL_ENTRY]
    stats = {
        "source words": len(words),
        **skipped,
        "bytes missing after plain frequency order": missing,
        "tail swaps to reach the byte total": swaps,
        "required entries added at the end": len(late),
    }
    return entries, stats


def validate(entries: list[str]) -> None:
    text = "\n".join(entries)
    problems = []
    if len(entries) != ENTRY_COUNT:
        problems.append(f"{len(entries)} entries")
    if len(text) != TOTAL_BYTES:
        problems.append(f"{len(text)} bytes")
    if len(set(entries)) != len(entries):
        problems.append("duplicate entries")
    if entries[: len(HEAD)] != HEAD:
        problems.append("head out of place")
    if entries[PHRASES_AT : PHRASES_AT + len(PHRASES)] != PHRASES:
        problems.append("phrase block out of place")
    if entries[-1] != FINAL_ENTRY:
        problems.append("wrong last entry")
    phrase_set = set(PHRASES)
    for e in entries:
        if e not in phrase_set and not (LETTERS.fullmatch(e) and len(e) <= MAX_ENTRY_LENGTH):
            problems.append(f"bad entry {e!r}")
    present = set(entries)
    missing = [w for w in COMMON_WORDS + REQUIRED_AFFIXES if w not in present]
    missing += [c for c in "abcdefghijklmnopqrstuvwxyz" if c not in present]
    if missing:
        problems.append(f"missing {missing}")
    if present & EXCLUDED_AFFIXES:
        problems.append("contains an excluded affix")
    if problems:
        raise SystemExit("word list check failed: " + "; ".join(problems))


def c_literal_lines(chunk: str, indent: str, width: int = 100) -> list[str]:
    """Render one chunk as adjacent string literals, one or more entries a line."""
    pieces = re.findall(r"[^\n]*\n|[^\n]+", chunk)
    lines: list[str] = []
    current = ""
    for piece in pieces:
        escaped = piece.replace("\n", "\\n")
        if current and len(indent) + len(current) + len(escaped) + 3 > width:
            lines.append(f'{indent}"{current}"')
            current = ""
        current += escaped
    if current:
        lines.append(f'{indent}"{current}"')
    return lines


def render_header(entries: list[str]) -> str:
    text = "\n".join(entries)
    chunks = [text[i : i + CHUNK_SIZE] for i in range(0, len(text), CHUNK_SIZE)]
    assert len(chunks) == CHUNK_COUNT
    wordfreq_version = version("wordfreq")
    out = [
        "// Generated by tools/build_wordlist.py from the English word frequencies of",
        f"// wordfreq {wordfreq_version} (see NOTICE). Do not edit by hand; regenerate with:",
        f"//   {REGENERATE_COMMAND}",
        "//",
        f"// The built-in word list: {ENTRY_COUNT} entries, most frequent first, joined by line",
        f"// feeds ({TOTAL_BYTES} bytes). It is cut every {CHUNK_SIZE} bytes regardless of entry",
        "// boundaries, so the chunks must be joined in order before the text is split into",
        "// entries.",
        "#pragma once",
        "",
        "// clang-format off",
        f"inline constexpr const char* EMBEDDED_VOCAB_CHUNKS[{CHUNK_COUNT}] = {{",
    ]
    for index, chunk in enumerate(chunks):
        out.append(f"    // Chunk {index}: {len(chunk)} bytes.")
        lines = c_literal_lines(chunk, "    ")
        lines[-1] += ","
        out.extend(lines)
    out += ["};", "// clang-format on", ""]
    return "\n".join(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--check",
        action="store_true",
        help="compare with the committed header instead of writing it; exit 1 on a difference",
    )
    args = parser.parse_args()

    entries, stats = build_entries(source_words())
    validate(entries)
    for name, value in stats.items():
        print(f"{name}: {value}")
    header = render_header(entries).encode("ascii")

    if args.check:
        current = OUTPUT.read_bytes() if OUTPUT.exists() else b""
        if current != header:
            print(f"{OUTPUT.relative_to(REPO_ROOT)} differs from the generated header")
            return 1
        print(f"{OUTPUT.relative_to(REPO_ROOT)} is up to date")
        return 0
    OUTPUT.write_bytes(header)
    print(f"wrote {OUTPUT.relative_to(REPO_ROOT)} ({len(header)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
