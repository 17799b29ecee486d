#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test.
# The tests run with AddressSanitizer and UndefinedBehaviorSanitizer and warnings as errors;
# --no-sanitize builds a plain test tree instead (build/test-plain).
set -euo pipefail
cd "$(dirname "$0")"

build=build/test
sanitize=ON
if [ "${1:-}" = "--no-sanitize" ]; then
    build=build/test-plain
    sanitize=OFF
    shift
fi

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARQ_SANITIZE="$sanitize" -DTARQ_WERROR=ON
cmake --build "$build" -j"$(nproc)"
./scripts/test-peers.sh
exec ./scripts/test-session.sh ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
