#!/usr/bin/env bash
# Runs a command with what the tests need around it: a private session bus with an
# unlocked throwaway keyring (the Secret Service) and a virtual X display.
set -euo pipefail

if [ "${TARQ_TEST_SESSION:-}" != 1 ]; then
    export TARQ_TEST_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi

keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

exec xvfb-run -a -s '-screen 0 1600x1000x24' "$@"
