#!/usr/bin/env bash
# The main job: builds everything, then a sample package, and installs it
# under Wine on a virtual display as a user would (the real dialog, "&Setup"
# pressed), printing what the user sees and saving a screenshot of the
# dialog during extraction (build/demo-dialog.png unless a path is given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
exec build/host/tests/demo/tvse_demo "${1:-$PWD/build/demo-dialog.png}" "${2:-$PWD/build/demo-password.png}"
