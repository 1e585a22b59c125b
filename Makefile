# brevix: `make run` compresses and decompresses a text with the embedded
# defaults; `make test` builds everything and runs all tests.
VENV := .venv
PY := $(VENV)/bin/python
CPP_BUILD := build/cpp
SAN_BUILD := build/sanitize
FILE ?= $(firstword $(wildcard ../shared/corpus/alice29.txt) README.md)

.PHONY: all setup run test cpp-test py-test sanitize-test bench clean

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

clean:
	rm -rf build
