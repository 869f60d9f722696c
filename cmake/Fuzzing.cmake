# A fuzz build: every library of this build folder is compiled with AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage, so that the fuzz targets (fuzz/) see into the code they call; only the fuzz targets
# link the fuzzer's own main. Build nothing else here: the product's programs would carry the same flags.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VUR_BUILD_FUZZERS needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "
                        "(bench/fuzz.sh configures it so)")
endif()

# Optimised a little for speed, with the assertions and frames kept; an undefined behaviour ends the run like a
# crash, so that the fuzzer keeps the input.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                    -g -O1)
add_link_options(-fsanitize=address,undefined)
