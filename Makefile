# The two commands a new user types: `make play` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 10
SOAK_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_OPTS ?=

.PHONY: all setup setup-build build programs play test test-plain test-asan fuzz soak bench clean

all: build

# The packages the tests need too (scripts/setup.sh test), or only those the two programs need.
setup:
	@./scripts/setup.sh
setup-build:
	@./scripts/setup.sh build

# Everything, the tests included. A build folder that `make play` configured without the tests is
# configured again with them.
build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_TESTS=ON $(CMAKE_OPTS)
	cmake --build $(BUILD) -j $(JOBS)

# The door and the bank tool alone: a new build folder is configured without the tests, so that
# neither GoogleTest nor anything else only the tests use is needed.
programs: setup-build
	@test -f $(BUILD)/build.ninja || \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_TESTS=OFF $(CMAKE_OPTS)
	cmake --build $(BUILD) -j $(JOBS) --target tinselqz tinselqz-bank

# Builds the sample question bank into demo/ and starts a local game there.
play: programs
	@mkdir -p demo
	@$(BUILD)/tinselqz-bank build data/questions.txt demo/TINSELQZ.DAT
	@cd demo && ../$(BUILD)/tinselqz /L; echo "tinselqz ended with exit code $$?"

test: test-plain test-asan fuzz

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja: | setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTQ_SANITIZE=ON $(CMAKE_OPTS)

test-asan: setup $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The fuzz targets built with clang and libFuzzer, each run for FUZZ_SECONDS (new inputs go to a
# scratch folder; the corpus in fuzz/corpus/ is only read).
$(FUZZ_BUILD)/build.ninja: | setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTQ_FUZZ=ON -DTQ_TESTS=OFF -DTQ_WERROR=OFF $(CMAKE_OPTS)

fuzz: setup $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@./scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The session generator on JOBS processors for SOAK_SECONDS (sessions per second printed), then
# each fuzz target for SOAK_SECONDS.
soak: build setup $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@./scripts/soak.sh $(BUILD) $(FUZZ_BUILD) $(SOAK_SECONDS) $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) demo
