"""--help, the manual page and the shell completions, all made from one
option table: each lists every option, and each works where it is used."""

import re
import shutil
import subprocess
from pathlib import Path

import pytest


def help_options(brevix):
    """Every option spelling in the option lines of --help."""
    result = brevix("--help")
    assert result.returncode == 0
    options = set()
    for line in result.stdout.decode().splitlines():
        if re.match(r"  (-\w|    --)", line):
            head = line[:23]
            options.update(re.findall(r"(?<![\w-])(--[a-z][\w-]*|-[A-Za-z])", head))
    assert {"-d", "--decompress", "--rm", "-r", "--recursive", "--man"} <= options
    return options


@pytest.mark.parametrize("document", [["--man"], ["--completion=bash"], ["--completion=zsh"]],
                         ids=["man", "bash", "zsh"])
def test_every_option_of_help_is_in_each_document(brevix, document):
    text = brevix(*document).stdout.decode().replace("\\-", "-")
    missing = [option for option in help_options(brevix) if option not in text]
    assert not missing, missing


def test_man_page_renders_without_warnings(brevix, tmp_path):
    if shutil.which("groff") is None:
        pytest.skip("groff is not installed")
    page = brevix("--man").stdout
    rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww"], input=page, capture_output=True)
    assert rendered.returncode == 0 and rendered.stderr == b""
    plain = re.sub(rb".\x08", b"", rendered.stdout)  # bold is overstruck
    assert b"--decompress" in plain.replace("\u2010".encode(), b"-").replace("\u2212".encode(), b"-")


def complete(brevix, tmp_path, *words):
    """What bash offers for the last of `words`, with the completion loaded."""
    script = tmp_path / "brevix.bash"
    script.write_bytes(brevix("--completion=bash").stdout)
    line = " ".join(f"'{w}'" for w in words)
    command = (f"source {script}; COMP_WORDS=({line}); COMP_CWORD={len(words) - 1}; "
               "_brevix; printf '%s\\n' \"${COMPREPLY[@]}\"")
    result = subprocess.run(["bash", "-c", command], capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    return sorted(filter(None, result.stdout.splitlines()))


def test_bash_completes_options_files_and_values(brevix, tmp_path):
    if shutil.which("bash") is None:
        pytest.skip("bash is not installed")
    (tmp_path / "notes.txt").write_text("x")
    assert complete(brevix, tmp_path, "brevix", "--dec") == ["--decompress"]
    assert complete(brevix, tmp_path, "brevix", "--re") == ["--recursive"]
    assert complete(brevix, tmp_path, "brevix", "-o", "no") == ["notes.txt"]
    assert complete(brevix, tmp_path, "brevix", "--completion", "z") == ["zsh"]
    assert complete(brevix, tmp_path, "brevix", "tr") == ["train"]
    assert complete(brevix, tmp_path, "brevix", "train", "--vo") == ["--vocab"]


def test_zsh_completion_parses(brevix, tmp_path):
    if shutil.which("zsh") is None:
        pytest.skip("zsh is not installed")
    script = tmp_path / "_brevix"
    script.write_bytes(brevix("--completion=zsh").stdout)
    assert subprocess.run(["zsh", "-n", str(script)], capture_output=True).returncode == 0


ZSH_COMPLETE = Path(__file__).with_name("zsh_complete.zsh")


def zsh_functions(brevix, tmp_path):
    """A folder holding the zsh completion as zsh finds it on fpath."""
    folder = tmp_path / "zsh-functions"
    folder.mkdir(exist_ok=True)
    (folder / "_brevix").write_bytes(brevix("--completion=zsh").stdout)
    return folder


def zsh_offers(brevix, tmp_path, *words):
    """What zsh's completion system offers for the last of `words`."""
    result = subprocess.run(["zsh", "-f", str(ZSH_COMPLETE), str(zsh_functions(brevix, tmp_path)), *words],
                            capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert result.returncode == 0, (result.stdout, result.stderr)
    return sorted(filter(None, (line.strip() for line in result.stdout.splitlines())))


def test_zsh_loads_the_completion_for_both_programs_without_errors(brevix, tmp_path):
    if shutil.which("zsh") is None:
        pytest.skip("zsh is not installed")
    folder = zsh_functions(brevix, tmp_path)
    # compinit reads the #compdef line; autoload +X then parses the function.
    command = (f"fpath=({folder} $fpath); autoload -Uz compinit; compinit -u -D; "
               "print -r -- $_comps[brevix] $_comps[unbrevix]; autoload +X _brevix && print loaded")
    result = subprocess.run(["zsh", "-f", "-c", command], capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    assert result.stdout.split() == ["_brevix", "_brevix", "loaded"]


def test_zsh_completes_options_files_and_values(brevix, tmp_path):
    if shutil.which("zsh") is None:
        pytest.skip("zsh is not installed")
    (tmp_path / "notes.txt").write_text("x")
    assert zsh_offers(brevix, tmp_path, "brevix", "--lev") == ["--level"]
    assert zsh_offers(brevix, tmp_path, "brevix", "--dec") == ["--decompress"]
    assert zsh_offers(brevix, tmp_path, "unbrevix", "--std") == ["--stdout"]
    assert zsh_offers(brevix, tmp_path, "brevix", "-o", "no") == ["notes.txt"]
    assert zsh_offers(brevix, tmp_path, "brevix", "--completion=") == ["bash", "zsh"]


def test_unknown_shell_is_a_usage_error(brevix):
    result = brevix("--completion=fish")
    assert result.returncode == 1 and "choose bash or zsh" in result.stderr


@pytest.mark.parametrize(
    "installed, document",
    [("share/man/man1/brevix.1", ["--man"]),
     ("share/bash-completion/completions/brevix", ["--completion=bash"]),
     ("share/zsh/site-functions/_brevix", ["--completion=zsh"])],
    ids=["man", "bash", "zsh"],
)
def test_documents_are_installed_with_the_program(brevix, cli_path, installed, document):
    path = cli_path.parent.parent / installed
    if not (cli_path.parent.parent / "share").is_dir():
        pytest.skip(f"{cli_path} is not an installed copy")
    assert path.read_bytes() == brevix(*document).stdout


def help_exit_statuses(brevix):
    """The "Exit status:" section of --help, as {status: meaning}."""
    text = brevix("--help").stdout.decode()
    section = text.split("\nExit status:\n", 1)[1]
    statuses, last = {}, None
    for line in section.splitlines():
        if not line.startswith("  "):
            break
        if line[2] != " ":
            last, meaning = line.split(maxsplit=1)
            statuses[last] = meaning
        else:
            statuses[last] += " " + line.strip()
    return statuses


def test_help_and_manual_give_the_exit_statuses_the_program_returns(brevix, tmp_path):
    statuses = help_exit_statuses(brevix)
    assert list(statuses) == ["0", "1", "128+N"]
    assert "bad command line" in statuses["1"] and "130 for Ctrl-C" in statuses["128+N"]
    # What the help promises is what a bad option and a missing file give.
    assert brevix("--no-such-option").returncode == 1
    assert brevix("missing.txt").returncode == 1
    manual = brevix("--man").stdout.decode()
    exit_section = manual.split('.SH "EXIT STATUS"\n', 1)[1].split(".SH", 1)[0]
    assert [line[3:] for line in exit_section.splitlines() if line.startswith(".B ")] == ["0", "1", "128+N"]
    train_help = brevix("train", "--help").stdout.decode()
    assert "\nExit status:\n" in train_help and "128+N" in train_help


def test_manual_documents_every_key_of_the_json_listing(brevix, tmp_path):
    import json

    (tmp_path / "a.brx").write_bytes(brevix("-c", stdin_bytes=b"some text\n").stdout)
    keys = set()

    def collect(value):
        if isinstance(value, dict):
            keys.update(value)
            for item in value.values():
                collect(item)
        elif isinstance(value, list):
            for item in value:
                collect(item)

    collect(json.loads(brevix("-l", "--json", "a.brx").stdout))
    manual = brevix("--man").stdout.decode()
    section = manual.split('.SH "JSON LISTING"\n', 1)[1].split(".SH", 1)[0]
    documented = {line[3:].replace("\\", "") for line in section.splitlines() if line.startswith(".B ")}
    assert keys == documented


def put_files(folder, names):
    for name in names:
        path = folder / name
        if name.endswith("/"):
            path.mkdir()
        else:
            path.write_text("x")


ENGINE_FILES = ["logs.brxe", "notes.txt", "notes.txt.brx", "engines/"]


@pytest.mark.parametrize(
    "words, offered",
    [
        (["brevix", "-D", ""], ["engines/", "logs.brxe"]),
        (["brevix", "--engine", ""], ["engines/", "logs.brxe"]),
        (["brevix", "--engine", "=", ""], ["engines/", "logs.brxe"]),
        (["brevix", "--engine", "=", "lo"], ["logs.brxe"]),
        (["brevix", "-d", "-D", "l"], ["logs.brxe"]),
        (["brevix", "-o", "no"], ["notes.txt", "notes.txt.brx"]),
        # train --engine takes no value: the samples are any files.
        (["brevix", "train", "--engine", "no"], ["notes.txt", "notes.txt.brx"]),
        (["brevix", "train", "-o", "lo"], ["logs.brxe"]),
    ],
    ids=["-D", "--engine", "--engine=", "--engine=lo", "-d -D", "-o", "train --engine", "train -o"],
)
def test_bash_completes_engine_files_for_the_engine_option(brevix, tmp_path, words, offered):
    if shutil.which("bash") is None:
        pytest.skip("bash is not installed")
    put_files(tmp_path, ENGINE_FILES)
    # compgen adds the slash of a directory only on a terminal (-o filenames).
    assert [w.rstrip("/") for w in complete(brevix, tmp_path, *words)] == [w.rstrip("/") for w in offered]


@pytest.mark.parametrize(
    "words, offered",
    [
        # zsh offers the matching files, and the directories when none match.
        (["brevix", "-D", ""], ["logs.brxe"]),
        (["brevix", "--engine="], ["logs.brxe"]),
        (["brevix", "-D", "en"], ["engines/"]),
        (["brevix", "train", "--engine", "no"], ["notes.txt", "notes.txt.brx"]),
        (["brevix", "train", "--w"], ["--words"]),
    ],
    ids=["-D", "--engine=", "-D en", "train --engine", "train --w"],
)
def test_zsh_completes_engine_files_for_the_engine_option(brevix, tmp_path, words, offered):
    if shutil.which("zsh") is None:
        pytest.skip("zsh is not installed")
    put_files(tmp_path, ENGINE_FILES)
    assert [w.rstrip("/") for w in zsh_offers(brevix, tmp_path, *words)] == [w.rstrip("/") for w in offered]
