# The fault tests kill an applet-side client of their own in the middle of its requests.
add_executable(churn_client ${CMAKE_CURRENT_LIST_DIR}/churn_client.cpp)
target_link_libraries(churn_client PRIVATE tarvo_model tarvo_framework)
target_include_directories(churn_client PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(test_agent churn_client)
target_compile_definitions(test_agent PRIVATE TARVO_CHURN_CLIENT="$<TARGET_FILE:churn_client>")
