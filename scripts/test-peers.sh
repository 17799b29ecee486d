#!/usr/bin/env bash
# Installs the pinned npm packages the tests talk to (tests/package-lock.json), once per
# change of the lock file.
set -euo pipefail
cd "$(dirname "$0")/../tests"
[ -f package-lock.json ] || exit 0
stamp=node_modules/.lock-digest
digest=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$digest" ]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$digest" > "$stamp"
fi
