tarvo_benchmark(planner tarvo_model)
