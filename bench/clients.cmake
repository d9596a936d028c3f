tarvo_benchmark(clients tarvo_model tarvo_board)
target_compile_definitions(bench_clients PRIVATE
  TARVO_BOARD_PROGRAM="$<TARGET_FILE:tarvo-board>" TARVO_AGENT_PROGRAM="$<TARGET_FILE:tarvo-agent>")
add_dependencies(bench_clients tarvo-board tarvo-agent)
