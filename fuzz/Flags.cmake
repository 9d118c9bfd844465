# Compiler settings of the fuzz tree (scripts/fuzz.sh). Every object carries
# libFuzzer's coverage hooks and AddressSanitizer and UndefinedBehaviorSanitizer,
# so a fault in a library shows up in the fuzz target that reaches it.
#
# The code uses std::expected. Debian 12's libstdc++ 12 offers it to g++
# alone (its <expected> needs concepts that clang does not announce), and
# libc++ has it from version 16 on, so this tree is built by clang 16 with
# libc++ 16. Its assertions are on: reading the value of an expected that
# holds an error stops the run instead of reading the wrong union member.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELMORA_FUZZ needs clang; scripts/fuzz.sh configures it")
endif()

add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-stdlib=libc++>)
add_link_options(-stdlib=libc++)
add_compile_definitions(_LIBCPP_ENABLE_ASSERTIONS=1)

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-std=c++2b -stdlib=libc++")
set(CMAKE_REQUIRED_LINK_OPTIONS "-stdlib=libc++")
check_cxx_source_compiles([[
#include <expected>
int main() { std::expected<int, int> e{1}; return *e - 1; }
]] KELMORA_FUZZ_HAS_EXPECTED)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT KELMORA_FUZZ_HAS_EXPECTED)
  message(FATAL_ERROR "The fuzz tree needs a C++ library with std::expected: clang 16 with libc++ 16 (Debian packages clang-16, libc++-16-dev, libc++abi-16-dev, libclang-rt-16-dev)")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
