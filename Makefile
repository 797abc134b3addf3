# Build, test, benchmark and demo commands; see README.md.

# A Python 3.12 interpreter: PYTHON=..., else python3.12 on PATH, else pyenv's newest 3.12.
PYTHON ?= $(shell \
  if python3.12 -c 'import sys' >/dev/null 2>&1; then command -v python3.12; \
  elif command -v pyenv >/dev/null 2>&1 && v=$$(pyenv versions --bare | grep -E '^3\.12(\.[0-9]+)?$$' | tail -n 1) && [ -n "$$v" ]; then \
    echo "$$(pyenv root)/versions/$$v/bin/python3.12"; \
  fi)

# One virtual environment and one CMake build folder per VENV, so parallel work trees do not collide.
VENV ?= .venv
BUILD_DIR ?= build/$(notdir $(VENV))
WARNINGS_AS_ERRORS ?= OFF
PY := $(VENV)/bin/python
PYTEST_ARGS ?=
DEMO_ARGS ?=

CXX_SOURCES = $(shell find capi vandrel menugraft -name '*.[ch]pp' 2>/dev/null)

.PHONY: build test bench demo format format-check clean

$(PY):
	@test -n "$(PYTHON)" || { echo "No Python 3.12 found: install it or pass PYTHON=/path/to/python3.12" >&2; exit 1; }
	"$(PYTHON)" -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet "scikit-build-core>=0.10" "cmake>=3.21" ninja

build: $(PY)
	$(PY) -m pip install --quiet --no-build-isolation \
	  --config-settings=build-dir=$(BUILD_DIR) \
	  --config-settings=cmake.define.WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS) \
	  ".[test]"

test: build
	$(PY) -m pytest $(PYTEST_ARGS)

bench: build
	$(PY) bench/run.py

demo: build
	$(PY) host/demo.py $(DEMO_ARGS)

format: $(PY)
	$(PY) -m pip install --quiet clang-format==23.1.5
	$(VENV)/bin/clang-format -i $(CXX_SOURCES)

format-check: build
	$(VENV)/bin/clang-format --dry-run --Werror $(CXX_SOURCES)

clean:
	rm -rf build .venv* scratch
