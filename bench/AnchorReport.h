// A benchmark program's main that prints, after the usual table, each measured figure as a ratio
// to its anchor measured in the same run: a codec's bytes per second against memcpy's, a round
// trip's time against a plain TCP ping-pong's. With repetitions the medians are compared.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace anchor_report {

// Compares every benchmark whose name starts with `measured` with the one named the same but
// for `anchor` in place of that prefix (e.g. "BM_Encode" with "BM_Memcpy", each argument with
// the same argument).
struct Comparison {
    enum class Kind {
        kRate,  // bytes per second: how large a share of the anchor's
        kTime,  // real time per iteration: how many times the anchor's
    };
    std::string measured;
    std::string anchor;
    Kind kind;
};

class Reporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so that a saved report stays plain text.
    explicit Reporter(std::vector<Comparison> comparisons)
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular),
          comparisons_(std::move(comparisons)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median)) {
                continue;
            }
            Figure& figure = figures_[run.run_name.str()];
            // A median, once there is one, stands for all the repetitions.
            if (figure.fromMedian && !median) {
                continue;
            }
            figure.fromMedian = median;
            figure.realTime = run.GetAdjustedRealTime();
            const auto rate = run.counters.find("bytes_per_second");
            figure.bytesPerSecond = rate != run.counters.end() ? rate->second.value : 0;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nAgainst the anchors of this run%s:\n",
                    AnyMedian() ? " (medians of the repetitions)" : "");
        for (const Comparison& comparison : comparisons_) {
            for (const auto& [name, figure] : figures_) {
                if (name.rfind(comparison.measured, 0) != 0) {
                    continue;
                }
                const std::string anchorName =
                    comparison.anchor + name.substr(comparison.measured.size());
                const auto anchor = figures_.find(anchorName);
                if (anchor == figures_.end()) {
                    continue;
                }
                Print(comparison.kind, name, figure, anchorName, anchor->second);
            }
        }
    }

  private:
    struct Figure {
        double realTime = 0;
        double bytesPerSecond = 0;
        bool fromMedian = false;
    };

    bool AnyMedian() const {
        for (const auto& entry : figures_) {
            if (entry.second.fromMedian) {
                return true;
            }
        }
        return false;
    }

    static void Print(Comparison::Kind kind, const std::string& name, const Figure& figure,
                      const std::string& anchorName, const Figure& anchor) {
        if (kind == Comparison::Kind::kRate) {
            if (anchor.bytesPerSecond <= 0) {
                return;
            }
            // GB as the goals are stated, GiB as the table above counts them.
            constexpr double kGiB = 1024.0 * 1024 * 1024;
            std::printf("  %s: %.3g GB/s (%.3g GiB/s), %.2f %% of %s (%.3g GB/s)\n", name.c_str(),
                        figure.bytesPerSecond / 1e9, figure.bytesPerSecond / kGiB,
                        100 * figure.bytesPerSecond / anchor.bytesPerSecond, anchorName.c_str(),
                        anchor.bytesPerSecond / 1e9);
        } else if (anchor.realTime > 0) {
            std::printf("  %s: %.2fx %s\n", name.c_str(), figure.realTime / anchor.realTime,
                        anchorName.c_str());
        }
    }

    std::vector<Comparison> comparisons_;
    std::map<std::string, Figure> figures_;
};

// The whole main of such a program, in place of benchmark_main's.
inline int Main(int argc, char** argv, std::vector<Comparison> comparisons) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Reporter reporter(std::move(comparisons));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace anchor_report
