# The host test: creates the control by class id through the registry, without linking it.
add_executable(test_rackmap_host ${CMAKE_CURRENT_LIST_DIR}/host/test_RackmapHost.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/QtTestMain.cpp)
target_link_libraries(test_rackmap_host PRIVATE GTest::gtest GTest::gmock tarvo_component
                      Qt6::Widgets Qt6::Test)
add_dependencies(test_rackmap_host rackmap tarvo_pictures)
target_compile_definitions(test_rackmap_host PRIVATE
                           RACKMAP_LIBRARY_PATH="$<TARGET_FILE:rackmap>")
gtest_discover_tests(test_rackmap_host DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
