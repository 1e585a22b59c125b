"""brevix.dask's file functions: files compressed and decompressed as Dask
tasks, each written to a temporary file and renamed over its target."""

from __future__ import annotations

import glob as _glob
import os
from pathlib import Path

import brevix
from brevix._dask_graph import _Report, _ShippedEngine, _checked, _compute
from brevix._extras import require

dask = require("dask", "dask", "brevix.dask")

# Bytes of a file read and coded at a time by the file tasks.
_FILE_CHUNK = 4 << 20


def _glob_root(pattern):
    """The directory a glob starts from: its leading parts without wildcards."""
    parts = Path(pattern).parts
    fixed = []
    for part in parts:
        if _glob.has_magic(part):
            break
        fixed.append(part)
    return os.path.join(*fixed) if fixed else os.curdir


def _expand(source, pattern):
    """(path, name) of every file named by `source`: a directory (its files
    matching `pattern`), a glob, a path, or a list of any of these. The name
    is the path below the directory or the glob's fixed start, the file name
    for a path."""
    if isinstance(source, (list, tuple)):
        return [pair for s in source for pair in _expand(s, pattern)]
    source = os.fspath(source)
    if os.path.isdir(source):
        paths, root = [str(p) for p in Path(source).glob(pattern)], source
    elif _glob.has_magic(source):
        paths, root = _glob.glob(source, recursive=True), _glob_root(source)
    elif os.path.isfile(source):
        return [(source, os.path.basename(source))]
    else:
        raise FileNotFoundError(f"no such file or directory: {source!r}")
    return sorted((p, os.path.relpath(p, root)) for p in paths if os.path.isfile(p))


def _target(path, name, dest, suffix, strip):
    """Where the output of `path` goes: beside it, or at `name` below dest."""
    if strip:
        if not name.endswith(suffix) or len(os.path.basename(name)) == len(suffix):
            raise ValueError(f"{path!r} does not end in {suffix!r}")
        name = name[: -len(suffix)]
    else:
        name += suffix
    if dest is None:
        return os.path.join(os.path.dirname(path), os.path.basename(name))
    return os.path.join(os.fspath(dest), name)


def _copy_through(read, write):
    total = 0
    while chunk := read(_FILE_CHUNK):
        write(chunk)
        total += len(chunk)
    return total


# Temporary files of the fallback below are hidden and carry this marker,
# so that no later run takes them for inputs.
_PART_MARKER = ".brevix-part-"


def _is_temporary(path, suffix):
    """A temporary file of this module: the hidden ones written now, or the
    NAME<suffix>.part-PID ones that earlier versions could leave behind."""
    name = os.path.basename(path)
    return (name.startswith(".") and _PART_MARKER in name) or f"{suffix}.part-" in name


def _publish_unnamed(fd, target):
    """Gives an O_TMPFILE file the name `target`, replacing a regular file
    there: linked under a hidden name, then renamed over the target."""
    folder = os.path.dirname(target) or os.curdir
    hidden = os.path.join(folder, f".{os.path.basename(target)}{_PART_MARKER}{os.getpid()}-{fd}")
    # Passing a directory descriptor makes os.link use linkat, which follows
    # the /proc link to the open file (plain link(2) would not).
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.link(f"/proc/self/fd/{fd}", os.path.basename(hidden), src_dir_fd=folder_fd,
                dst_dir_fd=folder_fd, follow_symlinks=True)
    finally:
        os.close(folder_fd)
    try:
        os.replace(hidden, target)
    except BaseException:
        os.remove(hidden)
        raise


def _write_atomically(target, fill):
    """Writes `target` through fill(file) as every file brevix writes: a new
    file, unnamed while it is written where the file system allows it (so
    that even a killed worker leaves nothing), renamed over a regular file
    or where none is; through symbolic links; in place into a device or
    FIFO; never over a directory."""
    target = os.path.realpath(target)
    if os.path.isdir(target):
        raise IsADirectoryError(f"{target!r} is a directory")
    if os.path.exists(target) and not os.path.isfile(target):
        with open(target, "wb") as out:
            fill(out)
        return
    folder = os.path.dirname(target) or os.curdir
    os.makedirs(folder, exist_ok=True)
    try:
        fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666)
    except (AttributeError, OSError):
        fd = None
    if fd is not None:
        with os.fdopen(fd, "wb", closefd=False) as out:
            try:
                fill(out)
                out.flush()
                _publish_unnamed(fd, target)
            finally:
                os.close(fd)
        return
    temporary = os.path.join(folder, f".{os.path.basename(target)}{_PART_MARKER}{os.getpid()}")
    try:
        with open(temporary, "wb") as out:
            fill(out)
        os.replace(temporary, target)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def _compress_file_group(pairs, engine, fingerprint, options):
    engine = _checked(engine, fingerprint)
    results = []
    for source, target in pairs:
        sizes = {}

        def fill(out, source=source, sizes=sizes):
            with open(source, "rb") as src, brevix.open(out, "wb", engine=engine,
                                                        **options) as brx:
                sizes["in"] = _copy_through(src.read, brx.write)

        _write_atomically(target, fill)
        results.append((source, target, sizes["in"], os.path.getsize(target)))
    return results


def _decompress_file_group(pairs, engine, fingerprint, options):
    engine = _checked(engine, fingerprint)
    results = []
    for source, target in pairs:
        sizes = {}

        def fill(out, source=source, sizes=sizes):
            with brevix.open(source, "rb", engine=engine, **options) as brx:
                sizes["out"] = _copy_through(brx.read, out.write)

        _write_atomically(target, fill)
        results.append((source, target, os.path.getsize(source), sizes["out"]))
    return results


def _file_tasks(function, files, dest, suffix, strip, files_per_task, engine, options,
                overwrite):
    if files_per_task < 1:
        raise ValueError("files_per_task must be at least 1")
    # A rerun over the same folder must not take this function's own
    # outputs (files already ending in the suffix, when compressing) or a
    # killed run's temporary files for inputs.
    files = [(p, name) for p, name in files
             if not _is_temporary(p, suffix) and (strip or not name.endswith(suffix))]
    # Absolute paths: a worker's current directory is not the client's, so
    # a relative path would name another file there or none at all.
    pairs = [(os.path.abspath(p), os.path.abspath(_target(p, name, dest, suffix, strip)))
             for p, name in files]
    seen = {}
    for source, target in pairs:
        if target in seen:
            raise ValueError(f"{seen[target]!r} and {source!r} would both be written to {target!r}")
        seen[target] = source
    # As the command line does without -f: refused before any task runs,
    # so nothing is half done.
    existing = [target for _, target in pairs if os.path.lexists(target)] if not overwrite else []
    if existing:
        more = f" and {len(existing) - 1} more" if len(existing) > 1 else ""
        raise FileExistsError(f"{existing[0]!r}{more} already exist(s); pass overwrite=True "
                              "to replace them")
    shipped = _ShippedEngine(engine)
    task = dask.delayed(function, pure=False)
    groups = [pairs[i : i + files_per_task] for i in range(0, len(pairs), files_per_task)]
    return [(task(group, shipped.delayed, shipped.fingerprint, options), group)
            for group in groups]


def _run(tasks_and_groups, compute, progress):
    """The file tasks' records, or the tasks themselves with compute=False;
    progress counts a task's input bytes (measured here) once it is done."""
    tasks = [task for task, _ in tasks_and_groups]
    if not compute:
        if progress is not None:
            raise ValueError("progress is reported only with compute=True")
        return tasks
    if progress is None:
        results = dask.compute(*tasks)
    else:
        weights = [sum(os.path.getsize(source) for source, _ in group)
                   for _, group in tasks_and_groups]
        report = _Report(progress, sum(weights))
        results = _compute(tasks, list(zip(tasks, weights)), report)
        report.finish()
    return [record for records in results for record in records]


def compress_files(source, dest=None, *, pattern="*", suffix=".brx", files_per_task=1,
                   threads=1, level=brevix.DEFAULT_PACK_LEVEL, format=brevix.FORMAT_1,
                   frame_size=brevix.DEFAULT_FRAME_SIZE, embed_assets=False, engine=None,
                   overwrite=False, compute=True, progress=None):
    """Compresses files to .brx files, one per input, as tasks on the cluster.

    source is a directory (its files matching `pattern`; "**/*" spans
    subdirectories), a glob ("**" spans directories), a file, or a list of
    these; each input becomes ``<name><suffix>`` beside it, or, in `dest`, at
    its path below the directory or the glob's fixed start (subdirectories
    are created). Inputs and
    outputs must be reachable under the same paths from every worker. Each
    task codes `files_per_task` files, streaming them through brevix.open.
    Existing outputs are refused with FileExistsError before any task runs,
    unless overwrite is true.

    Parameters:
        source: a directory, a glob, a file, or a list of these.
        dest: the directory the outputs go below; None writes each beside
            its input.
        pattern: the files of a directory to take ("*" by default; "**/*"
            for every depth).
        suffix: what each output's name gets (".brx").
        files_per_task: how many files one task codes, so that small files
            do not each pay the scheduler's cost of a task.
        threads: native threads per task (1 by default: the workers already
            spread the tasks over the cores).
        level: the compression level, DEFAULT_PACK_LEVEL (8) by default.
        format: the stream format of the frames, as for brevix.open:
            FORMAT_1 (1, the default) or FORMAT_2 (2).
        frame_size: text per frame, as for brevix.open.
        embed_assets: True stores the word list and router state in every
            output.
        engine: the Engine to code with (it travels with the graph, once per
            worker); None takes a snapshot of the process's engine now.
        overwrite: True replaces existing outputs.
        compute: False returns the tasks instead of running them.
        progress: None, or a callable progress(done_bytes, total_bytes) over
            the input files' bytes, called on the calling thread at the
            start, at most four times a second as tasks finish (a task's
            files count once it is done), and at the end with done_bytes ==
            total_bytes; an exception it raises stops the call and cancels
            the tasks not yet run. Only with compute=True.

    Returns:
        list of (input, output, input bytes, output bytes) records with
        absolute paths, or, with compute=False, the list of dask.delayed
        tasks that yield those lists.

    Raises:
        FileNotFoundError: a source that names nothing.
        FileExistsError: outputs that exist already (before any task runs).
        ValueError: two inputs that would land on one output, or
            files_per_task below 1, or progress with compute=False.

    Example:
        >>> _ = open("report.txt", "w").write("A report of several words.\\n" * 100)
        >>> [(source, target)] = [r[:2] for r in brevix.dask.compress_files("report.txt")]
        >>> target.endswith("report.txt.brx")
        True
    """
    options = dict(threads=threads, level=level, format=format, frame_size=frame_size,
                   embed_assets=embed_assets)
    files = _expand(source, pattern)
    return _run(_file_tasks(_compress_file_group, files, dest, suffix, False, files_per_task,
                            engine, options, overwrite), compute, progress)


def decompress_files(source, dest=None, *, pattern="**/*.brx", suffix=".brx", files_per_task=1,
                     threads=1, engine=None, overwrite=False, compute=True, progress=None):
    """Restores .brx files to the files they were made from (the name without
    `suffix`), beside them or in `dest` as compress_files places its outputs,
    as tasks on the cluster. A directory is searched with `pattern`, which
    by default finds the .brx files at every depth, as compress_files writes
    them below dest. Existing outputs are refused as by compress_files.

    Parameters:
        source: a directory, a glob, a .brx file, or a list of these.
        dest: the directory the outputs go below; None writes each beside
            its input.
        pattern: the files of a directory to take ("**/*.brx" by default).
        suffix: what is taken off each input's name (".brx").
        files_per_task: how many files one task decodes.
        threads: native threads per task (1 by default: the workers already
            spread the tasks over the cores).
        engine: the Engine to code with (it travels with the graph, once per
            worker); None takes a snapshot of the process's engine now.
        overwrite: True replaces existing outputs.
        compute: False returns the tasks instead of running them.
        progress: None, or a callable progress(done_bytes, total_bytes) over
            the .brx files' bytes, as for compress_files.

    Returns:
        list of (input, output, input bytes, output bytes) records, or the
        delayed tasks with compute=False.

    Raises:
        FileNotFoundError: a source that names nothing.
        FileExistsError: outputs that exist already (before any task runs).
        ValueError: an input without the suffix, or progress with
            compute=False.
        BrxError: (when computed) damaged or foreign data.

    Example:
        >>> with brevix.open("notes.txt.brx", "wb") as f:
        ...     _ = f.write(b"some notes")
        >>> _ = brevix.dask.decompress_files("notes.txt.brx")
        >>> open("notes.txt", "rb").read()
        b'some notes'
    """
    options = dict(threads=threads)
    files = _expand(source, pattern)
    return _run(_file_tasks(_decompress_file_group, files, dest, suffix, True, files_per_task,
                            engine, options, overwrite), compute, progress)
