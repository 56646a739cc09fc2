#!/usr/bin/env bash
# make run's knobs as a user meets them, without building or running anything: BOARD_ARGS options
# that a knob owns are refused naming the knob, and a taken PORT is one line naming PORT=.
#   make_knobs_test.sh SOURCE_DIR VIEW
set -uo pipefail
source_dir="$1" view="$2"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# goal, BOARD_ARGS, the knob the refusal must name
cases=(
  "run|--seconds 5|RUN_SECONDS="
  "run|--fault sensor-absent@5s --speed=4|SPEED="
  "stream|--seconds=5|RUN_SECONDS="
  "debug|--gdb 4444|GDB_PORT="
  "debug|--uart pty|DEBUG_UART="
)
for c in "${cases[@]}"; do
  IFS='|' read -r goal args knob <<<"${c}"
  out="$(make -C "${source_dir}" -n "${goal}" BOARD_ARGS="${args}" 2>&1)" && fail "make ${goal} BOARD_ARGS='${args}' was taken"
  [[ "${out}" == *"make ${goal}: BOARD_ARGS gives "*"${knob}"* ]] ||
    fail "make ${goal} BOARD_ARGS='${args}' does not name ${knob}: ${out}"
done
# An option no knob owns passes.
make -C "${source_dir}" -n run BOARD_ARGS='--fault sensor-absent@5s' >/dev/null 2>&1 ||
  fail "make run BOARD_ARGS='--fault sensor-absent@5s' was refused"

# A dashboard holding a port: make run on it says so in one line naming PORT=, before building.
log="$(mktemp)"
"${view}" live - --port 0 </dev/null 2>"${log}" &
holder=$!  # serves until Ctrl-C, also after its stream ended
port=
for ((i = 0; i < 100; i++)); do
  port="$(grep -o '127\.0\.0\.1:[0-9]*' "${log}" | head -n 1 | cut -d: -f2)"
  [[ -n "${port}" ]] && break
  sleep 0.05
done
if [[ -z "${port}" ]]; then
  fail "the dashboard holding a port did not start: $(cat "${log}")"
else
  out="$(make -C "${source_dir}" run-port PORT="${port}" 2>&1)" && fail "make run on a taken port went on"
  [[ "$(grep -c '^make run: ' <<<"${out}")" == 1 && "${out}" == *"port ${port} on 127.0.0.1 is taken"*"PORT=N"* ]] ||
    fail "a taken port is not one line naming PORT=: ${out}"
fi
kill -INT "${holder}"
wait "${holder}"
rm -f "${log}"

if ((failures)); then exit 1; fi
echo "make knobs: ${#cases[@]} owned options refused, a taken port said in one line"
