# The two commands a newcomer needs: `make run` and `make test`.
# Both install what is missing (Debian/Ubuntu, apt), build, then run.

PACKAGES := cmake ninja-build g++ pkg-config libcurl4-openssl-dev nlohmann-json3-dev \
            libasound2-dev libgtest-dev libgmock-dev libicu-dev python3 sox openssl \
            iproute2 util-linux mount ca-certificates ffmpeg clang-format
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifdef CI
CMAKE_FLAGS += -DINDIR_WERROR=ON
endif

.PHONY: run test test-sanitize build deps format format-check

run: build
	./$(BUILD)/indir

test: build
	cd $(BUILD) && ctest --output-on-failure -j2

# AddressSanitizer and UndefinedBehaviorSanitizer over the same tests.
test-sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINDIR_SANITIZE=ON -DINDIR_WERROR=ON
	ninja -C build-sanitize
	cd build-sanitize && ctest --output-on-failure -j2

# The house format (.clang-format): `make format` applies it, `make format-check` fails on a diff.
FORMATTED = $(shell git ls-files '*.cpp' '*.h')
format: deps
	clang-format -i $(FORMATTED)

format-check: deps
	@clang-format --dry-run --Werror $(FORMATTED)

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	ninja -C $(BUILD)

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || printf '%s ' $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Eksik paketler kuruluyor: $$missing"; \
	  $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi
