# The peer process of the object manager's two-process tests.
add_executable(manager_peer ${CMAKE_CURRENT_LIST_DIR}/manager_peer.cpp)
target_link_libraries(manager_peer PRIVATE tarvo_framework)
add_dependencies(test_framework manager_peer)
target_compile_definitions(test_framework PRIVATE
                           TARVO_MANAGER_PEER="$<TARGET_FILE:manager_peer>")
