# Settings of the fuzzing build (HK_FUZZ=ON), read by the top-level CMakeLists.txt before the
# modules are added. libFuzzer comes with clang; libstdc++ 12's <expected> needs clang 16 or later
# (earlier versions lack conditionally trivial special members and report older concepts).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "HK_FUZZ needs clang++ 16 or later (found ${CMAKE_CXX_COMPILER_ID} "
                        "${CMAKE_CXX_COMPILER_VERSION}); use the preset `fuzz` (clang++-19)")
endif()

# Coverage feedback and sanitizers for our own code; SQLite (made before this point) stays plain.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -UNDEBUG)
add_link_options(-fsanitize=address,undefined)

# g++ is the compiler whose warnings gate the code; clang's extra ones do not break this build.
set_property(TARGET hk_warnings PROPERTY INTERFACE_COMPILE_OPTIONS -Wall -Wextra)

# Only what the fuzz targets need is built (their libraries, the asset embedder), not the program.
set(HK_MODULE_SCOPE EXCLUDE_FROM_ALL)

# The fuzz targets' short runs are this build's tests.
enable_testing()
