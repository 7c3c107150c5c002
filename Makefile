# The two commands a newcomer needs: `make run` and `make test`.
# Both install what is missing (Debian/Ubuntu, apt), build, then run.

# GStreamer's demuxer, H.264 parser and decoder, and its discoverer: how the joined files play
# in the players built on it.
GSTREAMER_PACKAGES := gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
                      gstreamer1.0-libav gstreamer1.0-plugins-base-apps
PACKAGES := cmake ninja-build g++ pkg-config libcurl4-openssl-dev nlohmann-json3-dev \
            libasound2-dev libgtest-dev libgmock-dev libicu-dev python3 sox openssl \
            iproute2 util-linux mount ca-certificates ffmpeg clang-format nginx \
            $(GSTREAMER_PACKAGES)
# The Windows build: Debian's mingw-w64 cross compiler, wine to run the tests, zip to pack.
WINDOWS_PACKAGES := cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 zip \
                    nlohmann-json3-dev googletest python3 openssl \
                    iproute2 util-linux mount ffmpeg
# The packages: dpkg-dev and file to make the .deb, lintian to check it (make check-dist).
DIST_PACKAGES := dpkg-dev file
DIST_CHECK_PACKAGES := lintian
# The fuzz targets: clang with its libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES := cmake ninja-build clang libclang-rt-14-dev pkg-config libcurl4-openssl-dev \
                 nlohmann-json3-dev libasound2-dev python3
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifdef CI
CMAKE_FLAGS += -DINDIR_WERROR=ON
endif

WINDOWS_BUILD := build-windows
# One wine prefix for the Windows tests, made on first use by cmake/wine_run.sh.
export WINEPREFIX ?= $(CURDIR)/$(WINDOWS_BUILD)/wine

.PHONY: run test test-sanitize build deps format format-check windows test-windows deps-windows dist \
        check-dist fuzz-build fuzz-smoke fuzz deps-fuzz

# The version of project(indir VERSION …) in CMakeLists.txt, which names the packages.
VERSION := $(shell sed -n 's/^project(indir VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)

run: build
	./$(BUILD)/indir

test: build
	cd $(BUILD) && ctest --output-on-failure -j2

# AddressSanitizer and UndefinedBehaviorSanitizer over the same tests.
test-sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINDIR_SANITIZE=ON -DINDIR_WERROR=ON
	ninja -C build-sanitize
	cd build-sanitize && ctest --output-on-failure -j2

# libFuzzer targets (tests/fuzz) under AddressSanitizer and UndefinedBehaviorSanitizer, built with
# clang in build-fuzz/. `make fuzz-smoke` runs each from its seeds for a few seconds; `make fuzz`
# runs each for FUZZ_SECONDS, one after another. FUZZ_TARGETS="utf8 wav" picks some.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS := 5
FUZZ_TARGETS ?=

fuzz-build: deps-fuzz
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DINDIR_FUZZ=ON -DBUILD_TESTING=OFF
	ninja -C $(FUZZ_BUILD) -j2 indir_fuzz

fuzz-smoke: fuzz-build
	python3 tests/fuzz/run_fuzz.py --work fuzz-smoke $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS) $(FUZZ_TARGETS)

fuzz: fuzz-build
	python3 tests/fuzz/run_fuzz.py $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The house format (.clang-format): `make format` applies it, `make format-check` fails on a diff.
FORMATTED = $(shell git ls-files '*.cpp' '*.h')
format: deps
	clang-format -i $(FORMATTED)

format-check: deps
	@clang-format --dry-run --Werror $(FORMATTED)

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	ninja -C $(BUILD)

# indir.exe and its test binary for 64-bit Windows, cross-built with warnings as errors.
windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DINDIR_WERROR=ON
	ninja -C $(WINDOWS_BUILD) -j2 indir indir_tests

# The Windows tests under wine, around the loopback HTTPS servers of the transport's and the media
# engine's tests. A wineserver kept running spares each test the start of a new one; wine's own
# services start here, as they would otherwise hold ctest's output pipe open and it would wait for
# them forever. Then indir.exe against the emulated site, in the test's network namespace with a
# wineserver of its own there, and a wine prefix of its own: in the unit tests' prefix, wine kept
# the machine's root certificates from outside the namespace and distrusted the emulated site's.
test-windows: windows
	cmake/wine_run.sh cmd /c exit && wineserver -w
	WINEDEBUG=-all wineserver -p && cmake/wine_run.sh cmd /c exit
	cd $(WINDOWS_BUILD) && python3 ../tests/support/with_test_server.py http_test_server.py \
	  media_test_server.py ctest --output-on-failure -j2; status=$$?; WINEDEBUG=-all wineserver -k; exit $$status
	rm -rf $(WINDOWS_BUILD)/wine-site
	WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wine-site \
	  python3 tests/program/site_e2e_test.py --wine $(WINDOWS_BUILD)/indir.exe -v

# The packages, in dist/: indir_<version>_amd64.deb from the Linux build (its Depends read from
# the binary by dpkg-shlibdeps) and indir-<version>-windows-x64.zip from the Windows one.
dist: build windows
	@$(call install_missing,$(DIST_PACKAGES))
	cd $(BUILD) && cpack -G DEB
	cd $(WINDOWS_BUILD) && cpack -G ZIP

# The packages as a distribution and a Windows user take them: lintian finds no error and no
# warning in the .deb, and indir.exe in the zip carries this version in its version resource.
check-dist: dist
	@$(call install_missing,$(DIST_CHECK_PACKAGES))
	lintian --fail-on error,warning dist/indir_$(VERSION)_amd64.deb
	python3 tests/package/exe_version_check.py dist/indir-$(VERSION)-windows-x64.zip $(VERSION)

deps:
	@$(call install_missing,$(PACKAGES))

deps-windows:
	@$(call install_missing,$(WINDOWS_PACKAGES))

deps-fuzz:
	@$(call install_missing,$(FUZZ_PACKAGES))

# Installs those of the packages $(1) that are missing.
define install_missing
missing=$$(for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || printf '%s ' $$p; done); \
if [ -n "$$missing" ]; then \
  echo "Eksik paketler kuruluyor: $$missing"; \
  $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
fi
endef
