# The commands of the README. Each installs the Debian packages it needs first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

BUILD_PACKAGES = build-essential cmake pkg-config libsdl2-dev libpng-dev libgtest-dev \
                 libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
ASSET_PACKAGES = librsvg2-bin imagemagick fonts-dejavu-core sox espeak-ng
# The validators of the desktop entry, the metainfo and the manual pages; the virtual
# X server, the typing and the captures of the window tests.
TEST_PACKAGES  = desktop-file-utils appstream man-db groff-base xvfb xdotool x11-utils imagemagick
# clang with its fuzzer and sanitizer runtimes, for the fuzz targets.
FUZZ_PACKAGES  = clang libclang-rt-14-dev

FUZZ_BUILD   ?= build-fuzz
# Seconds each fuzz target runs for in `make fuzz`.
FUZZ_SECONDS ?= 60

# The project's own builds keep warnings as errors; plain CMake does not.
CMAKE_FLAGS ?= -DGLOAM_WERROR=ON

.PHONY: all run test bench assets deps asset-deps test-deps fuzz-deps build fuzz fuzz-build soak clean

all: build

deps:
	@sh scripts/install-packages.sh $(BUILD_PACKAGES)

asset-deps:
	@sh scripts/install-packages.sh $(ASSET_PACKAGES)

test-deps:
	@sh scripts/install-packages.sh $(TEST_PACKAGES)

fuzz-deps:
	@sh scripts/install-packages.sh $(FUZZ_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLOAM_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/gloamwick

test: build test-deps
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DGLOAM_SANITIZE=ON -DGLOAM_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	./$(BUILD)/gloamwick_bench

# Every fuzz target for FUZZ_SECONDS each (make fuzz FUZZ_SECONDS=600).
fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-build: deps fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLOAM_FUZZ=ON \
	  -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

# A long headless run of games, reporting memory and descriptors (GAMES=10000).
soak: build
	bash bench/soak.sh $(BUILD)/gloamwick

assets: build asset-deps
	sh scripts/make-assets.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
