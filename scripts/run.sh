#!/usr/bin/env bash
# Installs what is missing, builds the standalone tuner and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${ORVANE_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --target Orvane_Standalone
exec "$build_dir/app/Orvane_artefacts/Release/Standalone/Orvane" "$@"
