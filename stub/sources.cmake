# The stub's sources, listed once for every build that compiles them: the
# stub itself (stub/CMakeLists.txt), the host tests (the portable part) and
# the fuzz targets (the part that the platform doubles of tests/fuzz/winapi
# can run).  Included from those files; paths are absolute.
get_filename_component(TVSE_STUB_DIR ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)
get_filename_component(TVSE_COMMON_DIR ${CMAKE_CURRENT_LIST_DIR}/../common ABSOLUTE)

# No platform types: compiled for the host as they are.
set(TVSE_STUB_PORTABLE_SOURCES
  ${TVSE_STUB_DIR}/state.cpp
  ${TVSE_STUB_DIR}/startup/crc32.cpp
  ${TVSE_STUB_DIR}/startup/cmdline.cpp
  ${TVSE_STUB_DIR}/startup/configstrings.cpp
  ${TVSE_STUB_DIR}/archive/label.cpp
  ${TVSE_STUB_DIR}/archive/signatures.cpp
  ${TVSE_STUB_DIR}/archive/pathlogic.cpp
  ${TVSE_STUB_DIR}/archive/namerules.cpp
  ${TVSE_STUB_DIR}/setup/renamelist.cpp
  ${TVSE_STUB_DIR}/decode/methods.cpp
  ${TVSE_STUB_DIR}/decode/stored.cpp
  ${TVSE_STUB_DIR}/decode/inflate.cpp
  ${TVSE_STUB_DIR}/decode/traditional.cpp
  ${TVSE_COMMON_DIR}/zipformat.cpp
  ${TVSE_COMMON_DIR}/zipcrypto.cpp)

# Win32 code that the platform doubles also run on the host: start-up,
# the source, the walk and a member's pipeline, and the questions.
set(TVSE_STUB_DOUBLED_SOURCES
  ${TVSE_STUB_DIR}/startup/unwind.cpp
  ${TVSE_STUB_DIR}/startup/unattended.cpp
  ${TVSE_STUB_DIR}/startup/header.cpp
  ${TVSE_STUB_DIR}/startup/init.cpp
  ${TVSE_STUB_DIR}/startup/catalog.cpp
  ${TVSE_STUB_DIR}/startup/config.cpp
  ${TVSE_STUB_DIR}/startup/unicode.cpp
  ${TVSE_STUB_DIR}/archive/source.cpp
  ${TVSE_STUB_DIR}/archive/input.cpp
  ${TVSE_STUB_DIR}/archive/split.cpp
  ${TVSE_STUB_DIR}/archive/walk.cpp
  ${TVSE_STUB_DIR}/archive/member.cpp
  ${TVSE_STUB_DIR}/archive/output.cpp
  ${TVSE_STUB_DIR}/archive/extract.cpp
  ${TVSE_STUB_DIR}/archive/paths.cpp
  ${TVSE_STUB_DIR}/decode/password.cpp
  ${TVSE_STUB_DIR}/setup/folder.cpp
  ${TVSE_STUB_DIR}/ui/pump.cpp
  ${TVSE_STUB_DIR}/ui/status.cpp
  ${TVSE_STUB_DIR}/ui/window.cpp)

# What only the stub itself runs (its entry, startup/entry.cpp, apart).
set(TVSE_STUB_WIN32_SOURCES
  ${TVSE_STUB_DIR}/startup/main.cpp
  ${TVSE_STUB_DIR}/startup/dllsearch.cpp
  ${TVSE_STUB_DIR}/setup/install.cpp
  ${TVSE_STUB_DIR}/ui/dialog.cpp
  ${TVSE_STUB_DIR}/ui/silent.cpp
  ${TVSE_STUB_DIR}/ui/meter.cpp
  ${TVSE_STUB_DIR}/setup/run.cpp
  ${TVSE_STUB_DIR}/setup/elevate.cpp
  ${TVSE_STUB_DIR}/setup/cleanup.cpp)

# catalog_ids.h, the names of the catalog's slots, lies beside the
# generated catalog.
get_filename_component(TVSE_CATALOG_DIR "${TVSE_CATALOG_C}" DIRECTORY)
set(TVSE_STUB_INCLUDES ${TVSE_STUB_DIR} ${TVSE_COMMON_DIR} ${TVSE_CATALOG_DIR})

# Sources through which no exception ever passes: they neither throw nor
# call anything that does (nor any procedure that the system calls back).
# The i686 build leaves their unwind tables out, which only cost room.
set(TVSE_STUB_NOTHROW_SOURCES
  ${TVSE_STUB_DIR}/state.cpp
  ${TVSE_STUB_DIR}/startup/crc32.cpp
  ${TVSE_STUB_DIR}/startup/cmdline.cpp
  ${TVSE_STUB_DIR}/startup/configstrings.cpp
  ${TVSE_STUB_DIR}/startup/unicode.cpp
  ${TVSE_STUB_DIR}/startup/dllsearch.cpp
  ${TVSE_STUB_DIR}/archive/label.cpp
  ${TVSE_STUB_DIR}/archive/signatures.cpp
  ${TVSE_STUB_DIR}/archive/pathlogic.cpp
  ${TVSE_STUB_DIR}/archive/namerules.cpp
  ${TVSE_STUB_DIR}/archive/source.cpp
  ${TVSE_STUB_DIR}/setup/renamelist.cpp
  ${TVSE_STUB_DIR}/decode/methods.cpp
  ${TVSE_STUB_DIR}/decode/traditional.cpp
  ${TVSE_COMMON_DIR}/zipformat.cpp
  ${TVSE_COMMON_DIR}/zipcrypto.cpp)
