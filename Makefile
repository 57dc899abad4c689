# Front door of qx-recovery. `make demo` and `make test` do all set-up themselves.
BUILD    ?= build
SANITIZE ?=
JOBS     ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_ARGS  ?=

ifneq ($(SANITIZE),)
CMAKE_FLAGS += -DQX_SANITIZE=$(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

.PHONY: all deps configure build test test-asan test-tsan demo bench fuzz screenshots format clean \
	package test-package windows test-windows test-windows-ui windows-zip \
	windows-installer test-windows-installer

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build BUILD=$(BUILD) SANITIZE=$(SANITIZE)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-asan:
	$(MAKE) test BUILD=build-asan SANITIZE=address,undefined

# The threaded tests: login, sequence, discovery, the wizard end to end.
test-tsan:
	$(MAKE) test BUILD=build-tsan SANITIZE=thread CTEST_ARGS="-L 'integration|e2e'"

# The Debian package: $(BUILD)/qx-recovery_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD) --target package

# Builds the package, checks it with lintian, installs it, runs the installed programs and
# purges it again (root only: it installs into this system).
test-package: deps
	$(MAKE) build BUILD=$(BUILD)
	QX_TEST_PACKAGE=1 ctest --test-dir $(BUILD) --output-on-failure -L package

# make demo CLI=1: the console front end instead of the wizard.
demo: deps
	$(MAKE) build
	CLI=$(CLI) scripts/demo.sh $(BUILD)

bench: deps
	$(MAKE) build
	scripts/bench.sh $(BUILD)

fuzz: deps
	scripts/fuzz.sh

# Windows: the core, the console front end, the Win32 wizard and their tests, cross-built with
# mingw-w64 into build-windows/ (no Qt there). The tests run under wine in a fresh prefix of
# their own, which CTest makes before the first of them (cmake/wine_prefix.cmake).
# WINDOWS_CMAKE_FLAGS: more options for its configuration (a compiler launcher, say).
WINDOWS_BUILD ?= build-windows
WINDOWS_CMAKE_FLAGS ?=
WINEPREFIX_WINDOWS = $(abspath $(WINDOWS_BUILD))/wine

$(WINDOWS_BUILD)/build.ninja:
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw64.cmake \
		-DQX_WINEPREFIX=$(WINEPREFIX_WINDOWS) -DQX_LINUX_BIN=$(abspath $(BUILD))/bin \
		$(WINDOWS_CMAKE_FLAGS)

windows: $(WINDOWS_BUILD)/build.ninja
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Linux build gives the simulator that the Windows console front end recovers under wine.
test-windows: deps
	$(MAKE) build BUILD=$(BUILD)
	$(MAKE) windows
	WINEPREFIX=$(WINEPREFIX_WINDOWS) WINEDEBUG=-all \
		ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS) \
		-L 'unit|integration|e2e' $(CTEST_ARGS)

# The Win32 window-toolkit back end and the Windows wizard under wine, on a virtual X display
# of its own (the wizard against the Linux build's simulator).
test-windows-ui: deps
	$(MAKE) build BUILD=$(BUILD)
	$(MAKE) windows
	WINEPREFIX=$(WINEPREFIX_WINDOWS) WINEDEBUG=-all xvfb-run -a -s '-screen 0 1280x1024x24' \
		ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -L ui $(CTEST_ARGS)

windows-zip: windows
	cmake --build $(WINDOWS_BUILD) --target windows-zip

# The per-user NSIS installer: $(WINDOWS_BUILD)/qx-recovery-setup-<version>.exe.
windows-installer: windows
	cmake --build $(WINDOWS_BUILD) --target windows-installer

# Installs it silently under wine in a fresh prefix of the test's own, runs the installed program,
# uninstalls it silently and checks that all of it is gone again; and checks the zip's content.
test-windows-installer: deps
	$(MAKE) windows-installer
	$(MAKE) windows-zip
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -L installer $(CTEST_ARGS)

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz build-windows
