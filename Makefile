# The two commands a newcomer needs: `make run` and `make test`.
# Both install what is missing (Debian/Ubuntu, apt; tools/install_packages.sh), build, then run.

# What building and running the program needs (`make run`): the compiler and build tools, the
# libraries it links, and the certificate authorities its HTTPS checks the site against.
RUN_PACKAGES := cmake ninja-build g++ pkg-config libcurl4-openssl-dev nlohmann-json3-dev \
                libasound2-dev ca-certificates
# What the tests add (`make test`): GoogleTest, ICU and sox as oracles, python3 for the
# whole-program tests and their emulated site, openssl for its certificates, unshare, ip and
# mount for its namespace, ffmpeg for its media, nginx for the media engine's loopback server
# (started by the tests themselves, never as a service), time to measure the program's memory,
# and GStreamer's demuxer, H.264 parser and decoder and its discoverer: how the joined files play
# in the players built on it.
GSTREAMER_PACKAGES := gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
                      gstreamer1.0-libav gstreamer1.0-plugins-base-apps
TEST_PACKAGES := $(RUN_PACKAGES) libgtest-dev libgmock-dev libicu-dev python3 sox openssl \
                 iproute2 util-linux mount ffmpeg nginx time $(GSTREAMER_PACKAGES)
FORMAT_PACKAGES := clang-format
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
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifdef CI
CMAKE_FLAGS += -DINDIR_WERROR=ON
endif

WINDOWS_BUILD := build-windows
# One wine prefix for the Windows tests, made on first use by cmake/wine_run.sh.
export WINEPREFIX ?= $(CURDIR)/$(WINDOWS_BUILD)/wine

.PHONY: run test test-sanitize build build-run deps deps-run deps-test deps-format format \
        format-check windows test-windows deps-windows dist check-dist deps-dist deps-check-dist \
        fuzz-build fuzz-smoke fuzz deps-fuzz

# The version of project(indir VERSION …) in CMakeLists.txt, which names the packages.
VERSION := $(shell sed -n 's/^project(indir VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)

run: build-run
	./$(BUILD)/indir

test: build
	cd $(BUILD) && ctest --output-on-failure -j2

# AddressSanitizer and UndefinedBehaviorSanitizer over the same tests.
test-sanitize: deps-test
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
format: deps-format
	clang-format -i $(FORMATTED)

format-check: deps-format
	@clang-format --dry-run --Werror $(FORMATTED)

# The program alone, for `make run`: a new build folder is made without the tests (which would
# need the test packages); one that `make test` made keeps them, and only the program is built.
build-run: deps-run
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF)
	ninja -C $(BUILD) indir

# The program and its tests.
build: deps-test
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DBUILD_TESTING=ON
	ninja -C $(BUILD)

# indir.exe and its test binary for 64-bit Windows, cross-built with warnings as errors.
windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DINDIR_WERROR=ON
	ninja -C $(WINDOWS_BUILD) -j2 indir indir_tests

# The Windows tests under wine, around the loopback HTTPS servers of the transport's and the media
# engine's tests. A wineserver kept running spares each test the start of a new one; wine's own
# services start here, as they would otherwise hold ctest's output pipe open and it would wait for
# them forever. Then indir.exe against the emulated site, and the hostile network's scenarios
# marked for Windows, in the test's network namespace with a wineserver of its own there, and a
# wine prefix of its own: in the unit tests' prefix, wine kept the machine's root certificates
# from outside the namespace and distrusted the emulated site's.
test-windows: windows
	cmake/wine_run.sh cmd /c exit && wineserver -w
	WINEDEBUG=-all wineserver -p && cmake/wine_run.sh cmd /c exit
	cd $(WINDOWS_BUILD) && python3 ../tests/support/with_test_server.py http_test_server.py \
	  media_test_server.py ctest --output-on-failure -j2; status=$$?; WINEDEBUG=-all wineserver -k; exit $$status
	rm -rf $(WINDOWS_BUILD)/wine-site
	WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wine-site \
	  python3 tests/program/site_e2e_test.py --wine $(WINDOWS_BUILD)/indir.exe -v
	WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wine-site \
	  python3 tests/program/hostile_net_test.py --wine $(WINDOWS_BUILD)/indir.exe -v

# The packages, in dist/: indir_<version>_amd64.deb from the Linux build (its Depends read from
# the binary by dpkg-shlibdeps) and indir-<version>-windows-x64.zip from the Windows one.
dist: build windows deps-dist
	cd $(BUILD) && cpack -G DEB
	cd $(WINDOWS_BUILD) && cpack -G ZIP

# The packages as a distribution and a Windows user take them: lintian finds no error and no
# warning in the .deb, and indir.exe in the zip carries this version in its version resource.
check-dist: dist deps-check-dist
	lintian --fail-on error,warning dist/indir_$(VERSION)_amd64.deb
	python3 tests/package/exe_version_check.py dist/indir-$(VERSION)-windows-x64.zip $(VERSION)

# Each installs those of its packages that are missing; as a user without sudo it says in one
# line what is missing and the command that installs it as root. No service is left started or
# enabled by it (tools/install_packages.sh). The newcomer's two commands take no package's
# recommendations (--lean), only what the packages named need.
deps: deps-test

deps-run:
	@sh tools/install_packages.sh --lean $@ $(RUN_PACKAGES)

deps-test:
	@sh tools/install_packages.sh --lean $@ $(TEST_PACKAGES)

deps-format:
	@sh tools/install_packages.sh --lean $@ $(FORMAT_PACKAGES)

deps-windows:
	@sh tools/install_packages.sh $@ $(WINDOWS_PACKAGES)

deps-fuzz:
	@sh tools/install_packages.sh $@ $(FUZZ_PACKAGES)

deps-dist:
	@sh tools/install_packages.sh $@ $(DIST_PACKAGES)

deps-check-dist:
	@sh tools/install_packages.sh $@ $(DIST_CHECK_PACKAGES)
