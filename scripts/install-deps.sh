#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt that are not installed yet,
# so a second run costs only a dpkg query.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

missing=()
while read -r package; do
    [ -z "$package" ] && continue
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        # Node.js may come from another repository that bundles npm: then it is not missing.
        if [ "$package" = npm ] && command -v npm >/dev/null 2>&1; then
            continue
        fi
        missing+=("$package")
    fi
done < <(grep -vE '^\s*(#|$)' "$here/debian-packages.txt")

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
