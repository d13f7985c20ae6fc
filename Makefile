# Front door: every target installs what is missing, configures and builds first.
.PHONY: all deps build run test clean

BUILD := build
SIM   := $(BUILD)/sim/brindle-sim

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: build
	$(SIM) $(BUILD)/firmware/brindle.elf

test: build
	ctest --preset default

clean:
	rm -rf $(BUILD)
