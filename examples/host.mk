# The rules both example hosts share: one program from $(PROGRAM).cpp, built
# against an installed quorsim found by pkg-config. The program remembers the
# library's directory (RPATH), so it runs as it is.
PKG_CONFIG ?= pkg-config
CXXFLAGS ?= -O2
BUILD ?= .
HERE := $(dir $(firstword $(MAKEFILE_LIST)))

QUORSIM_CFLAGS := $(shell $(PKG_CONFIG) --cflags quorsim)
QUORSIM_LIBS := $(shell $(PKG_CONFIG) --libs quorsim)
QUORSIM_LIBDIR := $(shell $(PKG_CONFIG) --variable=libdir quorsim)

$(BUILD)/$(PROGRAM): $(HERE)$(PROGRAM).cpp
	$(CXX) $(CXXFLAGS) $(QUORSIM_CFLAGS) -o $@ $< $(QUORSIM_LIBS) -Wl,-rpath,$(QUORSIM_LIBDIR)

.PHONY: clean
clean:
	rm -f $(BUILD)/$(PROGRAM)
