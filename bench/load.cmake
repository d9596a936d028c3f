# A plain main of its own: the load driver takes --clients and --commands before the
# benchmark flags.
add_executable(bench_load load.cpp)
target_link_libraries(bench_load PRIVATE benchmark::benchmark tarvo_model tarvo_board)
target_compile_definitions(bench_load PRIVATE
  TARVO_BOARD_PROGRAM="$<TARGET_FILE:tarvo-board>" TARVO_AGENT_PROGRAM="$<TARGET_FILE:tarvo-agent>")
add_dependencies(bench_load tarvo-board tarvo-agent)
