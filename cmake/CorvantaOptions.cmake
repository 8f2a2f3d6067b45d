# Build options and the compile flags shared by every corvanta target.
#
# Every library, test and benchmark target links `corvanta::flags`; the
# Halide generators do not, so sanitizers never instrument the code
# generator itself.

option(CORVANTA_NATIVE "Generate code for this machine's CPU (-march=native)" ON)
option(CORVANTA_WERROR "Treat compiler warnings as errors" OFF)
option(CORVANTA_BUILD_TESTS "Build the GoogleTest suite" ON)
option(CORVANTA_BUILD_BENCH "Build the Google Benchmark programs" ON)
set(CORVANTA_MARCH "" CACHE STRING
    "Target CPU given to -march (e.g. x86-64-v3); empty: as CORVANTA_NATIVE says")
set(CORVANTA_SANITIZE "" CACHE STRING
    "Sanitizers for corvanta targets: empty, 'address,undefined' or 'thread'")
option(CORVANTA_FUZZ "libFuzzer build (clang only): the library under address, undefined and fuzzer-no-link, the fuzz targets; no tests, benchmarks, server library or demo" OFF)
if (CORVANTA_FUZZ)
  if (NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVANTA_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif ()
  # The server library does not link here (-Wl,--no-undefined, and clang
  # keeps the sanitizer runtimes in the executable), so it and the demo
  # are left out; the targets link the static pieces.
  set(CORVANTA_SANITIZE "address,undefined,fuzzer-no-link" CACHE STRING "" FORCE)
  set(CORVANTA_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(CORVANTA_BUILD_BENCH OFF CACHE BOOL "" FORCE)
endif ()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_C_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if (NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif ()
# The default build is the fast one with debug info kept: RelWithDebInfo
# at -O3 (CMake's own RelWithDebInfo is -O2, which costs the vector code
# up to three times its speed). Sanitizer builds stay at -O2: they are not
# measured, and GCC 12 gives false maybe-uninitialized warnings with the
# sanitizers at -O3.
if (NOT CORVANTA_SANITIZE)
  foreach (_lang C CXX)
    string(REPLACE "-O2" "-O3" CMAKE_${_lang}_FLAGS_RELWITHDEBINFO
           "${CMAKE_${_lang}_FLAGS_RELWITHDEBINFO}")
  endforeach ()
endif ()

add_library(corvanta_flags INTERFACE)
add_library(corvanta::flags ALIAS corvanta_flags)

# Results must not depend on whether the host contracts a*b+c into a fused
# multiply-add: code that wants a fused operation calls std::fma itself.
target_compile_options(corvanta_flags INTERFACE
  -ffp-contract=off -fno-fast-math -Wall -Wextra
  # 128-byte vectors passed by value: GCC notes an ABI change of GCC 4.6
  # on every such call; the library never crosses a compiler boundary.
  -Wno-psabi)
if (CORVANTA_WERROR)
  target_compile_options(corvanta_flags INTERFACE -Werror)
endif ()
if (CORVANTA_MARCH)
  target_compile_options(corvanta_flags INTERFACE -march=${CORVANTA_MARCH})
elseif (CORVANTA_NATIVE)
  target_compile_options(corvanta_flags INTERFACE -march=native)
else ()
  target_compile_options(corvanta_flags INTERFACE -march=x86-64 -mtune=generic)
endif ()

# Whole 128-byte vectors (values carried round a loop, results assembled
# from host registers) are copied by pieces. GCC 12 uses 32-byte pieces
# only when tuning for AVX-512 cores; elsewhere an AVX2 host copies them in
# 16-byte pieces, partly through general registers, which costs several
# times the vector operations themselves. Hosts without AVX are unaffected.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-mtune-ctrl=avx256_move_by_pieces,avx256_store_by_pieces
                        CORVANTA_HAVE_AVX256_PIECES)
if (CORVANTA_HAVE_AVX256_PIECES)
  target_compile_options(corvanta_flags INTERFACE
    -mtune-ctrl=avx256_move_by_pieces,avx256_store_by_pieces)
endif ()

if (CORVANTA_SANITIZE)
  set(_san "-fsanitize=${CORVANTA_SANITIZE}")
  target_compile_options(corvanta_flags INTERFACE ${_san} -fno-omit-frame-pointer
                         -fno-sanitize-recover=all)
  target_link_options(corvanta_flags INTERFACE ${_san})
endif ()
