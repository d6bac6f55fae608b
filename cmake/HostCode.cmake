# The tools, the tests and the benchmark link the plug-in's code as built for hosts
# (TavelinHostCode), so that the framework's modules compile once per build configuration for
# all of them. This target hands them the same headers and definitions the library was
# compiled with.
add_library(tavelin_host_code INTERFACE)
target_include_directories(tavelin_host_code INTERFACE
    $<TARGET_PROPERTY:TavelinHostCode,INCLUDE_DIRECTORIES>)
target_compile_definitions(tavelin_host_code INTERFACE
    $<TARGET_PROPERTY:TavelinHostCode,COMPILE_DEFINITIONS>)
target_link_libraries(tavelin_host_code INTERFACE TavelinHostCode)
