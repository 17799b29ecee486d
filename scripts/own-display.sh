#!/usr/bin/env bash
# Runs one command on a virtual X display of its own, started for it and stopped after it, so
# that windows of tests running at the same time never take each other's keyboard focus or
# active window. The server picks a free display number itself and says which once clients can
# connect (-displayfd), so any number of these can start at once without racing for a number.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 command [argument...]" >&2
    exit 2
fi

log=$(mktemp)
# The server gets SIGTERM when this script ends, however it ends; a test still running then
# loses its display and ends too.
exec {ready}< <(exec setpriv --pdeathsig TERM \
    Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>"$log")
server=$!
stop() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    rm -f "$log"
}
trap stop EXIT

if ! read -r -t 30 display <&"$ready"; then
    echo "$0: the virtual display did not start" >&2
    cat "$log" >&2
    exit 1
fi
exec {ready}<&-

export DISPLAY=":$display"
unset XAUTHORITY WAYLAND_DISPLAY

status=0
"$@" || status=$?
# A command ended by a signal ends this script by the same signal, so that ctest reports a
# crash as one.
if [ "$status" -gt 128 ]; then
    stop
    trap - EXIT "$((status - 128))"
    # The command has left its own core dump, if any; this shell's would replace it.
    ulimit -c 0
    kill -s "$((status - 128))" "$$"
fi
exit "$status"
