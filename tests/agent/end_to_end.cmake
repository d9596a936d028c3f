# The end-to-end tests run the board daemon beside the agent program.
target_compile_definitions(test_agent PRIVATE TARVO_BOARD_PROGRAM="$<TARGET_FILE:tarvo-board>")
add_dependencies(test_agent tarvo-board)
