// Encoding and decoding a message the size of a controller record with its devices: the work the
// agent does for every controller-list reply and every update, and the applet for every refresh.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/AnchorReport.h"
#include "framework/MOMessage.h"
#include "framework/MOMessageKind.h"
#include "framework/MOObjectReference.h"
#include "framework/MOStatus.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {

constexpr int kDevices = 16;
constexpr int kPrivileges = 24;
constexpr int kControllerNumbers = 40;
constexpr int kDeviceNumbers = 18;

const std::string kManager = "agenthost:192.168.10.20:4991";

// The texts of the record, made once: the agent keeps them in its objects (a reference's full
// text, a device's serial number) and writes them from there, so building them is not part of
// encoding.
struct RecordTexts {
    RecordTexts() {
        for (int d = 0; d < kDevices; ++d) {
            deviceReferences.push_back("CMOSocketPhyDeviceServer\\" + kManager + "\\ctrl0\\" +
                                       std::to_string(d));
            serialNumbers.push_back("SN 0001-" + std::to_string(d));
        }
    }
    const CMOObjectReference endpoint{"CMOSocketAgentServer\\" + kManager + "\\agent"};
    const CMOObjectReference controller{"CMOSocketControllerServer\\" + kManager + "\\ctrl0"};
    std::vector<std::string> deviceReferences;
    std::vector<std::string> serialNumbers;
};

const RecordTexts& Texts() {
    static const RecordTexts texts;
    return texts;
}

// A reply in the shape of a controller record: status, reference, date and time, numbers,
// texts, the privilege list, then the record of each changed physical device.
void WriteRecord(CMOWireWriter& w) {
    const RecordTexts& texts = Texts();
    CMOStatus().WriteTo(w);
    texts.controller.WriteTo(w);
    w.WriteU32(2461393);
    w.WriteU32(3975000000u);
    w.WriteI32(1);
    for (int i = 0; i < kControllerNumbers; ++i) {
        w.WriteU32(static_cast<uint32_t>(i * 977));
    }
    w.WriteString("Tarvo RAID Controller 3200");
    w.WriteString("01/15/2026");
    w.WriteString("01/15/2029");
    w.WriteU32(kPrivileges);
    for (int i = 0; i < kPrivileges; ++i) {
        w.WriteU32(static_cast<uint32_t>(0x1000 + i));
        w.WriteU32(1 + i % 2);
        w.WriteU32(i % 3 == 0);
    }
    w.WriteU32(kDevices);
    for (int d = 0; d < kDevices; ++d) {
        w.WriteString(texts.deviceReferences[d]);
        w.WriteU32(2461393);
        w.WriteU32(3975000000u);
        for (int i = 0; i < kDeviceNumbers; ++i) {
            w.WriteU32(static_cast<uint32_t>(d * 100000 + i));
        }
        w.WriteString("VENDOR01");
        w.WriteString("DISK 36GB ULTRA3 {A}");
        w.WriteString(texts.serialNumbers[d]);
        w.WriteString("F1.2");
        w.WriteString("");
    }
}

// Reads everything WriteRecord wrote; answers a checksum so that nothing is optimised away.
uint64_t ReadRecord(CMOWireReader& r) {
    uint64_t sum = 0;
    CMOStatus status;
    sum += ReadReplyStatus(r, status);
    sum += r.ReadString().size();
    sum += r.ReadU32() + r.ReadU32() + static_cast<uint32_t>(r.ReadI32());
    for (int i = 0; i < kControllerNumbers; ++i) {
        sum += r.ReadU32();
    }
    for (int i = 0; i < 3; ++i) {
        sum += r.ReadString().size();
    }
    const uint32_t privileges = r.ReadU32();
    for (uint32_t i = 0; i < privileges && r.IsGood(); ++i) {
        sum += r.ReadU32() + r.ReadU32() + r.ReadU32();
    }
    const uint32_t devices = r.ReadU32();
    for (uint32_t d = 0; d < devices && r.IsGood(); ++d) {
        sum += r.ReadString().size();
        sum += r.ReadU32() + r.ReadU32();
        for (int i = 0; i < kDeviceNumbers; ++i) {
            sum += r.ReadU32();
        }
        for (int i = 0; i < 5; ++i) {
            sum += r.ReadString().size();
        }
    }
    return r.IsGood() ? sum : 0;
}

// The agent's side: a message with its header (the references copied in), turned into its
// reply, the record written, the frame's length set.
std::unique_ptr<CMOMessage> BuildReply() {
    const RecordTexts& texts = Texts();
    auto message = std::make_unique<CMOMessage>(texts.endpoint, texts.controller,
                                                MOMessageKind::AgentGetControllers);
    message->MakeReply();
    WriteRecord(message->OutStream());
    if (!message->FinishLength()) {
        return nullptr;
    }
    return message;
}

void BM_EncodeControllerRecord(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto message = BuildReply();
        bytes = message->OutputLength();
        benchmark::DoNotOptimize(message->OutputBuffer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeControllerRecord);

void BM_DecodeControllerRecord(benchmark::State& state) {
    const auto sent = BuildReply();
    const std::string body(sent->OutputBuffer() + 4, sent->OutputLength() - 4);
    for (auto _ : state) {
        // The received body is copied into the message, as a frame reader hands it over.
        CMOMessage reply(body);
        const uint64_t sum = ReadRecord(reply.InStream());
        if (sum == 0 || reply.BytesToRead() != 0) {
            state.SkipWithError("record did not read back");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeControllerRecord);

// The anchor for both: copying the same frame's bytes, what memory speed means for this size.
// Compare its bytes_per_second with the encode and decode figures of the same run.
void BM_MemcpyControllerRecord(benchmark::State& state) {
    const auto sent = BuildReply();
    const std::string frame(sent->OutputBuffer(), sent->OutputLength());
    std::string copy(frame.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_MemcpyControllerRecord);

}  // namespace

int main(int argc, char** argv) {
    using anchor_report::Comparison;
    return anchor_report::Main(
        argc, argv,
        {{"BM_EncodeControllerRecord", "BM_MemcpyControllerRecord", Comparison::Kind::kRate},
         {"BM_DecodeControllerRecord", "BM_MemcpyControllerRecord", Comparison::Kind::kRate}});
}
