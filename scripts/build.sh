#!/usr/bin/env bash
# Builds everything: host tools and tests, and both cross builds of the
# stub and its Wine test programs: i686 (the product) and x86_64.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host
