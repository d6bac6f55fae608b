# Prints, on one line, the compilers and compiler flags that a toolchain file sets for C and C++:
#   cmake -DTOOLCHAIN=FILE -P toolchain-flags.cmake
include("${TOOLCHAIN}")
get_cmake_property(names VARIABLES)
set(flags "")
foreach(name IN LISTS names)
    if(name MATCHES "^CMAKE_(C|CXX)_(COMPILER|FLAGS(_[A-Z]+)?_INIT)$")
        string(APPEND flags " ${name}=${${name}}")
    endif()
endforeach()
message(STATUS "${flags}")
