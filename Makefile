# kestrel: the two everyday commands are `make run` and `make test`.
# Each first installs whatever Debian/Ubuntu packages are missing.

PRESET_DIR := build/release
KESTREL    := $(PRESET_DIR)/cmd/kestrel/kestrel

.PHONY: all deps configure build run test test-asan bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake --preset release

build: configure
	cmake --build --preset release

run: build
	@echo "Built: $(KESTREL) (desktop program), $(PRESET_DIR)/cmd/kestrel-scan/kestrel-scan (command line)"
	$(KESTREL)

test: build
	ctest --preset release

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (clang).
test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

clean:
	rm -rf build
