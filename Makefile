# Top-level entry points. `make check` is what CI runs.
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN_BUILD ?= build-asan
GENERATOR := -G Ninja

.PHONY: all deps configure build run run-dialprep run-tarnwick check check-asan check-tsan check-uml-dial fuzz clean

all: build

deps:
	@bash scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

# The dial-up installer on its own; SIM=1 puts a simulated Iridium phone on COM7 first.
run-dialprep: build
	@bash scripts/run-dialprep.sh $(BUILD)

run-tarnwick: build
	@bash scripts/run-tarnwick.sh $(BUILD)

# Every test; the whole run sits under one virtual display so the "gui" tests have one.
check: build
	cd $(BUILD) && xvfb-run -a -s "-screen 0 1280x1024x24" \
		ctest -j $(JOBS) --output-on-failure --timeout 600

# A whole real dial (pppd, PPP in the kernel) inside a User-Mode Linux guest; as root, not part
# of `check`.
check-uml-dial: build
	sh dialprep/uml/run.sh . $(BUILD)

# The sanitizer builds run everything more slowly: the time limits of their tests (ctest's and
# those inside the tests, see testkit/harness/testenv.h) grow by these factors.
ASAN_TIME_SCALE ?= 4
TSAN_TIME_SCALE ?= 8

# Every test of `make check`, the fuzz tests included, under AddressSanitizer and UBSan. The
# configure step runs every time, so that an existing tree takes the settings.
check-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON \
		-DKELVO_TIME_SCALE=$(ASAN_TIME_SCALE)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && \
		ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		xvfb-run -a -s "-screen 0 1280x1024x24" \
		ctest -j $(JOBS) --output-on-failure --timeout $$((600 * $(ASAN_TIME_SCALE)))

# Under ThreadSanitizer, each test repeated: the kernel layer, the simulated USB bus and line
# devices, the libusb bus over an emulated usbfs, and the driver host (the whole driver, with the
# host program the tests start; its bridge, flashing and hostile clients). One list makes the
# build targets and picks the ctest entries: a test's own entry and those of cases split from it
# (kelvo_test_cases in cmake/Components.cmake, named <test>_<word>). Reports whose racing frames
# all lie in system libraries built without ThreadSanitizer are suppressed in scripts/tsan.supp.
TSAN_BUILD ?= build-tsan
TSAN_TESTS := platform_kernel_io_test platform_kernel_ke_test platform_kernel_pnp_test \
	platform_kernel_pool_test platform_kernel_zwregistry_test testkit_usb_usb_test \
	testkit_usb_linedevices_test testkit_usbfs_usbfs_test driver_host_adapterconfig_test \
	driver_host_bridge_test driver_host_comport_test driver_host_devices_test driver_host_flash_test \
	driver_host_hostile_test driver_host_portflags_test driver_host_protocol_test driver_host_pty_test \
	driver_host_renumber_test driver_host_rootaccess_test driver_host_silentclients_test
TSAN_REPEAT ?= 5
_tsan_empty :=
_tsan_space := $(_tsan_empty) $(_tsan_empty)
TSAN_SELECT := ^($(subst $(_tsan_space),|,$(strip $(TSAN_TESTS))))(_[a-z0-9]+)?$$

check-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
		-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DKELVO_TIME_SCALE=$(TSAN_TIME_SCALE)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_BUILD) && \
		TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
		ctest -R '$(TSAN_SELECT)' -j $(JOBS) --output-on-failure --repeat until-fail:$(TSAN_REPEAT)

# Every fuzz target for FUZZ_SECONDS under AddressSanitizer and UBSan (built with clang in
# $(BUILD)/fuzz-build), from its seeds and what earlier runs found ($(BUILD)/fuzz-corpus);
# a crash is written to $(BUILD)/fuzz-artifacts and stops the run.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := registry adapterconfig hostwire intelhex romimage ozvportini providerlist mailservers \
	mailreplies usbstart

fuzz: build
	@test -d $(BUILD)/fuzz-build/fuzz || { echo "fuzz: clang is needed (scripts/deps.sh installs it)"; exit 1; }
	mkdir -p $(BUILD)/fuzz-artifacts
	for t in $(FUZZ_TARGETS); do \
		mkdir -p $(BUILD)/fuzz-corpus/$$t && \
		$(BUILD)/fuzz-build/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=30 \
			-rss_limit_mb=4096 -artifact_prefix=$(CURDIR)/$(BUILD)/fuzz-artifacts/$$t- \
			$(BUILD)/fuzz-corpus/$$t fuzz/seeds/$$t || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
