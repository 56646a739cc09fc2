# Front door of the quarvel build. Every target bootstraps what it needs first.
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
FIRMWARE := build/target/quarvel.elf
BOARD := build/host/quarvel-board
VIEW := build/host/quarvel-view
RUN_SECONDS ?= 60

.PHONY: all bootstrap firmware host board tools test run stream flash fuzz format tidy clean

all: firmware host

bootstrap:
	@scripts/bootstrap

firmware: bootstrap
	@cmake --preset target >/dev/null
	@cmake --build --preset target -j $(JOBS)

host: firmware
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

board: host

tools: host

# Every test: host unit tests, checks on the built image, the image on the virtual board.
test: host
	@ctest --preset host -j $(JOBS)

# The firmware on the virtual board with the built-in default scenario, watched on the live
# dashboard (the address is printed; Ctrl-C ends it). The board's own messages go to board.log.
run: board tools
	@$(BOARD) $(FIRMWARE) --seconds $(RUN_SECONDS) --uart - --stats 2>build/host/board.log | $(VIEW) live -

# The same run with the raw report stream on the terminal and a progress line on stderr.
stream: board
	@$(BOARD) $(FIRMWARE) --seconds $(RUN_SECONDS) --uart - --stats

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

tidy: host
	@git ls-files 'Simulator/*.cpp' 'Tools/*.cpp' | xargs -r clang-tidy -p build/host --quiet

clean:
	rm -rf build/target build/host build/fuzz
