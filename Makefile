# The commands of the README. Each installs the Debian packages it needs first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

BUILD_PACKAGES = build-essential cmake pkg-config libsdl2-dev libpng-dev libgtest-dev \
                 libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
ASSET_PACKAGES = librsvg2-bin imagemagick fonts-dejavu-core sox espeak-ng

.PHONY: all run test bench assets deps asset-deps build clean

all: build

deps:
	@sh scripts/install-packages.sh $(BUILD_PACKAGES)

asset-deps:
	@sh scripts/install-packages.sh $(ASSET_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/gloamwick

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DGLOAM_SANITIZE=ON -DGLOAM_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	./$(BUILD)/gloamwick_bench

assets: build asset-deps
	sh scripts/make-assets.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
