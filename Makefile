# The commands of the README. Each installs the Debian packages it needs first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
WEB_BUILD  ?= build-web
WEB_PORT   ?= 8000
JOBS       ?= $(shell nproc)

BUILD_PACKAGES = build-essential cmake pkg-config libsdl2-dev libpng-dev libgtest-dev \
                 libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev libboost-dev libssl-dev libspeechd-dev
ASSET_PACKAGES = librsvg2-bin imagemagick fonts-dejavu-core sox espeak-ng
# The web page's compiler (and brotli, which compresses its files beside gzip), and the
# browser and driver that test it, with the certificate database the browser of the page's
# test through TLS trusts its authority in (the test skips itself without nginx).
WEB_PACKAGES   = emscripten node-acorn nlohmann-json3-dev python3 brotli
WEB_TEST_PACKAGES = chromium chromium-driver python3-selenium libnss3-tools

# emcc runs its JavaScript optimiser on the node it finds; a node that is not
# Debian's own does not look in Debian's module folder, where acorn is.
ACORN_DIR := $(shell dpkg -L node-acorn 2>/dev/null | sed -n 's#/acorn/package.json$$##p' | head -n 1)
WEB_ENV    = NODE_PATH="$(if $(ACORN_DIR),$(ACORN_DIR),/usr/share/nodejs)$(if $(NODE_PATH),:$(NODE_PATH))"
# Debian's Python, which has Debian's selenium.
PYTHON3   := $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)

# The validators of the desktop entry, the metainfo and the manual pages; the virtual
# X server, the typing, the clipboard and the captures of the window tests; the reverse proxy and the
# certificate tool of the TLS tests (which run nginx of their own, never the system's
# service, that Debian starts on install where systemd runs); the page and its browser.
TEST_PACKAGES  = desktop-file-utils appstream man-db groff-base xvfb xdotool xclip x11-utils imagemagick nginx openssl speech-dispatcher vde2 nftables \
                 $(WEB_PACKAGES) $(WEB_TEST_PACKAGES)
# The release: the tarball from git, the .deb from CPack (dpkg-shlibdeps, file), its
# checker.
DIST_PACKAGES  = git dpkg-dev file lintian
# clang with its fuzzer and sanitizer runtimes, for the fuzz targets.
FUZZ_PACKAGES  = clang libclang-rt-14-dev

FUZZ_BUILD   ?= build-fuzz
DIST_DIR     ?= build-dist
# Seconds each fuzz target runs for in `make fuzz`.
FUZZ_SECONDS ?= 60

# The project's own builds keep warnings as errors; plain CMake does not.
CMAKE_FLAGS ?= -DGLOAM_WERROR=ON

.PHONY: all run test bench assets deps asset-deps test-deps fuzz-deps build fuzz fuzz-build soak clean web web-deps web-build web-test \
        dist dist-deps dist-check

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
	$(MAKE) --no-print-directory web-test

web-deps:
	@sh scripts/install-packages.sh $(WEB_PACKAGES)

web-build: web-deps
	$(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

# The page on this machine only, served by the relay, whose rooms it plays together in;
# Ctrl+C stops it.
web: web-build build
	@echo "Gloamwick is at http://127.0.0.1:$(WEB_PORT)/ (Ctrl+C stops the relay)"
	./$(BUILD)/src/relay/gloamwick-relay --listen 127.0.0.1:$(WEB_PORT) --page $(WEB_BUILD)/page

# The page in a headless Chromium, beside the native headless runs; only where
# emcc can be had.
web-test: build
	@sh scripts/install-packages.sh $(WEB_PACKAGES) $(WEB_TEST_PACKAGES) || true
	@if command -v emcc >/dev/null 2>&1; then \
	  $(MAKE) --no-print-directory web-build && \
	  $(PYTHON3) tests/web/page_test.py --page $(WEB_BUILD)/page --gloamwick $(BUILD)/gloamwick --data assets && \
	  $(PYTHON3) tests/web/together_test.py --page $(WEB_BUILD)/page --gloamwick $(BUILD)/gloamwick \
	    --relay $(BUILD)/src/relay/gloamwick-relay --data assets && \
	  { $(PYTHON3) tests/web/proxy_test.py --page $(WEB_BUILD)/page --gloamwick $(BUILD)/gloamwick \
	    --relay $(BUILD)/src/relay/gloamwick-relay --data assets || [ $$? -eq 77 ]; }; \
	else \
	  echo "page: no emcc here, so the web page is neither built nor tested"; \
	fi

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

dist-deps:
	@sh scripts/install-packages.sh $(DIST_PACKAGES)

# The source tarball and the .deb of a release, in $(DIST_DIR)/.
dist: deps dist-deps
	JOBS=$(JOBS) sh scripts/make-dist.sh $(DIST_DIR) $(CMAKE_FLAGS)

# Both checked: the tarball passes make test on its own, the package passes lintian,
# installs with apt, plays from its place and removes cleanly (as root or through sudo).
dist-check: dist test-deps
	JOBS=$(JOBS) sh scripts/check-dist.sh $(DIST_DIR)

assets: build asset-deps
	sh scripts/make-assets.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WEB_BUILD) $(DIST_DIR)
