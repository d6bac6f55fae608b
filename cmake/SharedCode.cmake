# Tests, tools and the benchmark link the plug-in's shared-code library, so the framework's
# modules compile once per build configuration. This target hands them the same headers and
# definitions the library was compiled with.
add_library(tavelin_shared_code INTERFACE)
target_include_directories(tavelin_shared_code INTERFACE
    $<TARGET_PROPERTY:Tavelin,INCLUDE_DIRECTORIES>)
target_compile_definitions(tavelin_shared_code INTERFACE
    $<TARGET_PROPERTY:Tavelin,COMPILE_DEFINITIONS>)
target_link_libraries(tavelin_shared_code INTERFACE Tavelin)
