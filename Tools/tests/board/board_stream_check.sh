#!/usr/bin/env bash
# The firmware image on the virtual board: its serial output must pass quarvel-view check, for
# a healthy sensor and for a sensor with the wrong identity. Skipped (status 77) without an image.
#   board_stream_check.sh BOARD FIRMWARE VIEW WORK_DIR
set -euo pipefail
board="$1" firmware="$2" view="$3" work="$4"
if [[ ! -f "${firmware}" ]]; then
  echo "board stream check skipped: no firmware image at ${firmware}; build it with make firmware"
  exit 77
fi
mkdir -p "${work}"

"${board}" "${firmware}" --seconds 20 --uart "${work}/board-stream.txt" 2>"${work}/board-stream.log"
summary="$("${view}" check "${work}/board-stream.txt")"
echo "healthy sensor: ${summary}"
[[ "${summary}" == *"1 greeting, 10 learning, 1 reference,"* && "${summary}" == *"phase detecting"* ]] || {
  echo "expected the greeting, ten learning records, the reference line and detection records"
  exit 1
}

"${board}" "${firmware}" --seconds 3 --who-am-i 0x33 --uart "${work}/board-identity.txt" \
  2>"${work}/board-identity.log"
summary="$("${view}" check "${work}/board-identity.txt")"
echo "wrong identity: ${summary}"
[[ "${summary}" == *"0 greeting, 0 learning, 0 reference, 0 detection, "* ]] || {
  echo "expected identity error lines only"
  exit 1
}
