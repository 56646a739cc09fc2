#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build for SECONDS each, over a copy of its seed corpus:
#   Tests/fuzz/run_fuzzers.sh BUILD_DIR SECONDS
# New inputs collect in BUILD_DIR/corpus/NAME, findings in BUILD_DIR/findings/NAME, the fuzzer's
# output in BUILD_DIR/logs/NAME.log; nothing is written into the source tree. Prints the
# executions per harness; exits 1 when any harness found something.
set -euo pipefail

build="$1"
seconds="$2"
seeds="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus"
status=0

for seed_dir in "${seeds}"/*/; do
  name="$(basename "${seed_dir}")"
  corpus="${build}/corpus/${name}"
  findings="${build}/findings/${name}"
  log="${build}/logs/${name}.log"
  mkdir -p "${corpus}" "${findings}" "$(dirname "${log}")"
  cp "${seed_dir}"* "${corpus}/"
  # Slower than 10 s for one input counts as a finding (a hang); -max_len fits the longest
  # report-stream records.
  if "${build}/fuzz_${name}" -max_total_time="${seconds}" -timeout=10 -max_len=8192 \
    -artifact_prefix="${findings}/" "${corpus}" >"${log}" 2>&1; then
    # libFuzzer's last line: "Done 123456 runs in 61 second(s)".
    read -r _ runs _ _ took _ < <(grep -E '^Done [0-9]+ runs' "${log}" | tail -n1)
    printf 'fuzz %-14s %9d executions in %s s; corpus %d inputs\n' "${name}" "${runs}" \
      "${took}" "$(find "${corpus}" -type f | wc -l)"
  else
    status=1
    printf 'fuzz %-14s FINDING, see %s and %s:\n' "${name}" "${log}" "${findings}"
    grep -E 'ERROR|fuzz finding|runtime error|SUMMARY|Test unit written' "${log}" | head -n 8 |
      sed 's/^/  /'
  fi
done
exit "${status}"
