tarvo_benchmark(served tarvo_model tarvo_board)
target_compile_definitions(bench_served PRIVATE
  TARVO_BOARD_PROGRAM="$<TARGET_FILE:tarvo-board>" TARVO_AGENT_PROGRAM="$<TARGET_FILE:tarvo-agent>")
add_dependencies(bench_served tarvo-board tarvo-agent)
