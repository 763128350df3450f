#!/usr/bin/env bash
# Builds the host tools and runs the scenario runner on its built-in default scenario:
# a provisioning USB stick with a two-record setup.bin, over two boots.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host --target mbsim-tool -- -j"$(nproc)" >/dev/null
exec build/host/Tools/mbsim/mbsim "$@"
