# brevix: `make run` compresses and decompresses a text with the embedded
# defaults; `make test` builds everything and runs all tests.
VENV := .venv
PY := $(VENV)/bin/python
CPP_BUILD := build/cpp
SAN_BUILD := build/sanitize
FILE ?= $(firstword $(wildcard ../shared/corpus/alice29.txt) README.md)

.PHONY: all setup run test cpp-test py-test sanitize-test fuzz bench bench-cpp bench-levels clean

all: test

setup:
	@scripts/bootstrap.sh

run: setup
	@$(PY) scripts/roundtrip.py $(FILE)

test: setup cpp-test py-test

cpp-test:
	@cmake -S . -B $(CPP_BUILD) -G Ninja -DBREVIX_BUILD_TESTS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(CPP_BUILD)
	@ctest --test-dir $(CPP_BUILD) --output-on-failure -j2

py-test:
	@$(PY) -m pytest -q tests/python

sanitize-test: setup
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DBREVIX_BUILD_TESTS=ON -DBREVIX_BUILD_PYTHON=OFF \
	  -DBREVIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(SAN_BUILD)
	@ctest --test-dir $(SAN_BUILD) --output-on-failure -j2

fuzz:
	@scripts/fuzz.sh $(FUZZ_SECONDS)

# The comparison against the standard compressors; BENCH_ARGS go to
# bench/compare.py (for example BENCH_ARGS="--large-mb 8 --runs 1").
bench: setup
	@$(PY) -m pip install -q -r bench/requirements.txt
	@$(PY) bench/compare.py $(BENCH_ARGS)

bench-cpp: setup
	@cmake -S . -B build/bench -G Ninja -DBREVIX_BUILD_BENCHMARKS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build build/bench
	@build/bench/bench/bench_codec
	@build/bench/bench/bench_tokenizer

# Every compression level's size and speed next to bzip2 -9 and xz -9e, on
# the corpus's English prose unless LEVEL_FILES names other files.
bench-levels:
	@cmake -S . -B build/bench -G Ninja -DBREVIX_BUILD_BENCHMARKS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build build/bench --target bench_levels
	@build/bench/bench/bench_levels $(LEVEL_FILES)

clean:
	rm -rf build
