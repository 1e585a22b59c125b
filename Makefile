# brevix: `make run` compresses and decompresses a text with the brevix
# command and the Python module; `make test` builds everything and runs all
# tests.
VENV := .venv
PY := $(VENV)/bin/python
CPP_BUILD := build/cpp
SAN_BUILD := build/sanitize
FILE ?= $(firstword $(wildcard ../shared/corpus/alice29.txt) README.md)

.PHONY: all setup setup-extras run test cpp-test py-test cli-test wheel wheel-test wheel-test-pythons \
  sanitize-test golden \
  hostile fuzz bench bench-targets bench-container bench-big bench-cli bench-cpp bench-batch bench-dask \
  bench-levels bench-memory bench-domains bench-startup bench-format2 bench-format2-real bench-hostile \
  bench-engine-sizes bench-flush bench-raw clean

all: test

# bootstrap.sh reinstalls brevix whenever its sources changed.
setup:
	@scripts/bootstrap.sh

run: setup
	@scripts/cli_roundtrip.sh $(FILE)
	@echo
	@$(PY) scripts/roundtrip.py $(FILE)

test: setup cpp-test py-test cli-test wheel-test

cpp-test:
	@cmake -S . -B $(CPP_BUILD) -G Ninja -DBREVIX_BUILD_TESTS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(CPP_BUILD)
	@ctest --test-dir $(CPP_BUILD) --output-on-failure -j2

py-test:
	@$(PY) -m pytest -q tests/python

# The installed brevix command, driven as a user would.
cli-test:
	@$(PY) -m pytest -q tests/cli

# A manylinux wheel in build/wheelhouse: pip builds it (in the same build
# folder as the installed copy, so only changes are compiled), auditwheel
# repairs it, and its report is printed.
wheel: setup
	@$(PY) -m pip install -q -r scripts/wheel-requirements.txt
	@rm -rf build/wheel build/wheelhouse
	@$(PY) -m pip wheel -q --no-build-isolation --no-deps -w build/wheel .
	@PATH="$(abspath $(VENV))/bin:$$PATH" $(PY) -m auditwheel repair -w build/wheelhouse build/wheel/brevix_text-*.whl
	@$(PY) -m auditwheel show build/wheelhouse/brevix_text-*.whl

# The wheel installed into a fresh virtual environment, run as a user would.
wheel-test: wheel
	@$(PY) -m pytest -q tests/wheel

# A wheel built with the oldest and the newest CPython brevix supports (or
# WHEEL_PYTHONS="3.11 3.12"), each installed into a fresh virtual
# environment of its Python and tried there: the command and the module's
# core tests.
WHEEL_PYTHONS ?= 3.10 3.13

wheel-test-pythons:
	@scripts/wheel_pythons.sh $(WHEEL_PYTHONS)

sanitize-test: setup
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DBREVIX_BUILD_TESTS=ON -DBREVIX_BUILD_PYTHON=OFF \
	  -DBREVIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(SAN_BUILD)
	@ctest --test-dir $(SAN_BUILD) --output-on-failure -j2
	@BREVIX_CLI=$(SAN_BUILD)/programs/brevix $(PY) -m pytest -q tests/cli

# Rewrites the golden vectors of tests/golden (see tests/golden/README.md).
golden:
	@cmake -S . -B $(CPP_BUILD) -G Ninja -DBREVIX_BUILD_TESTS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(CPP_BUILD) --target make_golden
	@$(CPP_BUILD)/tests/golden/make_golden tests/golden

# Rewrites the hostile inputs of tests/fixtures/hostile (see its README.md).
hostile:
	@cmake -S . -B $(CPP_BUILD) -G Ninja -DBREVIX_BUILD_TESTS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(CPP_BUILD) --target make_hostile
	@$(CPP_BUILD)/tests/fixtures/make_hostile tests/fixtures/hostile

fuzz:
	@scripts/fuzz.sh $(FUZZ_SECONDS)

# The comparison against the standard compressors; BENCH_ARGS go to
# bench/compare.py (for example BENCH_ARGS="--large-mb 8 --runs 1").
bench: setup
	@$(PY) -m pip install -q -r bench/requirements.txt
	@$(PY) bench/compare.py $(BENCH_ARGS)
	@$(PY) bench/container_bench.py $(CONTAINER_BENCH_ARGS)
	@$(PY) bench/targets.py $(TARGETS_ARGS)
	@$(MAKE) --no-print-directory bench-format2-real

# The speed targets alone, as ratios to the peers (TARGETS_ARGS go to
# bench/targets.py, for example TARGETS_ARGS="--runs 1 --memory-mb 20").
bench-targets: setup
	@$(PY) bench/targets.py $(TARGETS_ARGS)

# The container alone: framing cost, 1 and 2 threads, the interpreter lock.
bench-container: setup
	@$(PY) bench/container_bench.py $(CONTAINER_BENCH_ARGS)

# A 2 GB text streamed through a .brx file and back (BIG_ARGS="--gb 2").
bench-big: setup
	@$(PY) bench/big_text.py $(BIG_ARGS)

# The brevix command against gzip, bzip2, xz and zstd as whole processes;
# BENCH_ARGS go to bench/cli_bench.py (for example BENCH_ARGS="--runs 1").
BENCH_CLI_TOOLS := gzip:gzip bzip2:bzip2 xz:xz-utils zstd:zstd

bench-cli: setup
	@missing=""; for t in $(BENCH_CLI_TOOLS); do \
	  command -v $${t%%:*} >/dev/null 2>&1 || missing="$$missing $${t#*:}"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:$$missing"; \
	  sudo_cmd=""; [ "$$(id -u)" -eq 0 ] || sudo_cmd=sudo; \
	  $$sudo_cmd apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$sudo_cmd apt-get install -y -qq $$missing >/dev/null; \
	fi
	@$(PY) bench/cli_bench.py $(BENCH_ARGS)

# The optional Arrow and Dask integrations' dependencies, into .venv.
setup-extras: setup
	@$(PY) -m pip install -q -r tests/requirements-extras.txt

# compress_many and decompress_many on 100,000 short messages; BENCH_ARGS go
# to bench/batch_bench.py (for example BENCH_ARGS="--messages 20000 --runs 1").
bench-batch: setup-extras
	@$(PY) bench/batch_bench.py $(BENCH_ARGS)

# brevix.dask on local clusters of 1 and 2 worker processes; BENCH_ARGS go to
# bench/dask_bench.py.
bench-dask: setup-extras
	@$(PY) bench/dask_bench.py $(BENCH_ARGS)

# Short messages of six domains (logs, JSON, code, German, Russian, chat):
# zstd -19 with a trained dictionary against brevix's default and trained
# engines. The texts are assembled from pinned Debian and PyPI packages into
# build/domains on first use; BENCH_ARGS go to bench/domains/bench.py (for
# example BENCH_ARGS="--quick --domains logs,json" or "--what-if").
bench-domains: setup
	@$(PY) -m pip install -q -r bench/domains/requirements.txt
	@$(PY) bench/domains/bench.py $(BENCH_ARGS)

# What flushing a .brx stream costs in size: bytes per flushed frame and
# member; BENCH_ARGS go to bench/flush_bench.py.
bench-flush: setup
	@$(PY) bench/flush_bench.py $(BENCH_ARGS)

# The command's start-up on a 45-byte file next to gzip's, whole processes.
bench-startup: setup
	@cmake -S . -B $(CPP_BUILD) -G Ninja -DBREVIX_BUILD_TESTS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(CPP_BUILD) --target brevix_cli
	@$(PY) bench/startup_bench.py --brevix $(CPP_BUILD)/programs/brevix $(BENCH_ARGS)

bench-cpp: setup
	@cmake -S . -B build/bench -G Ninja -DBREVIX_BUILD_BENCHMARKS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build build/bench
	@build/bench/bench/bench_codec
	@build/bench/bench/bench_tokenizer

# The format-2 code-length simulation (bench/format2/README.md): builds
# f2sim, assembles the texts on first use, and prints the tables; BENCH_ARGS
# go to bench/format2/run.py (for example BENCH_ARGS="--only alice29.txt,ru").
bench-format2: setup
	@$(PY) -m pip install -q -r bench/requirements.txt
	@cmake -S . -B build/bench -G Ninja -DBREVIX_BUILD_BENCHMARKS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build build/bench --target f2sim
	@$(PY) bench/format2/run.py --f2sim build/bench/bench/format2/f2sim $(BENCH_ARGS)

# Format 2's real streams against its targets, next to PPMd, bzip2, xz and
# zstd on the same texts (bench/format2/README.md): builds f2_real, assembles
# the texts on first use, prints the tables and writes build/format2/real.md;
# REAL_ARGS go to bench/format2/real.py (for example REAL_ARGS="--runs 1").
bench-format2-real: setup
	@$(PY) -m pip install -q -r bench/requirements.txt
	@cmake -S . -B build/bench -G Ninja -DBREVIX_BUILD_BENCHMARKS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build build/bench -j2 --target f2_real
	@$(PY) bench/format2/real.py --f2-real build/bench/bench/format2/f2_real $(REAL_ARGS)

# Time and peak memory of raw compresses of random bytes and random words at
# two sizes (bench/raw_compress.cpp); BENCH_ARGS go to it (for example
# BENCH_ARGS="--mb 16,32 --levels 3").
bench-raw:
	@cmake -S . -B build/bench -G Ninja -DBREVIX_BUILD_BENCHMARKS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build build/bench --target raw_compress
	@build/bench/bench/raw_compress $(BENCH_ARGS)

# Every compression level's size and speed next to bzip2 -9 and xz -9e, on
# the corpus's English prose unless LEVEL_FILES names other files.
bench-levels:
	@cmake -S . -B build/bench -G Ninja -DBREVIX_BUILD_BENCHMARKS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build build/bench --target bench_levels
	@build/bench/bench/bench_levels $(LEVEL_FILES)

# Engine files and embedded assets, plain form against compact, for the
# embedded engine and engines trained with the default options on prose
# (the corpus's books), logs and code (the domain texts, fetched into
# build/domains on first use).
ENGINE_SIZE_SAMPLES := \
  prose=../shared/corpus/book1,../shared/corpus/alice29.txt,../shared/corpus/lcet10.txt,../shared/corpus/plrabn12.txt \
  logs=build/domains/logs/train.txt code=build/domains/code/train.txt json=build/domains/json/train.txt
bench-engine-sizes: setup
	@$(PY) bench/domains/fetch.py --domains logs,code,json
	@cmake -S . -B build/bench -G Ninja -DBREVIX_BUILD_BENCHMARKS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build build/bench --target engine_sizes
	@build/bench/bench/engine_sizes $(ENGINE_SIZE_SAMPLES)

# Peak memory of the brevix command by thread count, frame size and level on
# a 48 MB text; BENCH_ARGS go to bench/memory_bench.py.
bench-memory: setup
	@$(PY) bench/memory_bench.py $(BENCH_ARGS)

# The calls that once did work without a bound (Ctrl-C in long calls,
# members carrying large assets, the first seek into a file of a million
# frames, saving onto a FIFO), timed with their peak memory, on the inputs
# make_hostile --measure writes into build/hostile; BENCH_ARGS go to
# bench/hostile_bench.py (for example BENCH_ARGS="--python OTHER/.venv/bin/python
# --brevix OTHER/.venv/bin/brevix" to measure another build).
bench-hostile: setup
	@cmake -S . -B $(CPP_BUILD) -G Ninja -DBREVIX_BUILD_TESTS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(CPP_BUILD) --target make_hostile
	@[ -f build/hostile/brx_ten_members_of_16mib_assets.brx ] || \
	  $(CPP_BUILD)/tests/fixtures/make_hostile --measure build/hostile
	@$(PY) bench/hostile_bench.py --inputs build/hostile $(BENCH_ARGS)

clean:
	rm -rf build
