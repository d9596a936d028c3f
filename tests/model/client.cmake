# The fake agent that the client tests sign on to.
add_executable(fake_agent ${CMAKE_CURRENT_LIST_DIR}/fake_agent.cpp)
target_link_libraries(fake_agent PRIVATE tarvo_model tarvo_framework)
target_include_directories(fake_agent PRIVATE ${PROJECT_SOURCE_DIR})
# gcc 12's optimiser takes a record moved inside a std::variant for one read before it is set
# (a known false report of -Wmaybe-uninitialized); the fake agent's records are all whole.
target_compile_options(fake_agent PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
add_dependencies(test_model fake_agent)
target_compile_definitions(test_model PRIVATE FAKE_AGENT_PATH="$<TARGET_FILE:fake_agent>")

# The client program whose stop signal a test sends while it waits on a stalled agent.
add_dependencies(test_model tarvo-served)
target_compile_definitions(test_model PRIVATE SERVED_PATH="$<TARGET_FILE:tarvo-served>")
