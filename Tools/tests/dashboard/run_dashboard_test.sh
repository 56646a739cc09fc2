#!/usr/bin/env bash
# Runs the dashboard test with node's test runner, or skips it (status 77) without Chromium.
#   run_dashboard_test.sh NODE TEST_FILE
set -euo pipefail
chromium="${CHROMIUM:-/usr/bin/chromium}"
if [[ ! -x "${chromium}" ]]; then
  echo "dashboard test skipped: ${chromium} not found; install Debian's chromium (scripts/bootstrap)"
  exit 77
fi
exec "$1" --test "$2"
