tarvo_benchmark(wire tarvo_framework)
