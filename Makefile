# Top-level commands: build, test, sanitizer test and the demo. The real
# build is CMake's; this file only drives it.

BUILD      := build
ASAN_BUILD := build-asan
DYN_BUILD  := build-dynamic
JOBS       := $(shell nproc 2>/dev/null || echo 4)
DEMO       := $(BUILD)/demo.sfx
DEMO_OUT   := $(BUILD)/demo-out
DEMO_SETUP := $(BUILD)/demo-installer.sfx

MAKEFLAGS  += --no-print-directory

.PHONY: all configure build test direct-test dynamic-test sanitize-test demo deb bench clean

all: build

# The tests (and GoogleTest) come with BUILD_TESTING; `make demo`, `make deb`
# and a plain CMake build do without.
TESTING    := -DBUILD_TESTING=ON

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(TESTING)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The whole suite with every self-extracting file run by itself (the built
# stub) instead of through zup open.
direct-test: build
	ZUPSFX_TEST_DIRECT=1 ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The same with the stub linked dynamically over the C library.
dynamic-test:
	cmake -S . -B $(DYN_BUILD) -DCMAKE_BUILD_TYPE=Release -DZUPSFX_STATIC_STUB=OFF $(TESTING)
	cmake --build $(DYN_BUILD) -j$(JOBS)
	ZUPSFX_TEST_DIRECT=1 ctest --test-dir $(DYN_BUILD) --output-on-failure -j$(JOBS)

# The engine, zup and the tests with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize-test:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUPSFX_SANITIZE=ON $(TESTING)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

# Packs sample/ into a self-extracting file, lists it, extracts it into a
# fresh folder, compares the copy with the original and tests the archive.
# Then makes an installer of sample/installer/: run with -y, it extracts
# into a temporary folder, runs setup.sh there with the arguments after
# "--", and removes the folder; the installed program must then run.
demo:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS) --target zupsfx zup
	rm -rf $(DEMO) $(DEMO_OUT) $(DEMO_SETUP)
	$(BUILD)/zup make $(DEMO) sample
	$(DEMO) -l
	mkdir -p $(DEMO_OUT)
	$(DEMO) -y $(DEMO_OUT)/
	diff -r sample $(DEMO_OUT)/sample && echo "The extracted copy matches sample/."
	test -x $(DEMO_OUT)/sample/installer/setup.sh && echo "setup.sh kept its executable bits."
	$(DEMO) -t
	cd sample/installer && $(abspath $(BUILD))/zup make $(abspath $(DEMO_SETUP)) --run './setup.sh' --temp-dir .
	$(DEMO_SETUP) -y -- $(abspath $(DEMO_OUT))/installed
	$(DEMO_OUT)/installed/bin/hello

# The Debian package of zup, in build-deb/ (no tests built).
DEB_BUILD  := build-deb
deb:
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(DEB_BUILD) -j$(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/*.deb

# Measures zup and the stub against gzip and libdeflate on two 64 MiB corpora
# (cached in $(BUILD)/bench-corpus); writes bench/results.md and bench/chart.png.
bench: configure
	cmake --build $(BUILD) -j$(JOBS) --target zupsfx zup
	python3 bench/run.py $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DYN_BUILD) $(DEB_BUILD) build-plain
