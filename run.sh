#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it. Without an API key the
# application runs in demo mode on its built-in scripted provider.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARQ_BUILD_TESTS=OFF -DTARQ_BUILD_BENCH=OFF
cmake --build build/app -j"$(nproc)"
exec build/app/app/tarq "$@"
