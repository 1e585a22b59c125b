# brevix: `make run` compresses and decompresses a text with the embedded
# defaults; `make test` builds everything and runs all tests.
VENV := .venv
PY := $(VENV)/bin/python
CPP_BUILD := build/cpp
SAN_BUILD := build/sanitize
FILE ?= $(firstword $(wildcard ../shared/corpus/alice29.txt) README.md)

.PHONY: all setup run test cpp-test py-test sanitize-test fuzz bench bench-container bench-big bench-cpp clean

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
	@$(PY) bench/container_bench.py $(CONTAINER_BENCH_ARGS)

# The container alone: framing cost, 1 and 2 threads, the interpreter lock.
bench-container: setup
	@$(PY) bench/container_bench.py $(CONTAINER_BENCH_ARGS)

# A 2 GB text streamed through a .brx file and back (BIG_ARGS="--gb 2").
bench-big: setup
	@$(PY) bench/big_text.py $(BIG_ARGS)

bench-cpp: setup
	@cmake -S . -B build/bench -G Ninja -DBREVIX_BUILD_BENCHMARKS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build build/bench
	@build/bench/bench/bench_codec
	@build/bench/bench/bench_tokenizer

clean:
	rm -rf build
