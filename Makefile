# brevix: `make run` compresses and decompresses a text with the embedded
# defaults; `make test` builds everything and runs all tests.
VENV := .venv
PY := $(VENV)/bin/python
CPP_BUILD := build/cpp
SAN_BUILD := build/sanitize
FILE ?= $(firstword $(wildcard ../shared/corpus/alice29.txt) README.md)

.PHONY: all setup run test cpp-test py-test sanitize-test golden fuzz bench bench-cpp clean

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

# Rewrites the golden vectors of tests/golden (see tests/golden/README.md).
golden:
	@cmake -S . -B $(CPP_BUILD) -G Ninja -DBREVIX_BUILD_TESTS=ON -DBREVIX_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(CPP_BUILD) --target make_golden
	@$(CPP_BUILD)/tests/golden/make_golden tests/golden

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

clean:
	rm -rf build
