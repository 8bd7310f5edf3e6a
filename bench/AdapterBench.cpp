// Costs of the per-message work of the library: framing a J1939 message both ways and one trip
// through a queue.
#include "adapter/framers/J1939Framer.h"
#include "adapter/pipeline/MessageQueue.h"
#include "adapter/framers/filters/FilterSet.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

void j1939EncodeDecode(benchmark::State& p_state) {
    velkorrp::J1939Framer framer;
    velkorrp::FilterSet filters;
    filters.setAllFiltersToPass();
    const velkorrp::Message sent(
        0, std::vector<std::uint8_t>{0xF1, 0xFE, 0, 6, 0x00, 0x21, 1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<std::uint8_t> payload;
    payload.reserve(16);
    for (auto _ : p_state) {
        payload.clear();
        framer.encode(sent, payload);
        velkorrp::Message received(0);
        benchmark::DoNotOptimize(framer.decode(payload, filters, received));
        benchmark::DoNotOptimize(received.data().data());
    }
}
BENCHMARK(j1939EncodeDecode);

void messageQueueAddRemove(benchmark::State& p_state) {
    velkorrp::MessageQueue queue(8192);
    const std::vector<std::uint8_t> bytes(18, 0x5A);
    for (auto _ : p_state) {
        queue.addMessage(std::make_unique<velkorrp::Message>(0, bytes));
        std::unique_ptr<velkorrp::Message> taken = queue.removeMessage();
        benchmark::DoNotOptimize(taken.get());
    }
}
BENCHMARK(messageQueueAddRemove);

} // namespace
