#!/usr/bin/env bash
# Runs every test: the core's C++ unit tests, then the Python suite against
# each CPython >= 3.11 on this machine, each in a fresh virtual environment.
set -euo pipefail
cd "$(dirname "$0")/.."

# System packages: GoogleTest for the core tests, and the build tools.
missing=()
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "missing system packages: ${missing[*]} (install them with apt-get)" >&2
        exit 1
    fi
fi

echo "== core unit tests (with AddressSanitizer and UndefinedBehaviorSanitizer)"
cmake -S . -B build/core-tests -DQUARVINE_CORE_TESTS=ON -DQUARVINE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/core-tests -j "$(nproc)"
ctest --test-dir build/core-tests --output-on-failure --no-tests=error

# Every CPython >= 3.11 that pyenv provides, or the default python3 without pyenv.
pythons=()
if command -v pyenv >/dev/null 2>&1; then
    for version in $(pyenv versions --bare); do
        candidate="$(pyenv root)/versions/$version/bin/python3"
        if [ -x "$candidate" ] && "$candidate" -c 'import sys; sys.exit(sys.version_info < (3, 11))'; then
            pythons+=("$candidate")
        fi
    done
fi
[ ${#pythons[@]} -gt 0 ] || pythons=("$(command -v python3)")

for python in "${pythons[@]}"; do
    version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
    venv="build/venv-$version"
    echo "== Python $version ($python)"
    rm -rf "$venv"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --upgrade pip
    "$venv/bin/python" -m pip install -q ".[test]"
    # pytest exits non-zero when it runs no test, so an empty run fails here.
    "$venv/bin/python" -m pytest -q tests
done

# Once more with the extension built under AddressSanitizer and
# UndefinedBehaviorSanitizer; the interpreter itself is not instrumented, so
# the runtimes are preloaded and leak checking (of the interpreter) is off.
python="${pythons[0]}"
venv="build/venv-sanitized"
echo "== Python suite under AddressSanitizer and UndefinedBehaviorSanitizer ($python)"
rm -rf "$venv"
"$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q -C cmake.define.QUARVINE_SANITIZE=ON -C build-dir=build/sanitized ".[test]"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1 \
    LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider tests
