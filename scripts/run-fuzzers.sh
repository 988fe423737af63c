#!/usr/bin/env bash
set -euo pipefail
echo "$(basename "$0"): nothing to run yet"
