# Front door of the quarvel build. Every target bootstraps what it needs first; make help lists
# the targets and the knobs.
SHELL := bash
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
FIRMWARE := build/target/quarvel.elf
FIRMWARE_DEBUG := build/target-debug/quarvel.elf
BOARD := build/host/quarvel-board
VIEW := build/host/quarvel-view
BOARD_LOG := build/host/board.log
# make run first runs the board briefly to measure the firmware's sample rate (the --stats line
# "sample rate: N Hz"), so that the dashboard can label the spectrum's bins with frequencies.
RATE_STATS := build/host/sample-rate.log
MEASURE_RATE = $(BOARD) $(FIRMWARE) --seconds 1.5 --speed max --uart /dev/null --stats \
  $(BOARD_ARGS) 2>$(RATE_STATS)

# Knobs of make run and make stream: virtual seconds to run (empty: until Ctrl-C), the
# dashboard's TCP port on 127.0.0.1, and more quarvel-board options.
RUN_SECONDS ?= 60
PORT ?= 8401
BOARD_ARGS ?=
# make run paces the board in real time so that the learning phase can be watched; make stream
# runs it as fast as the host can.
run: SPEED ?= realtime
stream: SPEED ?= max
# make run has the board log its injected faults and button presses for the dashboard.
run: LOG_EVENTS := --log-events
BOARD_RUN = $(BOARD) $(FIRMWARE) $(if $(RUN_SECONDS),--seconds $(RUN_SECONDS)) \
  --speed $(SPEED) --uart - --stats $(LOG_EVENTS) $(BOARD_ARGS)

# Knobs of make debug: the GDB server's port on 127.0.0.1, the image (target: build/target's
# -O2 -g image, the one make run and make flash use; target-debug: build/target-debug's -Og -g3
# one), where the report stream goes (a FILE, or pty for a terminal program) and more
# gdb-multiarch options. The board's messages go to DEBUG_LOG.
GDB_PORT ?= 3333
DEBUG_IMAGE ?= target
DEBUG_UART ?= build/host/debug-stream.txt
GDB_ARGS ?=
GDB := gdb-multiarch
DEBUG_LOG := build/host/debug-board.log
debug: SPEED ?= max
DEBUG_ELF := $(if $(filter target,$(DEBUG_IMAGE)),$(FIRMWARE),$(if $(filter target-debug,$(DEBUG_IMAGE)),$(FIRMWARE_DEBUG)))
ifneq ($(filter debug,$(MAKECMDGOALS)),)
  ifeq ($(DEBUG_ELF),)
    $(error make debug: DEBUG_IMAGE=$(DEBUG_IMAGE) names no image; use DEBUG_IMAGE=target ($(FIRMWARE), -O2 -g, the default) or DEBUG_IMAGE=target-debug ($(FIRMWARE_DEBUG), -Og -g3))
  endif
endif
BOARD_DEBUG = $(BOARD) $(DEBUG_ELF) --gdb $(GDB_PORT) --gdb-wait --speed $(SPEED) \
  --uart $(DEBUG_UART) $(BOARD_ARGS)

# BOARD_ARGS options that a knob owns, as OPTION:KNOB per target: refused with the knob's name,
# since the board would be given the option twice.
OWNED_OPTIONS_run := --seconds:RUN_SECONDS --speed:SPEED
OWNED_OPTIONS_stream := --seconds:RUN_SECONDS --speed:SPEED
OWNED_OPTIONS_debug := --gdb:GDB_PORT --uart:DEBUG_UART --speed:SPEED
option_of = $(firstword $(subst :, ,$(1)))
knob_of = $(lastword $(subst :, ,$(1)))
$(foreach goal,$(filter run stream debug,$(MAKECMDGOALS)),$(foreach pair,$(OWNED_OPTIONS_$(goal)),\
  $(if $(filter $(call option_of,$(pair)) $(call option_of,$(pair))=%,$(BOARD_ARGS)),\
    $(error make $(goal): BOARD_ARGS gives $(call option_of,$(pair)), which make $(goal) sets from its knob $(call knob_of,$(pair))=; use make $(goal) $(call knob_of,$(pair))=... instead (make help lists the knobs)))))

# The board's own messages in its log, as the dashboard's banner shows them: its "quarvel-board:"
# lines (a state line without its tag) with the indented lines of a fault report; the statistics
# and the progress summary are left out.
BOARD_MESSAGES = awk '{ sub(/^\[board-state [a-z-]+\] /, "") } \
  /^quarvel-board: / { keep = 1; print; next } keep && /^  / { print; next } { keep = 0 }'

# $(call build_quietly,WHAT,LOG,COMMAND): runs the build COMMAND with its output in LOG; the
# terminal gets one line, "make run: building WHAT", with CMake's progress rewritten in place on
# a terminal. On failure the end of LOG is shown.
build_quietly = if [ -t 2 ]; then tty=1; else tty=; echo "make run: building $(1) (log: $(2))" >&2; fi; \
  $(3) >$(2) 2>&1 & build=$$!; \
  while kill -0 $$build 2>/dev/null; do \
    if [ -n "$$tty" ]; then \
      progress=$$(grep -o '^\[ *[0-9]*%\]' $(2) | tail -n 1 | tr -d '[] '); \
      printf '\r\033[Kmake run: building %s %s' '$(1)' "$$progress" >&2; \
    fi; \
    sleep 0.2; \
  done; \
  if [ -n "$$tty" ]; then printf '\r\033[K' >&2; fi; \
  wait $$build || { echo "make run: building $(1) failed; the end of $(2):" >&2; tail -n 30 $(2) >&2; exit 1; }

# make stream's standard output is the report stream alone, so the build writes to standard
# error there.
BUILD_OUTPUT := $(if $(filter stream,$(MAKECMDGOALS)),>&2)

# $(call in_foreground,COMMANDS): runs COMMANDS as a job of its own that holds the terminal, so
# that Ctrl-C reaches only the job and not make, which would end with "make: *** Interrupt" and
# status 130. The job's shell ignores Ctrl-C (the board and the viewer catch it and end cleanly),
# so that it always goes on to report and exits with the board's status. bash takes the terminal
# through standard error; without a terminal there the job runs as a plain command.
in_foreground = job() { trap '' INT; $(1); }; \
  if [ -t 2 ]; then set -m; job & fg >/dev/null; else job; fi

.PHONY: help all bootstrap firmware firmware-debug host board tools test test-asan run run-build \
  run-port stream debug \
  flash fuzz format tidy clean

all: firmware host

help:
	@echo 'make targets (each bootstraps and builds what it needs first):'
	@echo '  all        the firmware and the host build (the default)'
	@echo '  bootstrap  install the missing Debian packages (scripts/bootstrap)'
	@echo '  firmware   build/target/quarvel.elf, .bin, .hex, .map'
	@echo '  firmware-debug'
	@echo '             the same in build/target-debug, built with -Og -g3 for the debugger'
	@echo '  board      build/host/quarvel-board and the host test binaries (also: host)'
	@echo '  tools      build/host/quarvel-view'
	@echo '  test       every test (CTest), a short line each'
	@echo '  test-asan  every host test under AddressSanitizer and UBSan (build/host-asan)'
	@echo '  run        the firmware on the virtual board, watched on the live dashboard; a'
	@echo '             1.5 s run first measures the sample rate for its frequency axis'
	@echo '  stream     the same run with only the report stream on standard output'
	@echo '  debug      gdb-multiarch on the image, connected to the board halted at reset; the'
	@echo '             board stops when GDB exits'
	@echo '  flash      flash a real NUCLEO-F401RE through its ST-LINK with OpenOCD'
	@echo '  fuzz       fuzz every parser of outside input for FUZZ_SECONDS each'
	@echo '  format     clang-format every C++ file'
	@echo '  tidy       clang-tidy the simulator and the tools'
	@echo '  clean      remove build/target, build/target-debug, build/host, build/host-asan and'
	@echo '             build/fuzz'
	@echo 'knobs (make run SPEED=4 PORT=8500 ...):'
	@echo '  SPEED=realtime|N|max  pace of the board: real time, N times it, or as fast as it'
	@echo '                        can (run: realtime, stream and debug: max)'
	@echo '  RUN_SECONDS=S         virtual seconds make run and make stream run; empty: until'
	@echo '                        Ctrl-C (default: 60); make debug runs until GDB exits'
	@echo '  PORT=N                the dashboard port of make run (default: 8401)'
	@echo '  GDB_PORT=N            the GDB server port of make debug, on 127.0.0.1 (default: 3333)'
	@echo '  DEBUG_IMAGE=target|target-debug'
	@echo '                        the image make debug runs: build/target (-O2 -g, the default)'
	@echo '                        or build/target-debug (-Og -g3)'
	@echo '  DEBUG_UART=FILE|pty   where make debug puts the report stream (default:'
	@echo '                        build/host/debug-stream.txt; its board log: $(DEBUG_LOG))'
	@echo "  GDB_ARGS='...'        more gdb-multiarch options for make debug, e.g. '-x my.gdb'"
	@echo "  BOARD_ARGS='...'      more quarvel-board options (run, stream, debug), e.g."
	@echo "                        '--fault sensor-silent@5s'"
	@echo '  JOBS=N                parallel build jobs (default: nproc)'
	@echo '  FUZZ_SECONDS=S        time per fuzzer of make fuzz (default: 60)'
	@echo '  TEST_WIDTH=N          the width of make test'"'"'s lines (default: 100)'

bootstrap:
	@scripts/bootstrap

firmware: bootstrap
	@cmake --preset target >/dev/null
	@cmake --build --preset target -j $(JOBS) $(BUILD_OUTPUT)

firmware-debug: bootstrap
	@cmake --preset target-debug >/dev/null
	@cmake --build --preset target-debug -j $(JOBS)

host: firmware
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS) $(BUILD_OUTPUT)

board: host

tools: host

# Every test: host unit tests, checks on the built image, the image on the virtual board. One
# short line per test, at most TEST_WIDTH columns: ctest's "Start" lines are left out and a
# result line becomes "N/M Passed 0.01 sec name", a long name cut in the middle. The output of a
# failed test (--output-on-failure) and the summary with the failed tests' full names pass as
# ctest prints them.
TEST_WIDTH ?= 100
TEST_LINES = awk -v width=$(TEST_WIDTH) ' \
  /^ +Start +[0-9]+: / { next } \
  match($$0, /^ *[0-9]+\/[0-9]+ Test +\#[0-9]+: /) { \
    count = substr($$0, 1, index($$0, " Test") - 1); rest = substr($$0, RSTART + RLENGTH); \
    match(rest, / +[0-9.]+ sec$$/); time = substr(rest, RSTART + 1); \
    sub(/^ +/, "", time); rest = substr(rest, 1, RSTART - 1); \
    match(rest, / \.+(\*\*\*| +)/); name = substr(rest, 1, RSTART - 1); \
    status = substr(rest, RSTART + RLENGTH); \
    line = count " " status " " time "  "; room = width - length(line); \
    if (length(name) > room) { \
      head = int((room - 3) * 2 / 5); tail = room - 3 - head; \
      name = substr(name, 1, head) "..." substr(name, length(name) - tail + 1); \
    } \
    print line name; fflush(); next \
  } \
  { print; fflush() }'
test: host
	@set -o pipefail; ctest --preset host -j $(JOBS) --output-on-failure | $(TEST_LINES)

# The same tests on a host build instrumented with AddressSanitizer and UBSan, in build/host-asan,
# against the firmware image of build/target.
test-asan: firmware
	@cmake --preset host-asan >/dev/null
	@cmake --build --preset host-asan -j $(JOBS)
	@set -o pipefail; ctest --preset host-asan -j $(JOBS) --output-on-failure | $(TEST_LINES)

# The firmware on the virtual board with the built-in default scenario, watched on the live
# dashboard (the address is printed; Ctrl-C ends it). A short run first measures the sample rate
# (RATE_STATS) for the dashboard's frequency axis; without a rate its axis is in bins. The
# board's own messages go to BOARD_LOG, emptied first, which the dashboard follows for the
# board's state; when the board ends, the line "exit status: N" is appended for it. When the
# board fails, its last lines and exit status are shown here too, and the dashboard keeps what was
# streamed, with the board's message in a banner, until Ctrl-C.
# It builds only what it runs: the firmware, quarvel-board and quarvel-view (no test programs).
# The dashboard's port is checked first, so that a taken PORT is said before any build.
run: run-port run-build
	@echo "make run: quarvel-board's messages go to $(BOARD_LOG)" >&2
	@$(call in_foreground, \
	  rate=; if $(MEASURE_RATE) && grep -q '^sample rate: [0-9]' $(RATE_STATS); then \
	    rate="--sample-rate-from $(RATE_STATS)"; \
	  else echo "make run: no sample rate measured (see $(RATE_STATS)); the spectrum is in bins" >&2; fi; \
	  : >$(BOARD_LOG); \
	  exec 3> >(exec $(VIEW) live --port $(PORT) $$rate --board-log $(BOARD_LOG) -); view=$$!; \
	  $(BOARD_RUN) >&3 3>&- 2>>$(BOARD_LOG); status=$$?; \
	  if [ -t 2 ]; then printf '\r\033[K' >&2; fi; \
	  if ((status != 0)); then \
	    echo "make run: quarvel-board stopped with exit status $$status; its messages (the whole log: $(BOARD_LOG)):" >&2; \
	    messages=$$($(BOARD_MESSAGES) $(BOARD_LOG) | tail -n 20); \
	    { if [ -n "$$messages" ]; then echo "$$messages"; else tail -n 8 $(BOARD_LOG); fi; } | sed 's/^/  /' >&2; \
	    echo "make run: the dashboard keeps what was streamed and shows the board's message; Ctrl-C ends it" >&2; \
	  elif sleep 0.3; kill -0 $$view 2>/dev/null; then \
	    echo "make run: the run has ended; the dashboard on http://127.0.0.1:$(PORT)/ still shows it until Ctrl-C" >&2; \
	  fi; \
	  echo "exit status: $$status" >>$(BOARD_LOG); \
	  exec 3>&-; \
	  wait $$view; exit $$status)

# What make run runs, built quietly: the firmware image, then quarvel-board and quarvel-view.
run-build: bootstrap
	@cmake --preset target >/dev/null
	@$(call build_quietly,the firmware,build/run-build-firmware.log,cmake --build --preset target -j $(JOBS))
	@cmake --preset host >/dev/null
	@$(call build_quietly,the board and the dashboard,build/host/run-build.log,\
	  cmake --build --preset host -j $(JOBS) --target quarvel-board quarvel-view)

# A taken PORT (a dashboard still running, say) ends make run before it builds anything.
run-port:
	@if (exec 3<>/dev/tcp/127.0.0.1/$(PORT)) 2>/dev/null; then \
	  echo "make run: port $(PORT) on 127.0.0.1 is taken (another make run still running?); end that, or choose another port: make run PORT=N" >&2; \
	  exit 2; \
	fi

# The same run with only the raw report stream on standard output and a progress line on
# standard error: make stream RUN_SECONDS=5 >capture.txt
stream: board
	@$(call in_foreground,$(BOARD_RUN))

# The image on the virtual board, halted at reset with its GDB server on 127.0.0.1:GDB_PORT, and
# gdb-multiarch on the same image connected to it. The board runs in a session of its own, so
# that Ctrl-C reaches GDB alone (GDB then halts the board); when GDB exits for whatever reason the
# board is stopped (Ctrl-C to it, then killed if it has not ended within 5 s). The board's
# messages go to DEBUG_LOG and the report stream to DEBUG_UART; when the board fails, its last
# lines and exit status are shown. Exit status: the board's when it failed, else GDB's.
# make debug DEBUG_IMAGE=target-debug GDB_ARGS='--batch -ex "break FftCal" -ex continue -ex bt'
debug: board $(if $(filter target-debug,$(DEBUG_IMAGE)),firmware-debug)
	@command -v $(GDB) >/dev/null || { echo "make debug: $(GDB) not found; run scripts/bootstrap, which installs it (Debian package gdb-multiarch)" >&2; exit 1; }
	@echo "make debug: $(DEBUG_ELF) halted at reset with GDB server on 127.0.0.1:$(GDB_PORT); the board's messages go to $(DEBUG_LOG) and the report stream to $(DEBUG_UART)" >&2
	@$(call in_foreground, \
	  setsid $(BOARD_DEBUG) </dev/null >/dev/null 2>$(DEBUG_LOG) & board=$$!; \
	  board_status=; \
	  stop_board() { \
	    [ -n "$$board_status" ] && return; \
	    kill -INT $$board 2>/dev/null; \
	    for ((i = 0; i < 50; i++)); do kill -0 $$board 2>/dev/null || break; sleep 0.1; done; \
	    if kill -0 $$board 2>/dev/null; then \
	      echo "make debug: quarvel-board did not end within 5 s of Ctrl-C; killing it" >&2; \
	      kill -KILL $$board; \
	    fi; \
	    wait $$board 2>/dev/null; board_status=$$?; \
	  }; \
	  board_failed() { \
	    echo "make debug: quarvel-board $$1 with exit status $$board_status; the last lines of $(DEBUG_LOG):" >&2; \
	    tail -n 8 $(DEBUG_LOG) | sed 's/^/  /' >&2; \
	  }; \
	  trap stop_board EXIT; trap 'exit 129' HUP; trap 'exit 143' TERM; trap 'exit 130' INT; \
	  told=; \
	  until grep -q '^GDB server listening' $(DEBUG_LOG) 2>/dev/null; do \
	    if ! kill -0 $$board 2>/dev/null; then \
	      wait $$board; board_status=$$?; \
	      board_failed "stopped before GDB could connect"; \
	      echo "make debug: fix what it says (another port: make debug GDB_PORT=N) and run make debug again" >&2; \
	      exit $$(( board_status ? board_status : 1 )); \
	    fi; \
	    if [ -z "$$told" ] && grep -q '^quarvel-board: waiting for a terminal' $(DEBUG_LOG); then \
	      told=1; grep '^quarvel-board: serial port on' $(DEBUG_LOG) | sed 's/^quarvel-board/make debug/' >&2; \
	      echo "make debug: the board waits for a terminal to open it before GDB can connect (Ctrl-C gives up)" >&2; \
	    fi; \
	    sleep 0.05; \
	  done; \
	  trap '' INT; \
	  $(GDB) -q $(DEBUG_ELF) -ex 'target remote 127.0.0.1:$(GDB_PORT)' $(GDB_ARGS); gdb_status=$$?; \
	  stop_board; \
	  if ((board_status != 0)); then board_failed "stopped"; exit $$board_status; fi; \
	  exit $$gdb_status)

# Flash a real NUCLEO-F401RE through its ST-LINK with OpenOCD (Debian package openocd).
flash: firmware
	@command -v openocd >/dev/null || { echo "make flash: openocd not found; install it with 'apt-get install openocd'" >&2; exit 1; }
	openocd -f interface/stlink.cfg -f target/stm32f4x.cfg \
	  -c "program $(FIRMWARE) verify reset exit"

# Fuzz every parser of outside input (Tests/fuzz) with clang's libFuzzer, AddressSanitizer and
# UBSan, FUZZ_SECONDS each: a build of only the harnesses and parsers in build/fuzz; new inputs go
# to build/fuzz/corpus, findings to build/fuzz/findings. make fuzz FUZZ_SECONDS=10 for a short run.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	@cmake -S Tests/fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build/fuzz -j $(JOBS)
	@Tests/fuzz/run_fuzzers.sh build/fuzz $(FUZZ_SECONDS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# clang-tidy on JOBS files at a time, each file's diagnostics together; clang-tidy's count of the
# warnings it suppressed in headers ("N warnings generated.") is left out. Fails when any file has
# a diagnostic.
tidy: host
	@set -o pipefail; git ls-files 'Simulator/*.cpp' 'Tools/*.cpp' | \
	  xargs -r -P $(JOBS) -n 1 sh -c 'out=$$(clang-tidy -p build/host --quiet "$$0" 2>&1); status=$$?; \
	    printf "%s\n" "$$out" | grep -v "^[0-9]* warnings\? generated\.$$" | grep -v "^$$"; exit $$status' 

clean:
	rm -rf build/target build/target-debug build/host build/host-asan build/fuzz
