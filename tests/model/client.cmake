# The fake agent that the client tests sign on to.
add_executable(fake_agent ${CMAKE_CURRENT_LIST_DIR}/fake_agent.cpp)
target_link_libraries(fake_agent PRIVATE tarvo_model tarvo_framework)
target_include_directories(fake_agent PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(test_model fake_agent)
target_compile_definitions(test_model PRIVATE FAKE_AGENT_PATH="$<TARGET_FILE:fake_agent>")

# The client program whose stop signal a test sends while it waits on a stalled agent.
add_dependencies(test_model tarvo-served)
target_compile_definitions(test_model PRIVATE SERVED_PATH="$<TARGET_FILE:tarvo-served>")
