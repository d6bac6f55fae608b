# Compiler settings shared by every target, the framework's modules included.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Sums must round the same way in every build mode, so the compiler may not fuse them.
add_compile_options(-ffp-contract=off)

set(TAVELIN_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address,undefined, or thread")
if(TAVELIN_SANITIZE)
    # Light optimisation and line tables only: the framework compiles in a fraction of the
    # time, and reports still name file and line.
    add_compile_options(-O1 -g1)
    add_compile_options(-fsanitize=${TAVELIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${TAVELIN_SANITIZE})
endif()
