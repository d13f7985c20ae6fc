# Front door: every target installs what is missing, configures and builds first.
.PHONY: all deps build run test sanitize bench fuzz soak clean

BUILD := build
SIM   := $(BUILD)/sim/brindle-sim

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

# The build says only what it did, so an up-to-date tree goes straight to the board's output.
run: deps
	@cmake --preset default >/dev/null
	@scripts/quiet-build
	$(SIM) --freq 4Hz --duration 3s $(BUILD)/firmware/brindle.elf

test: build
	ctest --preset default

# The firmware's coverage across the whole test suite: build/coverage/index.html and a summary line.
coverage: build
	scripts/coverage

# The host side built again with AddressSanitizer and UndefinedBehaviorSanitizer (in build-sanitize/)
# and its suites run under them; CI runs this after `make test`.
sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize
	ctest --preset sanitize

# Size, cycle, stack and simulator-speed figures in one table (and build/bench.json).
bench: build
	scripts/bench

# Coverage-guided fuzzing for as long as asked: make fuzz FUZZ_SECONDS=600
fuzz: build
	scripts/fuzz $(FUZZ_SECONDS)

# One hour of board time with random intervals, every report checked.
soak: build
	scripts/soak

clean:
	rm -rf $(BUILD) build-sanitize
