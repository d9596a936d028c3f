# A tiny component library that the loader tests register, load and call.
add_library(fake_component SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_component.cpp)
target_link_libraries(fake_component PRIVATE tarvo_component)
set_target_properties(fake_component PROPERTIES CXX_VISIBILITY_PRESET hidden
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/lib)
add_dependencies(test_component fake_component)
target_compile_definitions(test_component PRIVATE
                           FAKE_COMPONENT_PATH="$<TARGET_FILE:fake_component>")
add_dependencies(test_component tarvo-regsvr)
target_compile_definitions(test_component PRIVATE REGSVR_PATH="$<TARGET_FILE:tarvo-regsvr>")
